/*
 * Builds the preview panel: a header with the format and zoom menus, the canvas area with its
 * stack of layers, and a transport bar. Signals from the editor and the library lead to refresh(),
 * which reads the timeline again and sets labels, check marks, badges and canvas size; a playhead
 * move updates just its timecode. Buttons and menu items act on the editor, not on the widgets.
 * The zoom is kept here, so setZoom() calls refresh() itself. Drags over the canvas area pass
 * through the panel to PreviewDrop.
 */
#include "preview/PreviewView.h"

#include "compositing/library/MissingMedia.h"

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "preview/PlaybackEngine.h"
#include "preview/PlayerLayerView.h"
#include "preview/PreviewDrop.h"
#include "preview/ViewerCanvas.h"
#include "preview/overlays/ClipTransformOverlay.h"
#include "preview/overlays/MaskEditOverlay.h"
#include "preview/overlays/OccluderPenOverlay.h"
#include "preview/overlays/TextEditOverlay.h"
#include "ui/CoalescedUpdate.h"
#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinDropArea.h"
#include "ui/components/KorrinIconButton.h"
#include "ui/theme/KorrinTheme.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane {

namespace th = KorrinTheme;

namespace {

constexpr int kHeaderHeight = 32;
constexpr int kTransportHeight = 44;
// Used for the canvas at fit zoom and for the drop outline, which keeps the two aligned.
constexpr int kCanvasInset = 12;

// ---- Symbols ----------------------------------------------------------------

// Draws one of the header menus' small symbols inside `box` (the buttons use
// the application's icon set).
void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
    // Callers go on painting with the same painter, as MenuChip does with its caption, so the pen,
    // brush and render hint set here must not stay behind.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    if (name == QLatin1String("aspectratio")) {
        p.setPen(QPen(color, 1.1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.5, h * 0.15, -0.5, -h * 0.15), 1.5, 1.5);
    } else if (name == QLatin1String("chevron.down")) {
        p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(x, y + h * 0.3), QPointF(x + w / 2, y + h * 0.75), QPointF(x + w, y + h * 0.3)}));
    } else if (name == QLatin1String("checkmark")) {
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(x, y + h * 0.55), QPointF(x + w * 0.38, y + h * 0.9), QPointF(x + w, y + h * 0.1)}));
    } else {
        // Any other name gets a plain rounded outline. The presets' icon names, such as "film" and
        // "tv", end up here.
        p.setPen(QPen(color, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 2, 2);
    }
    p.restore();
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // Leaves a clear margin of 6 pixels on each side: 6 + 20 + 6 = 32.
    drawSymbol(p, name, QRectF(6, 6, 20, 20), color);
    return QIcon(pm);
}

// ---- Menu chip ---------------------------------------------------------------

// The label of a header menu: an optional leading symbol, a caption and a
// chevron on the control fill, in the secondary text colour.
class MenuChip : public QToolButton {
public:
    MenuChip(bool leadingSymbol, QWidget* parent) : QToolButton(parent), leading_(leadingSymbol) {
        // The menu opens on the press itself; the chip has no click action of its own.
        setPopupMode(QToolButton::InstantPopup);
        setAutoRaise(true);
        setCursor(Qt::ArrowCursor);
        setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    }
    void setLabel(const QString& text) {
        if (text == label_) return;
        label_ = text;
        // The width hint depends on the label, so the layout must be told to ask again. An
        // unchanged label returns above, which spares a new layout at each refresh.
        updateGeometry();
        update();
    }
    const QString& label() const { return label_; }
    QSize sizeHint() const override {
        const QFontMetrics fm(th::Typography::caption());
        // From left to right: padding, symbol and gap, caption, gap, chevron, padding. A caption
        // of 40 pixels gives 6 + 13 + 40 + 3 + 8 + 6 = 76 with a leading symbol and 6 + 40 + 2 + 8
        // + 6 = 62 without. paintEvent() steps through the same offsets, so change both together.
        const int w = 6 + (leading_ ? 10 + 3 : 0) + fm.horizontalAdvance(label_) + (leading_ ? 3 : 2) + 8 + 6;
        return {w, fm.height() + 6};
    }
    // The minimum equals the hint, so a layout does not squeeze the caption.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()), th::Radius::xs, th::Radius::xs);
        p.fillPath(bg, underMouse() ? th::Colors::controlBackgroundHover() : th::Colors::controlBackground());
        const QColor fg = th::Colors::textSecondary();
        double x = 6;
        const double mid = height() / 2.0;
        if (leading_) {
            drawSymbol(p, QStringLiteral("aspectratio"), QRectF(x, mid - 5, 10, 10), fg);
            x += 10 + 3;
        }
        p.setFont(th::Typography::caption());
        p.setPen(fg);
        const QFontMetrics fm(th::Typography::caption());
        // drawText() takes the baseline, so this centres the text's full height. At height 19 with
        // ascent 10 and descent 3 the baseline is 9.5 + 3.5 = 13, and the text spans 3 to 16.
        p.drawText(QPointF(x, mid + (fm.ascent() - fm.descent()) / 2.0), label_);
        x += fm.horizontalAdvance(label_) + (leading_ ? 3 : 2);
        drawSymbol(p, QStringLiteral("chevron.down"), QRectF(x, mid - 3.5, 7, 7), fg);
    }

