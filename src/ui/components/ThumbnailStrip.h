#pragma once
// ThumbnailStrip: the body picture of a video or text clip, a row of softly
// shaded tiles that stand for frames.
//
// Inside the rectangle it is given, after an inset of 4 pixels on the left,
// right and bottom (none at the top): n = floor(W / 40) tiles, at least one,
// sharing the width equally with 1 pixel between them and taking the full
// height. Tile i has corners of radius 1 and a vertical gradient from the
// colour at opacity 0.7 (even i) or 0.8 (odd i) at the top to 0.45 at the
// bottom, so neighbouring tiles read as separate frames.
//
// Painting draws no images of the media: each tile is one copy of a shaded
// tile picture kept in the process-wide pixmap cache per colour, parity and
// height, stretched to the tile's width. Only tiles that meet the visible
// rectangle are drawn.

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace morvane {

class ThumbnailStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr double inset = 4;
    static constexpr double tilePitch = 40;
    static constexpr double tileGap = 1;
    static constexpr double tileRadius = 1;

    // Tiles over a width W left after the inset: floor(W / 40), at least 1.
    static int tileCount(double width);
    // Tile i of n within `area` (the rectangle after the inset).
    static QRectF tileRect(int i, int n, const QRectF& area);
    // Top opacity of tile i (0.7 even, 0.8 odd); the bottom is 0.45.
    static double topOpacity(int i) { return i % 2 == 0 ? 0.7 : 0.8; }
    static constexpr double bottomOpacity = 0.45;
    // Paints into `bounds` (the inset is applied here); an empty `visible` draws every tile.
    static void paint(QPainter& painter, const QRectF& bounds, const QColor& color, const QRectF& visible = {});

    explicit ThumbnailStrip(QColor color, QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

}  // namespace morvane
