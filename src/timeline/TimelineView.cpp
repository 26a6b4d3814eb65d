/*
 * Builds the toolbar and the canvas below it, and keeps the toolbar in step with the editor. Zoom,
 * selection and history live in the editor, and the view holds no copy of them. Button clicks and
 * slider moves go out as editor calls, while the editor's change signals come back to refresh the
 * slider and the undo and redo buttons. That refresh is silent, so the two directions cannot drive
 * each other in a loop.
 */
#include "timeline/TimelineView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "timeline/TimelineCanvas.h"
#include "timeline/TimelineMath.h"
#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinIconButton.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace C = KorrinTheme::Colors;

// The focus cleared is that of the whole application, whichever widget holds it. `editor` may be
// null, and the id is written only when one is set.
void timelineEndTextEditing(EditorViewModel* editor) {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (editor && editor->editingTextID()) editor->setEditingTextID(std::nullopt);
}

namespace {

QWidget* shortDivider(QWidget* parent) {
    auto* d = new KorrinDivider(true, parent);
    d->setFixedHeight(14);
    return d;
}

// Dims a button to 0.35 while it is disabled.
void setDimmedEnabled(KorrinIconButton* b, bool enabled) {
    b->setEnabled(enabled);
    // The effect is made on the first call and reused afterwards; the button owns it.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(b->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(b);
        b->setGraphicsEffect(effect);
    }
    effect->setOpacity(enabled ? 1.0 : 0.35);
}

}  // namespace

TimelineView::TimelineView(EditorViewModel& editor, MediaLibrary& library, QWidget* parent)
    : QWidget(parent), editor_(editor) {
    // Qt no longer erases the background with this attribute set, so paintEvent() must fill the
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("timelineToolbar"));
    toolbar_->setFixedHeight(31);  // with the divider under it: 32
    toolbar_->setAutoFillBackground(true);
    QPalette pal = toolbar_->palette();
    pal.setColor(QPalette::Window, C::panelHeader());
    toolbar_->setPalette(pal);
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(KorrinTheme::Spacing::md, 0, KorrinTheme::Spacing::md, 0);
    row->setSpacing(KorrinTheme::Spacing::sm);

    auto* title = new QLabel(tr("Timeline"), toolbar_);
    QFont micro = KorrinTheme::Typography::micro();
    micro.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title->setFont(micro);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, C::textSecondary());
    title->setPalette(tp);
    row->addWidget(title);
    row->addWidget(shortDivider(toolbar_));

    auto group = [&](int spacing) {
        auto* g = new QHBoxLayout();
        g->setSpacing(spacing);
        row->addLayout(g);
        return g;
    };
    auto add = [&](QHBoxLayout* g, const char* symbol, const QString& help, std::function<void()> action) {
        auto* b = new KorrinIconButton(QString::fromLatin1(symbol), false, help, std::move(action), toolbar_);
        // button() finds a button by this name, which is the translated help text, so callers must
        // pass the same translation.
        b->setObjectName(help);
        g->addWidget(b);
        return b;
    };

    // The handlers outlive this constructor, so they capture this pointer by value. The editor
    // must outlive the view.
    EditorViewModel* ed = &editor_;
    QHBoxLayout* edit = group(2);
    add(edit, "scissors", tr("Split (Ctrl+B)"), [ed] { ed->splitAtPlayhead(); });
    add(edit, "snowflake", tr("Freeze Frame (3s)"), [ed] { ed->freezeAtPlayhead(std::nullopt); });
    add(edit, "trash", tr("Ripple Delete"), [ed] {
        const QSet<QUuid>& sel = ed->selectedClipIDs();
        // The ids are copied into a list before the call, so the removal does not work from the
        // editor's own set.
        ed->removeClips(QList<QUuid>(sel.begin(), sel.end()), true);
        ed->setSelectedClipIDs({});
    });
    undo_ = add(edit, "arrow.uturn.backward", tr("Undo (Ctrl+Z)"), [ed] { ed->undo(); });
    redo_ = add(edit, "arrow.uturn.forward", tr("Redo (Ctrl+Shift+Z)"), [ed] { ed->redo(); });
    row->addWidget(shortDivider(toolbar_));
    QHBoxLayout* transform = group(2);
    add(transform, "trapezoid.and.line.vertical", tr("Flip Horizontal"), [ed] { ed->flipSelected(true); });
    add(transform, "trapezoid.and.line.horizontal", tr("Flip Vertical"), [ed] { ed->flipSelected(false); });
    add(transform, "rotate.right", tr("Rotate 90°"), [ed] { ed->rotateSelected(90); });
    row->addStretch(1);
    QHBoxLayout* zoom = group(4);
    // The width is read at the click, so the fit follows the panel's current size.
    add(zoom, "arrow.down.right.and.arrow.up.left", tr("Fit whole timeline"),
        [this] { editor_.zoomToFit(width() - timeline::kHeaderWidth); });
    add(zoom, "minus.magnifyingglass", tr("Zoom Out"),
        [ed] { ed->setPixelsPerFrame(timeline::zoomedOut(ed->pixelsPerFrame(), ed->minZoom())); });
    slider_ = new QSlider(Qt::Horizontal, toolbar_);
    slider_->setObjectName(QStringLiteral("zoomSlider"));
    slider_->setFixedWidth(140);
    slider_->setRange(0, kSliderSteps);
    slider_->setFocusPolicy(Qt::NoFocus);
    zoom->addWidget(slider_);
    add(zoom, "plus.magnifyingglass", tr("Zoom In"),
        [ed] { ed->setPixelsPerFrame(timeline::zoomedIn(ed->pixelsPerFrame(), EditorViewModel::maxZoom)); });

    column->addWidget(toolbar_);
    column->addWidget(new KorrinDivider(false, this));
    canvas_ = new TimelineCanvas(editor_, library, this);
    column->addWidget(canvas_, 1);

    connect(slider_, &QSlider::valueChanged, this, [this](int pos) {
        const double lo = std::log10(editor_.minZoom());
        const double hi = std::log10(EditorViewModel::maxZoom);
        // Equal slider steps multiply the zoom by equal factors. With limits 0.1 and 10, lo is -1
        // and hi is 1, so position 500 gives 10^0 = 1 pixel per frame.
        editor_.setPixelsPerFrame(timeline::zoomFromSlider(lo + (hi - lo) * pos / kSliderSteps));
    });
    connect(&editor_, &EditorViewModel::pixelsPerFrameChanged, this, &TimelineView::syncSlider);
    connect(&editor_, &EditorViewModel::timelineChanged, this, [this] {
        syncSlider();
        syncHistoryButtons();
    });
    connect(&editor_, &EditorViewModel::undoStackChanged, this, &TimelineView::syncHistoryButtons);
    connect(&editor_, &EditorViewModel::redoStackChanged, this, &TimelineView::syncHistoryButtons);
    // No signal has arrived yet, so the first state is fetched by hand.
    syncSlider();
    syncHistoryButtons();
}

