// The positioned image: conversions, geometry, compositing and the pixel pool.

#include "compositing/Image.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <thread>
#include <vector>

using namespace morvane;

namespace {

cv::Vec4f px(float r, float g, float b, float a) { return {r, g, b, a}; }

// Uses EXPECT, so one wrong component does not hide the others, and prints the whole pixel with
// each failure.
void expectNear(const cv::Vec4f& got, const cv::Vec4f& want, float tol, const std::string& what) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i << " got (" << got[0] << ", " << got[1]
                                          << ", " << got[2] << ", " << got[3] << ")";
}

// Pixels in row-major order from the top row, one colour per entry.
Image makeImage(int w, int h, const std::vector<cv::Vec4f>& colours, RectF at) {
    // allocatePixels takes rows before columns, the reverse of this function's w, h. The colour
    // list needs at least w * h entries, since its index is not checked.
    Image im{Image::allocatePixels(h, w), at};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) im.pixels.at<cv::Vec4f>(r, c) = colours[size_t(r * w + c)];
    return im;
}

}  // namespace

// Canvas y grows upwards while image rows run downwards. With the 2 x 2 picture placed at (10,
// 20), row 0 covers y 21 to 22 and row 1 covers y 20 to 21, so the top left pixel has its centre
// at (10.5, 21.5).
TEST(Image, QImageConversionPremultipliesAndKeepsTopRowFirst) {
    QImage q(2, 2, QImage::Format_ARGB32);
    q.setPixel(0, 0, qRgba(255, 0, 0, 255));    // top left: red
    q.setPixel(1, 0, qRgba(0, 255, 0, 128));    // top right: half green
    q.setPixel(0, 1, qRgba(0, 0, 255, 255));    // bottom left: blue
    q.setPixel(1, 1, qRgba(255, 255, 255, 0));  // bottom right: clear
    const Image im = Image::fromQImage(q, 10, 20);
    EXPECT_EQ(im.extent, (RectF{10, 20, 2, 2}));
    const float half = 128.f / 255.f;
    struct Case { double x, y; cv::Vec4f want; const char* what; };
    const Case cases[] = {
        {10.5, 21.5, px(1, 0, 0, 1), "top left is the upper row in canvas space"},
        {11.5, 21.5, px(0, half, 0, half), "colour is premultiplied"},
        {10.5, 20.5, px(0, 0, 1, 1), "bottom left"},
        {11.5, 20.5, px(0, 0, 0, 0), "clear stays clear"},
        {9.5, 20.5, px(0, 0, 0, 0), "outside is transparent"},
    };
    for (const Case& c : cases) expectNear(im.pixelAt(c.x, c.y), c.want, 1e-3f, c.what);

    // Converting back to straight ARGB32 makes the channels comparable with those of q. Going
    // through premultiplied values and 8-bit rounding may move a colour by one step, while alpha
    // has to match exactly.
    const QImage back = im.toQImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // Premultiplying by alpha 0 wipes the colour, so the clear white pixel comes back
            // without its white and has nothing to compare.
            if (qAlpha(q.pixel(x, y)) == 0) continue;
            EXPECT_NEAR(qRed(back.pixel(x, y)), qRed(q.pixel(x, y)), 1);
            EXPECT_NEAR(qGreen(back.pixel(x, y)), qGreen(q.pixel(x, y)), 1);
            EXPECT_NEAR(qBlue(back.pixel(x, y)), qBlue(q.pixel(x, y)), 1);
            EXPECT_EQ(qAlpha(back.pixel(x, y)), qAlpha(q.pixel(x, y)));
        }
}

