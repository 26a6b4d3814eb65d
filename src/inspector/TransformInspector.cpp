/*
 * Builds the widgets that edit one clip's placement, tint, speed, blending and crop, then keeps
 * them pointed at whichever clip is designated. The constructor creates every control once through
 * build(); from then on refresh() decides which clip selection_ holds, and rebind() hands each row
 * a fresh binding and repaints chips, menu text and colour well from that clip. Slots read
 * selection_ when they fire, not when they are connected, so one set of connections serves every
 * clip. The colour dialog is the exception: it holds its own copy of the selection for as long as
 * it is open. Speed also stands apart, since its slider shares speedBase_ between the press, the
 * ticks and the release.
 */
#include "inspector/TransformInspector.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "compositing/MediaLibrary.h"
#include "compositing/compositor/Grading.h"
#include "inspector/InspectorRules.h"
#include "inspector/InspectorSection.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SliderRow.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

// A filled circle (a swatch) or rounded well showing one colour.
class ColorButton : public QAbstractButton {
public:
    ColorButton(QColor color, QSize size, bool round, const QString& name, QWidget* parent)
        : QAbstractButton(parent), color_(std::move(color)), round_(round) {
        setFixedSize(size);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(name);
    }
    // Runs on each rebind(), so an unchanged colour returns early and costs no repaint.
    void setColor(const QColor& c) {
        if (c == color_) return;
        color_ = c;
        update();
    }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel is taken off each side so the one-pixel outline stays inside the widget.
        // For a 16 by 16 swatch the path runs from 0.5 to 15.5, and the pen, reaching half a pixel
        // to either side of it, covers 0 to 16 without being cut at the edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        if (round_) path.addEllipse(r);
        else path.addRoundedRect(r, KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
        p.fillPath(path, color_);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.25f), 1));
        p.drawPath(path);
    }

private:
    QColor color_;
    bool round_;
};

// The title doubles as the accessible name, which is what button() searches by, so changing a
// title also changes the lookup key.
QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setProperty("inspectorPlain", true);
    b->setFlat(true);
    b->setFont(KorrinTheme::Typography::caption());
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAccessibleName(title);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// Narrows the clip's double channels to float for display. Code that must put a tint back exactly
// keeps the doubles instead, as openColorDialog() does.
QColor tintColor(const Clip& c) { return QColor::fromRgbF(float(c.tintR), float(c.tintG), float(c.tintB)); }

}  // namespace

// build() has to come first: refresh() shows, hides and binds widgets whose pointers are still
// null until build() has run.
TransformInspector::TransformInspector(InspectorContext& context, QWidget* parent) : InspectorTabView(context, parent) {
    build();
    refresh();
}

// The dialog is a child of this widget, so the base class destructor would delete it anyway, but
// only after this class's members are gone. Deleting it here ends it while they still exist. The
// QPointer is null when the dialog has already closed and deleted itself.
TransformInspector::~TransformInspector() {
    if (colorDialog_) delete colorDialog_.data();
}

// Makes a slider row for a plain double field and records the pair in rows_, which rebind() walks
// to bind each row. The row starts with an empty binding and gets its first one when refresh()
// finds a clip. sectionWidget must really be an InspectorSection, because the cast is unchecked.
SliderRow* TransformInspector::addRow(QWidget* sectionWidget, const QString& label, double Clip::*field, double lo,
                                      double hi, const char* format) {
    auto* section = static_cast<InspectorSection*>(sectionWidget);
    // The format is decoded as UTF-8 because it may hold characters outside ASCII, such as the
    // degree sign of the Rotation row.
    auto* row = new SliderRow(label, {}, {lo, hi}, QString::fromUtf8(format), std::nullopt, section->content());
    section->contentLayout()->addWidget(row);
    rows_.push_back({row, field});
    watch(row);
    return row;
}

