/*
 * Builds a region's card and keeps it in step with the document. The constructor lays out the
 * parts, connects them and ends with refresh(), which takes one copy of the region and pushes it
 * into the switch, menus, sliders and strip. User actions go the other way, through editRegion()
 * or remove() into the clip. Those writes don't call refresh() themselves: it runs from the
 * constructor, from setPlace(), when tracking state changes for this region, or when the owner
 * calls it. Two widgets paint text here: the row paints its header items and controls_ paints the
 * items it holds, so each repaint or refit must go to the right one.
 */
#include "inspector/MaskRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/EditorViewModel.h"
#include "inspector/InspectorRules.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SliderRow.h"
#include "inspector/TrackingRuns.h"
#include "ui/components/KorrinToggle.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

// Accepts a null clip so that callers can pass liveClip()'s result straight in. The pointer
// returned points into the clip's own list, so use it at once and don't keep it across an edit.
const BlurRegion* findRegion(const Clip* clip, const QUuid& id) {
    if (!clip) return nullptr;
    for (const BlurRegion& r : clip->masks)
        if (r.id == id) return &r;
    return nullptr;
}

// Makes the button with an empty menu; the caller adds the entries through menu(). `name` is only
// the accessible name, and the visible text is the current choice, set by refresh().
QToolButton* menuButton(const QString& name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setProperty("inspectorMenu", true);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setFont(KorrinTheme::Typography::caption());
    b->setAccessibleName(name);
    b->setMenu(ownedMenu(b));
    return b;
}

QPushButton* miniButton(const QString& title, const QString& help, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setProperty("inspectorMini", true);
    b->setToolTip(help);
    b->setAccessibleName(title);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    // Stays at its size hint, so the strip's stretch takes up the spare width.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

}  // namespace

