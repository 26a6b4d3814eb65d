// Preview timings through the real engine (composition builder, frame
// compositor, player):
//
//  1. cosmetic edit: an opacity change on a paused preview, from the edit to
//     the first picture that shows it, less the 50 ms quiet period (goal:
//     within one frame, 33 ms at 30 fps);
//  2. structural rebuild of a 100-clip timeline (goal <= 100 ms), and a
//     structural edit as a user makes it — a clip added over the paused
//     picture — from the edit to the first picture that shows the new clip,
//     the 50 ms quiet period included (goal p50 <= 100 ms, worst <= 150 ms);
//  3. the standard scene (two 1080p video layers with transform, grading and
//     one effect each, a text overlay with glow, a blur censor region, plus a
//     sound lane) played at 30 fps into the real-time null sound output
//     (goal: <= 1 % dropped frames, no audio underrun).
//
//   bench_preview_preview_bench [seconds of playback, default 60] [--scene | --4k]
//
// With --scene only the playback runs (in a process that did nothing else,
// so its memory is the playback's); with --4k only the playback runs, on a
// 3840 x 2160 timeline over 4K sources with the scene's positions scaled
// (goal: <= 1 % dropped frames, no audio underrun). The process's resident
// memory is sampled during the playback and its peak printed (goal at 1080p:
// <= 300 MB).
//   PREVIEW_BENCH_SEEKS=1 also prints plain paused seeks (the player alone).
//
// Sources are made with the ffmpeg tool once and kept under
// $MORVANE_BENCH_DIR (default /tmp/morvane-preview-bench).

#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "editor/EditorViewModel.h"
#include "platform/media/AudioOutput.h"
#include "preview/PlaybackEngine.h"

#include "PreviewBenchScene.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace morvane;
using namespace previewbench;

