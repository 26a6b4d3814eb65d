// Playback of the standard 1080p scene with text behind a person whose mask
// is computed live (nothing preloaded).
//
//  1. Through the real preview engine and player, as a user plays it: frames
//     are composed ahead on the player's own composer threads, a frame whose
//     whole interval has passed when its turn comes is dropped, and far
//     behind the player skips to the clock (those frames count as dropped
//     too). The figures are the player's own counts. The same scene with the
//     text simply on top (no mask) plays in the same run as the reference.
//     Goal: <= 1 % dropped with the live mask.
//  2. What one frame costs the compositor on one thread (wall and CPU time,
//     frames paced at 30 a second so the mask queue works as it does while
//     playing), live mask beside no mask, and the live mask with the clip
//     selected (the inspector's mask preview then veils the subject red).
//
//   bench_platform_vision_text_behind_person_playback_bench [seconds] [--cost]   (60)
//
// With --cost only the second part runs.
//
// The scene is the preview bench's standard scene (two 1080p layers with
// transform, grading and an effect each, a title with glow, a blur censor
// region, a sound lane) over footage of a person: the top 16:9 part of the
// astronaut photograph (scripts/install-test-photos.sh) made into a 1080p
// video with fresh noise on every frame, and on a lane above it the title
// "ORBIT" behind the subject. A frame of the playback is written to
// text-behind-person-playback.png in the build folder.

#include "compositing/MediaLibrary.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/MaskEngine.h"
#include "editor/EditorViewModel.h"
#include "platform/media/AudioOutput.h"
#include "platform/vision/LearnedSegmenter.h"
#include "preview/PlaybackEngine.h"

#include "../../preview/PreviewBenchScene.h"

using previewbench::waitUntil;

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QTimer>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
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

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}

const QString kPhoto = QStringLiteral(MORVANE_SOURCE_DIR_DEFAULT "/.cache/test-photos/astronaut.png");

// Ten seconds of the photograph's top 16:9 part at 1080p, new noise every frame.
QString personVideo() {
    return previewbench::ffmpegSource(
        QStringLiteral("astronaut-1080p30-10s.mp4"),
        {"-loop", "1", "-framerate", "30", "-i", kPhoto, "-t", "10", "-vf",
         "crop=iw:iw*9/16:0:0,scale=1920:1080,noise=alls=8:allf=t+u,format=yuv420p", "-c:v", "libx264", "-preset",
         "veryfast", "-g", "30", "-f", "mp4"});
}

std::optional<MediaAsset> importNow(MediaLibrary& lib, const QString& path) {
    bool done = false;
    std::optional<MediaAsset> out;
    lib.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& r) {
        out = r.asset;
        done = true;
        if (!r.ok()) std::fprintf(stderr, "import of %s failed: %s\n", qPrintable(path), qPrintable(r.error));
    });
    waitUntil([&] { return done; }, 60000);
    return out;
}

TextOverlay orbitTitle() {
    TextOverlay title = TextOverlay::withContent(QStringLiteral("ORBIT"));
    title.fontName = QStringLiteral("DejaVu Sans");
    title.fontSize = 420;
    title.colorR = 1;
    title.colorG = 0.85;
    title.colorB = 0.1;
    title.positionY = 250;
    return title;
}

// ---- 1. the real player -----------------------------------------------------------------

struct PlayResult {
    media::PlaybackStats stats;
    int64_t droppedAtStart = 0;  // in the first two seconds (the first masks are computed on the spot)
    int64_t due = 0;
    int masks = 0;  // frames whose own mask was computed
    double wall = 0;
};

