/*
 * Lays out and paints the tiles of the asset grid. paint() gets a finished picture of the tile
 * from cellPicture(), which draws it on a cache miss and keeps it in cells_, then strokes the
 * border over it. Hover and selection therefore never need a new picture. sizeHint() answers each
 * index with the one size given to setCellSize().
 */
#include "mediapanel/LibraryCellDelegate.h"

#include "mediapanel/MediaAssetModel.h"
#include "mediapanel/MediaPanelRules.h"
#include "mediapanel/TilePainting.h"
#include "ui/components/WaveformPreview.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"
#include "ui/WindowText.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morvane {

namespace T = KorrinTheme;

// Adding one gap before dividing allows for n columns having only n - 1 gaps between them. A width
// of 400 leaves 384, so (384 + 8) / 124 gives 3 columns of (384 - 16) / 3 = 122, with a block 69
// high. Very narrow viewports still get one column of the minimum width.
LibraryCellDelegate::Layout LibraryCellDelegate::cellLayout(int width) {
    Layout l;
    const int avail = std::max(minColumn, width - 2 * gap);
    l.columns = std::max(1, (avail + gap) / (minColumn + gap));
    l.cellWidth = std::min(maxColumn, (avail - (l.columns - 1) * gap) / l.columns);
    l.cellHeight = int(std::ceil(l.cellWidth * 9.0 / 16.0)) + T::Spacing::xs + nameHeight;
    return l;
}

QRectF LibraryCellDelegate::blockRect(const QRectF& tile) {
    return QRectF(tile.left(), tile.top(), tile.width(), tile.width() * 9.0 / 16.0);
}

LibraryCellDelegate::LibraryCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize LibraryCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return cell_; }

namespace {

// Built on the first call rather than at program start, since fonts need the GUI application to
// exist.
const QFont& microFont() {
    static const QFont f = T::Typography::micro();
    return f;
}
const QFont& captionFont() {
    static const QFont f = T::Typography::caption();
    return f;
}

}  // namespace