void TransformInspector::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    placeholder_ = placeholderLabel(QStringLiteral("Select a clip to edit transform"), KorrinTheme::Spacing::md, this);
    column->addWidget(placeholder_);
    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(KorrinTheme::Spacing::sm);
    column->addWidget(content_);

    // Adds a section below the earlier ones and lists it in sections_ for section(), so the order
    // of calls is the order on screen.
    auto newSection = [&](const char* title, const char* icon) {
        auto* s = new InspectorSection(QString::fromUtf8(title), QString::fromLatin1(icon), content_);
        stack->addWidget(s);
        sections_.push_back(s);
        return s;
    };
    // Adds a horizontal line to a section. A negative spacing leaves the layout's default in
    // place, which the Color and Blend Mode lines ask for with -1.
    auto hstack = [](InspectorSection* s, int spacing) {
        auto* w = new QWidget(s->content());
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        if (spacing >= 0) h->setSpacing(spacing);
        s->contentLayout()->addWidget(w);
        return h;
    };

    // Transform
    InspectorSection* transform = newSection("Transform", "move.3d");
    addRow(transform, "Position X", &Clip::positionX, -1920, 1920, "%.0f");
    addRow(transform, "Position Y", &Clip::positionY, -1080, 1080, "%.0f");
    addRow(transform, "Scale", &Clip::scale, 0.05, 4, "%.2f");
    addRow(transform, "Stretch X", &Clip::scaleX, 0.05, 4, "%.2f");
    addRow(transform, "Stretch Y", &Clip::scaleY, 0.05, 4, "%.2f");
    addRow(transform, "Rotation", &Clip::rotation, -180, 180, "%.1f\u00b0");
    QHBoxLayout* flips = hstack(transform, KorrinTheme::Spacing::xs);
    flipH_ = new ChipButton(QStringLiteral("Flip H"), QStringLiteral("arrow.left.and.right"), 8, 4, transform->content());
    flipV_ = new ChipButton(QStringLiteral("Flip V"), QStringLiteral("arrow.up.and.down"), 8, 4, transform->content());
    flips->addWidget(flipH_);
    flips->addWidget(flipV_);
    flips->addStretch(1);
    // Inverts the value found in the clip at the time of the click rather than tracking a state in
    // the chip; the chip's highlight is set from the clip in rebind(). The field pointer is
    // captured by value because the edit callback is a separate lambda.
    auto flip = [this](bool Clip::*field) {
        if (selection_) editSelectedClip(context_.editor, *selection_, [field](Clip& c) { c.*field = !(c.*field); });
    };
    connect(flipH_, &QAbstractButton::clicked, this, [flip] { flip(&Clip::flipH); });
    connect(flipV_, &QAbstractButton::clicked, this, [flip] { flip(&Clip::flipV); });
    auto* resetTransform = plainButton(QStringLiteral("Reset Transform"), transform->content());
    transform->contentLayout()->addWidget(resetTransform);
    // Covers the fields of this section only; opacity, crop, tint and speed keep their values.
    connect(resetTransform, &QAbstractButton::clicked, this, [this] {
        if (!selection_) return;
        editSelectedClip(context_.editor, *selection_, [](Clip& c) {
            c.positionX = 0;
            c.positionY = 0;
            c.scale = 1;
            c.scaleX = 1;
            c.scaleY = 1;
            c.rotation = 0;
            c.flipH = false;
            c.flipV = false;
        });
    });

    // Fill Color
    fillSection_ = newSection("Fill Color", "paintpalette");
    QHBoxLayout* colorLine = hstack(fillSection_, -1);
    colorLine->addWidget(themedLabel(QStringLiteral("Color"), KorrinTheme::Typography::caption(),
                                     KorrinTheme::Colors::textSecondary(), fillSection_->content()));
    colorLine->addStretch(1);
    // Starts white and takes the clip's tint on the first rebind(). It is stored in colorWell_ as
    // a QAbstractButton because ColorButton is local to this source file, so rebind() casts it
    // back.
    auto* well = new ColorButton(Qt::white, {40, 20}, false, QStringLiteral("Color"), fillSection_->content());
    colorWell_ = well;
    colorLine->addWidget(well);
    connect(well, &QAbstractButton::clicked, this, [this] { openColorDialog(); });
    QHBoxLayout* swatches = hstack(fillSection_, KorrinTheme::Spacing::xs);
    int n = 0;
    for (const inspector::RGB& s : inspector::fillSwatches()) {
        // ++n runs before the name is formed, so the names start at "Swatch 1".
        auto* b = new ColorButton(QColor::fromRgbF(float(s.r), float(s.g), float(s.b)), {16, 16}, true,
                                  QStringLiteral("Swatch %1").arg(++n), fillSection_->content());
        swatches->addWidget(b);
        // The swatch is captured by value, since the loop reference is gone by the time of a
        // click.
        connect(b, &QAbstractButton::clicked, this, [this, s] { writeTint(s.r, s.g, s.b); });
    }
    swatches->addStretch(1);
    auto* resetColor = plainButton(QStringLiteral("Reset Color"), fillSection_->content());
    fillSection_->contentLayout()->addWidget(resetColor);
    connect(resetColor, &QAbstractButton::clicked, this, [this] { writeTint(1, 1, 1); });

    // Speed
    InspectorSection* speed = newSection("Speed", "gauge.with.needle");
    // Made by hand instead of through addRow(), because speed is not written as a plain field. It
    // is therefore absent from rows_, and both rebind() and row() treat it separately.
    speedRow_ = new SliderRow(QStringLiteral("Speed"), {}, {0.25, 4}, QStringLiteral("%.2f\u00d7"), std::nullopt,
                              speed->content());
    speed->contentLayout()->addWidget(speedRow_);
    watch(speedRow_);
    // Takes the speed and length before the first tick changes them. If the clip can't be found,
    // nothing is recorded here and the speed binding falls back to the call without a base.
    connect(speedRow_, &SliderRow::gestureBegan, this, [this] {
        const Clip* c = selection_ ? liveClip(context_.editor.timeline(), *selection_) : nullptr;
        if (c) speedBase_ = EditorViewModel::SpeedBase{c->speed, c->durationFrames};
    });
    // Without this reset, a later write through the speed binding, outside a drag, would still be
    // measured from the old press.
    connect(speedRow_, &SliderRow::gestureEnded, this, [this] { speedBase_.reset(); });
    QHBoxLayout* chips = hstack(speed, KorrinTheme::Spacing::xs);
    for (double preset : inspector::speedPresets()) {
        auto* chip = new ChipButton(inspector::speedChipTitle(preset), QString(), 7, 3, speed->content());
        chips->addWidget(chip);
        // Kept in the order of speedPresets(), because rebind() matches chips to presets by index.
        speedChips_.push_back(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, preset] {
            if (selection_) context_.editor.setSpeed(selection_->clipID, preset);
        });
    }
    chips->addStretch(1);

    // Opacity & Blend
    InspectorSection* opacity = newSection("Opacity & Blend", "circle.lefthalf.filled");
    addRow(opacity, "Opacity", &Clip::opacity, 0, 1, "%.2f");
    QHBoxLayout* blendLine = hstack(opacity, -1);
    blendLine->addWidget(themedLabel(QStringLiteral("Blend Mode"), KorrinTheme::Typography::caption(),
                                     KorrinTheme::Colors::textSecondary(), opacity->content()));
    blendLine->addStretch(1);
    blendMenu_ = new QToolButton(opacity->content());
    blendMenu_->setProperty("inspectorMenu", true);
    blendMenu_->setPopupMode(QToolButton::InstantPopup);
    blendMenu_->setFont(KorrinTheme::Typography::caption());
    blendMenu_->setAccessibleName(QStringLiteral("Blend Mode"));
    auto* menu = new QMenu(blendMenu_);
    // The capitalised form is for display only; the action's data and the value written to the
    // clip keep the name as blendModeNames() gives it.
    for (const QString& name : grading::blendModeNames()) {
        QAction* a = menu->addAction(inspector::capitalised(name));
        a->setData(name);
        connect(a, &QAction::triggered, this, [this, name] {
            if (selection_) bindString(context_.editor, *selection_, &Clip::blendMode).set(name);
        });
    }
    blendMenu_->setMenu(menu);
    blendLine->addWidget(blendMenu_);

    // Crop
    InspectorSection* crop = newSection("Crop", "crop");
    addRow(crop, "Top", &Clip::cropTop, 0, 0.95, "%.2f");
    addRow(crop, "Right", &Clip::cropRight, 0, 0.95, "%.2f");
    addRow(crop, "Bottom", &Clip::cropBottom, 0, 0.95, "%.2f");
    addRow(crop, "Left", &Clip::cropLeft, 0, 0.95, "%.2f");
    auto* resetCrop = plainButton(QStringLiteral("Reset Crop"), crop->content());
    crop->contentLayout()->addWidget(resetCrop);
    connect(resetCrop, &QAbstractButton::clicked, this, [this] {
        if (!selection_) return;
        editSelectedClip(context_.editor, *selection_, [](Clip& c) {
            c.cropTop = 0;
            c.cropRight = 0;
            c.cropBottom = 0;
            c.cropLeft = 0;
        });
    });
}