namespace {

QString video4k(int secs) {
    return ffmpegSource(QString("scene-2160p30-%1s.mp4").arg(secs),
                        {"-f", "lavfi", "-i", QString("testsrc2=size=3840x2160:rate=30:duration=%1").arg(secs), "-c:v",
                         "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

long rssKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

QString stillPng() { return solidPng("still.png", 640, 360, QColor(200, 40, 40)); }

std::optional<MediaAsset> importNow(MediaLibrary& lib, const QString& path, double fps) {
    bool done = false;
    std::optional<MediaAsset> out;
    lib.importFile(path, fps, nullptr, [&](const MediaLibrary::ImportResult& r) {
        out = r.asset;
        done = true;
        if (!r.ok()) std::fprintf(stderr, "import of %s failed: %s\n", qPrintable(path), qPrintable(r.error));
    });
    waitUntil([&] { return done; }, 60000);
    return out;
}

// Mean of the red, green and blue levels over a coarse grid.
double meanLevel(const QImage& im) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < im.height(); y += 16)
        for (int x = 0; x < im.width(); x += 16) {
            const QRgb c = im.pixel(x, y);
            sum += qRed(c) + qGreen(c) + qBlue(c);
            ++n;
        }
    return n ? sum / (3.0 * n) : 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(double(v.size() - 1), p * double(v.size() - 1) + 0.5))];
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

QElapsedTimer g_clock;
double g_lastLogMs = 0;

std::unique_ptr<PlaybackEngine> makeEngine(EditorViewModel& editor, MediaLibrary& lib, QStringList* log = nullptr) {
    PlaybackEngine::Options o;
    o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
    o.log = [log](const QString& l) {
        g_lastLogMs = g_clock.nsecsElapsed() / 1e6;
        if (log) *log << l;
    };
    return std::make_unique<PlaybackEngine>(editor, lib, std::move(o));
}

// ---- 1. cosmetic edit ----------------------------------------------------------------------

void cosmeticEdit(MediaLibrary& lib, const MediaAsset& video) {
    EditorViewModel editor;
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    editor.setTimeline(tl);
    editor.addClips({video.id}, 1, 0, std::vector<int64_t>{300}, QStringList{"v"});
    editor.setPlayheadFrame(45);
    auto engine = makeEngine(editor, lib);
    if (!waitUntil([&] { return engine->rebuildCounter() > 0; }, 30000)) {
        std::printf("cosmetic edit: no build\n");
        return;
    }
    QImage last;
    int pictures = 0;
    QObject::connect(engine->player(), &media::Player::frameChanged, engine.get(), [&](const QImage& im, const media::MediaTime&) {
        last = im;
        ++pictures;
    });
    waitUntil([&] { return pictures > 0; }, 5000);
    QThread::msleep(100);
    QCoreApplication::processEvents();
    const double fullLevel = meanLevel(last);
    if (std::getenv("PREVIEW_BENCH_SEEKS")) {
        for (int f : {45, 30, 31, 59}) {
            std::vector<double> v;
            for (int k = 0; k < 6; ++k) {
                const int before = pictures;
                QElapsedTimer t;
                t.start();
                engine->player()->seek(media::MediaTime(f, 30) + media::MediaTime(1 + k % 2, 6000));
                waitUntil([&] { return pictures > before; }, 2000);
                v.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf("  paused seek to frame %d: p50 %.1f ms\n", f, percentile(v, 0.5));
        }
    }

    std::vector<double> afterQuiet, refreshToPicture, engineShare, toPartial, toFull;
    for (int i = 0; i < 100; ++i) {
        const double opacity = (i % 2) ? 1.0 : 0.4;
        const int before = pictures;
        QElapsedTimer t;
        t.start();
        const double editAt = g_clock.nsecsElapsed() / 1e6;
        editor.editClipAt(1, 0, [opacity](Clip& c) { c.opacity = opacity; });
        // The first picture after the edit that carries the new opacity.
        const bool ok = waitUntil([&] {
            if (pictures == before || last.isNull()) return false;
            const double m = meanLevel(last);
            return opacity < 1 ? m < 0.6 * fullLevel : m > 0.9 * fullLevel;
        }, 2000);
        const double ms = t.nsecsElapsed() / 1e6;
        if (ok) afterQuiet.push_back(ms - PlaybackEngine::quietPeriodMs);
        if (ok) refreshToPicture.push_back(g_clock.nsecsElapsed() / 1e6 - g_lastLogMs);
        if (ok) (opacity < 1 ? toPartial : toFull).push_back(g_clock.nsecsElapsed() / 1e6 - g_lastLogMs);
        if (ok) engineShare.push_back(g_lastLogMs - editAt - PlaybackEngine::quietPeriodMs);
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
    std::printf("cosmetic edit (opacity) to new paused picture, after the 50 ms quiet period: p50 %.1f ms, max %.1f ms "
                "over %zu edits (goal <= 33.3 ms, one frame at 30 fps); rebuilds during edits: %lld\n",
                percentile(afterQuiet, 0.5), percentile(afterQuiet, 1.0), afterQuiet.size(),
                (long long)(engine->rebuildCounter() - 1));
    std::printf("  of which: quiet timer to context refreshed and seek issued (the engine) p50 %.2f ms; seek to new "
                "picture (the player's paused decode and compose) p50 %.1f ms\n",
                percentile(engineShare, 0.5), percentile(refreshToPicture, 0.5));
    std::printf("  redraw p50 to opacity 0.4: %.1f ms, back to opacity 1: %.1f ms\n", percentile(toPartial, 0.5),
                percentile(toFull, 0.5));
}

// ---- 2. structural rebuild -------------------------------------------------------------------

void structuralRebuild(MediaLibrary& lib, const MediaAsset& video, const MediaAsset& still, const MediaAsset& sound) {
    EditorViewModel editor;
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    // 100 clips: 40 video, 20 images, 20 text, 20 sound, back to back on their lanes.
    Track text = Track::make(Track::Kind::text, "T1");
    tl.tracks.insert(0, text);
    editor.setTimeline(tl);
    auto place = [&](int lane, const MediaAsset& a, int count, int64_t len) {
        std::vector<QUuid> ids(size_t(count), a.id);
        editor.addClips(QList<QUuid>(ids.begin(), ids.end()), lane, 0, std::vector<int64_t>(size_t(count), len),
                        QStringList());
    };
    place(1, video, 40, 30);  // V2
    place(2, still, 20, 60);  // V1
    place(3, sound, 20, 60);  // A1
    for (int i = 0; i < 20; ++i) editor.addTextClip(QString("Title %1").arg(i), "DejaVu Sans", 64, i * 60, 60);
    int clips = 0;
    for (const Track& t : editor.timeline().tracks) clips += int(t.clips.size());

    auto engine = makeEngine(editor, lib);
    waitUntil([&] { return engine->rebuildCounter() > 0; }, 60000);
    std::vector<double> ms, toPicture;
    int installed = 0;
    int pictures = 0;
    QObject::connect(engine->player(), &media::Player::frameChanged, engine.get(),
                     [&](const QImage& im, const media::MediaTime&) { pictures += im.isNull() ? 0 : 1; });
    for (int i = 0; i < 15; ++i) {
        editor.editClipAt(1, 0, [i](Clip& c) { c.trimStartFrame = i + 1; });  // a structural change
        const int64_t counter = engine->rebuildCounter();
        QElapsedTimer t;
        t.start();
        bool done = false;
        const int before = pictures;
        engine->rebuildIfStructuralChange([&] { done = true; });
        waitUntil([&] { return done; }, 10000);
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (waitUntil([&] { return pictures > before; }, 5000)) toPicture.push_back(t.nsecsElapsed() / 1e6);
        if (engine->rebuildCounter() == counter + 1) ++installed;
        // Let the debounced check of the edit pass (it only refreshes now).
        waitUntil([] { return false; }, 80);
    }
    if (installed != int(ms.size())) std::printf("warning: only %d of %zu rebuilds installed an item\n", installed, ms.size());
    std::printf("structural rebuild of a %d-clip timeline (build + new player item): p50 %.1f ms, max %.1f ms over %zu "
                "rebuilds (goal <= 100 ms)\n",
                clips, percentile(ms, 0.5), percentile(ms, 1.0), ms.size());
    std::printf("  edit to the first picture of the new item: p50 %.1f ms, max %.1f ms\n", percentile(toPicture, 0.5),
                percentile(toPicture, 1.0));
}

// A clip of the red still added on the top lane at the paused playhead over a
// video clip; then taken away again. Each addition is timed from the edit to
// the first picture that shows red in its middle, the quiet period included.
void clipAdded(MediaLibrary& lib, const MediaAsset& video, const MediaAsset& still) {
    EditorViewModel editor;
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    editor.setTimeline(tl);
    editor.addClips({video.id}, 1, 0, std::vector<int64_t>{300}, QStringList{"v"});
    editor.setPlayheadFrame(75);
    auto engine = makeEngine(editor, lib);
    if (!waitUntil([&] { return engine->rebuildCounter() > 0; }, 30000)) {
        std::printf("clip added: no build\n");
        return;
    }
    QImage last;
    int pictures = 0;
    QObject::connect(engine->player(), &media::Player::frameChanged, engine.get(), [&](const QImage& im, const media::MediaTime&) {
        last = im;
        ++pictures;
    });
    auto redInTheMiddle = [&] {
        if (last.isNull()) return false;
        const QRgb c = last.pixel(last.width() / 2, last.height() / 2);
        return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
    };
    waitUntil([&] { return pictures > 0; }, 5000);
    std::vector<double> ms;
    int missed = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const QList<QUuid> added = editor.addClips({still.id}, 0, 60, std::vector<int64_t>{60}, QStringList{"red"});
        if (waitUntil(redInTheMiddle, 3000)) ms.push_back(t.nsecsElapsed() / 1e6);
        else ++missed;
        editor.undo();
        waitUntil([&] { return !redInTheMiddle(); }, 3000);
        waitUntil([] { return false; }, 100);
    }
    std::printf("structural edit (a clip added at the paused playhead) to the first picture showing it, quiet period "
                "included: p50 %.1f ms, max %.1f ms over %zu edits (goal p50 <= 100, max <= 150)%s\n",
                percentile(ms, 0.5), percentile(ms, 1.0), ms.size(),
                missed ? qPrintable(QString("  [%1 never showed]").arg(missed)) : "");
}

// ---- 3. standard scene playback -----------------------------------------------------------

void standardScene(MediaLibrary& lib, const MediaAsset& video, const MediaAsset& sound, int seconds, QSize size) {
    EditorViewModel editor;
    const double k = size.width() / 1920.0;
    const int64_t frames = int64_t(seconds) * 30;
    // Lane V2 (on top): the picture-in-picture layer with its title; V1: the base layer.
    layStandardLanes(editor, video, sound, frames, size);
    editor.mutateTimeline([k](Timeline& t) {
        t.tracks.mut(1).clips.forEachMut([k](Clip& base) {
            base.scale = 1.05;
            base.rotation = 2;
            base.curve2 = 0.55;
            base.shadowsX = 0.2;
            base.effects = {Effect::make("Vignette", true)};
            BlurRegion censor;
            censor.style = "blur";
            censor.width = 420 * k;
            censor.height = 260 * k;
            censor.positionX = 300 * k;
            base.masks = {censor};
        });
        t.tracks.mut(0).clips.forEachMut([k](Clip& pip) {
            pip.scale = 0.4;
            pip.positionX = 500 * k;
            pip.positionY = 250 * k;
            pip.highlightsY = -0.3;
            pip.effects = {Effect::make("Saturation", true)};
            pip.texts = {standardTitle(k)};
        });
    });
    auto engine = makeEngine(editor, lib);
    if (!waitUntil([&] { return engine->rebuildCounter() > 0; }, 60000)) {
        std::printf("standard scene: no build\n");
        return;
    }
    int64_t playheadWrites = 0;
    QObject::connect(&editor, &EditorViewModel::playheadFrameChanged, engine.get(), [&] { ++playheadWrites; });
    QElapsedTimer wall;
    const long rssBefore = rssKiB();
    long rssPeak = rssBefore;
    QTimer sampler;
    QString atPeak;  // when the peak came and what the caches held then
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const long now = rssKiB();
        if (now <= rssPeak) return;
        rssPeak = now;
        atPeak = QString("at %1 s:").arg(wall.nsecsElapsed() / 1e9, 0, 'f', 1);
        for (const memory::CacheUse& c : memory::cacheUse())
            atPeak += QString(" %1 %2 MB").arg(c.name).arg(c.bytes / 1048576.0, 0, 'f', 1);
    });
    sampler.start(50);
    wall.start();
    editor.setIsPlaying(true);
    waitUntil([&] { return !editor.isPlaying(); }, (seconds + 30) * 1000);
    sampler.stop();
    const double secs = wall.nsecsElapsed() / 1e9;
    const media::PlaybackStats s = engine->player()->stats();
    const int64_t due = s.framesShown + s.framesDropped + s.compositorErrors;
    std::printf("standard scene at %dx%d, %d s at 30 fps into the real-time null output: %lld frames shown, %lld dropped "
                "(%.2f %%, goal <= 1 %%), %lld compositor errors, %lld audio underruns (goal 0), wall %.1f s, "
                "playhead at %lld of %lld after %lld writes\n",
                size.width(), size.height(), seconds, (long long)s.framesShown, (long long)s.framesDropped,
                due ? 100.0 * double(s.framesDropped) / double(due) : 0.0, (long long)s.compositorErrors,
                (long long)s.audioUnderruns, secs, (long long)editor.playheadFrame(), (long long)frames,
                (long long)playheadWrites);
    std::printf("  resident memory during the playback: peak %.0f MB (%.0f MB before it; goal at 1080p <= 300 MB); "
                "load average %s\n  the peak came %s\n",
                rssPeak / 1024.0, rssBefore / 1024.0, qPrintable(loadAverage()), qPrintable(atPeak));
}

}  // namespace

