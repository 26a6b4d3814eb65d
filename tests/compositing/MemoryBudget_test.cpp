// What the compositing side keeps beyond the document: each cache within its
// bound by bytes (least recently used out first), everything let go when a
// document closes, the pool's idle buffers let go when work stops, and one
// decoded still for items of the same picture.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "compositing/Image.h"
#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "compositing/compositor/ImageOps.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/MaskEngine.h"
#include "compositing/compositor/TextRenderer.h"
#include "platform/media/Asset.h"
#include "platform/media/detail/VideoDecoder.h"
#include "support/LibraryFixtures.h"

using namespace morvane;
namespace fx = morvane::test::library;

namespace {

constexpr size_t MiB = size_t(1) << 20;
const QSizeF kCanvas(1920, 1080);

// Large letters: each drawing is some megabytes.
TextOverlay bigLetters(int n) {
    TextOverlay o = TextOverlay::withContent(QStringLiteral("MMMMMMMM %1").arg(n, 2, 10, QLatin1Char('0')));
    o.fontName = QStringLiteral("DejaVu Sans");
    o.fontSize = 200;
    return o;
}

void draw(const TextOverlay& o) { ASSERT_TRUE(text::renderText(o, kCanvas, 1, 10).has_value()); }

// Draws `o` and answers whether its letters had to be drawn anew.
bool drawnAnew(const TextOverlay& o) {
    const uint64_t before = text::rasterizationCount();
    draw(o);
    return text::rasterizationCount() != before;
}

// Decodes the first picture of a movie and lets it go: its buffer waits in
// the decoders' pool for the next picture.
void decodeAndDropAPicture() {
    auto opened = media::detail::VideoDecoder::open(fx::rotatedVideo(), 0);
    ASSERT_TRUE(opened.ok());
    const auto frame = opened.value()->frameAt(media::MediaTime::zero());
    ASSERT_TRUE(frame.ok());
    ASSERT_FALSE(opened.value()->imageFor(frame.value(), true).isNull());
}

void fillEveryCache() {
    draw(bigLetters(0));
    masks::MaskImage mask;
    mask.bytes = cv::Mat(360, 640, CV_8UC1, cv::Scalar(200));
    mask.extent = RectF{0, 0, 640, 360};
    masks::preloadMask(mask, QStringLiteral("occlip") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                 QStringLiteral("-1"));
    { cv::Mat frame = Image::allocatePixels(1080, 1920); }  // back to the pool on release
    decodeAndDropAPicture();
}

}  // namespace

TEST(MemoryBudget, DrawnLettersStayWithinTheirBoundLeastRecentlyUsedOutFirst) {
    text::clearTextCache();
    draw(bigLetters(0));
    const size_t entry = text::textCacheBytes();
    ASSERT_GT(entry, 4 * MiB);  // big enough that a dozen or so pass the bound
    ASSERT_LT(entry, text::textCacheLimit() / 4);
    const int fill = int(text::textCacheLimit() / entry) + 2;
    for (int i = 1; i <= fill; ++i) {
        draw(bigLetters(i));
        draw(bigLetters(0));  // kept in use
    }
    EXPECT_LE(text::textCacheBytes(), text::textCacheLimit());
    EXPECT_FALSE(drawnAnew(bigLetters(0)));     // used all along: kept
    EXPECT_FALSE(drawnAnew(bigLetters(fill)));  // the newest: kept
    EXPECT_TRUE(drawnAnew(bigLetters(1)));      // the least recently used: gone first
}

TEST(MemoryBudget, EveryCacheIsBoundedAndEmptiedWhenADocumentCloses) {
    fillEveryCache();
    const std::vector<memory::CacheUse> before = memory::cacheUse();
    ASSERT_EQ(before.size(), 4u);
    for (const memory::CacheUse& c : before) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_GT(c.bytes, 0u);
        EXPECT_GT(c.limit, 0u);
        EXPECT_LE(c.bytes, c.limit);
    }
    memory::releaseDocumentCaches();
    for (const memory::CacheUse& c : memory::cacheUse()) EXPECT_EQ(c.bytes, 0u) << c.name.toStdString();
    EXPECT_EQ(memory::cachedBytes(), 0u);
    // Masks of the closed document are gone, not just counted as gone.
    EXPECT_EQ(masks::SubjectMaskCache::shared().count(), 0u);
}

