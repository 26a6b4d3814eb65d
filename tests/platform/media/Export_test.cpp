// Exports by preset name, checked with ffprobe: codec (and the hvc1 tag),
// size, duration, frame count, audio; progress pacing; cancel and failure
// leave an existing destination untouched; 4K exports keep every frame in order.
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/ThreadLoops.h"
#include "platform/media/detail/DecoderCache.h"
#include "platform/media/detail/Encoder.h"
#include "platform/media/detail/Workers.h"

#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace morvane::media;
namespace fx = morvane::test::media;

namespace {

// The cfr clip (with sound) as a one-clip composition, optionally at a render size.
struct Built {
    std::shared_ptr<Composition> comp;
    std::shared_ptr<VideoComposition> vc;
};

Built oneClip(QSizeF renderSize, double seconds = 2.0) {
    auto asset = Asset::open(fx::cfrH264());
    Built b;
    b.comp = std::make_shared<Composition>();
    const TimeRange r(MediaTime::zero(), MediaTime::fromSeconds(seconds, 30));
    EXPECT_TRUE(b.comp->addTrack(MediaType::Video)->insertTimeRange(r, asset, 1, MediaTime::zero()).ok());
    EXPECT_TRUE(b.comp->addTrack(MediaType::Audio)->insertTimeRange(r, asset, 2, MediaTime::zero()).ok());
    b.vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*b.comp));
    b.vc->renderSize = renderSize;
    return b;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

int countFrames(const QString& path) {
    QByteArray out;
    fx::run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
             QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1:nk=1"), path},
            &out);
    return out.trimmed().toInt();
}

// Keyframes of the first video stream, as ffprobe reads them.
int countKeyframes(const QString& path) {
    QByteArray out;
    fx::run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-skip_frame"), QStringLiteral("nokey"),
             QStringLiteral("-count_frames"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
             QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
             QStringLiteral("default=nw=1:nk=1"), path},
            &out);
    return out.trimmed().toInt();
}

}  // namespace

TEST(MediaExportSession, WritesWhatThePresetAsksFor) {
    struct Case {
        const char* preset;
        ContainerType type;
        const char* ext;
        QSizeF render;
        QSize expected;
        const char* codec;
        const char* tag;
    };
    const Case cases[] = {
        {"AVAssetExportPresetHighestQuality", ContainerType::Mpeg4, "mp4", {320, 240}, {320, 240}, "h264", "avc1"},
        {"AVAssetExportPresetHEVCHighestQuality", ContainerType::QuickTimeMovie, "mov", {320, 240}, {320, 240}, "hevc", "hvc1"},
        // Sized presets only ever scale down, keeping the aspect ratio, even sides.
        {"AVAssetExportPreset1280x720", ContainerType::Mpeg4, "mp4", {1920, 1080}, {1280, 720}, "h264", "avc1"},
        {"AVAssetExportPreset1280x720", ContainerType::Mpeg4, "mp4", {401, 301}, {402, 302}, "h264", "avc1"},
        {"AVAssetExportPresetHEVC1920x1080", ContainerType::Mpeg4, "mp4", {1080, 1920}, {608, 1080}, "hevc", "hvc1"},
        {"AVAssetExportPresetHEVC1280x720", ContainerType::Mpeg4, "mp4", {1920, 1080}, {1280, 720}, "hevc", "hvc1"},
    };
    const QString dir = morvane::test::scratchDir(QStringLiteral("export"));
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        Built b = oneClip(c.render, 1.0);
        auto s = ExportSession::create(b.comp, QString::fromLatin1(c.preset));
        ASSERT_TRUE(s);
        s->videoComposition = b.vc;
        s->outputPath = dir + QStringLiteral("/out%1.").arg(i++) + QLatin1String(c.ext);
        s->outputFileType = c.type;
        s->exportSynchronously();
        ASSERT_EQ(s->status(), ExportSession::Status::Completed) << (s->error() ? s->error()->description().toStdString() : "");
        EXPECT_EQ(s->progress(), 1.0f);
        const QString p = s->outputPath;
        EXPECT_EQ(fx::probeStream(p, QStringLiteral("v:0"), QStringLiteral("codec_name")), QLatin1String(c.codec));
        EXPECT_EQ(fx::probeStream(p, QStringLiteral("v:0"), QStringLiteral("codec_tag_string")), QLatin1String(c.tag));
        EXPECT_EQ(fx::probeStream(p, QStringLiteral("v:0"), QStringLiteral("width")).toInt(), c.expected.width());
        EXPECT_EQ(fx::probeStream(p, QStringLiteral("v:0"), QStringLiteral("height")).toInt(), c.expected.height());
        EXPECT_EQ(fx::probeStream(p, QStringLiteral("a:0"), QStringLiteral("codec_name")), QStringLiteral("aac"));
        EXPECT_NEAR(fx::probeFormat(p, QStringLiteral("duration")).toDouble(), 1.0, 0.05);
        EXPECT_EQ(countFrames(p), 30);
        // No temporary file is left beside the output.
        EXPECT_EQ(QDir(dir).entryList(QStringList{QStringLiteral(".*partial")}, QDir::Hidden | QDir::Files).size(), 0);
    }
    EXPECT_FALSE(ExportSession::create(oneClip({320, 240}).comp, QStringLiteral("NoSuchPreset")));
    EXPECT_TRUE(ExportSession::profileForPreset(QStringLiteral("AVAssetExportPresetAppleM4A")).has_value());
}