// Requires a selection, as it dereferences selection_ unchecked; rebind() calls it only after
// refresh() has made sure of one. The selection is copied, so the binding stays with this clip
// even if selection_ changes later. The setter looks at speedBase_ on each write, not when the
// binding is made, so a binding handed out before a press still picks up the base taken at that
// press.
DoubleBinding TransformInspector::speedBinding() {
    EditorViewModel* ed = &context_.editor;
    const ClipSelection sel = *selection_;
    return DoubleBinding{
        [ed, sel] {
            const Clip* c = liveClip(ed->timeline(), sel);
            return c ? c->speed : 1.0;
        },
        [this, ed, sel](double v) {
            if (speedBase_) ed->setSpeed(sel.clipID, v, *speedBase_);
            else ed->setSpeed(sel.clipID, v);
        },
    };
}

// Writes to the clip selected at the time of the click, unlike the dialog's writes, which stay
// with the clip it was opened for.
void TransformInspector::writeTint(double r, double g, double b) {
    if (!selection_) return;
    bind(context_.editor, *selection_, &Clip::tintR).set(r);
    bind(context_.editor, *selection_, &Clip::tintG).set(g);
    bind(context_.editor, *selection_, &Clip::tintB).set(b);
}

void TransformInspector::openColorDialog() {
    // One dialog at a time: a further click on the well does nothing until the open one is gone.
    // WA_DeleteOnClose destroys it on closing, which clears the QPointer and lets the well open a
    // new one.
    if (!selection_ || colorDialog_) return;
    const Clip& start = clipOrFallback(context_.editor.timeline(), *selection_);
    const QColor original = tintColor(start);
    auto* dialog = new QColorDialog(original, this);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setOption(QColorDialog::DontUseNativeDialog, true);
    dialog->setWindowTitle(QStringLiteral("Fill Color"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    colorDialog_ = dialog;
    // Copied so that changing the selection while the dialog is open can't send its colours, or
    // the restore on Cancel, to another clip.
    const ClipSelection sel = *selection_;
    EditorViewModel* ed = &context_.editor;
    // An invalid colour is written as white, the same tint Reset Color gives.
    auto write = [ed, sel](const QColor& picked) {
        const QColor c = picked.isValid() ? picked.toRgb() : QColor(Qt::white);
        bind(*ed, sel, &Clip::tintR).set(c.redF());
        bind(*ed, sel, &Clip::tintG).set(c.greenF());
        bind(*ed, sel, &Clip::tintB).set(c.blueF());
    };
    connect(dialog, &QColorDialog::currentColorChanged, this, write);
    connect(dialog, &QColorDialog::colorSelected, this, write);
    // Plain copies of the clip's doubles, taken before any live write. Going back through the
    // QColor would round them, since it stores channels at lower precision, and start refers to
    // the clip itself, whose tint the live writes change.
    const double r0 = start.tintR, g0 = start.tintG, b0 = start.tintB;
    connect(dialog, &QDialog::rejected, this, [ed, sel, r0, g0, b0] {
        bind(*ed, sel, &Clip::tintR).set(r0);
        bind(*ed, sel, &Clip::tintG).set(g0);
        bind(*ed, sel, &Clip::tintB).set(b0);
    });
    // open() returns at once instead of waiting for an answer, so everything must be connected
    // before it and the lambdas must not refer to locals of this method.
    dialog->open();
}

void TransformInspector::refresh() {
    const std::optional<ClipSelection> sel = designateClip(context_.editor);
    // A drag or a focused field keeps the clip it began on; the same clip at
    // a new place is followed at once.
    const bool keep = isInteracting() && selection_ && (!sel || sel->clipID != selection_->clipID);
    // Say a slider is being dragged on clip A when clip B becomes designated: the ids differ, so
    // selection_ stays on A, and the first refresh() after the drag moves to B. If A is merely
    // moved, the ids match and its new place is taken up even during the drag. Losing the
    // designation in mid-drag also keeps A.
    if (!keep) selection_ = sel;
    setShown(placeholder_, !selection_);
    setShown(content_, selection_.has_value());
    // rebind() dereferences selection_, so it must not run without one. The rows keep their
    // previous bindings meanwhile, out of sight in the hidden content.
    if (!selection_) return;
    rebind();
}

// Brings the controls in line with the selected clip; selection_ must be set. It runs on every
// refresh() with a selection, even for the same clip, because flips, highlights, blend text and
// tint are copied into the widgets here.
void TransformInspector::rebind() {
    EditorViewModel& ed = context_.editor;
    const ClipSelection& sel = *selection_;
    for (const Row& r : rows_) r.row->setBinding(bind(ed, sel, r.field));
    speedRow_->setBinding(speedBinding());
    const Clip& clip = clipOrFallback(ed.timeline(), sel);
    flipH_->setHighlighted(clip.flipH);
    flipV_->setHighlighted(clip.flipV);
    // When the clip is no longer in the timeline this uses 1.0, the same value the speed binding's
    // getter reports, so chips and slider agree.
    const double speed = liveClip(ed.timeline(), sel) ? clip.speed : 1.0;
    for (size_t i = 0; i < speedChips_.size(); ++i)
        speedChips_[i]->setHighlighted(inspector::speedChipHighlighted(speed, inspector::speedPresets()[i]));
    blendMenu_->setText(inspector::capitalised(clip.blendMode));
    // Checked on each pass, since the selection may move between an image clip and another kind
    // while the section itself is never rebuilt.
    setShown(fillSection_, inspector::isImageClip(liveClip(ed.timeline(), sel), context_.library.assets()));
    static_cast<ColorButton*>(colorWell_)->setColor(tintColor(clip));
}

SliderRow* TransformInspector::row(const QString& label) const {
    // The speed row is not in rows_, so the loop below would miss it.
    if (label == QLatin1String("Speed")) return speedRow_;
    for (const Row& r : rows_)
        if (r.row->label() == label) return r.row;
    return nullptr;
}

// Titles are matched exactly, and a title that matches no section gives null.
InspectorSection* TransformInspector::section(const QString& title) const {
    for (InspectorSection* s : sections_)
        if (s->title() == title) return s;
    return nullptr;
}

QAbstractButton* TransformInspector::button(const QString& accessibleName) const {
    // The search goes through all descendants and returns the first match. An open colour dialog
    // is a child of this widget, so its buttons are searched too.
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        if (b->accessibleName() == accessibleName) return b;
    return nullptr;
}

}  // namespace morvane