// The 8-bit pixels are stored blue first and the float pixels red first. The bytes (50, 100, 200,
// 128) therefore mean red 200, and the first float component expected is 200 / 255 times alpha.
TEST(Image, Bgra8RoundTripInBothAlphaConventions) {
    cv::Mat bgra(1, 2, CV_8UC4);
    bgra.at<cv::Vec4b>(0, 0) = cv::Vec4b(50, 100, 200, 128);
    bgra.at<cv::Vec4b>(0, 1) = cv::Vec4b(10, 20, 30, 255);
    const Image straight = Image::fromBgra8(bgra);
    const float a = 128.f / 255.f;
    expectNear(straight.pixels.at<cv::Vec4f>(0, 0), px(200.f / 255 * a, 100.f / 255 * a, 50.f / 255 * a, a), 1e-4f,
               "straight alpha is premultiplied on the way in");
    const cv::Mat back = straight.toBgra8();
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(back.at<cv::Vec4b>(0, c)[k], bgra.at<cv::Vec4b>(0, c)[k], 1);

    // The last argument declares the bytes premultiplied already. Red 200 then stays above alpha
    // 128, a value that the way back has to deal with.
    const Image pre = Image::fromBgra8(bgra, 0, 0, true);
    expectNear(pre.pixels.at<cv::Vec4f>(0, 0), px(200.f / 255, 100.f / 255, 50.f / 255, a), 1e-4f,
               "premultiplied input taken as is");
    const cv::Mat backPre = pre.toBgra8(true);
    // Colour above alpha is not a valid premultiplied value: it is clamped.
    EXPECT_EQ(backPre.at<cv::Vec4b>(0, 0)[2], 128);
    // At alpha 255 both conventions give the same bytes, so this pixel has to survive unchanged.
    EXPECT_EQ(backPre.at<cv::Vec4b>(0, 1), bgra.at<cv::Vec4b>(0, 1));
}

TEST(Image, CroppedRoundsToPixelBoundariesAndSharesPixels) {
    std::vector<cv::Vec4f> cols;
    // Red holds the pixel's row-major index, so the first value of a crop tells where it starts: 5
    // is row 1, column 1 in a picture 4 wide.
    for (int i = 0; i < 12; ++i) cols.push_back(px(float(i), 0, 0, 1));
    const Image im = makeImage(4, 3, cols, RectF{100, 200, 4, 3});
    struct Case { RectF rect; RectF extent; float firstValue; };
    // The picture covers y 200 to 203 with row 0 at the top. In the second case 100.4 rounds to
    // 100 and 201.6 to 202; cutting to the picture then leaves y 202 to 203, which is row 0 alone.
    const Case cases[] = {
        {{101, 200, 2, 2}, {101, 200, 2, 2}, 5},        // rows 1..2, cols 1..2: top-left is row 1 col 1
        {{100.4, 201.6, 10, 10}, {100, 202, 4, 1}, 0},  // rounded and limited to the image
        {{99, 199, 100, 100}, {100, 200, 4, 3}, 0},     // the whole image
    };
    for (const Case& c : cases) {
        const Image part = im.cropped(c.rect);
        EXPECT_EQ(part.extent, c.extent);
        EXPECT_EQ(part.pixels.at<cv::Vec4f>(0, 0)[0], c.firstValue);
    }
    // A rectangle that misses the picture gives an empty image, not a clamped strip of its edge.
    EXPECT_TRUE(im.cropped(RectF{0, 0, 10, 10}).empty());
    // The crop is a view into the same buffer: it begins one row down and 16 bytes in, the size of
    // one pixel of four floats. Writing to the crop's pixels would therefore change the original
    // too.
    EXPECT_EQ(im.cropped(RectF{101, 200, 2, 2}).pixels.data, im.pixels.ptr(1) + 16);
}