private:
    bool leading_;
    QString label_;
};

// ---- Canvas layers -------------------------------------------------------------

// The 1-pixel outline of the fitted canvas; takes no input.
class FrameOutlineLayer final : public CanvasLayer {
public:
    explicit FrameOutlineLayer(EditorViewModel& editor) : editor_(editor) {}
    bool hitTest(QPointF) const override { return false; }
    void paint(QPainter& p) override {
        // The size is read from the timeline at each paint, so a changed canvas format needs no
        // more than a repaint here.
        const CanvasFit f = CanvasFit::of(double(editor_.timeline().width), double(editor_.timeline().height), canvasSize());
        if (!f.drawable()) return;
        // A 1-point line inside the edge, as four thin fills (the stroker is
        // far slower for this and the line is axis-aligned anyway).
        const QRectF r = f.canvasRect();
        const QColor c = QColor::fromRgbF(1, 1, 1, 0.28f);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), c);
        p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), c);
        // The sides start one unit lower and are two units shorter than the canvas. The colour is
        // translucent, so corners covered by two fills would come out brighter.
        p.fillRect(QRectF(r.left(), r.top() + 1, 1, r.height() - 2), c);
        p.fillRect(QRectF(r.right() - 1, r.top() + 1, 1, r.height() - 2), c);
    }

private:
    EditorViewModel& editor_;
};

// A click on the canvas that no layer above takes clears the selection and
// ends any in-place text edit.
class TapCatcherLayer final : public CanvasLayer {
public:
    explicit TapCatcherLayer(EditorViewModel& editor) : editor_(editor) {}
    // Accepts any point, so this layer has to stay low in the stack: interactive layers placed
    // under it would get no clicks.
    bool hitTest(QPointF) const override { return true; }
    void pointerPressed(const CanvasPointer&) override {
        editor_.setSelectedClipIDs({});
        editor_.setEditingTextID(std::nullopt);
    }

private:
    EditorViewModel& editor_;
};