// `context` is kept by reference and must outlive the row. The selection and id are set before the
// body runs because each SliderRow reads its value through the binding while it is being
// constructed.
MaskRow::MaskRow(InspectorContext& context, ClipSelection selection, QUuid maskID, QWidget* parent)
    : QWidget(parent), context_(context), selection_(selection), maskID_(maskID) {
    using namespace KorrinTheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::sm, Spacing::sm, Spacing::sm, Spacing::sm);
    column->setSpacing(Spacing::xs);

    auto* header = new QHBoxLayout;
    header->setSpacing(Spacing::xs);
    toggle_ = new KorrinToggle(this);
    toggle_->setAccessibleName(QStringLiteral("Enabled"));
    fold_ = new SymbolButton(QStringLiteral("chevron.down"), 9, Colors::textTertiary(), QStringLiteral("Fold"), this);
    styleName_ = new TextItem(QString(), Typography::caption(), Colors::textPrimary());
    remove_ = new SymbolButton(QStringLiteral("trash"), 10, Colors::textTertiary(), QStringLiteral("Remove"), this);
    header->addWidget(toggle_);
    header->addWidget(fold_);
    icon_ = new SymbolItem(QStringLiteral("eye.slash"), 11, Colors::accent());
    header->addItem(icon_);
    header->addItem(styleName_);
    header->addStretch(1);
    header->addWidget(remove_);
    column->addLayout(header);

    // Everything that folds away lives in this one child, so hiding it folds the card. Its text
    // items must go through hold() to be painted; the header's items don't, because the row paints
    // those itself.
    controls_ = new TextItemHost(this);
    auto* controls = controlsLayout_ = new QVBoxLayout(controls_);
    controls->setContentsMargins(Spacing::md, 2, 0, 0);
    controls->setSpacing(Spacing::sm);
    column->addWidget(controls_);

    auto* styleLine = new QHBoxLayout;
    styleLine->addItem(controls_->hold(new TextItem(QStringLiteral("Style"), Typography::caption(), Colors::textSecondary())));
    styleLine->addStretch(1);
    styleMenu_ = menuButton(QStringLiteral("Style"), controls_);
    // The size is passed along with the data, so the raw name needs no terminating zero. Each
    // action captures its own copy of the raw value, which is what gets written; the display name
    // is only the menu text.
    for (const auto& [style, raw] : RawEnumTable<BlurRegionStyle>::cases) {
        const QString value = QString::fromLatin1(raw.data(), qsizetype(raw.size()));
        QAction* a = styleMenu_->menu()->addAction(inspector::styleDisplayName(value));
        connect(a, &QAction::triggered, this, [this, value] { set(&BlurRegion::style, value); });
    }
    shapeMenu_ = menuButton(QStringLiteral("Shape"), controls_);
    for (const char* shape : {"rect", "ellipse"}) {
        const QString value = QString::fromLatin1(shape);
        QAction* a = shapeMenu_->menu()->addAction(inspector::shapeTitle(value));
        connect(a, &QAction::triggered, this, [this, value] { set(&BlurRegion::shape, value); });
    }
    styleLine->addWidget(styleMenu_);
    styleLine->addWidget(shapeMenu_);
    controls->addLayout(styleLine);

    auto* strip = strip_ = new QHBoxLayout;
    strip->setSpacing(Spacing::xs);
    strip->addWidget(new SymbolLabel(QStringLiteral("scope"), 10, Colors::warning(), controls_));
    // The spinner, the Clear button and the error line are made when first
    // shown (see refresh): most rows never show them.
    stripText_ = controls_->hold(new TextItem(QString(), Typography::caption(), Colors::textSecondary()));
    strip->addItem(stripText_);
    strip->addStretch(1);
    face_ = miniButton(QStringLiteral("Face"), QStringLiteral("Follow a face \u2014 place the region over it first"), controls_);
    object_ = miniButton(QStringLiteral("Object"), QStringLiteral("Follow any object (license plate, logo\u2026)"), controls_);
    strip->addWidget(face_);
    strip->addWidget(object_);
    controls->addLayout(strip);

    // One slider: its caption, the field it edits, the ends of its track and the number format.
    // The caption is also the key that slider() looks up.
    struct SliderLine {
        const char* label;
        double BlurRegion::*field;
        double lo, hi;
        const char* format;
    };
    const SliderLine sliderLines[] = {
        {"Intensity", &BlurRegion::intensity, 0, 1, "%.2f"},
        {"Width", &BlurRegion::width, 20, 1920, "%.0f"},
        {"Height", &BlurRegion::height, 20, 1080, "%.0f"},
        {"Position X", &BlurRegion::positionX, -1920, 1920, "%.0f"},
        {"Position Y", &BlurRegion::positionY, -1080, 1080, "%.0f"},
    };
    // The track maps evenly onto lo..hi: half way along Width is 20 + 1900 / 2 = 970. With
    // std::nullopt for the typed limits, the row uses this same range for typed numbers.
    for (const SliderLine& s : sliderLines) {
        auto* row = new SliderRow(QString::fromLatin1(s.label), bindDouble(s.field), {s.lo, s.hi},
                                  QString::fromLatin1(s.format), std::nullopt, controls_);
        controls->addWidget(row);
        sliders_.emplace_back(row, s.field);
        connect(row, &SliderRow::gestureEnded, this, &MaskRow::gestureEnded);
        holdSliderLiveEdit(context_, row);
    }

    // toggled also fires when code changes the switch, which is why refresh() blocks its signals.
    connect(toggle_, &QAbstractButton::toggled, this, [this](bool on) { set(&BlurRegion::enabled, on); });
    connect(fold_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    connect(remove_, &QAbstractButton::clicked, this, [this] { remove(); });
    connect(face_, &QAbstractButton::clicked, this, [this] { runTrack(QStringLiteral("face")); });
    connect(object_, &QAbstractButton::clicked, this, [this] { runTrack(QStringLiteral("object")); });
    if (context_.tracking)
        connect(context_.tracking, &TrackingRuns::stateChanged, this, [this](const QUuid& id) {
            // The signal carries the id of the region whose run changed, so rows for other regions
            // skip the work.
            if (id == maskID_) refresh();
        });
    refresh();
}