PlayResult playScene(MediaLibrary& lib, const MediaAsset& video, const MediaAsset& sound, int seconds, bool behind,
                     const QString& shotPath) {
    EditorViewModel editor;
    const int64_t frames = int64_t(seconds) * 30;
    previewbench::layStandardLanes(editor, video, sound, frames, QSize(1920, 1080));
    editor.mutateTimeline([](Timeline& t) {
        t.tracks.mut(1).clips.forEachMut([](Clip& base) {
            base.scale = 1.05;
            base.rotation = 2;
            base.curve2 = 0.55;
            base.shadowsX = 0.2;
            base.effects = {Effect::make("Vignette", true)};
            BlurRegion censor;
            censor.style = "blur";
            censor.width = 420;
            censor.height = 260;
            censor.positionX = 300;
            censor.positionY = -250;
            base.masks = {censor};
        });
        t.tracks.mut(0).clips.forEachMut([](Clip& pip) {
            pip.scale = 0.4;
            pip.positionX = 600;
            pip.positionY = -300;
            pip.highlightsY = -0.3;
            pip.effects = {Effect::make("Saturation", true)};
            pip.texts = {previewbench::standardTitle()};
        });
    });
    const QUuid textID = editor.addTextClip(QStringLiteral("ORBIT"), QStringLiteral("DejaVu Sans"), 420, 0, frames);
    editor.mutateTimeline([&](Timeline& t) {
        t.tracks.forEachMut([&](Track& track) {
            track.clips.forEachMut([&](Clip& c) {
                if (c.id != textID) return;
                c.texts = {orbitTitle()};
                c.behindSubject = behind;
                c.subjectUseAI = true;
            });
        });
    });
    // Nothing selected: a selected clip behind the subject would show its
    // mask's red veil (the inspector's mask preview) over the picture.
    editor.setSelectedClipIDs({});
    masks::resetStreams();
    masks::SubjectMaskCache::shared().clear();

    PlaybackEngine::Options o;
    o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
    o.log = [](const QString&) {};
    auto engine = std::make_unique<PlaybackEngine>(editor, lib, std::move(o));
    PlayResult r;
    if (!waitUntil([&] { return engine->rebuildCounter() > 0; }, 60000)) {
        std::printf("  no build\n");
        return r;
    }
    int shown = 0;
    QObject::connect(engine->player(), &media::Player::frameChanged, engine.get(),
                     [&](const QImage& im, const media::MediaTime&) {
                         if (++shown == 20 * 30 && !shotPath.isEmpty()) im.save(shotPath);
                     });
    // Play is pressed once the paused picture shows, as a user sees it
    // first (its mask, computed on the spot, starts the stream).
    if (!waitUntil([&] { return shown > 0; }, 60000)) std::printf("  no paused picture\n");
    waitUntil([] { return false; }, 500);
    shown = 0;
    QElapsedTimer wall;
    QTimer::singleShot(2000, engine.get(), [&] { r.droppedAtStart = engine->player()->stats().framesDropped; });
    wall.start();
    editor.setIsPlaying(true);
    waitUntil([&] { return !editor.isPlaying(); }, (seconds + 60) * 1000);
    r.wall = wall.nsecsElapsed() / 1e9;
    r.stats = engine->player()->stats();
    r.due = frames;
    masks::drainMaskQueue();
    const QString prefix = QStringLiteral("bt") + textID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-');
    for (int64_t n = 0; n < frames; ++n)
        if (masks::SubjectMaskCache::shared().findAny(prefix + QString::number(n))) ++r.masks;
    return r;
}

void printPlay(const char* name, const PlayResult& r) {
    const media::PlaybackStats& s = r.stats;
    std::printf("  %-10s %lld of %lld frames shown, %lld dropped (%.2f %%; %lld in the first 2 s), %lld compositor errors, "
                "%lld audio underruns, own masks computed for %d frames, wall %.1f s  load %s\n",
                name, (long long)s.framesShown, (long long)r.due, (long long)s.framesDropped,
                r.due ? 100.0 * double(s.framesDropped) / double(r.due) : 0.0, (long long)r.droppedAtStart,
                (long long)s.compositorErrors,
                (long long)s.audioUnderruns, r.masks, r.wall, qPrintable(loadavg()));
}

// ---- 2. the compositor alone ------------------------------------------------------------