// The heads-up badges in the top-left corner of the canvas area.
class BadgeRow : public QWidget {
public:
    explicit BadgeRow(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    // The row belongs to no layout, so both setters resize it to the new content themselves; the
    // canvas area places it.
    void setBadges(QStringList texts) {
        texts_ = std::move(texts);
        resize(sizeHint());
        update();
    }
    // A warning on a line of its own under the badges (none: empty).
    void setAlert(QString text) {
        alert_ = std::move(text);
        resize(sizeHint());
        update();
    }
    const QStringList& texts() const { return texts_; }
    QSize sizeHint() const override {
        const QFontMetrics fm(th::Typography::micro());
        int w = 2 * th::Spacing::md;
        // The gap goes before each badge but the first, so two badges have one gap between them.
        // paintEvent() advances x in the same way.
        for (int i = 0; i < texts_.size(); ++i) w += badgeWidth(fm, texts_[i]) + (i ? th::Spacing::xs : 0);
        int h = 2 * th::Spacing::md + fm.height() + 6;
        if (!alert_.isEmpty()) {
            // The alert has its own line, so it widens the row just when it is longer than all the
            // badges together, while the height always grows by one line and a gap.
            w = std::max(w, 2 * th::Spacing::md + badgeWidth(fm, alert_));
            h += th::Spacing::xs + fm.height() + 6;
        }
        return {w, h};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Holds the theme's functions, not their results, so each paint asks for the current
        // colours.
        static const std::array<QColor (*)(), 3> colors = {&th::Colors::accent, &th::Colors::warning, &th::Colors::success};
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(th::Typography::micro());
        const QFontMetrics fm(th::Typography::micro());
        double x = th::Spacing::md;
        const double h = fm.height() + 6;
        const double y = th::Spacing::md;
        for (int i = 0; i < texts_.size(); ++i) {
            const double w = badgeWidth(fm, texts_[i]);
            QPainterPath bg;
            bg.addRoundedRect(QRectF(x, y, w, h), th::Radius::xs, th::Radius::xs);
            p.fillPath(bg, QColor::fromRgbF(0, 0, 0, 0.5f));
            p.setPen(Qt::NoPen);
            // The third colour also serves any badge after the third, which keeps the index inside
            // the array.
            p.setBrush(colors[size_t(std::min(i, 2))]());
            p.drawEllipse(QRectF(x + 6, y + h / 2 - 3, 6, 6));
            p.setPen(QColor::fromRgbF(1, 1, 1, 0.8f));
            p.drawText(QPointF(x + 6 + 6 + 4, y + 3 + fm.ascent()), texts_[i]);
            x += w + th::Spacing::xs;
        }
        if (!alert_.isEmpty()) {
            // The alert starts one badge height and one gap below the badges, matching the height
            // that sizeHint() adds for it.
            const double ay = y + h + th::Spacing::xs;
            const double w = badgeWidth(fm, alert_);
            QPainterPath bg;
            bg.addRoundedRect(QRectF(th::Spacing::md, ay, w, h), th::Radius::xs, th::Radius::xs);
            p.fillPath(bg, QColor::fromRgbF(0.35f, 0.05f, 0.05f, 0.8f));
            p.setPen(Qt::NoPen);
            p.setBrush(th::Colors::warning());
            p.drawEllipse(QRectF(th::Spacing::md + 6, ay + h / 2 - 3, 6, 6));
            p.setPen(QColor::fromRgbF(1, 1, 1, 0.9f));
            p.drawText(QPointF(th::Spacing::md + 6 + 6 + 4, ay + 3 + fm.ascent()), alert_);
        }
    }

private:
    // Padding 6, dot 6, gap 4, the text, padding 6: a text of 30 pixels makes a badge of 52. The
    // drawing code uses the same offsets for dot and text.
    static int badgeWidth(const QFontMetrics& fm, const QString& t) { return 6 + 6 + 4 + fm.horizontalAdvance(t) + 6; }
    QStringList texts_;
    QString alert_;
};

// The dashed outline shown while a drag hovers the canvas area.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(th::Colors::accent(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        pen.setDashPattern({3, 2});  // 6 on, 4 off at a 2-pixel width
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen is 2 pixels wide and centred on its path. Moving the path one more pixel inwards
        // puts the line between 12 and 14 pixels from the edge, so it begins where the canvas
        // begins at fit zoom.
        const QRectF r = QRectF(rect()).adjusted(kCanvasInset + 1, kCanvasInset + 1, -kCanvasInset - 1, -kCanvasInset - 1);
        p.drawRoundedRect(r, th::Radius::md, th::Radius::md);
    }
};

// Keeps the canvas centred inside the scrolled content at percent zoom.
class ZoomContainer : public QWidget {
public:
    using QWidget::QWidget;
    // Null at fit zoom, when the canvas is a child of the area and this container must leave it
    // alone.
    QWidget* canvas = nullptr;
    QSize canvasSize;

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

public:
    // Centres the canvas when there is room to spare: 640 wide in 1000 starts at x = 180. The
    // lower bound of 0 keeps the top left corner reachable if the container is ever smaller than
    // the canvas. Set canvasSize before calling this.
    void place() {
        if (!canvas) return;
        canvas->setGeometry(QRect(QPoint(std::max(0, (width() - canvasSize.width()) / 2),
                                         std::max(0, (height() - canvasSize.height()) / 2)),
                                  canvasSize));
    }
};

}  // namespace

// ---- Canvas area -------------------------------------------------------------------