namespace {
// Draws every frame itself, so the export goes through BGRA and back.
class CopyCompositor : public VideoCompositor {
public:
    RenderResult render(const VideoCompositionRequest& r) override {
        const VideoFrame* f = r.sourceFrame(r.sourceTrackIDs().front());
        return f ? RenderResult::frame(f->image.copy()) : RenderResult::failure(MediaError::make(-2, QStringLiteral("no frame")));
    }
};
}  // namespace

TEST(MediaExportSession, FramesMatchTheSourceAndProgressIsPaced) {
    struct Case {
        const char* name;
        bool customCompositor;
    };
    const Case cases[] = {{"built-in compositor (frames pass through)", false}, {"custom compositor (BGRA and back)", true}};
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-frames"));
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Built b = oneClip({320, 240}, 2.0);
        if (c.customCompositor) b.vc->customCompositor = [] { return std::make_shared<CopyCompositor>(); };
        auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
        s->videoComposition = b.vc;
        s->outputPath = dir + QStringLiteral("/frames%1.mp4").arg(i++);
        std::vector<qint64> reports;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(s.get(), &ExportSession::progressChanged, [&](float) { reports.push_back(clock.elapsed()); });
        bool done = false;
        s->exportAsynchronously([&] { done = true; });
        while (!done && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(done);
        ASSERT_EQ(s->status(), ExportSession::Status::Completed);
        // At most four reports a second (the first and the final 1.0 aside).
        ASSERT_GE(reports.size(), 2u);
        for (size_t k = 2; k + 1 < reports.size(); ++k) EXPECT_GE(reports[k] - reports[k - 1], 240) << k;
        // Exported frames equal the source frames up to the encoder's loss.
        const fx::ReferenceFrames& src = fx::referenceFrames(fx::cfrH264());
        const fx::ReferenceFrames& out = fx::referenceFrames(s->outputPath);
        ASSERT_EQ(out.images.size(), 60u);
        for (size_t k : {0u, 17u, 59u}) EXPECT_GE(fx::psnr(out.images[k], src.images[k]), 30.0) << k;
    }
}