KorrinIconButton* TimelineView::button(const QString& help) const {
    return toolbar_->findChild<KorrinIconButton*>(help);
}

void TimelineView::syncSlider() {
    const double lo = std::log10(editor_.minZoom());
    const double hi = std::log10(EditorViewModel::maxZoom);
    const double v = timeline::zoomSliderValue(editor_.pixelsPerFrame(), editor_.minZoom(), EditorViewModel::maxZoom);
    // Inverse of the slider handler, rounded to the nearest step. When both limits are equal there
    // is no range to divide by, and the slider rests at 0.
    const int pos = hi > lo ? int(std::lround((v - lo) / (hi - lo) * kSliderSteps)) : 0;
    // Without the blocker, setValue() would send the rounded position back as a new zoom. With
    // limits 0.1 and 10, a zoom of 2 lands on step 651, which reads back as about 2.005.
    const QSignalBlocker block(slider_);
    slider_->setValue(pos);
}

void TimelineView::syncHistoryButtons() {
    setDimmedEnabled(undo_, editor_.canUndo());
    setDimmedEnabled(redo_, !editor_.redoStack().empty());
}

// The width goes first because the smallest zoom depends on it, and syncSlider() then places the
// handle against the new limit.
void TimelineView::reportViewportWidth() {
    editor_.setTimelineViewportWidth(width() - timeline::kHeaderWidth);
    syncSlider();
}

void TimelineView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    reportViewportWidth();
}

void TimelineView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    reportViewportWidth();
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), C::timelineBackground());
}

}  // namespace morvane