class PreviewCanvasArea : public QWidget {
public:
    PreviewCanvasArea(PreviewView& view, QWidget* parent) : QWidget(parent), view_(view) {
        setAcceptDrops(true);
        // Qt does not clear the background, so paintEvent() must cover the whole area.
        setAttribute(Qt::WA_OpaquePaintEvent);
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        // Lets the container grow with the viewport, which gives the canvas space to be centred
        // in. When the viewport is smaller than the container's minimum size, the scroll bars
        // appear instead.
        scroll_->setWidgetResizable(true);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: black; }"));
        container_ = new ZoomContainer;
        // The scroll area takes ownership of the container here.
        scroll_->setWidget(container_);
        scroll_->hide();
        canvas_ = new ViewerCanvas(this);
        badges_ = new BadgeRow(this);
        highlight_ = new DropHighlight(this);
        highlight_->hide();
    }

    ViewerCanvas* canvas() const { return canvas_; }
    BadgeRow* badges() const { return badges_; }

    // Moves the one canvas between two parents: the area itself at fit zoom, the scrolled
    // container at a percent zoom. Its layers and their state stay as they are, since the canvas
    // is not created again.
    void applyZoom(const PreviewZoom& zoom, QSizeF canvasPixels) {
        zoom_ = zoom;
        canvasPixels_ = canvasPixels;
        if (zoom.fit) {
            scroll_->hide();
            if (canvas_->parentWidget() != this) canvas_->setParent(this);
            // Otherwise a later resize of the container would move the canvas that
            // layoutChildren() now places.
            container_->canvas = nullptr;
        } else {
            const double s = double(zoom.percent) / 100.0;
            // The percent applies to the timeline's pixels: 50 percent of 1920x1080 is 960x540.
            // Each side is at least 1, so a tiny or empty size still gives a valid widget.
            const QSize size(std::max(1, int(std::lround(s * canvasPixels.width()))),
                             std::max(1, int(std::lround(s * canvasPixels.height()))));
            if (canvas_->parentWidget() != container_) canvas_->setParent(container_);
            container_->canvas = canvas_;
            container_->canvasSize = size;
            // This minimum is what makes the scroll area scroll once the canvas is larger than the
            // viewport.
            container_->setMinimumSize(size);
            scroll_->show();
        }
        // Qt hides a widget when its parent changes, so it has to be shown again after a switch.
        canvas_->show();
        layoutChildren();
    }

    void setTargeted(bool on) {
        highlight_->setVisible(on);
        if (on) highlight_->raise();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), th::Colors::canvasBackground());
        p.fillRect(rect(), Qt::black);
    }
    void resizeEvent(QResizeEvent*) override { layoutChildren(); }

    void dragEnterEvent(QDragEnterEvent* e) override {
        // Text is let in as well as URLs, because a library item arrives as text. Whether the
        // payload can be used is settled at the drop.
        if (e->mimeData()->hasUrls() || e->mimeData()->hasText()) {
            e->acceptProposedAction();
            view_.setDropTargeted(true);
        }
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { view_.setDropTargeted(false); }
    void dropEvent(QDropEvent* e) override {
        // A drop ends the drag without a leave event, so the highlight has to be cleared here too,
        // and before the payload is read, as that may return early.
        view_.setDropTargeted(false);
        // The local files and the dragged text, both when a drag carries both.
        QList<QUrl> urls;
        std::optional<QString> text;
        if (!KorrinDropArea::readDrop(e->mimeData(), &urls, &text)) {
            e->ignore();
            return;
        }
        e->acceptProposedAction();
        view_.handleDrop(urls, text);
    }

private:
    void layoutChildren() {
        if (zoom_.fit) {
            canvas_->setGeometry(rect().adjusted(kCanvasInset, kCanvasInset, -kCanvasInset, -kCanvasInset));
        } else {
            scroll_->setGeometry(rect());
            container_->place();
        }
        badges_->move(0, 0);
        badges_->resize(badges_->sizeHint());
        // Changing the zoom can put the canvas or the scroll area on top. The badges are raised
        // above them, then the highlight above the badges.
        badges_->raise();
        highlight_->setGeometry(rect());
        if (highlight_->isVisible()) highlight_->raise();
    }

    PreviewView& view_;
    QScrollArea* scroll_;
    ZoomContainer* container_;
    ViewerCanvas* canvas_;
    BadgeRow* badges_;
    DropHighlight* highlight_;
    PreviewZoom zoom_;
    QSizeF canvasPixels_;
};