TEST(MediaExportSession, TheEncoderPlacesItsOwnKeyframesAlsoForFramesHandedOnAsDecoded) {
    // The source has a keyframe every 12 frames. Frames handed to the encoder
    // as they were decoded must not carry the source's picture types along:
    // the encoder would make every source keyframe one of its own (five in
    // two seconds instead of the one it places at its own pace).
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-keyframes"));
    ASSERT_EQ(countKeyframes(fx::cfrH264()), 5);
    for (bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "custom compositor (BGRA and back)" : "built-in compositor (frames pass through)");
        Built b = oneClip({320, 240}, 2.0);
        if (custom) b.vc->customCompositor = [] { return std::make_shared<CopyCompositor>(); };
        auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
        s->videoComposition = b.vc;
        s->outputPath = dir + (custom ? QStringLiteral("/composed.mp4") : QStringLiteral("/direct.mp4"));
        s->exportSynchronously();
        ASSERT_EQ(s->status(), ExportSession::Status::Completed);
        EXPECT_EQ(countFrames(s->outputPath), 60);
        EXPECT_EQ(countKeyframes(s->outputPath), 1);
    }
}

namespace {
// Copies its one picture, as a compositor that draws nothing else would, and
// says so; counts the frames it is asked for.
class UnchangedCompositor : public VideoCompositor {
public:
    explicit UnchangedCompositor(std::atomic<int>* renders) : m_renders(renders) {}
    RenderResult render(const VideoCompositionRequest& r) override {
        ++*m_renders;
        const VideoFrame* f = r.sourceFrame(r.sourceTrackIDs().front());
        return f ? RenderResult::frame(f->image.copy()) : RenderResult::frame(r.newOutputImage());
    }
    bool showsSourceUnchanged(const MediaTime&, int32_t, QSize source, QSize render) const override {
        return source == render;
    }

private:
    std::atomic<int>* m_renders;
};
}  // namespace

