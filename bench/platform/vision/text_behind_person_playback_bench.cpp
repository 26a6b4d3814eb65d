// Playback of a 1080p scene with text behind a person whose mask is computed
// live (nothing preloaded): one thread renders a frame every 1/30 s through
// the real compositor, as the preview does while playing (masks not ready yet
// come from the background queue; the frame shows the stream's last mask), and
// a frame that is not done by its deadline counts as dropped. The learned
// segmenter runs first, then the classical one on the same frames, then the
// same scene with the text simply on top, as the references. Prints dropped frames, render times, masks computed and the load
// average.
//
//   bench_platform_vision_text_behind_person_playback_bench [seconds]   (60)
//
// The footage is the top 16:9 part of the astronaut photograph
// (scripts/install-test-photos.sh) at 1920 x 1080 with fresh noise on each of
// 30 frames, so every frame is a new mask key.

#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/MaskEngine.h"
#include "platform/vision/LearnedSegmenter.h"

#include <QGuiApplication>
#include <QImage>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace morvane;
using Clock = std::chrono::steady_clock;

namespace {

QString loadavg() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return QStringLiteral("?");
    return QStringLiteral("%1 %2 %3").arg(l[0], 0, 'f', 2).arg(l[1], 0, 'f', 2).arg(l[2], 0, 'f', 2);
}

std::vector<QImage> footage() {
    QImage photo(QStringLiteral(MORVANE_SOURCE_DIR_DEFAULT "/.cache/test-photos/astronaut.png"));
    if (photo.isNull()) return {};
    photo = photo.copy(0, 0, photo.width(), photo.width() * 9 / 16)
                .scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<QImage> frames;
    uint32_t seed = 7;
    for (int i = 0; i < 30; ++i) {
        QImage f = photo.copy();
        for (int y = 0; y < f.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(f.scanLine(y));
            for (int x = 0; x < f.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int n = int((seed >> 24) % 9) - 4;
                const QRgb c = line[x];
                line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                               std::clamp(qBlue(c) + n, 0, 255));
            }
        }
        frames.push_back(f);
    }
    return frames;
}

struct Result {
    int frames = 0, dropped = 0;
    double p50 = 0, p99 = 0;
};

Result play(const std::vector<QImage>& frames, double seconds, bool behind = true) {
    CompositorContext ctx;
    ctx.renderSize = QSizeF(1920, 1080);
    ctx.fps = 30;
    Clip text = Clip::make(std::nullopt, QStringLiteral("title"), TrackKind::text, 0, 1000000);
    TextOverlay title = TextOverlay::withContent(QStringLiteral("ORBIT"));
    title.fontName = QStringLiteral("DejaVu Sans");
    title.fontSize = 420;
    title.colorR = 1;
    title.colorG = 0.85;
    title.colorB = 0.1;
    title.positionY = 250;
    text.texts = {title};
    text.behindSubject = behind;
    Clip video = Clip::make(QUuid::createUuid(), QStringLiteral("astronaut"), TrackKind::video, 0, 1000000);
    ctx.clipsByTrack[1] = {text};
    ctx.clipsByTrack[2] = {video};
    ctx.videoTrackOrder = {1, 2};
    QImage none(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);

    masks::resetStreams();
    PreviewContextSlot::setLivePlaybackHint(true);
    Result r;
    std::vector<double> times;
    const int total = int(seconds * 30);
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        const auto deadline = start + std::chrono::microseconds(int64_t((i + 1) * 1e6 / 30));
        const std::map<int32_t, QImage> sources{{1, none}, {2, frames[size_t(i) % frames.size()]}};
        const auto t0 = Clock::now();
        const QImage out = KorrinVideoCompositor::renderFrame(&ctx, i / 30.0, QSize(1920, 1080), {1, 2}, sources);
        const auto t1 = Clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ++r.frames;
        if (out.isNull() || t1 > deadline) ++r.dropped;
        else std::this_thread::sleep_until(deadline);
    }
    PreviewContextSlot::setLivePlaybackHint(false);
    masks::drainMaskQueue();
    std::sort(times.begin(), times.end());
    r.p50 = times[times.size() / 2];
    r.p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
    cv::setNumThreads(1);
    const std::vector<QImage> frames = footage();
    if (frames.empty()) {
        std::fprintf(stderr, "text_behind_person_playback_bench: astronaut.png missing (scripts/install-test-photos.sh)\n");
        return 1;
    }
    std::printf("text behind a person, 1080p at 30 fps for %.0f s, live masks; load average %s\n", seconds,
                qPrintable(loadavg()));
    if (!vision::installDefaultSegmenter()) {
        std::fprintf(stderr, "text_behind_person_playback_bench: the learned segmenter is not available\n");
        return 1;
    }
    const Result l = play(frames, seconds);
    std::printf("  learned:   %d frames, %d dropped (%.2f %%), render p50 %.2f ms, p99 %.2f ms  load %s\n", l.frames,
                l.dropped, 100.0 * l.dropped / l.frames, l.p50, l.p99, qPrintable(loadavg()));
    vision::setDefaultSegmenter(nullptr);
    const Result c = play(frames, seconds);
    std::printf("  classical: %d frames, %d dropped (%.2f %%), render p50 %.2f ms, p99 %.2f ms  load %s\n", c.frames,
                c.dropped, 100.0 * c.dropped / c.frames, c.p50, c.p99, qPrintable(loadavg()));
    // What the same frames cost with the text simply on top (no mask).
    const Result n = play(frames, seconds, false);
    std::printf("  no mask:   %d frames, %d dropped (%.2f %%), render p50 %.2f ms, p99 %.2f ms  load %s\n", n.frames,
                n.dropped, 100.0 * n.dropped / n.frames, n.p50, n.p99, qPrintable(loadavg()));
    return 0;
}