QWidget* MaskRow::spinner() {
    if (!spinner_) {
        auto* bar = new QProgressBar(controls_);
        bar->setRange(0, 0);  // busy
        bar->setTextVisible(false);
        bar->setFixedSize(28, 6);
        spinner_ = bar;
        strip_->insertWidget(1, spinner_);  // after the scope symbol
        // Hidden explicitly, or it would appear along with controls_ as children do. The caller
        // decides when to show it.
        setShown(spinner_, false);
    }
    return spinner_;
}

QPushButton* MaskRow::clearButton() {
    if (!clear_) {
        clear_ = miniButton(QStringLiteral("Clear"), QString(), controls_);
        // Placed just before Face by lookup, because the index varies: 3 after the symbol, text
        // and stretch, or 4 once the spinner has been inserted.
        strip_->insertWidget(strip_->indexOf(face_), clear_);
        // The empty optional is spelled out in full because set() deduces T from both arguments; a
        // bare std::nullopt would not compile.
        connect(clear_, &QAbstractButton::clicked, this,
                [this] { set(&BlurRegion::trackedPath, std::optional<BlurRegion::TrackedPath>()); });
        setShown(clear_, false);
    }
    return clear_;
}

QLabel* MaskRow::errorLabel() {
    if (!error_) {
        error_ = themedLabel(QString(), KorrinTheme::Typography::micro(), KorrinTheme::Colors::warning(), controls_);
        error_->setWordWrap(true);
        controlsLayout_->insertWidget(controlsLayout_->indexOf(strip_) + 1, error_);  // under the strip
        setShown(error_, false);
    }
    return error_;
}

// Returns a copy, so the caller can go on using it whatever happens to the clip's list meanwhile.
std::optional<BlurRegion> MaskRow::region() const {
    const BlurRegion* r = findRegion(liveClip(context_.editor.timeline(), selection_), maskID_);
    return r ? std::optional<BlurRegion>(*r) : std::nullopt;
}

// Checks first, so that no clip edit is started for a region that is gone. The region is then
// looked up again in the clip handed to the callback. `edit` must run on one region only, hence
// the return after the first match: set() moves its value out, and a second call would write a
// moved-from value.
bool MaskRow::editRegion(const std::function<void(BlurRegion&)>& edit) const {
    if (!findRegion(liveClip(context_.editor.timeline(), selection_), maskID_)) return false;
    return editSelectedClip(context_.editor, selection_, [&](Clip& c) {
        for (BlurRegion& r : c.masks)
            if (r.id == maskID_) {
                edit(r);
                return;
            }
    });
}

// Both closures look the region up on each call, so they follow a selection changed by setPlace().
// They capture the row and must not outlive it.
DoubleBinding MaskRow::bindDouble(double BlurRegion::*field) const {
    return DoubleBinding{
        [this, field] {
            const BlurRegion* r = findRegion(liveClip(context_.editor.timeline(), selection_), maskID_);
            return r ? r->*field : 0.0;
        },
        [this, field](double v) { editRegion([&](BlurRegion& r) { r.*field = v; }); },
    };
}

// Leaves the row itself in place; the next refresh() finds no region and hides it.
void MaskRow::remove() const {
    if (!findRegion(liveClip(context_.editor.timeline(), selection_), maskID_)) return;
    editSelectedClip(context_.editor, selection_, [this](Clip& c) {
        std::erase_if(c.masks, [this](const BlurRegion& r) { return r.id == maskID_; });
    });
}

// Changes nothing in the row directly: progress and errors come back through stateChanged and
// refresh(). Without a tracking object the buttons do nothing.
void MaskRow::runTrack(const QString& mode) {
    if (!context_.tracking || !liveClip(context_.editor.timeline(), selection_)) return;
    context_.tracking->start(selection_.clipID, maskID_, mode);
}

