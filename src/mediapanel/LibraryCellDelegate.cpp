#include "mediapanel/LibraryCellDelegate.h"

#include "mediapanel/MediaAssetModel.h"
#include "mediapanel/MediaPanelRules.h"
#include "mediapanel/TilePainting.h"
#include "ui/components/WaveformPreview.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morvane {

namespace T = KorrinTheme;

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

QPixmap LibraryCellDelegate::scaledThumbnail(const QImage& image, QSize size, qreal dpr) const {
    const QString key = QStringLiteral("%1/%2x%3@%4").arg(image.cacheKey()).arg(size.width()).arg(size.height()).arg(dpr);
    if (QPixmap* hit = thumbnails_.object(key)) return *hit;
    const QSize px = size * dpr;
    // Scale to fill, cropping what overflows.
    const QImage scaled = image.scaled(px, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((scaled.width() - px.width()) / 2, (scaled.height() - px.height()) / 2, px.width(), px.height());
    auto* pm = new QPixmap(QPixmap::fromImage(scaled.copy(crop)));
    pm->setDevicePixelRatio(dpr);
    const QPixmap out = *pm;
    thumbnails_.insert(key, pm);
    return out;
}

void LibraryCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const MediaAssetModel*>(index.model());
    if (!model) return;
    const MediaAssetModel::Row* row = model->row(index.row());
    if (!row) return;
    const bool selected = model->isSelected(index.row());
    const bool hovering = option.state.testFlag(QStyle::State_MouseOver);

    // The tile sits in its grid cell with half the gap on each side.
    const QRectF tile = QRectF(option.rect).adjusted(gap / 2.0, gap / 2.0, -gap / 2.0, -gap / 2.0);
    const QRectF block = blockRect(tile);
    const QColor kind = kindColor(row->kind);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QPainterPath clip = TilePainting::roundedPath(block, T::Radius::sm);
    TilePainting::fillDiagonalGradient(*p, clip, block, kind, 0.35, 0.12);

    if (const QImage* thumb = model->thumbnail(index.row())) {
        p->save();
        p->setClipPath(clip);
        const QSize size(int(std::ceil(block.width())), int(std::ceil(block.height())));
        p->drawPixmap(block.topLeft(), scaledThumbnail(*thumb, size, p->device()->devicePixelRatioF()));
        p->restore();
    } else if (row->kind == MediaAsset::Kind::audio && !model->peaks(index.row()).empty()) {
        p->save();
        p->setClipPath(clip);
        // 6 pixels in on every side (the painter adds 4 of them left, right and below).
        WaveformPreview::paint(*p, block.adjusted(2, 6, -2, -2), T::Colors::clipAudio(), model->peaks(index.row()));
        p->restore();
    } else {
        const bool audio = row->kind == MediaAsset::Kind::audio;
        QColor sym = T::Colors::textPrimary();
        sym.setAlphaF(audio ? 0.6f : 0.5f);
        TilePainting::drawSymbol(*p, placeholderSymbol(row->kind), block.center(), 22, sym);
        if (!audio) TilePainting::drawSpinner(*p, block.center(), 7);
    }

    TilePainting::strokeInside(*p, block, T::Radius::sm,
                               selected ? T::Colors::accent()
                               : hovering ? [] { QColor c = T::Colors::accent(); c.setAlphaF(0.6f); return c; }()
                                          : QColor::fromRgbF(1, 1, 1, 0.06f),
                               selected ? 2.0 : 1.0);

    // The duration badge, 4 in from the block's bottom and right edges.
    p->setFont(T::Typography::micro());
    const QFontMetricsF fm(p->font());
    const QSizeF text(fm.horizontalAdvance(row->durationLabel), fm.height());
    const QRectF badge(block.right() - 4 - text.width() - 10, block.bottom() - 4 - text.height() - 4, text.width() + 10,
                       text.height() + 4);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badge, 3, 3);
    p->fillPath(badgePath, QColor::fromRgbF(0, 0, 0, 0.6f));
    p->setPen(Qt::white);
    p->drawText(badge, Qt::AlignCenter, row->durationLabel);

    // The name, one line, shortened in the middle.
    p->setFont(T::Typography::caption());
    p->setPen(T::Colors::textSecondary());
    const QRectF nameRect(tile.left(), block.bottom() + T::Spacing::xs, tile.width(), nameHeight);
    const QString shown = QFontMetricsF(p->font()).elidedText(row->name, Qt::ElideMiddle, nameRect.width());
    p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    p->restore();
}

}  // namespace morvane