TEST(MediaExportSession, FramesTheCompositorShowsUnchangedPassOnKeepingTheColoursOfComposedOnes) {
    // A picture the compositor would show unchanged goes to the encoder as
    // it was decoded, without being converted and rendered, where that
    // gives the picture of a composed frame: upright 4:2:0 8-bit pictures
    // of the canvas's size in studio range and BT.601 (or untagged)
    // colours. Any other is composed like any frame (converted by its
    // matrix, range and turn to RGB and back), so one export never mixes
    // the two.
    struct Case {
        const char* name;
        QString source;
        int renders;  // frames the compositor is asked for
    };
    const QString src = QStringLiteral("-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 ");
    const QString h264 = QStringLiteral(" -c:v libx264 -preset veryfast -g 12 -bf 2 ");
    const QString upright = fx::madeClip(QStringLiteral("upright.mp4"), src + h264 + QStringLiteral("-pix_fmt yuv420p"));
    const Case cases[] = {
        {"untagged source", fx::cfrH264(), 0},
        {"BT.709 source", fx::bt709H264(), 60},
        {"BT.601 source",
         fx::madeClip(QStringLiteral("bt601.mp4"), src + h264 +
                                                       QStringLiteral("-pix_fmt yuv420p -colorspace smpte170m "
                                                                      "-color_primaries smpte170m -color_trc smpte170m")),
         0},
        {"full range tagged on 4:2:0",
         fx::madeClip(QStringLiteral("fullrange.mp4"), src + h264 + QStringLiteral("-pix_fmt yuv420p -color_range pc")), 60},
        {"full range 4:2:0 format",
         fx::madeClip(QStringLiteral("yuvj.mp4"), src + h264 + QStringLiteral("-pix_fmt yuvj420p")), 60},
        {"4:2:2", fx::madeClip(QStringLiteral("yuv422.mp4"), src + h264 + QStringLiteral("-pix_fmt yuv422p")), 60},
        {"10-bit", fx::madeClip(QStringLiteral("yuv420p10.mp4"), src + h264 + QStringLiteral("-pix_fmt yuv420p10le")), 60},
        {"turned upside down (same size as upright)",
         fx::madeClip(QStringLiteral("turned180.mp4"),
                      QStringLiteral("-i ") + upright + QStringLiteral(" -c copy -metadata:s:v:0 rotate=180")),
         60},
        {"odd size (the movie's is even)",
         fx::madeClip(QStringLiteral("odd.mkv"), src + QStringLiteral("-vf scale=321:241 -c:v ffv1 -pix_fmt yuv420p")),
         60},
        // Pixels are read as square on both paths (and in the preview).
        {"pixels tagged 4:3", fx::madeClip(QStringLiteral("sar.mp4"), src + h264 + QStringLiteral("-pix_fmt yuv420p -vf setsar=4/3")),
         0},
    };
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-unchanged"));
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto exportWith = [&](VideoCompositorFactory compositor) {
            auto asset = Asset::open(c.source);
            auto comp = std::make_shared<Composition>();
            const TimeRange r(MediaTime::zero(), MediaTime::fromSeconds(2.0, 30));
            EXPECT_TRUE(comp->addTrack(MediaType::Video)->insertTimeRange(r, asset, 1, MediaTime::zero()).ok());
            auto vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*comp));
            vc->customCompositor = std::move(compositor);
            auto s = ExportSession::create(comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
            s->videoComposition = vc;
            s->profile.crf = 0;  // lossless: what differs is the frames handed over
            s->outputPath = dir + QStringLiteral("/out%1.mp4").arg(i++);
            s->exportSynchronously();
            EXPECT_EQ(s->status(), ExportSession::Status::Completed);
            return s->outputPath;
        };
        std::atomic<int> renders{0};
        const QString direct = exportWith([&renders] { return std::make_shared<UnchangedCompositor>(&renders); });
        const QString composed = exportWith([] { return std::make_shared<CopyCompositor>(); });
        EXPECT_EQ(renders.load(), c.renders);
        const fx::ReferenceFrames& a = fx::referenceFrames(direct);
        const fx::ReferenceFrames& b = fx::referenceFrames(composed);
        ASSERT_EQ(a.images.size(), 60u);
        ASSERT_EQ(b.images.size(), 60u);
        // A composed frame takes the 4:2:0 round trip (about 44 dB here); a
        // picture handed on in the wrong colours is off by far more (24 dB).
        for (size_t k : {0u, 17u, 59u}) EXPECT_GE(fx::psnr(a.images[k], b.images[k]), 40.0) << k;
    }
}