// ---- Panel ---------------------------------------------------------------------------

PreviewView::PreviewView(EditorViewModel& editor, MediaLibrary& library, PlaybackEngine& playback, QWidget* parent)
    : PreviewView(editor, library, playback, Options(), parent) {}

PreviewView::PreviewView(EditorViewModel& editor, MediaLibrary& library, PlaybackEngine& playback, Options options,
                         QWidget* parent)
    : QWidget(parent), editor_(editor), library_(library), playback_(playback) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    buildHeader(header);
    column->addWidget(header);

    // The area calls back into this panel for drags, so it gets the panel both as its view and as
    // its parent.
    area_ = new PreviewCanvasArea(*this, this);
    area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(area_, 1);

    auto* bar = new QWidget(this);
    buildTransport(bar);
    column->addWidget(bar);

    // The layer stack, bottom to top.
    ViewerCanvas* canvas = area_->canvas();
    playerView_ = new PlayerLayerView(playback_.player());
    canvas->addWidgetLayer(playerView_);
    OverlayEnv env;
    env.editor = &editor_;
    env.library = &library_;
    env.playback = &playback_;
    // These two come from the caller's Options; the shorter constructor passes default ones.
    env.scheduler = options.scheduler;
    env.nowMs = options.nowMs;
    using CT = ClipTransformOverlay;
    canvas->addLayer(std::make_unique<FrameOutlineLayer>(editor_));
    canvas->addLayer(std::make_unique<TapCatcherLayer>(editor_));
    // The transform overlay is added four times so that its parts lie at different depths. With
    // the flag set, the base is under the text and mask overlays while the handles are above them;
    // without it, both are under them.
    canvas->addLayer(std::make_unique<CT>(env, CT::Layer::base, false));
    canvas->addLayer(std::make_unique<CT>(env, CT::Layer::handles, false));
    canvas->addLayer(std::make_unique<CT>(env, CT::Layer::base, true));
    canvas->addLayer(std::make_unique<TextEditOverlay>(env));
    canvas->addLayer(std::make_unique<MaskEditOverlay>(env, MaskEditOverlay::Target::censor));
    canvas->addLayer(std::make_unique<MaskEditOverlay>(env, MaskEditOverlay::Target::occluder));
    canvas->addLayer(std::make_unique<CT>(env, CT::Layer::handles, true));
    canvas->addLayer(std::make_unique<OccluderPenOverlay>(env));
    connect(&editor_, &EditorViewModel::stateChanged, canvas, &ViewerCanvas::requestRepaint);
    connect(&library_, &MediaLibrary::assetsChanged, canvas, &ViewerCanvas::requestRepaint);

    // A stream of tool calls refreshes the header and transport once per
    // turn of the event loop; the canvas repaint above is coalesced by Qt.
    refresh_ = new CoalescedUpdate("preview.refresh", [this] { refresh(); }, this);
    connect(&editor_, &EditorViewModel::timelineChanged, refresh_, &CoalescedUpdate::request);
    // The playhead can move with each frame played, so this sets the one label directly instead of
    // asking for a whole refresh.
    connect(&editor_, &EditorViewModel::playheadFrameChanged, this,
            [this] { timecode_->setText(timecodeText()); });
    connect(&editor_, &EditorViewModel::isPlayingChanged, refresh_, &CoalescedUpdate::request);
    connect(&library_, &MediaLibrary::assetsChanged, refresh_, &CoalescedUpdate::request);
    // Source files can go while the program runs (deleted, moved, a drive
    // taken away): they are looked at again every few seconds while the
    // panel shows, and at once when the library changes.
    sourceCheck_ = new QTimer(this);
    sourceCheck_->setInterval(kSourceCheckMs);
    connect(sourceCheck_, &QTimer::timeout, this, [this] {
        // The timer keeps running while the panel is hidden, but the files are not looked at then.
        if (isVisible()) checkSources();
    });
    sourceCheck_->start();
    connect(&library_, &MediaLibrary::assetsChanged, this, &PreviewView::checkSources);
    // The order matters: the menus need their items before refresh() can set the check marks, and
    // refresh() writes to widgets that the steps above created.
    buildMenus();
    refresh();
    checkSources();
}