int main(int argc, char** argv) {
    memory::installAllocatorPolicy();  // as main() does: the memory printed is the application's
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_clock.start();
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    int seconds = 60;
    bool uhd = false, sceneOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--4k") == 0) uhd = true;
        else if (std::strcmp(argv[i], "--scene") == 0) sceneOnly = true;
        else if (std::atoi(argv[i]) > 0) seconds = std::max(5, std::atoi(argv[i]));
    }
    if (uhd || sceneOnly) {
        MediaLibrary lib;
        const QString v = uhd ? video4k(10) : video1080p(10), a = tone(seconds);
        auto video = v.isEmpty() ? std::nullopt : importNow(lib, v, 30);
        auto sound = a.isEmpty() ? std::nullopt : importNow(lib, a, 30);
        if (!video || !sound) return 1;
        waitUntil([] { return false; }, 1500);
        standardScene(lib, *video, *sound, seconds, uhd ? QSize(3840, 2160) : QSize(1920, 1080));
        std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
        return 0;
    }

    MediaLibrary lib;
    const QString v = video1080p(10), a = tone(seconds);
    if (v.isEmpty() || a.isEmpty()) {
        std::printf("could not make the sources (is ffmpeg installed?)\n");
        return 1;
    }
    auto video = importNow(lib, v, 30);
    auto sound = importNow(lib, a, 30);
    auto still = importNow(lib, stillPng(), 30);
    if (!video || !sound || !still) return 1;
    // Let the waveforms and thumbnails settle.
    waitUntil([] { return false; }, 1500);

    cosmeticEdit(lib, *video);
    structuralRebuild(lib, *video, *still, *sound);
    clipAdded(lib, *video, *still);
    standardScene(lib, *video, *sound, seconds, QSize(1920, 1080));
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    return 0;
}
