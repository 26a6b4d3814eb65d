/*
 * Connects the grading controls to the clip's fields in both directions. An edit signal takes the
 * live-edit hold, writes through a binding and then calls showValues(), which puts the stored
 * values back into the controls; dragFinished drops the hold. Only refresh() changes sel_, so
 * edits between two refreshes keep aiming at the same clip. Two constant tables map a control's
 * index to the fields it edits.
 */
#include "inspector/ColorInspector.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "editor/EditorViewModel.h"
#include "inspector/ChoiceControls.h"
#include "inspector/ColorWheelView.h"
#include "inspector/CurveEditor.h"
#include "inspector/InspectorSection.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

struct WheelFields {
    const char* label;
    double Clip::*x;
    double Clip::*y;
};
// Row i belongs to wheels_[i], so the table needs a row for each wheel; the order here is also the
// order on screen.
constexpr WheelFields kWheels[] = {
    {"Shadows", &Clip::shadowsX, &Clip::shadowsY},
    {"Midtones", &Clip::midtonesX, &Clip::midtonesY},
    {"Highlights", &Clip::highlightsX, &Clip::highlightsY},
};
// Indexed by curve point, so it must hold at least curve::kPoints entries, in the order the curve
// editor numbers its points.
constexpr double Clip::*kCurve[] = {&Clip::curve0, &Clip::curve1, &Clip::curve2, &Clip::curve3, &Clip::curve4};

}  // namespace

ColorInspector::ColorInspector(InspectorContext& context, QWidget* parent) : InspectorTabView(context, parent) {
    using namespace KorrinTheme;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    placeholder_ = placeholderLabel(QStringLiteral("Select a clip to grade"), Spacing::md, this);
    outer->addWidget(placeholder_);

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::md);
    outer->addWidget(content_);

    wheelsSection_ = new InspectorSection(QStringLiteral("Color Wheels"), QStringLiteral("circle.hexagongrid"), content_);
    auto* wheelRow = new QHBoxLayout;
    wheelRow->setSpacing(Spacing::sm);
    for (size_t i = 0; i < wheels_.size(); ++i) {
        wheels_[i] = new ColorWheelView(QString::fromLatin1(kWheels[i].label), wheelsSection_->content());
        wheelRow->addWidget(wheels_[i], 1, Qt::AlignVCenter);
        connect(wheels_[i], &ColorWheelView::dragFinished, this, &ColorInspector::releaseDrag);
        connect(wheels_[i], &ColorWheelView::valueEdited, this, [this, i](QPointF v) {
            // The hold is taken before the write, so the change is published with live editing
            // already on.
            holdDrag();
            if (!sel_) return;
            bindPoint(context_.editor, *sel_, kWheels[i].x, kWheels[i].y).set(v);
            // showValues() and not refresh(): the edit must not designate another clip in the
            // middle of a drag. ColorWheelView::setValue emits nothing, so this does not loop.
            showValues();
        });
    }
    wheelsSection_->contentLayout()->addLayout(wheelRow);
    resetWheels_ = new LinkButton(QStringLiteral("Reset Wheels"), wheelsSection_->content());
    connect(resetWheels_, &QPushButton::clicked, this, &ColorInspector::resetWheels);
    wheelsSection_->contentLayout()->addWidget(resetWheels_, 0, Qt::AlignLeft);
    column->addWidget(wheelsSection_);

    curvesSection_ = new InspectorSection(QStringLiteral("Curves"), QStringLiteral("waveform.path.ecg"), content_);
    curve_ = new CurveEditor(curvesSection_->content());
    connect(curve_, &CurveEditor::dragFinished, this, &ColorInspector::releaseDrag);
    connect(curve_, &CurveEditor::pointEdited, this, [this](int i, double v) {
        holdDrag();
        // The index comes from a signal and is used on kCurve, so it is checked first.
        if (!sel_ || i < 0 || i >= curve::kPoints) return;
        bind(context_.editor, *sel_, kCurve[i]).set(v);
        showValues();
    });
    curvesSection_->contentLayout()->addWidget(curve_);
    resetCurve_ = new LinkButton(QStringLiteral("Reset Curve"), curvesSection_->content());
    connect(resetCurve_, &QPushButton::clicked, this, &ColorInspector::resetCurve);
    curvesSection_->contentLayout()->addWidget(resetCurve_, 0, Qt::AlignLeft);
    column->addWidget(curvesSection_);

    // Comes last because refresh() uses the wheels and the curve editor created above.
    refresh();
}

// Runs on every edit of a drag, but only the first takes the hold: a press followed by 30 moves
// calls holdLiveEdit once. The separate flag is needed because dragHold_ stays null when no
// holdLiveEdit function is set.
void ColorInspector::holdDrag() {
    if (dragging_) return;
    dragging_ = true;
    if (context_.holdLiveEdit) dragHold_ = context_.holdLiveEdit();
}

// Clearing the flag lets the next drag take a new hold; reset() gives up this tab's share of the
// current one.
void ColorInspector::releaseDrag() {
    dragging_ = false;
    dragHold_.reset();
}

bool ColorInspector::showsPlaceholder() const { return !placeholder_->isHidden(); }

void ColorInspector::refresh() {
    sel_ = designateClip(context_.editor);
    placeholder_->setVisible(!sel_);
    content_->setVisible(bool(sel_));
    if (sel_) showValues();
}

void ColorInspector::showValues() {
    if (!sel_) return;
    // For a stale selection this is the fallback clip, so the controls show its values until
    // refresh() designates again.
    const Clip& c = clipOrFallback(context_.editor.timeline(), *sel_);
    for (size_t i = 0; i < wheels_.size(); ++i) wheels_[i]->setValue(QPointF(c.*kWheels[i].x, c.*kWheels[i].y));
    curve::Values values{};
    for (int i = 0; i < curve::kPoints; ++i) values[size_t(i)] = c.*kCurve[i];
    curve_->setValues(values);
}

void ColorInspector::resetWheels() {
    if (!sel_) return;
    // All six offsets change inside one edit, so the reset is a single timeline write and no
    // half-reset wheel is ever published.
    editSelectedClip(context_.editor, *sel_, [](Clip& c) {
        for (const auto& w : kWheels) c.*w.x = c.*w.y = 0;
    });
    showValues();
}

void ColorInspector::resetCurve() {
    if (!sel_) return;
    editSelectedClip(context_.editor, *sel_, [](Clip& c) {
        // Setting each output equal to its input gives the straight line: point 1 gets 0.25 and
        // point 3 gets 0.75.
        for (int i = 0; i < curve::kPoints; ++i) c.*kCurve[i] = curve::inputOf(i);
    });
    showValues();
}

}  // namespace morvane
