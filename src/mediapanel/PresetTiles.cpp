/*
 * Draws the preset tiles, tells clicks from drags, and lays the tiles out in columns. The base
 * tile keeps the hover and press state and leaves the picture, payload and click action to its
 * subclasses, whose actions all go through PresetActions. Costly pictures are built in resizeEvent
 * and only copied in paintEvent, so a change to what they show needs a resize to appear. The grid
 * computes its height and its tile positions in two separate passes that must agree, and both pass
 * over hidden tiles.
 */
#include "mediapanel/PresetTiles.h"

#include "mediapanel/AnimationGlyph.h"
#include "mediapanel/MediaPanelRules.h"
#include "mediapanel/PresetActions.h"
#include "mediapanel/TilePainting.h"
#include "ui/AppState.h"
#include "ui/KorrinDragPayload.h"
#include "ui/theme/KorrinTheme.h"

#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace T = KorrinTheme;
using TilePainting::withAlpha;

namespace {

QColor borderColor(bool hovering, double hoverAlpha = 1.0) {
    return hovering ? withAlpha(T::Colors::accent(), hoverAlpha) : QColor::fromRgbF(1, 1, 1, 0.06f);
}

// Text wider than the rectangle ends in an ellipsis. The font and pen set here stay on the painter
// afterwards.
void drawLabel(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
               Qt::Alignment align) {
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, align | Qt::AlignVCenter, QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width()));
}

}  // namespace

// ---- PresetTile ----------------------------------------------------------------------------