void PreviewView::checkSources() {
    const QString text = previewText::missingMedia(distinctByNameAndFile(missingSources(editor_.timeline(), library_)));
    // The check runs every few seconds and mostly finds the same text; then the badges are neither
    // resized nor repainted. An empty text is a change like any other and removes the alert once
    // the files are back.
    if (text == missingMedia_) return;
    missingMedia_ = text;
    area_->badges()->setAlert(text);
}

PreviewView::~PreviewView() = default;

void PreviewView::buildHeader(QWidget* header) {
    header->setFixedHeight(kHeaderHeight);
    // Without auto fill a plain child widget would not paint the Window colour set below.
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, th::Colors::panelHeader());
    header->setPalette(pal);

    auto* outer = new QVBoxLayout(header);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(th::Spacing::md, 0, th::Spacing::md, 0);
    row->setSpacing(th::Spacing::sm);
    // The stretch takes the free width and pushes the controls to the right edge.
    row->addStretch(1);
    auto* group = new QHBoxLayout;
    group->setSpacing(2);

    auto* format = new MenuChip(true, header);
    format->setToolTip(QStringLiteral("Aspect ratio (canvas size)"));
    formatMenu_ = new QMenu(format);
    format->setMenu(formatMenu_);
    formatChip_ = format;
    // A refresh may still be waiting for its turn when the menu opens, so the check marks are set
    // again just before it shows.
    connect(formatMenu_, &QMenu::aboutToShow, this, &PreviewView::syncMenus);
    group->addWidget(format);

    // The button merely emits the signal; going fullscreen is up to whoever is connected to it.
    fullscreen_ = new KorrinIconButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), false,
                                       QStringLiteral("Fullscreen"), [this] { emit fullscreenRequested(); }, header);
    // A click then leaves the keyboard focus where it was.
    fullscreen_->setFocusPolicy(Qt::NoFocus);
    group->addWidget(fullscreen_);

    auto* zoom = new MenuChip(false, header);
    zoomMenu_ = new QMenu(zoom);
    zoom->setMenu(zoomMenu_);
    zoomChip_ = zoom;
    connect(zoomMenu_, &QMenu::aboutToShow, this, &PreviewView::syncMenus);
    group->addWidget(zoom);

    row->addLayout(group);
    outer->addLayout(row, 1);
    outer->addWidget(new KorrinDivider(false, header));
}

void PreviewView::buildTransport(QWidget* bar) {
    bar->setFixedHeight(kTransportHeight);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, th::Colors::panelHeader());
    bar->setPalette(pal);

    auto* outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new KorrinDivider(false, bar));

    auto* row = new QHBoxLayout;
    // The margins here and the button spacing below are counted again in transportWidth(), so
    // change them together.
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(th::Spacing::md);

    timecode_ = new QLabel(bar);
    timecode_->setFont(th::Typography::monoLarge());
    QPalette tp = timecode_->palette();
    tp.setColor(QPalette::WindowText, th::Colors::textPrimary());
    timecode_->setPalette(tp);
    row->addWidget(timecode_);
    // This stretch and the one after the buttons are equal, so the buttons sit in the middle while
    // both timecodes have the same width.
    row->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    struct TransportButton {
        const char* symbol;
        std::function<void()> action;
    };
    // The order is fixed: refresh() finds the play button by its index, 2. The actions read the
    // editor when clicked, so the play button always flips the state of that moment.
    const std::vector<TransportButton> transportButtons = {
        {"backward.end.fill", [this] { editor_.setPlayheadFrame(0); }},
        {"backward.frame.fill", [this] { editor_.setPlayheadFrame(std::max<int64_t>(0, editor_.playheadFrame() - 1)); }},
        {"play.fill", [this] { editor_.setIsPlaying(!editor_.isPlaying()); }},
        {"forward.frame.fill", [this] { editor_.stepForward(); }},
        {"forward.end.fill", [this] { editor_.jumpToEnd(); }},
    };
    for (const TransportButton& s : transportButtons) {
        auto* b = new KorrinIconButton(QString::fromLatin1(s.symbol), false, std::nullopt, s.action, bar);
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b);
        transport_ << b;
    }
    row->addLayout(buttons);
    row->addStretch(1);

    duration_ = new QLabel(bar);
    duration_->setFont(th::Typography::monoLarge());
    duration_->setToolTip(QStringLiteral("Total duration of the timeline"));
    QPalette dp = duration_->palette();
    dp.setColor(QPalette::WindowText, th::Colors::textSecondary());
    duration_->setPalette(dp);
    row->addWidget(duration_);
    outer->addLayout(row, 1);
}