TEST(Image, TransformedMapsPixelsToTheirCanvasPlaces) {
    // 2 x 1 image: left red, right green, at (0, 0).
    const Image im = makeImage(2, 1, {px(1, 0, 0, 1), px(0, 1, 0, 1)}, RectF{0, 0, 2, 1});
    struct Case {
        const char* what;
        AffineMap map;
        RectF extent;
        double x, y;  // a canvas point in the result
        cv::Vec4f want;
    };
    const double q = 1.5707963267948966;
    // Each sample point is a source pixel centre sent through the map. The green pixel's centre
    // (1.5, 0.5) goes to (4.5, -1.5) by the translation, to (0.5, 0.5) by the flip x' = 2 - x, and
    // to (-0.5, 1.5) by the quarter turn.
    const Case cases[] = {
        {"whole translation", AffineMap::translation(3, -2), {3, -2, 2, 1}, 4.5, -1.5, px(0, 1, 0, 1)},
        {"horizontal flip about x = 1", AffineMap{-1, 0, 0, 1, 2, 0}, {0, 0, 2, 1}, 0.5, 0.5, px(0, 1, 0, 1)},
        {"quarter turn counter-clockwise about the origin", AffineMap::rotation(q), {-1, 0, 1, 2}, -0.5, 1.5,
         px(0, 1, 0, 1)},
        {"quarter turn: left pixel lands below", AffineMap::rotation(q), {-1, 0, 1, 2}, -0.5, 0.5, px(1, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        const Image out = im.transformed(c.map);
        // The cosine of q is not exactly zero in floating point, so a turned extent misses whole
        // numbers by a tiny amount. It still has to count as on the grid, and must not grow by an
        // extra row or column.
        EXPECT_TRUE(out.onWholePixelGrid()) << c.what;
        EXPECT_NEAR(out.extent.x, c.extent.x, 1e-9) << c.what;
        EXPECT_NEAR(out.extent.y, c.extent.y, 1e-9) << c.what;
        EXPECT_NEAR(out.extent.w, c.extent.w, 1e-9) << c.what;
        EXPECT_NEAR(out.extent.h, c.extent.h, 1e-9) << c.what;
        // The wide tolerance allows for slight resampling, yet still tells red from green, which
        // differ by 1 in two components.
        expectNear(out.pixelAt(c.x, c.y), c.want, 0.3f, c.what);
    }
    // A half-pixel shift lands between the two pixels: the middle is their mean.
    const Image half = im.transformed(AffineMap::translation(0.5, 0));
    // The shifted picture covers x 0.5 to 2.5, and the extent grows outwards to whole pixels,
    // which makes it 3 wide.
    EXPECT_EQ(half.extent, (RectF{0, 0, 3, 1}));
    // Canvas x 1.5 reads source x 1.0, midway between the pixel centres 0.5 and 1.5. Canvas x 0.5
    // reads source x 0, midway between red and the transparent outside, so colour and alpha are
    // both halved.
    expectNear(half.pixelAt(1.5, 0.5), px(0.5, 0.5, 0, 1), 1e-5f, "half-pixel shift");
    expectNear(half.pixelAt(0.5, 0.5), px(0.5, 0, 0, 0.5), 1e-5f, "edge fades against transparency");
}

TEST(Image, SourceOverAndAdditionFollowTheirFormulas) {
    const Image bottom = Image::solid(RectF{0, 0, 4, 4}, px(0, 0, 1, 1));
    const Image top = Image::solid(RectF{2, 2, 4, 4}, px(0.5f, 0, 0, 0.5f));
    const Image over = Image::sourceOver(top, bottom);
    // The result covers the box around both layers, 0 to 6 each way. That box has corners
    // belonging to neither layer, such as (1, 5), and they have to be clear.
    EXPECT_EQ(over.extent, (RectF{0, 0, 6, 6}));
    // Worked out: red 0.5 + 0, blue 0 + 1 * (1 - 0.5) = 0.5, alpha 0.5 + 1 * (1 - 0.5) = 1.
    expectNear(over.pixelAt(3, 3), px(0.5f, 0, 0.5f, 1), 1e-6f, "overlap: top + bottom (1 - top alpha)");
    expectNear(over.pixelAt(1, 1), px(0, 0, 1, 1), 1e-6f, "bottom only");
    expectNear(over.pixelAt(5, 5), px(0.5f, 0, 0, 0.5f), 1e-6f, "top only");
    expectNear(over.pixelAt(1, 5), px(0, 0, 0, 0), 1e-6f, "neither");

    const Image sum = Image::addition(Image::solid(RectF{0, 0, 2, 2}, px(0.7f, 0.2f, 0, 1)),
                                      Image::solid(RectF{0, 0, 2, 2}, px(0.6f, 0.1f, 0, 1)));
    // Red would be 1.3 and alpha 2 without the limit; green, 0.2 + 0.1, stays below it.
    expectNear(sum.pixelAt(1, 1), px(1, 0.3f, 0, 1), 1e-6f, "sum limited to 1");

    // A top layer off the bottom's grid is resampled onto it.
    const Image shifted = Image::solid(RectF{0, 0, 2, 2}, px(1, 1, 1, 1)).translatedExactly(0.5, 0);
    const Image mixed = Image::sourceOver(shifted, Image::solid(RectF{0, 0, 4, 2}, px(0, 0, 0, 1)));
    // The bottom layer sets the grid, so the result keeps whole-pixel bounds. The white layer
    // covers x 0.5 to 2.5, which is half of pixel 0, the whole of pixel 1 and half of pixel 2.
    EXPECT_EQ(mixed.extent, (RectF{0, 0, 4, 2}));
    expectNear(mixed.pixelAt(0.5, 0.5), px(0.5f, 0.5f, 0.5f, 1), 1e-5f, "half covered");
    expectNear(mixed.pixelAt(1.5, 0.5), px(1, 1, 1, 1), 1e-5f, "fully covered");
    expectNear(mixed.pixelAt(2.5, 0.5), px(0.5f, 0.5f, 0.5f, 1), 1e-5f, "half covered on the right");
}

TEST(Image, PooledBuffersAreNeverHandedOutTwice) {
    // Several threads take, fill, check and drop large buffers of a few sizes;
    // a buffer handed to two owners at once would fail the check.
    std::atomic<int> corrupt{0};
    auto worker = [&](int id) {
        for (int i = 0; i < 60; ++i) {
            // Cycles through 256, 320 and 384 rows, about 2 to 3 MiB each. Adding id staggers the
            // threads, so a size dropped by one is soon wanted by another.
            const int rows = 256 + 64 * ((i + id) % 3);
            cv::Mat m = Image::allocatePixels(rows, 512);
            // Unique for each thread and round because i stays below 1000, and small enough for a
            // float to hold exactly, so the check can use plain inequality.
            const float mark = float(id * 1000 + i);
            m.setTo(cv::Scalar(mark, mark, mark, mark));
            // Gives other threads a chance to write between the fill and the check; without a
            // pause a shared buffer could go unnoticed.
            std::this_thread::yield();
            if (m.at<cv::Vec4f>(rows - 1, 511)[3] != mark || m.at<cv::Vec4f>(0, 0)[0] != mark) ++corrupt;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(worker, t);
    // The workers hold a reference to the counter, so they have to finish before it is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(corrupt.load(), 0);
    // Taken after the workers have dropped their marked buffers, so a recycled one would show up
    // if it were not cleared. countNonZero accepts one channel, hence the reshape.
    const cv::Mat clear = Image::allocateTransparent(300, 600);
    EXPECT_EQ(cv::countNonZero(clear.reshape(1)), 0);
}

// Resampling of whole frames: the wide-vector and portable paths give the
// same floats, small outputs and frame-sized ones (stored past the caches;
// of an odd width every other row starts half way into a 32-byte line)
// alike, and every pixel is the bilinear mix of its four source taps.
TEST(Image, ResamplingPathsAgreeOnSmallAndFrameSizedOutputs) {
    cv::Mat src(300, 520, CV_32FC4);
    // A fixed seed gives the same source picture on every run, so a failure can be repeated.
    cv::RNG rng(3);
    rng.fill(src, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(1));
    const Image im{src, RectF{10, 20, 520, 300}};
    struct Case {
        const char* what;
        AffineMap map;
        Image::Edge edge;
    } cases[] = {
        {"enlarged 2.9 x about a point", AffineMap{2.9, 0, 0, 2.9, -600, -300}, Image::Edge::transparent},
        {"shrunk and mirrored", AffineMap{-0.45, 0, 0, 0.6, 400, 7}, Image::Edge::clamp},
        {"turned and enlarged", AffineMap::rotation(0.3).then(AffineMap::scaling(2.2, 2.2)), Image::Edge::transparent},
        {"turned, clamped edges", AffineMap::rotation(-2.1).then(AffineMap::translation(900, 500)), Image::Edge::clamp},
    };
    for (const Case& c : cases) {
        double mx, my;  // where the source's middle lands
        // The targets are placed around this point, so they overlap the mapped picture whatever
        // the map does.
        c.map.map(im.extent.midX(), im.extent.midY(), mx, my);
        const RectF small{std::floor(mx) - 18, std::floor(my) - 11, 37, 23};
        // A row of 1500 pixels is 24000 bytes, a multiple of 32, while 1501 pixels make 24016,
        // which shifts each following row by 16 bytes against the 32-byte lines.
        for (const RectF target : {small, RectF{std::floor(mx) - 750, std::floor(my) - 500, 1500, 1000},
                                   RectF{std::floor(mx) - 751, std::floor(my) - 500, 1501, 1000}}) {
            // clone() gives the second path its own memory. Plain assignment would share the
            // buffer, and the comparison would always succeed.
            cv::Mat wide(int(target.h), int(target.w), CV_32FC4), portable = wide.clone();
            Image::allowWideResampling(true);
            // The resampler walks over target pixels and looks up their source, so it takes the
            // map from target to source, the inverse of the case's map.
            im.resampleInto(wide, target, c.map.inverted(), c.edge);
            Image::allowWideResampling(false);
            im.resampleInto(portable, target, c.map.inverted(), c.edge);
            // The switch outlives this call, so it is turned on again before anything else
            // resamples.
            Image::allowWideResampling(true);
            cv::Mat diff;
            // Compares float by float with no tolerance, since the two paths have to agree
            // exactly.
            cv::compare(wide.reshape(1), portable.reshape(1), diff, cv::CMP_NE);
            EXPECT_EQ(cv::countNonZero(diff), 0) << c.what << ", " << target.w << " wide";
            // Spot checks against the formula at interior samples.
            const AffineMap inv = c.map.inverted();
            int checked = 0;
            for (int r = 0; r < wide.rows; r += 7)
                for (int col = 0; col < wide.cols; col += 11) {
                    double sx, sy;
                    inv.map(target.x + col + 0.5, target.maxY() - r - 0.5, sx, sy);
                    // Turns the canvas point into source pixel units in which whole numbers are
                    // pixel centres and v counts down from the top row. The source point (10.5,
                    // 319.5) gives u = 0 and v = 0, the top left pixel.
                    const double u = sx - im.extent.x - 0.5, v = im.extent.maxY() - sy - 0.5;
                    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
                    // Samples with a tap outside the source depend on the edge mode, which this
                    // formula leaves out; skipping them also keeps the reads below in range.
                    if (x0 < 0 || y0 < 0 || x0 + 1 >= src.cols || y0 + 1 >= src.rows) continue;
                    const double fx = u - x0, fy = v - y0;
                    for (int k = 0; k < 4; ++k) {
                        // The four weights add up to 1: fx = 0.25 and fy = 0.5 give 0.375, 0.125,
                        // 0.375 and 0.125.
                        const double want = (1 - fx) * (1 - fy) * src.at<cv::Vec4f>(y0, x0)[k] +
                                            fx * (1 - fy) * src.at<cv::Vec4f>(y0, x0 + 1)[k] +
                                            (1 - fx) * fy * src.at<cv::Vec4f>(y0 + 1, x0)[k] +
                                            fx * fy * src.at<cv::Vec4f>(y0 + 1, x0 + 1)[k];
                        EXPECT_NEAR(wide.at<cv::Vec4f>(r, col)[k], want, 1e-5) << c.what;
                    }
                    ++checked;
                }
            // Guards against a target that misses the source, where the loop would skip every
            // sample and pass without testing.
            EXPECT_GT(checked, 0) << c.what;
        }
    }
}