PresetTile::PresetTile(AppState& app, QString searchName, QWidget* parent)
    : QWidget(parent), app_(app), searchName_(std::move(searchName)) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy sp(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

QMimeData* PresetTile::mimeData() const {
    const std::optional<QString> text = payload();
    return text ? KorrinDragPayload::mimeData(*text) : nullptr;
}

// Rounding up keeps the label inside the widget when the block height is fractional: at the
// default ratio a width of 120 gives 67.5, counted as 68. blockRect() keeps the 67.5.
int PresetTile::heightForWidth(int width) const {
    return int(std::ceil(blockHeight(width))) + T::Spacing::xs + labelHeight();
}

QSize PresetTile::sizeHint() const { return {120, heightForWidth(120)}; }

QRectF PresetTile::blockRect() const { return QRectF(0, 0, width(), blockHeight(width())); }

void PresetTile::enterEvent(QEnterEvent*) {
    // Set before hoverChanged(), because overrides read isHovering() to decide between starting
    // and stopping.
    hovering_ = true;
    hoverChanged();
    update();
}

void PresetTile::leaveEvent(QEvent*) {
    hovering_ = false;
    hoverChanged();
    update();
}

void PresetTile::mousePressEvent(QMouseEvent* e) {
    // Other buttons get the default handling, which ignores the event so that it can travel on to
    // the parent widget.
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // A value in pressAt_ means a left press is pending; starting a drag or releasing a button
    // clears it.
    pressAt_ = e->position().toPoint();
    dragged_ = false;
}

void PresetTile::mouseMoveEvent(QMouseEvent* e) {
    if (!pressAt_ || !(e->buttons() & Qt::LeftButton) || dragged_) return;
    if ((e->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    QMimeData* data = mimeData();
    if (!data) return;  // a tile without payload only clicks
    // The press is closed before exec(), which runs its own event loop until the drop: a move or
    // release delivered during or after the drag must not start a second drag or count as a click.
    dragged_ = true;
    pressAt_.reset();
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data object, and Qt disposes of the drag itself once it has
    // ended.
    drag->setMimeData(data);
    // The drag picture is the tile at half its width; the lower bound of 1 avoids scaling to
    // nothing.
    drag->setPixmap(grab().scaledToWidth(std::max(1, width() / 2), Qt::SmoothTransformation));
    drag->exec(Qt::CopyAction);
}

void PresetTile::mouseReleaseEvent(QMouseEvent* e) {
    // Decided before the state is cleared below. Letting go outside the tile cancels the click, as
    // does a drag that has begun.
    const bool click = pressAt_ && !dragged_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressAt_.reset();
    dragged_ = false;
    if (!click) return;
    // The action runs before the signal, so listeners hear of it afterwards. For a shape tile the
    // sticker may still be on its way by then.
    activate();
    emit activated();
}

// ---- Text presets --------------------------------------------------------------------------

TextPresetTile::TextPresetTile(AppState& app, TextPreset preset, QWidget* parent)
    : PresetTile(app, preset.name, parent), preset_(std::move(preset)) {}

std::optional<QString> TextPresetTile::payload() const { return KorrinDragPayload::textPreset(preset_.name); }

void TextPresetTile::activate() { PresetActions::addTextPreset(app_.editorModel(), preset_); }

void TextPresetTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF block = blockRect();
    const QPainterPath path = TilePainting::roundedPath(block, T::Radius::sm);
    TilePainting::fillDiagonalGradient(p, path, block, T::Colors::clipText(), 0.35, 0.12);
    // Symbol over name, 4 apart, centred as one column.
    const QFont nameFont = T::Typography::system(11, QFont::DemiBold);
    const double nameH = QFontMetricsF(nameFont).height();
    const double columnH = 20 + 4 + nameH;
    const double top = block.center().y() - columnH / 2;
    // drawSymbol takes a centre, hence top + 10 for a symbol 20 high. The name starts at top + 24,
    // past the symbol and the gap.
    TilePainting::drawSymbol(p, preset_.systemIcon, QPointF(block.center().x(), top + 10), 20,
                             QColor::fromRgbF(1, 1, 1, 0.85f));
    drawLabel(p, QRectF(block.left() + 4, top + 24, block.width() - 8, nameH), preset_.name, nameFont, Qt::white,
              Qt::AlignHCenter);
    TilePainting::strokeInside(p, block, T::Radius::sm, borderColor(isHovering()), 1);
    drawLabel(p, QRectF(0, block.bottom() + T::Spacing::xs, width(), labelHeight()), preset_.caption(),
              T::Typography::micro(), T::Colors::textTertiary(), Qt::AlignLeft);
}

// ---- Animation presets -----------------------------------------------------------------------

AnimationPresetTile::AnimationPresetTile(AppState& app, QString type, std::function<int64_t()> clock, QWidget* parent)
    : PresetTile(app, type, parent), type_(std::move(type)), clock_(std::move(clock)), cycle_(AnimationGlyph::stillCycle) {
    // An empty std::function would throw when tick() calls it, so the system clock stands in.
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    setToolTip(animationTooltip(type_));
    timer_.setInterval(AnimationGlyph::frameIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationPresetTile::tick);
}

std::optional<QString> AnimationPresetTile::payload() const { return KorrinDragPayload::effect(type_); }

void AnimationPresetTile::activate() { PresetActions::applyAnimation(app_.editorModel(), type_); }

// The immediate tick() shows a moving card without waiting one interval. Leaving returns to the
// still cycle, and the repaint for that comes from the base class, which calls update() right
// after this.
void AnimationPresetTile::hoverChanged() {
    if (isHovering()) {
        timer_.start();
        tick();
    } else {
        timer_.stop();
        cycle_ = AnimationGlyph::stillCycle;
    }
}

void AnimationPresetTile::tick() {
    // The cycle comes from the clock's reading rather than from a count of ticks, so late or
    // dropped timeouts do not slow the animation.
    cycle_ = AnimationGlyph::cycleAt(clock_());
    // Only the block changes from frame to frame; the label row is left out of the repaint.
    update(blockRect().toAlignedRect());
}

void AnimationPresetTile::resizeEvent(QResizeEvent*) {
    // The still parts (gradient and label) once per size; a redraw adds the card and the border.
    const qreal dpr = devicePixelRatioF();
    // The pixmap is allocated in device pixels, and with its ratio set the painter below still
    // works in the widget's logical coordinates. At a ratio of 2 a tile 120 wide gets 240 pixels
    // across.
    QPixmap pm(size() * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF block = blockRect();
    TilePainting::fillDiagonalGradient(p, TilePainting::roundedPath(block, T::Radius::sm), block, T::Colors::accent(),
                                       0.3, 0.1);
    drawLabel(p, QRectF(0, block.bottom() + T::Spacing::xs, width(), labelHeight()), type_, T::Typography::micro(),
              T::Colors::textSecondary(), Qt::AlignLeft);
    p.end();
    background_ = pm;
}

void AnimationPresetTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, background_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF block = blockRect();
    p.save();
    // Clipping one unit inside the block keeps the card off the border and the label row, whatever
    // the pose. The clip is dropped before the border is stroked.
    p.setClipRect(block.adjusted(1, 1, -1, -1));
    AnimationGlyph::paint(p, block, AnimationGlyph::pose(type_, cycle_, block.width(), block.height()));
    p.restore();
    TilePainting::strokeInside(p, block, T::Radius::sm, borderColor(isHovering()), 1);
}

// ---- Censor presets --------------------------------------------------------------------------

BlurPresetTile::BlurPresetTile(AppState& app, BlurRegionStyle style, QString shape, QString name, QWidget* parent)
    : PresetTile(app, name, parent), style_(style), shape_(std::move(shape)), name_(std::move(name)) {}

std::optional<QString> BlurPresetTile::payload() const { return KorrinDragPayload::blur(style_, shape_); }

void BlurPresetTile::activate() { PresetActions::addBlurPreset(app_.editorModel(), style_, shape_); }

// In a block of 120 x 68 the patch starts at (32, 16). A block smaller than the patch gives
// negative offsets, so the patch then reaches past the edges evenly on both sides.
QRectF BlurPresetTile::patchRect(QSizeF block) {
    return QRectF((block.width() - 56) / 2, (block.height() - 36) / 2, 56, 36);
}

QImage BlurPresetTile::renderThumbnail(BlurRegionStyle style, const QString& shape, QSize size, qreal dpr) {
    QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF block(QPointF(0, 0), QSizeF(size));
    QLinearGradient g(block.topLeft(), block.bottomRight());
    g.setColorAt(0.0, QColor::fromRgbF(1.0f, 0.624f, 0.039f));    // orange
    g.setColorAt(0.5, QColor::fromRgbF(1.0f, 0.216f, 0.373f));    // pink
    g.setColorAt(1.0, QColor::fromRgbF(0.369f, 0.361f, 0.902f));  // indigo
    p.fillRect(block, g);

    const QRectF patch = patchRect(block.size());
    const double radius = blurPatchCornerRadius(shape);
    const QPainterPath patchPath = TilePainting::roundedPath(patch, radius);
    switch (style) {
    case BlurRegionStyle::blur: {
        // Frosted glass: a blurred copy of what lies under the patch (taken
        // from a margin around it), lightened, with a faint rim.
        const QRect under = QRectF(patch.adjusted(-8, -8, 8, 8)).toAlignedRect().intersected(QRect(QPoint(), size));
        // copy() counts in device pixels, so the logical rectangle is scaled by dpr. For a 120 x
        // 68 picture the region is 72 x 52 at (24, 8); at a ratio of 2 that makes a source of 144
        // x 104 pixels and a reduced copy of 18 x 13.
        const QImage source = img.copy(QRect(under.topLeft() * dpr, under.size() * dpr));
        // Shrinking to an eighth averages neighbouring pixels, and smooth enlarging spreads them
        // out again, which gives a cheap blur. The lower bound of 1 keeps very small sources from
        // scaling to an empty image.
        const QImage small = source.scaled(std::max(1, source.width() / 8), std::max(1, source.height() / 8),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage blurred = small.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The ratio has to match the picture's: at 1 the copy would be drawn dpr times too large
        // and no longer line up with the gradient around it.
        blurred.setDevicePixelRatio(dpr);
        p.save();
        p.setClipPath(patchPath);
        p.drawImage(QPointF(under.topLeft()), blurred);
        p.fillPath(patchPath, QColor::fromRgbF(1, 1, 1, 0.28f));
        p.restore();
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.45f), 0.75));
        p.setBrush(Qt::NoBrush);
        p.drawPath(patchPath);
        break;
    }
    case BlurRegionStyle::pixelate: {
        p.save();
        p.setClipPath(patchPath);
        // Smoothed edges would let the gradient show through as thin seams between neighbouring
        // cells. The restore() after the loops brings antialiasing back along with the clip.
        p.setRenderHint(QPainter::Antialiasing, false);
        const MosaicGrid grid = mosaicGrid(patch.width(), patch.height());
        for (int r = 0; r < grid.rows; ++r)
            for (int c = 0; c < grid.columns; ++c) {
                const float level = float(mosaicLevel(r, c));
                // Cells are 6 units square, counted from the patch's corner. The patch is 56 wide,
                // so a tenth column would start at 54 and be cut by the clip after 2 units.
                p.fillRect(QRectF(patch.left() + 6 * c, patch.top() + 6 * r, 6, 6),
                           QColor::fromRgbF(level, level, level, 0.9f));
            }
        p.restore();
        break;
    }
    case BlurRegionStyle::black: p.fillPath(patchPath, QColor::fromRgbF(0, 0, 0, 0.92f)); break;
    }
    return img;
}