void PreviewView::buildMenus() {
    // The items never change; refresh() only moves their check marks.
    for (const auto& info : aspectRatioPresets()) {
        QAction* a = formatMenu_->addAction(symbolIcon(QString::fromLatin1(info.icon), th::Colors::textPrimary()),
                                            previewText::formatItem(info.preset));
        // A click on a checkable item flips its mark, even on the format already in use.
        // syncMenus() puts the mark right from the timeline's real size.
        a->setCheckable(true);
        // syncMenus() reads this value back to find the item of the current preset.
        a->setData(int(info.preset));
        const int w = info.width, h = info.height;
        connect(a, &QAction::triggered, this, [this, w, h] { editor_.setAspectRatio(w, h); });
    }
    auto* group = new QActionGroup(zoomMenu_);
    // One zoom is checked at a time. The formats have no such group, because a canvas size may
    // match no preset and then none is checked.
    group->setExclusive(true);
    for (const PreviewZoom& z : previewZoomMenu()) {
        QAction* a = zoomMenu_->addAction(previewZoomLabel(z));
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, z] { setZoom(z); });
    }
    // Entry i here belongs to action i of the zoom menu; syncMenus() pairs them by index, so
    // nothing else may be added to that menu ahead of them.
    zoomItems_.assign(previewZoomMenu().begin(), previewZoomMenu().end());
}

void PreviewView::syncMenus() {
    const Timeline& tl = editor_.timeline();
    // Empty when the canvas has a size of its own, which leaves all formats unchecked.
    const auto current = matchingPreset(tl.width, tl.height);
    for (QAction* a : formatMenu_->actions()) {
        const bool on = current && a->data().toInt() == int(*current);
        // setChecked() emits toggled, not triggered, so setting a mark does not run the slot that
        // changes the canvas size.
        if (a->isChecked() != on) a->setChecked(on);
    }
    const QList<QAction*> zoomActions = zoomMenu_->actions();
    for (qsizetype i = 0; i < zoomActions.size() && std::size_t(i) < zoomItems_.size(); ++i) {
        const bool on = zoomItems_[std::size_t(i)] == zoom_;
        if (zoomActions[i]->isChecked() != on) zoomActions[i]->setChecked(on);
    }
}

