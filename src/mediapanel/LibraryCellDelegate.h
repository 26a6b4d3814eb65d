#pragma once
// LibraryCellDelegate: paints one tile of the media panel's asset grid from
// a MediaAssetModel row: the 16:9 picture block (the cached thumbnail
// scaled to fill, else the item's placeholder symbol, for sound the cached
// waveform bars), the duration badge at its bottom-right corner, the border
// (selected, hovered, at rest) and the name, shortened in the middle.
//
// It only paints what the model hands it. The cell's picture (everything but
// its border) is kept in a small cache keyed by what it shows (the row's id,
// thumbnail, peaks, label, name and the cell's size), so scrolling draws
// each cell once per state and then only copies it and strokes its border.
//
// cellLayout() gives the grid's adaptive geometry: columns at least 116 and
// at most 160 wide with 8 between them and 8 around the grid.

#include <QCache>
#include <QPixmap>
#include <QRectF>
#include <QStyledItemDelegate>

namespace morvane {

class MediaAssetModel;

class LibraryCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int minColumn = 116;
    static constexpr int maxColumn = 160;
    static constexpr int gap = 8;
    static constexpr int nameHeight = 16;

    struct Layout {
        int columns = 1;
        int cellWidth = minColumn;  // the tile's own width
        int cellHeight = 0;         // block + 4 + name
    };
    // The layout for a viewport `width` wide (the 8-pixel padding included).
    static Layout cellLayout(int width);
    // The picture block within a tile's rectangle.
    static QRectF blockRect(const QRectF& tile);

    explicit LibraryCellDelegate(QObject* parent = nullptr);

    void setCellSize(QSize size) { cell_ = size; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPixmap cellPicture(const MediaAssetModel& model, int row, QSizeF tileSize, qreal dpr) const;
    QPixmap scaledThumbnail(const QImage& image, QSize size, qreal dpr) const;

    QSize cell_{minColumn, 100};
    // Cost in KiB: about 300 cells of the widest size.
    mutable QCache<QString, QPixmap> cells_{24 * 1024};
};

}  // namespace morvane