void BlurPresetTile::resizeEvent(QResizeEvent*) {
    // The height is rounded up so that the picture covers a fractional block, and paintEvent clips
    // away the excess. The lower bounds keep the image valid for a tile of no size, since a
    // painter cannot open on an empty image.
    const QSize size(std::max(1, width()), std::max(1, int(std::ceil(blockHeight(width())))));
    picture_ = QPixmap::fromImage(renderThumbnail(style_, shape_, size, devicePixelRatioF()));
}

void BlurPresetTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF block = blockRect();
    const QPainterPath path = TilePainting::roundedPath(block, T::Radius::sm);
    p.save();
    p.setClipPath(path);
    p.drawPixmap(QPointF(0, 0), picture_);
    p.restore();
    TilePainting::strokeInside(p, block, T::Radius::sm, borderColor(isHovering()), 1);
    drawLabel(p, QRectF(0, block.bottom() + T::Spacing::xs, width(), labelHeight()), name_, T::Typography::caption(),
              T::Colors::textSecondary(), Qt::AlignLeft);
}

// ---- Shapes ----------------------------------------------------------------------------------

ShapePresetTile::ShapePresetTile(AppState& app, ShapePreset shape, QWidget* parent)
    : PresetTile(app, displayName(shape), parent), shape_(shape) {
    setToolTip(shapeTooltip(shape_));
}

