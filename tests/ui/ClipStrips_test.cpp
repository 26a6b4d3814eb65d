// The clip body pictures: waveform bars and thumbnail tiles.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <vector>

#include "ui/components/ThumbnailStrip.h"
#include "ui/components/WaveformPreview.h"

using namespace morvane;

namespace {

QImage blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Columns of `img` holding any painted pixel.
std::vector<bool> paintedColumns(const QImage& img) {
    std::vector<bool> cols(size_t(img.width()), false);
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(x, y)) != 0) cols[size_t(x)] = true;
    return cols;
}

// Painted rows of one column: first and last, or -1.
std::pair<int, int> paintedRows(const QImage& img, int x) {
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        if (qAlpha(img.pixel(x, y)) != 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    return {top, bottom};
}

}  // namespace

TEST(WaveformPreview, BarCountAndSampling) {
    struct Case {
        const char* name;
        double width;  // after the inset
        size_t peaks;
        int bars;
        std::vector<size_t> sampled;  // peak index of bars 0, 1, 2 ...
    };
    const std::vector<Case> cases{
        {"twoPixelsWide", 2, 10, 1, {0}},
        {"negativeWidth", -6, 10, 1, {0}},
        {"clip90Wide600Peaks", 82, 600, 27, {0, 22, 44, 66}},
        {"fewerPeaksThanBars", 30, 3, 10, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {"onePeak", 300, 1, 100, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = WaveformPreview::barCount(c.width);
        EXPECT_EQ(n, c.bars);
        std::vector<float> peaks(c.peaks);
        for (size_t k = 0; k < peaks.size(); ++k) peaks[k] = float(k) / float(peaks.size());  // value names its index
        for (size_t i = 0; i < c.sampled.size(); ++i)
            EXPECT_FLOAT_EQ(float(WaveformPreview::barValue(int(i), n, peaks)), peaks[c.sampled[i]]) << i;
        // The last bar always samples within the list.
        EXPECT_LE(WaveformPreview::barValue(n - 1, n, peaks), 1.0);
    }
}

TEST(WaveformPreview, PlaceholderAndOddPeakValues) {
    // Without peaks: the fixed curve, the same on every call.
    for (int i : {0, 1, 7, 40})
        EXPECT_DOUBLE_EQ(WaveformPreview::barValue(i, 50, {}),
                         std::fabs(0.5 * std::sin(0.4 * i) + 0.4 * std::cos(0.13 * i) + 0.5));
    const std::vector<float> odd{std::nanf(""), 3.0f, -1.0f};
    EXPECT_EQ(WaveformPreview::barValue(0, 3, odd), 0.0);
    EXPECT_EQ(WaveformPreview::barValue(1, 3, odd), 1.0);
    EXPECT_EQ(WaveformPreview::barValue(2, 3, odd), 0.0);
}

TEST(WaveformPreview, PaintsTwoPixelBarsWithGapsCentredAndAtLeastOneAndAHalfTall) {
    // 38 x 44 gives W = 30 (10 bars) and H = 40 after the inset.
    QImage img = blank(38, 44);
    std::vector<float> peaks{0.0f, 1.0f};
    {
        QPainter p(&img);
        WaveformPreview::paint(p, QRectF(0, 0, 38, 44), Qt::red, peaks);
    }
    const auto cols = paintedColumns(img);
    for (int x = 0; x < 38; ++x) {
        const int local = x - 4;
        const bool inBar = local >= 0 && local < 30 && local % 3 != 2;
        EXPECT_EQ(cols[size_t(x)], inBar) << "column " << x;
    }
    // Bars 0-4 sample the zero peak: 1.5 pixels around the middle (y 19.25 ... 20.75).
    const auto [zTop, zBottom] = paintedRows(img, 4);
    EXPECT_GE(zTop, 19);
    EXPECT_LE(zBottom, 20);
    // Bars 5-9 sample the full peak: 34 pixels centred, none in the bottom inset.
    const auto [fTop, fBottom] = paintedRows(img, 4 + 3 * 7);
    EXPECT_EQ(fTop, 3);
    EXPECT_EQ(fBottom, 36);
    // Opacity 0.85 of the colour.
    EXPECT_NEAR(qAlpha(img.pixel(4 + 21, 20)), 0.85 * 255, 1.5);
}

TEST(WaveformPreview, VisiblePartPaintsTheSamePixelsAsTheWhole) {
    std::vector<float> peaks(1000);
    for (size_t k = 0; k < peaks.size(); ++k) peaks[k] = float((k * 37) % 100) / 100.0f;
    QImage whole = blank(400, 40), part = blank(400, 40);
    {
        QPainter p(&whole);
        WaveformPreview::paint(p, QRectF(0, 0, 400, 40), Qt::white, peaks);
    }
    {
        QPainter p(&part);
        p.setClipRect(QRect(101, 0, 150, 40));
        WaveformPreview::paint(p, QRectF(0, 0, 400, 40), Qt::white, peaks, QRectF(101, 0, 150, 40));
    }
    for (int x = 101; x < 251; ++x)
        for (int y = 0; y < 40; ++y) ASSERT_EQ(whole.pixel(x, y), part.pixel(x, y)) << x << "," << y;
}

TEST(ThumbnailStrip, TileLayout) {
    struct Case {
        const char* name;
        double width;  // after the inset
        int tiles;
        double tileWidth;
    };
    const std::vector<Case> cases{
        {"thirtyWideIsOneFullTile", 22, 1, 22},
        {"justUnderTwoTiles", 79, 1, 79},
        {"twoTiles", 80, 2, 39.5},
        {"tenTiles", 409, 10, 40},
        {"nothingLeft", -3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = ThumbnailStrip::tileCount(c.width);
        EXPECT_EQ(n, c.tiles);
        const QRectF area(4, 0, c.width, 30);
        const QRectF first = ThumbnailStrip::tileRect(0, n, area);
        const QRectF last = ThumbnailStrip::tileRect(n - 1, n, area);
        EXPECT_DOUBLE_EQ(first.width(), c.tileWidth);
        EXPECT_DOUBLE_EQ(first.left(), 4);
        if (c.width > 0) EXPECT_NEAR(last.right(), area.right(), 1e-9);  // tiles share the whole width
    }
}

TEST(ThumbnailStrip, NeighbouringTilesShadeDifferentlyAndFadeDownwards) {
    // 88 x 34: W = 80 (two tiles of 39.5 with a 1-pixel gap), H = 30.
    QImage img = blank(88, 34);
    {
        QPainter p(&img);
        ThumbnailStrip::paint(p, QRectF(0, 0, 88, 34), QColor(0, 0, 255));
    }
    const int evenTop = qAlpha(img.pixel(20, 1));
    const int oddTop = qAlpha(img.pixel(60, 1));
    const int evenBottom = qAlpha(img.pixel(20, 28));
    EXPECT_NEAR(evenTop, 0.7 * 255, 8);
    EXPECT_NEAR(oddTop, 0.8 * 255, 8);
    EXPECT_NEAR(evenBottom, 0.45 * 255, 8);
    EXPECT_EQ(qAlpha(img.pixel(20, 32)), 0) << "bottom inset stays empty";
    EXPECT_EQ(qAlpha(img.pixel(1, 15)), 0) << "left inset stays empty";
    EXPECT_EQ(qAlpha(img.pixel(86, 15)), 0) << "right inset stays empty";
}