std::vector<QImage> footage() {
    QImage photo(kPhoto);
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

struct CostResult {
    std::vector<double> wall, cpu;
};

CostResult renderCost(const std::vector<QImage>& frames, double seconds, bool behind, bool selected = false) {
    CompositorContext ctx;
    ctx.renderSize = QSizeF(1920, 1080);
    ctx.fps = 30;
    Clip text = Clip::make(std::nullopt, QStringLiteral("title"), TrackKind::text, 0, 1000000);
    text.texts = {orbitTitle()};
    text.behindSubject = behind;
    Clip video = Clip::make(QUuid::createUuid(), QStringLiteral("astronaut"), TrackKind::video, 0, 1000000);
    ctx.clipsByTrack[1] = {text};
    ctx.clipsByTrack[2] = {video};
    ctx.videoTrackOrder = {1, 2};
    if (selected) ctx.maskPreviewClipID = text.id;
    QImage none(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);

    masks::resetStreams();
    PreviewContextSlot::setLivePlaybackHint(true);
    CostResult r;
    const int total = int(seconds * 30);
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        const std::map<int32_t, QImage> sources{{1, none}, {2, frames[size_t(i) % frames.size()]}};
        const double c0 = threadCpuMs();
        const auto t0 = Clock::now();
        const QImage out = KorrinVideoCompositor::renderFrame(&ctx, i / 30.0, QSize(1920, 1080), {1, 2}, sources);
        r.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        r.cpu.push_back(threadCpuMs() - c0);
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t((i + 1) * 1e6 / 30)));
    }
    PreviewContextSlot::setLivePlaybackHint(false);
    masks::drainMaskQueue();
    return r;
}

void printCost(const char* name, const CostResult& r) {
    std::printf("  %-10s render wall p50 %.2f ms, p99 %.2f ms; CPU mean %.2f ms, p50 %.2f ms, p99 %.2f ms  load %s\n",
                name, percentile(r.wall, 0.5), percentile(r.wall, 0.99), mean(r.cpu), percentile(r.cpu, 0.5),
                percentile(r.cpu, 0.99), qPrintable(loadavg()));
}

bool playback(int seconds) {
    MediaLibrary lib;
    const QString v = personVideo(), a = previewbench::tone(seconds);
    auto video = v.isEmpty() ? std::nullopt : importNow(lib, v);
    auto sound = a.isEmpty() ? std::nullopt : importNow(lib, a);
    if (!video || !sound) {
        std::fprintf(stderr, "text_behind_person_playback_bench: could not make the sources (is ffmpeg installed?)\n");
        return false;
    }
    waitUntil([] { return false; }, 1500);  // let thumbnails and waveforms settle

    std::printf("1. the real preview engine and player (their own counts; %d hardware threads)\n", QThread::idealThreadCount());
    const PlayResult live = playScene(lib, *video, *sound, seconds, true,
                                      QStringLiteral(MORVANE_BUILD_DIR_DEFAULT "/text-behind-person-playback.png"));
    printPlay("live mask:", live);
    const PlayResult plain = playScene(lib, *video, *sound, seconds, false, {});
    printPlay("no mask:", plain);
    std::printf("  a frame of the live playback: %s\n", MORVANE_BUILD_DIR_DEFAULT "/text-behind-person-playback.png");

    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 60;
    bool costOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cost") == 0) costOnly = true;
        else if (std::atoi(argv[i]) > 0) seconds = std::max(5, std::atoi(argv[i]));
    }
    std::printf("text behind a person, standard 1080p scene at 30 fps for %d s, live masks; load average %s\n", seconds,
                qPrintable(loadavg()));
    if (!vision::installDefaultSegmenter()) {
        std::fprintf(stderr, "text_behind_person_playback_bench: the learned segmenter is not available\n");
        return 1;
    }
    const std::vector<QImage> frames = footage();
    if (frames.empty()) {
        std::fprintf(stderr, "text_behind_person_playback_bench: astronaut.png missing (scripts/install-test-photos.sh)\n");
        return 1;
    }

    if (!costOnly) playback(seconds);
    else std::printf("1. the real player: not run (--cost)\n");

    // One compositor thread, like one of the player's composers.
    cv::setNumThreads(1);
    const double costSeconds = std::min(20, seconds);
    std::printf("2. the compositor alone on one thread, %.0f s of frames at 30 fps\n", costSeconds);
    printCost("live mask:", renderCost(frames, costSeconds, true));
    printCost("no mask:", renderCost(frames, costSeconds, false));
    // The clip selected: the inspector's mask preview lays the mask's red
    // veil over the picture, so the whole mask is drawn on every frame.
    printCost("selected:", renderCost(frames, costSeconds, true, true));
    std::printf("load average at the end: %s\n", qPrintable(loadavg()));
    return 0;
}