void ShapePresetTile::activate() {
    // The callback holds a copy of onPlaced and not the tile, so the tile may be destroyed before
    // the sticker arrives. Assigning onPlaced later affects later clicks only.
    PresetActions::addShape(app_, shape_, [cb = onPlaced](std::optional<QUuid> id) {
        if (cb) cb(id);
    });
}

void ShapePresetTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF block = blockRect();
    const QPainterPath path = TilePainting::roundedPath(block, T::Radius::sm);
    TilePainting::fillDiagonalGradient(p, path, block, T::Colors::clipText(), 0.3, 0.1);
    TilePainting::drawSymbol(p, shapeSymbol(shape_), block.center(), 24, QColor::fromRgbF(1, 1, 1, 0.9f));
    TilePainting::strokeInside(p, block, T::Radius::sm, borderColor(isHovering()), 1);
    drawLabel(p, QRectF(0, block.bottom() + T::Spacing::xs, width(), labelHeight()), displayName(shape_),
              T::Typography::micro(), T::Colors::textSecondary(), Qt::AlignHCenter);
}

// ---- TileGrid --------------------------------------------------------------------------------

TileGrid::TileGrid(int minColumn, int maxColumn, QWidget* parent)
    : QWidget(parent), minColumn_(minColumn), maxColumn_(maxColumn) {
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Reparenting hides a widget, so show() is needed, and it must come before layoutTiles(), which
// skips hidden tiles. The grid becomes the tile's parent and deletes it. Entries are not taken out
// of tiles_, so a tile must not be deleted while the grid is still in use.
void TileGrid::addTile(PresetTile* tile) {
    tile->setParent(this);
    tiles_.push_back(tile);
    tile->show();
    layoutTiles();
    updateGeometry();
}

void TileGrid::setSearchText(const QString& text) {
    for (PresetTile* t : tiles_) t->setVisible(matchesSearch(t->searchName(), text));
    layoutTiles();
    // The number of rows may have changed, so the enclosing layout has to ask for the height
    // again.
    updateGeometry();
}

int TileGrid::visibleCount() const {
    // isHidden() reports only the tile's own state. isVisible() would also be false while the grid
    // or a parent is not shown, and would count none on a closed tab.
    return int(std::count_if(tiles_.begin(), tiles_.end(), [](PresetTile* t) { return !t->isHidden(); }));
}

TileGrid::Geometry TileGrid::geometry(int width) const {
    const int avail = std::max(minColumn_, width - 2 * gap);
    Geometry g;
    // n columns need only n - 1 gaps, so one gap is added to the space before dividing. With a
    // minimum of 100 and a width of 300, avail is 284, 292 / 108 gives 2 columns, and each cell is
    // (284 - 8) / 2 = 138 wide. Below one minimum column the grid keeps a single column and
    // overflows.
    g.columns = std::max(1, (avail + gap) / (minColumn_ + gap));
    g.cellWidth = (avail - (g.columns - 1) * gap) / g.columns;
    return g;
}

// Repeats the row breaking of layoutTiles() without moving anything; a change to one must be made
// in the other, or the grid's height stops fitting its rows. Three tiles 80 high in 2 columns give
// 8 + 88 + 88 = 184.
int TileGrid::heightForWidth(int width) const {
    const Geometry g = geometry(width);
    const int tileW = std::min(maxColumn_, g.cellWidth);
    int height = gap, col = 0, rowH = 0, shown = 0;
    for (PresetTile* t : tiles_) {
        if (t->isHidden()) continue;
        ++shown;
        rowH = std::max(rowH, t->heightForWidth(tileW));
        if (++col == g.columns) {
            height += rowH + gap;
            col = 0;
            rowH = 0;
        }
    }
    // A last row that is not full has not been added by the loop. When it is full, col is back at
    // 0 and nothing is added twice.
    if (col > 0) height += rowH + gap;
    return shown ? height : 2 * gap;
}

QSize TileGrid::sizeHint() const { return {300, heightForWidth(300)}; }
QSize TileGrid::minimumSizeHint() const { return {minColumn_ + 2 * gap, 0}; }

void TileGrid::resizeEvent(QResizeEvent*) { layoutTiles(); }

void TileGrid::layoutTiles() {
    const Geometry g = geometry(width());
    const int tileW = std::min(maxColumn_, g.cellWidth);
    int y = gap, col = 0, rowH = 0;
    for (PresetTile* t : tiles_) {
        if (t->isHidden()) continue;
        const int h = t->heightForWidth(tileW);
        // A tile held to the maximum width is centred in its wider cell. With cells of 138 and a
        // maximum of 120 the inset is 9, so the second column's tile starts at 8 + 146 + 9 = 163.
        const int x = gap + col * (g.cellWidth + gap) + (g.cellWidth - tileW) / 2;
        t->setGeometry(x, y, tileW, h);
        // The tallest tile sets the row's height, and shorter ones stay aligned to the top.
        rowH = std::max(rowH, h);
        if (++col == g.columns) {
            y += rowH + gap;
            col = 0;
            rowH = 0;
        }
    }
}

}  // namespace morvane