namespace {
// Paints frame n flat gray 20 + 7 n; every third frame takes longer, so
// that composers working side by side finish out of order.
class NumberingCompositor : public VideoCompositor {
public:
    RenderResult render(const VideoCompositionRequest& r) override {
        const int n = int(std::lround(r.compositionTime().seconds() * 30));
        if (n % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        QImage img = r.newOutputImage();
        const int g = std::clamp(20 + 7 * n, 0, 255);
        img.fill(qRgb(g, g, g));
        return RenderResult::frame(img);
    }
};
}  // namespace

TEST(MediaExportSession, LargeFramesComeOutEveryOneInOrder) {
    // At 4K the plan composes on several workers within its byte budget; the
    // movie still holds every frame once, in time order, at the render size.
    Built b = oneClip({3840, 2160}, 1.0);
    b.vc->customCompositor = [] { return std::make_shared<NumberingCompositor>(); };
    auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
    s->profile.encoderPreset = QStringLiteral("ultrafast");
    s->videoComposition = b.vc;
    s->outputPath = morvane::test::scratchDir(QStringLiteral("export-large")) + QStringLiteral("/movie.mp4");
    s->exportSynchronously();
    ASSERT_EQ(s->status(), ExportSession::Status::Completed) << (s->error() ? s->error()->description().toStdString() : std::string());
    EXPECT_EQ(fx::probeStream(s->outputPath, QStringLiteral("v:0"), QStringLiteral("width")), QStringLiteral("3840"));
    EXPECT_EQ(fx::probeStream(s->outputPath, QStringLiteral("v:0"), QStringLiteral("height")), QStringLiteral("2160"));
    // Each frame shrunk to 8x4 gray pixels: the mean tells which frame it is.
    QByteArray gray;
    ASSERT_EQ(fx::run(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), s->outputPath,
                       QStringLiteral("-vf"), QStringLiteral("scale=8:4"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                       QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")},
                      &gray),
              0);
    ASSERT_EQ(gray.size(), 30 * 32);
    double previous = -1;
    for (int k = 0; k < 30; ++k) {
        double sum = 0;
        for (int i = 0; i < 32; ++i) sum += uchar(gray[k * 32 + i]);
        const double mean = sum / 32;
        EXPECT_GT(mean, previous + 3) << "frame " << k;
        previous = mean;
    }
}

namespace {
class FailingCompositor : public VideoCompositor {
public:
    std::atomic<int> calls{0};
    RenderResult render(const VideoCompositionRequest& r) override {
        if (++calls > 10) return RenderResult::failure(MediaError::make(-1, QStringLiteral("mask engine broke")));
        return RenderResult::frame(r.newOutputImage());
    }
};
}  // namespace

TEST(MediaExportSession, CancelAndFailureLeaveAnExistingDestinationUntouched) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-keep"));
    const QString dest = dir + QStringLiteral("/movie.mp4");
    const QByteArray precious("an earlier export the user still wants");
    struct Case {
        const char* name;
        bool cancel;
        bool failCompositor;
        ExportSession::Status expected;
    };
    const Case cases[] = {
        {"cancelled", true, false, ExportSession::Status::Cancelled},
        {"compositor error", false, true, ExportSession::Status::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dest, precious);
        Built b = oneClip({320, 240}, 2.0);
        if (c.failCompositor) b.vc->customCompositor = [] { return std::make_shared<FailingCompositor>(); };
        auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
        s->videoComposition = b.vc;
        s->outputPath = dest;
        bool done = false;
        s->exportAsynchronously([&] { done = true; });
        if (c.cancel) s->cancelExport();
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(done);
        EXPECT_EQ(s->status(), c.expected);
        ASSERT_TRUE(s->error().has_value());
        if (c.failCompositor) EXPECT_EQ(s->error()->description(), QStringLiteral("mask engine broke"));
        EXPECT_EQ(readAll(dest), precious);
        EXPECT_EQ(QDir(dir).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).size(), 1);
    }
    // An unwritable destination folder fails with a message before any frame.
    Built b = oneClip({320, 240}, 1.0);
    auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
    s->outputPath = QStringLiteral("/proc/no-such-dir/movie.mp4");
    s->exportSynchronously();
    EXPECT_EQ(s->status(), ExportSession::Status::Failed);
    ASSERT_TRUE(s->error().has_value());
    EXPECT_FALSE(s->error()->description().isEmpty());
}

namespace {
// Notes the priority of every thread that composes a frame.
class PriorityProbe : public VideoCompositor {
public:
    std::mutex mutex;
    std::set<int> seen;
    RenderResult render(const VideoCompositionRequest& r) override {
        {
            std::lock_guard lock(mutex);
            seen.insert(detail::threadNice());
        }
        return RenderResult::frame(r.newOutputImage());
    }
};
}  // namespace