void MaskRow::setPlace(const ClipSelection& selection) {
    selection_ = selection;
    refresh();
}

// Folding is the row's own state and is never written to the region.
void MaskRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    fold_->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    setShown(controls_, expanded_);
}

// True while a thumb is held or a number field has the focus; the switch, menus and buttons don't
// count.
bool MaskRow::isInteracting() const {
    for (const auto& [row, field] : sliders_)
        if (row->isInteracting()) return true;
    return false;
}

SliderRow* MaskRow::slider(const QString& label) const {
    for (const auto& [row, field] : sliders_)
        if (row->label() == label) return row;
    return nullptr;
}

void MaskRow::refresh() {
    using namespace KorrinTheme;
    const std::optional<BlurRegion> r = region();
    // The row can come back: a later refresh() that finds the region shows it again. Until then
    // the parts keep their last values.
    setShown(this, r.has_value());
    if (!r) return;
    {
        // Without the blocker, setChecked() would fire toggled and write the value just read back
        // into the document as an edit.
        const QSignalBlocker block(toggle_);
        toggle_->setChecked(r->enabled);
    }
    const QString name = inspector::styleDisplayName(r->style);
    // setText() reports only real changes, so the header is laid out again just when the name's
    // width may differ. A new colour, below, needs only a repaint.
    if (styleName_->setText(name)) {
        setAccessibleName(name);
        TextItemHost::refit(this);
    }
    if (styleName_->setColor(r->enabled ? Colors::textPrimary() : Colors::textTertiary())) update();
    styleMenu_->setText(name);
    shapeMenu_->setText(inspector::shapeTitle(r->shape));
    for (const auto& [row, field] : sliders_) {
        // Setting the binding also makes the slider read its value again. SliderRow leaves a held
        // thumb and a focused number field alone, so a refresh during a drag or while typing
        // doesn't disturb them.
        row->setBinding(bindDouble(field));
        if (field == &BlurRegion::intensity) setShown(row, r->styleCase() != BlurRegionStyle::black);
    }

    const TrackingRuns::State run = context_.tracking ? context_.tracking->state(maskID_) : TrackingRuns::State{};
    // Exactly one state holds, and a run wins: a region that already has a path but is being
    // tracked again shows the spinner, not Clear. With no run, a path shows Clear; with neither,
    // Face and Object appear.
    const bool tracked = !run.running && r->isTracked();
    const bool idle = !run.running && !tracked;
    // An existing spinner must still be updated so that it gets hidden when the run ends;
    // otherwise it is made only for a run. Clear and the error line work the same way.
    if (run.running || spinner_) setShown(spinner(), run.running);
    if (tracked || clear_) setShown(clearButton(), tracked);
    setShown(face_, idle);
    setShown(object_, idle);
    // The path is dereferenced only in the tracked branch, which relies on isTracked() being true
    // only when trackedPath holds a value.
    const QString strip = run.running ? QStringLiteral("Analyzing video\u2026")
                          : tracked   ? inspector::trackedText(static_cast<qsizetype>(r->trackedPath->size()))
                                      : QStringLiteral("Auto-track");
    if (stripText_->setText(strip)) {
        // The strip's state is painted: assistive tools are told it here.
        controls_->setAccessibleDescription(strip);
        TextItemHost::refit(controls_);
    }
    if (stripText_->setColor(tracked ? Colors::success() : Colors::textSecondary())) controls_->update();
    if (run.error || error_) {
        // Goes through errorLabel() first, which makes error_ if needed; the next line uses the
        // pointer directly. A cleared error empties the text and hides the line.
        errorLabel()->setText(run.error.value_or(QString()));
        setShown(error_, run.error.has_value());
    }
    setShown(controls_, expanded_);
}

// The background is filled first, since the symbol and style name would otherwise be painted over.
void MaskRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
    p.fillPath(path, KorrinTheme::Colors::panelElevated());
    icon_->paint(p, devicePixelRatioF());
    styleName_->paint(p);
}

}  // namespace morvane