// Sets the whole panel from the present state and keeps no record of what changed, so several
// requests can be merged into one call.
void PreviewView::refresh() {
    const Timeline& tl = editor_.timeline();
    // The casts rely on buildHeader(), which makes both chips as MenuChip.
    static_cast<MenuChip*>(formatChip_)->setLabel(formatLabel());
    static_cast<MenuChip*>(zoomChip_)->setLabel(zoomLabel());
    syncMenus();
    area_->badges()->setBadges(badgeTexts());
    // The timeline's size goes along each time, because at a percent zoom a new canvas format also
    // changes the size of the canvas widget.
    area_->applyZoom(zoom_, QSizeF(double(tl.width), double(tl.height)));
    area_->canvas()->requestRepaint();
    timecode_->setText(timecodeText());
    duration_->setText(durationText());
    // The width needed depends on the number of characters, so the fonts are measured again just
    // when the longer text gains or loses one, not at each refresh.
    if (std::max(timecode_->text().size(), duration_->text().size()) != timecodeChars_) fitTimecodes();
    // Index 2 is the play button in the list of buildTransport().
    KorrinIconButton* play = transport_.value(2);
    play->setSystemName(editor_.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    play->setActive(editor_.isPlaying());
}

namespace {
// The transport bar's margins and spacings around the two timecodes and the buttons.
constexpr int kTransportMargins = 12 + 12;
// Repeats the row spacing of buildTransport(), as kTransportMargins repeats its margins. The
// computed width is wrong if one side changes alone.
constexpr int kTransportSpacing = 2 * th::Spacing::md;

QFont timecodeFont(int pixels) {
    QFont f = th::Typography::monoLarge();
    f.setPixelSize(pixels);
    return f;
}
}  // namespace

// Gives the width the bar needs at a given timecode size. It measures with a font made for that
// size, not with the labels' current font, so fitTimecodes() can try sizes without touching the
// labels.
int PreviewView::transportWidth(int timecodePixels) const {
    int buttons = 0;
    for (KorrinIconButton* b : transport_) buttons += b->sizeHint().width();
    // One gap of 4 between neighbours: five buttons of 28 pixels take 140 + 16 = 156. The lower
    // bound keeps an empty list from giving -4.
    buttons += 4 * std::max<int>(0, int(transport_.size()) - 1);
    const QFontMetrics fm(timecodeFont(timecodePixels));
    // At least an hour's worth of digits, so that the width does not move as the playhead does.
    const int text = std::max({fm.horizontalAdvance(QStringLiteral("00:00:00:00")), fm.horizontalAdvance(timecodeText()),
                               fm.horizontalAdvance(durationText())});
    // The widest text counts twice, once for each label, so the result holds whichever of the two
    // is longer.
    return kTransportMargins + kTransportSpacing + buttons + 2 * text;
}

// The hint asks for full-size timecodes and the minimum below for compact ones. At widths between
// the two, fitTimecodes() picks the font size.
QSize PreviewView::sizeHint() const { return {transportWidth(kTimecodePixels), QWidget::sizeHint().height()}; }

QSize PreviewView::minimumSizeHint() const {
    return {transportWidth(kCompactTimecodePixels), QWidget::minimumSizeHint().height()};
}

int PreviewView::timecodePixelSize() const { return timecode_->font().pixelSize(); }

// Tries the full size first and goes down one pixel at a time until the bar fits. At the compact
// size it stops even if the bar is still too wide. Starting from the top each time lets the text
// grow again when the panel gets wider.
void PreviewView::fitTimecodes() {
    // Stored before the early return below, or refresh() would see a difference and measure again
    // each time.
    timecodeChars_ = int(std::max(timecode_->text().size(), duration_->text().size()));
    int pixels = kTimecodePixels;
    while (pixels > kCompactTimecodePixels && transportWidth(pixels) > width()) --pixels;
    if (timecode_->font().pixelSize() == pixels) return;
    const QFont f = timecodeFont(pixels);
    // Both labels share one size, as transportWidth() assumes.
    timecode_->setFont(f);
    duration_->setFont(f);
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The size that fits depends on the panel's width, so it is chosen again after each resize.
    fitTimecodes();
}

void PreviewView::setZoom(PreviewZoom zoom) {
    // Choosing the current zoom again neither refreshes nor emits.
    if (zoom == zoom_) return;
    zoom_ = zoom;
    // refresh() reads zoom_, so the new value is stored first. The signal comes last, when the
    // panel already shows the new zoom.
    refresh();
    emit zoomChanged(zoom);
}

ViewerCanvas* PreviewView::viewerCanvas() const { return area_->canvas(); }

QString PreviewView::formatLabel() const {
    return previewText::formatLabel(editor_.timeline().width, editor_.timeline().height);
}

QStringList PreviewView::badgeTexts() const {
    const Timeline& tl = editor_.timeline();
    return previewText::badges(tl.width, tl.height, tl.fps, library_.assets().size());
}

QString PreviewView::timecodeText() const {
    return previewText::timecode(editor_.playheadFrame(), editor_.timeline().fps);
}

QString PreviewView::durationText() const {
    // The length in frames goes through the same formatter and rate as the playhead, so the two
    // can be compared: 90 frames at 30 fps read as three seconds.
    return previewText::timecode(editor_.timeline().durationFrames(), editor_.timeline().fps);
}

void PreviewView::setDropTargeted(bool targeted) {
    // Enter, leave and drop all report here; a repeated state leaves the highlight as it is.
    if (targeted == dropTargeted_) return;
    dropTargeted_ = targeted;
    area_->setTargeted(targeted);
}

void PreviewView::handleDrop(const QList<QUrl>& urls, const std::optional<QString>& text) {
    // The panel is the context of the imports. No done or log function is given, so the diagnostic
    // line goes to the preview logging category.
    PreviewDrop::handle(editor_, library_, urls, text, this);
}

}  // namespace morvane