// The cell without its border, as it stands for one state of its row.
QPixmap LibraryCellDelegate::cellPicture(const MediaAssetModel& model, int row, QSizeF tileSize, qreal dpr) const {
    // The row must exist, as r is used unchecked below; paint() tests that first.
    const MediaAssetModel::Row* r = model.row(row);
    const QImage* thumb = model.thumbnail(row);
    const std::span<const float> peaks = model.peaks(row);
    const QString label = model.durationLabel(row);
    // Whatever changes the drawing has to change this key, or an outdated picture is shown. Qt
    // gives an altered image a new cacheKey(), so a new thumbnail misses the cache and is drawn.
    const QString key = r->id.toString(QUuid::Id128) + QLatin1Char('|') + QString::number(thumb ? thumb->cacheKey() : 0) +
                        QLatin1Char('|') + QString::number(quintptr(peaks.data())) + QLatin1Char('|') +
                        QString::number(peaks.size()) + QLatin1Char('|') + label + QLatin1Char('|') + r->name +
                        QLatin1Char('|') + QString::number(tileSize.width()) + QLatin1Char('x') +
                        QString::number(tileSize.height()) + QLatin1Char('@') + QString::number(dpr);
    if (const QPixmap* hit = cells_.object(key)) return *hit;

    // The pixmap is sized in device pixels, then told its ratio so that drawing goes on in logical
    // units: a 120 x 80 tile at ratio 2 gets 240 x 160 pixels.
    QPixmap pm((tileSize * dpr).toSize());
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(QPointF(0, 0), tileSize);
    const QRectF block = blockRect(tile);
    const QPainterPath clip = TilePainting::roundedPath(block, T::Radius::sm);
    TilePainting::fillDiagonalGradient(p, clip, block, kindColor(r->kind), 0.35, 0.12);

    if (thumb) {
        p.save();
        p.setClipPath(clip);
        // Rounding up covers a fractional block such as 68.6 high; the clip path trims the excess.
        const QSize size(int(std::ceil(block.width())), int(std::ceil(block.height())));
        p.drawPixmap(block.topLeft(), scaledThumbnail(*thumb, size, dpr));
        p.restore();
    } else if (r->kind == MediaAsset::Kind::audio && !peaks.empty()) {
        // 6 pixels in on every side (the painter adds 4 of them left, right and below).
        WaveformPreview::paint(p, block.adjusted(2, 6, -2, -2), T::Colors::clipAudio(), peaks);
    } else {
        // Sound without peaks gets a slightly stronger symbol and no spinner. For other kinds the
        // spinner is part of the kept picture, so it stands still.
        const bool audio = r->kind == MediaAsset::Kind::audio;
        TilePainting::drawSymbol(p, placeholderSymbol(r->kind), block.center(), 22,
                                 TilePainting::withAlpha(T::Colors::textPrimary(), audio ? 0.6 : 0.5));
        if (!audio) TilePainting::drawSpinner(p, block.center(), 7);
    }

    // The duration badge, 4 in from the block's bottom and right edges.
    p.setFont(microFont());
    const QFontMetricsF fm(microFont());
    const QSizeF text(fm.horizontalAdvance(label), fm.height());
    // The badge adds 5 on each side of the text and 2 above and below.
    const QRectF badge(block.right() - 4 - text.width() - 10, block.bottom() - 4 - text.height() - 4, text.width() + 10,
                       text.height() + 4);
    p.fillPath(TilePainting::roundedPath(badge, 3), QColor::fromRgbF(0, 0, 0, 0.6f));
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, label);

    // The name, one line, shortened in the middle.
    p.setFont(captionFont());
    p.setPen(T::Colors::textSecondary());
    const QRectF nameRect(tile.left(), block.bottom() + T::Spacing::xs, tile.width(), nameHeight);
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(captionFont()).elidedText(windowText::elided(r->name), Qt::ElideMiddle, nameRect.width()));
    // Painting has to end before the pixmap is copied into the cache.
    p.end();
    // The cost is in KiB at 4 bytes a pixel, so 240 x 160 pixels count as 150. The cache owns the
    // new pixmap and may delete it at once if it doesn't fit, hence the return of pm itself.
    cells_.insert(key, new QPixmap(pm), std::max(1, int(pm.width() * pm.height() * 4 / 1024)));
    return pm;
}

QPixmap LibraryCellDelegate::scaledThumbnail(const QImage& image, QSize size, qreal dpr) const {
    const QSize px = size * dpr;
    // Scale to fill, cropping what overflows.
    const QImage scaled = image.scaled(px, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The scaled image covers the target and overflows in one direction at most, so the crop takes
    // its middle. A 400 x 300 image for 240 x 135 becomes 240 x 180 and loses 22 rows at the top
    // and 23 below.
    const QRect crop((scaled.width() - px.width()) / 2, (scaled.height() - px.height()) / 2, px.width(), px.height());
    QPixmap pm = QPixmap::fromImage(scaled.copy(crop));
    pm.setDevicePixelRatio(dpr);
    return pm;
}

void LibraryCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view has to use the model directly: behind a proxy model this cast fails and nothing is
    // painted.
    const auto* model = qobject_cast<const MediaAssetModel*>(index.model());
    if (!model || !model->row(index.row())) return;
    const bool selected = model->isSelected(index.row());
    const bool hovering = option.state.testFlag(QStyle::State_MouseOver);

    // The tile sits in its grid cell with half the gap on each side.
    const QRectF tile = QRectF(option.rect).adjusted(gap / 2.0, gap / 2.0, -gap / 2.0, -gap / 2.0);
    // The ratio is part of the picture's key, so a window moved to a screen of another density
    // gets sharp new tiles.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    p->drawPixmap(tile.topLeft(), cellPicture(*model, index.row(), tile.size(), dpr));

    // Selection wins over hover, and its border is also twice as thick.
    const QColor border = selected   ? T::Colors::accent()
                          : hovering ? TilePainting::withAlpha(T::Colors::accent(), 0.6)
                                     : QColor::fromRgbF(1, 1, 1, 0.06f);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    TilePainting::strokeInside(*p, blockRect(tile), T::Radius::sm, border, selected ? 2.0 : 1.0);
    p->restore();
}

}  // namespace morvane