// An export yields the cores to what the user waits for meanwhile: its
// threads run at background priority, the caller's thread keeps its own, and
// a grab after it never decodes on the export's background decoder threads.
TEST(MediaExportSession, RunsAtBackgroundPriorityAndLeavesGrabsTheirOwnDecoders) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-priority"));
    const int callerNice = detail::threadNice();
    if (callerNice >= detail::kBackgroundNice) GTEST_SKIP() << "the test runs at background priority already";
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        detail::DecoderCache::instance().clear();
        Built b = oneClip({320, 240}, 1.0);
        auto probe = std::make_shared<PriorityProbe>();
        b.vc->customCompositor = [probe] { return probe; };
        auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
        s->videoComposition = b.vc;
        s->outputPath = dir + QStringLiteral("/movie%1.mp4").arg(int(async));
        if (async) {
            bool done = false;
            s->exportAsynchronously([&] { done = true; });
            QElapsedTimer t;
            t.start();
            while (!done && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_TRUE(done);
        } else {
            s->exportSynchronously();
        }
        ASSERT_EQ(s->status(), ExportSession::Status::Completed);
        EXPECT_EQ(probe->seen, std::set<int>{detail::kBackgroundNice});
        EXPECT_EQ(detail::threadNice(), callerNice);
        // The export left its decoder idle in the cache; a grab opens its own.
        ASSERT_GE(detail::DecoderCache::instance().idleCount(), 1u);
        auto lease = detail::DecoderCache::instance().acquire(fx::cfrH264(), 1);
        ASSERT_TRUE(lease.ok());
        EXPECT_EQ(lease.value()->priority(), callerNice);
    }
}

// Decoders that grabs left idle (each holds its frame threads' pictures) do
// not stay open into an export: it opens its own at its own priority and
// never reuses them, so they close when it starts. A grab after it opens a
// decoder afresh.
TEST(MediaExportSession, ClosesTheDecodersGrabsLeftIdle) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-idle-decoders"));
    if (detail::threadNice() >= detail::kBackgroundNice) GTEST_SKIP() << "the test runs at background priority already";
    detail::DecoderCache::instance().clear();
    {
        auto grab = detail::DecoderCache::instance().acquire(fx::cfrH264(), 1);
        ASSERT_TRUE(grab.ok());
        ASSERT_TRUE(grab.value()->frameAt(MediaTime::fromSeconds(0.5, 30)).ok());
    }
    ASSERT_EQ(detail::DecoderCache::instance().idleCount(), 1u);
    Built b = oneClip({320, 240}, 1.0);
    auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
    s->videoComposition = b.vc;
    s->outputPath = dir + QStringLiteral("/movie.mp4");
    s->exportSynchronously();
    ASSERT_EQ(s->status(), ExportSession::Status::Completed);
    auto next = detail::DecoderCache::instance().acquire(fx::cfrH264(), 1);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value()->framesDecoded(), 0) << "the grab's decoder outlived the export's start";
}