TEST(MemoryBudget, TheAllocatorPolicyStillHoldsAfterFramesAreDrawn) {
    // Nothing the compositor does may put large blocks back into the heap:
    // a block of some megabytes is mapped for itself (and unmapped when
    // freed), not carved from a heap grown for it. In a process of its own,
    // started afresh, so that no earlier work has left free blocks to carve.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator replaces the system one, whose policy this checks";
#endif
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            memory::installAllocatorPolicy();
            for (int i = 0; i < 2; ++i)
                if (KorrinVideoCompositor::renderFrame(nullptr, i / 30.0, QSize(640, 360), {}, {}).isNull())
                    std::_Exit(2);
            const size_t before = mallinfo2().hblkhd;
            auto* volatile block = static_cast<char*>(std::malloc(16 * MiB));
            if (!block) std::_Exit(2);
            block[0] = 1;
            const bool mapped = mallinfo2().hblkhd - before >= 16 * MiB;
            std::free(block);
            std::_Exit(mapped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MemoryBudget, ASourcePlacedUnturnedGoesBackToThePoolWhenDropped) {
    // A layer placed at whole pixels is converted straight into a new
    // picture; that picture comes from the pool like any other frame, not
    // from the system afresh for every frame.
    Image::releasePooledBuffers();
    const cv::Mat bgra(540, 960, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    for (const ops::Affine& t : {ops::Affine{}, ops::Affine::translation(3, -2)}) {
        {
            const Image placed = ops::transformedBgra(bgra, t);
            ASSERT_FALSE(placed.pixels.empty());
        }
        EXPECT_GE(Image::pooledBytes(), size_t(540 * 960 * 16)) << "translation " << t.tx << ", " << t.ty;
        Image::releasePooledBuffers();
    }
}

TEST(MemoryBudget, IdleBuffersOfThePoolGoBackWhenWorkStops) {
    Image::releasePooledBuffers();
    {
        cv::Mat a = Image::allocatePixels(1080, 1920);
        cv::Mat b = Image::allocatePixels(1080, 1920);
    }
    EXPECT_GE(Image::pooledBytes(), 2 * size_t(1080 * 1920 * 16));
    EXPECT_LE(Image::pooledBytes(), Image::pooledLimit());
    // Reused while work goes on: a buffer of the same size comes back from the pool.
    const size_t kept = Image::pooledBytes();
    {
        cv::Mat again = Image::allocatePixels(1080, 1920);
        EXPECT_EQ(Image::pooledBytes(), kept - size_t(1080 * 1920 * 16));
    }
    memory::releaseIdleMemory();
    EXPECT_EQ(Image::pooledBytes(), 0u);
    // So do the decoders' idle picture buffers.
    decodeAndDropAPicture();
    EXPECT_GT(media::idlePictureBytes(), 0u);
    EXPECT_LE(media::idlePictureBytes(), media::idlePictureLimit());
    memory::releaseIdleMemory();
    EXPECT_EQ(media::idlePictureBytes(), 0u);
}

TEST(MemoryBudget, ThePoolKeepsTheBuffersInUseOverOnesOfSizesNoLongerAsked) {
    // A turning layer leaves a buffer of a new size every frame; once those
    // fill what the pool may keep, a frame's own buffers must still come
    // back from it (fresh pages cost more than most passes over a frame).
    Image::releasePooledBuffers();
    const size_t limit = Image::pooledLimit();
    {
        std::vector<cv::Mat> stale;
        size_t held = 0;
        for (int rows = 1000; held <= limit; rows += 7) {
            stale.push_back(Image::allocatePixels(rows, 2000));
            held += stale.back().total() * stale.back().elemSize();
        }
    }
    ASSERT_GT(Image::pooledBytes() + size_t(2160 * 3840 * 16), limit);
    const size_t frame = size_t(2160 * 3840 * 16);
    for (int i = 0; i < 2; ++i) cv::Mat uhd = Image::allocatePixels(2160, 3840);
    const size_t kept = Image::pooledBytes();
    EXPECT_LE(kept, limit);
    {
        cv::Mat again = Image::allocatePixels(2160, 3840);
        EXPECT_EQ(Image::pooledBytes(), kept - frame) << "the frame's buffer did not come from the pool";
    }
    Image::releasePooledBuffers();
}

// Items of one file share its decoded still while the pixels are the same;
// a file that changed gets a still of its own.
TEST(MemoryBudget, ItemsOfTheSamePictureShareOneDecodedStill) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("picture.png"));
    QImage red(200, 100, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path));

    MediaLibrary lib;
    auto import = [&] {
        std::optional<MediaLibrary::ImportResult> r;
        lib.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& x) { r = x; });
        EXPECT_TRUE(fx::waitUntil([&] { return r.has_value(); }));
        return r && r->ok() ? r->asset->id : QUuid();
    };
    const QUuid a = import();
    const size_t one = lib.cachedBytes();
    ASSERT_GT(one, 0u);
    const QUuid b = import();
    const QUuid c = import();
    EXPECT_EQ(lib.cachedBytes(), one);
    EXPECT_EQ(lib.ciImages().at(a).cacheKey(), lib.ciImages().at(c).cacheKey());

    QImage blue(200, 100, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(path));
    const QUuid d = import();
    EXPECT_EQ(lib.cachedBytes(), 2 * one);
    EXPECT_NE(lib.ciImages().at(d).cacheKey(), lib.ciImages().at(b).cacheKey());
    EXPECT_EQ(lib.ciImages().at(d).pixelColor(0, 0), QColor(Qt::blue));

    // The shared picture stays while any item holds it.
    lib.removeAsset(a);
    lib.removeAsset(b);
    EXPECT_EQ(lib.cachedBytes(), 2 * one);
    lib.removeAsset(c);
    EXPECT_EQ(lib.cachedBytes(), one);
}