namespace {
// The nice value of every thread that takes part in one parallel loop over
// OpenCV's shared workers, started from the calling thread. Each band waits
// a moment for a second thread to join, so the workers take part however
// busy the machine is.
std::map<long, int> nicesInParallelLoop() {
    std::mutex mutex;
    std::map<long, int> nices;
    std::atomic<int> joined{0};
    cv::parallel_for_(cv::Range(0, 4 * std::max(2, cv::getNumThreads())), [&](const cv::Range&) {
        const long tid = long(syscall(SYS_gettid));
        {
            std::lock_guard lock(mutex);
            if (nices.emplace(tid, getpriority(PRIO_PROCESS, 0)).second) ++joined;
        }
        for (int i = 0; i < 2000 && joined.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    return nices;
}

// Composes through OpenCV's parallel loops, as the compositor's resampling
// does (one loop is enough to start the workers).
class ParallelCompositor : public VideoCompositor {
public:
    RenderResult render(const VideoCompositionRequest& r) override {
        std::call_once(once_, [] { (void)nicesInParallelLoop(); });
        return RenderResult::frame(r.newOutputImage());
    }

private:
    std::once_flag once_;
};
}  // namespace

// OpenCV's workers are shared by the whole process and live on after an
// export. When an export is the first to use them they must still serve the
// preview and grabs at the priority of whoever asks, not at the export's.
TEST(MediaExportSession, LeavesSharedParallelWorkersAtForegroundPriority) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-shared-workers"));
    const int callerNice = detail::threadNice();
    if (callerNice >= detail::kBackgroundNice) GTEST_SKIP() << "the test runs at background priority already";
    Built b = oneClip({320, 240}, 0.5);
    b.vc->customCompositor = [] { return std::make_shared<ParallelCompositor>(); };
    auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
    s->videoComposition = b.vc;
    s->outputPath = dir + QStringLiteral("/movie.mp4");
    s->exportSynchronously();
    ASSERT_EQ(s->status(), ExportSession::Status::Completed);

    const std::map<long, int> nices = nicesInParallelLoop();
    if (nices.size() < 2) GTEST_SKIP() << "OpenCV runs its loops on one thread here";
    for (const auto& [tid, nice] : nices) EXPECT_EQ(nice, callerNice) << "thread " << tid;
}

namespace {
// Notes, for every frame it is asked for, whether the asking thread runs its
// loops on its own.
class LoopsRecordingCompositor : public VideoCompositor {
public:
    std::atomic<int> own{0}, shared{0};
    RenderResult render(const VideoCompositionRequest& r) override {
        ++(loopsStayOnThisThread() ? own : shared);
        return RenderResult::frame(r.newOutputImage());
    }
};
}  // namespace

TEST(MediaExportSession, ComposersOfAnExportUpTo1080pRunTheirLoopsOnTheirOwnThreads) {
    // Composers making frames side by side hand no loop to the shared
    // workers (which only spun and yielded between the loops of every
    // frame); a grab, which makes one frame at a time, keeps them.
    Built b = oneClip({320, 240}, 0.5);
    auto compositor = std::make_shared<LoopsRecordingCompositor>();
    b.vc->customCompositor = [compositor] { return compositor; };
    auto s = ExportSession::create(b.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
    s->videoComposition = b.vc;
    s->outputPath = morvane::test::scratchDir(QStringLiteral("export-own-loops")) + QStringLiteral("/movie.mp4");
    s->exportSynchronously();
    ASSERT_EQ(s->status(), ExportSession::Status::Completed);
    EXPECT_EQ(compositor->own.load(), 15);
    EXPECT_EQ(compositor->shared.load(), 0);

    compositor->own = 0;
    compositor->shared = 0;
    ImageGenerator grab(b.comp, b.vc);
    ASSERT_TRUE(grab.copyImage(MediaTime(3, 30)).ok());
    EXPECT_EQ(compositor->own.load(), 0);
    EXPECT_EQ(compositor->shared.load(), 1);
}

TEST(MediaExportSession, AFrameConvertedOnItsOwnThreadIsTheFrameConvertedByTheWorkers) {
    // The conversion to the encoder's 4:2:0 in bands on the calling thread
    // gives the planes of the whole frame's conversion, byte for byte, also
    // where the last band is short.
    for (const QSize size : {QSize(1920, 1080), QSize(66, 34), QSize(2, 2)}) {
        SCOPED_TRACE(size.width());
        QImage bgra(size, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                bgra.setPixel(x, y, qRgb((x * 7 + y) & 255, (x * y) & 255, (x + y * 13) & 255));
        std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> pool(
            detail::VideoEncoder::framePool(size.width(), size.height()), [](AVBufferPool* p) { av_buffer_pool_uninit(&p); });
        detail::SwsPtr sws;
        const detail::FramePtr whole = detail::VideoEncoder::convert(bgra, size.width(), size.height(), sws, pool.get());
        detail::FramePtr banded;
        {
            LoopsOnThisThread own;
            banded = detail::VideoEncoder::convert(bgra, size.width(), size.height(), sws, pool.get());
        }
        ASSERT_TRUE(whole && banded);
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? size.width() / 2 : size.width(), h = plane ? size.height() / 2 : size.height();
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(whole->data[plane] + y * whole->linesize[plane],
                                      banded->data[plane] + y * banded->linesize[plane], size_t(w)),
                          0)
                    << "plane " << plane << " row " << y;
        }
    }
}
