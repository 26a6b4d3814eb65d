// Media library and composition build figures, printed:
//   1. composition build of a 1,000-clip timeline with probes cached (goal <= 20 ms)
//   2. waveform of a 10-minute stereo file (goal <= 1.5 s)
//   3. an imported 1080p clip: listed at once, thumbnail within 300 ms
// Media is generated with the ffmpeg command-line tool into a folder beside
// the program (bench-media/) on the first run.
#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/library/MediaFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace morvane;

namespace {

QString mediaDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-media");
    QDir().mkpath(dir);
    return dir;
}

// Media is cached by file name alone: an existing file is returned before the arguments are looked
// at, so after changing the arguments, delete the old file or use a new name. An empty string
// means failure, which main() turns into exit code 1.
QString generate(const QString& name, const QStringList& args) {
    const QString path = QDir(mediaDir()).filePath(name);
    if (QFileInfo::exists(path)) return path;
    std::printf("generating %s ...\n", qPrintable(name));
    QProcess p;
    QStringList all{"-hide_banner", "-loglevel", "error", "-y"};
    all << args << path;
    p.start("ffmpeg", all);
    // waitForFinished gives ffmpeg ten minutes (600,000 ms) and also returns false when the
    // program could not be started, so a missing ffmpeg ends up here too.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        return QString();
    }
    return path;
}

// Polls pred while running this thread's event loop, so that callbacks delivered through that loop
// can arrive. pred is tested before the clock, so a condition that already holds returns true
// without handling an event; false means the time ran out.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Takes a copy, so sorting leaves the caller's run order alone. An even count gives the upper of
// the two middle values: 30 runs read index 15, the 16th smallest. v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the QGuiApplication is constructed, which picks its platform plugin
    // then; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // quiet "Korrin:" lines

    const QString clip1080 = generate("clip-1080p.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                                                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
                                                         "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                                         "yuv420p", "-c:a", "aac", "-shortest"});
    const QString tenMinutes = generate("ten-minutes-stereo.m4a", {"-f", "lavfi", "-i",
                                                                   "sine=frequency=220:sample_rate=48000:duration=600",
                                                                   "-ac", "2", "-c:a", "aac", "-b:a", "128k"});
    if (clip1080.isEmpty() || tenMinutes.isEmpty()) return 1;

    MediaLibrary lib;

    // 3. Import of a 1080p clip.
    std::vector<double> listedUs, thumbMs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        bool done = false;
        QUuid id;
        lib.importFile(clip1080, 30, nullptr, [&](const MediaLibrary::ImportResult& r) {
            done = true;
            if (r.asset) id = r.asset->id;
        });
        // Read before any event is processed, so this is the cost of the importFile call alone, in
        // microseconds.
        listedUs.push_back(double(t.nsecsElapsed()) / 1000.0);  // the item is in the list on return
        if (lib.assets().empty()) return 1;
        // The id comes from the list because the import callback may not have run yet.
        const QUuid listed = lib.assets().back().id;
        if (!waitUntil([&] { return lib.thumbnail(listed).has_value(); }, 10000)) {
            std::printf("thumbnail never arrived\n");
            return 1;
        }
        // Same timer as the listing figure, so the import call is included, here in milliseconds.
        thumbMs.push_back(double(t.nsecsElapsed()) / 1e6);
        // The callback writes to locals of this iteration, so it is waited for here, after the
        // thumbnail time has been taken.
        waitUntil([&] { return done; }, 10000);
    }

    // 1. Composition build with probes cached: 1,000 clips on 4 video lanes
    // (every fourth an image or text, which sit on the placeholder) and sound.
    bool placeholderReady = false;
    // Prepared ahead of the timed builds, so that making the placeholder is not part of their
    // figure.
    lib.ensurePlaceholderVideo(nullptr, [&](media::AssetPtr) { placeholderReady = true; });
    waitUntil([&] { return placeholderReady; }, 30000);
    {
        QImage im(640, 360, QImage::Format_RGB32);
        im.fill(Qt::darkCyan);
        im.save(QDir(mediaDir()).filePath("still.png"));
    }
    std::optional<MediaLibrary::ImportResult> still;
    // The optional tells "not called back yet" from "called back with an error"; ok() is checked
    // where the clips are made.
    lib.importFile(QDir(mediaDir()).filePath("still.png"), 30, nullptr, [&](const MediaLibrary::ImportResult& r) { still = r; });
    waitUntil([&] { return still.has_value(); }, 10000);
    const QUuid movieID = lib.assets().front().id;
    Timeline tl;
    for (int l = 0; l < 4; ++l) {
        Track t = Track::make(TrackKind::video, QStringLiteral("V%1").arg(4 - l));
        for (int i = 0; i < 250; ++i) {
            // Clips lie end to end, 30 frames each: clip 2 starts at frame 60, and a lane ends at
            // frame 7,500. The cuts fall on the same frames in all four lanes.
            const int64_t start = int64_t(i) * 30;
            Clip c;
            // Each lane gets 63 stills (i = 1, 5, ... 249), 62 titles and 125 movie clips. If the
            // still failed to import, its places fall through to the movie, so the count stays at
            // 1,000.
            if (i % 4 == 1 && still && still->ok()) c = Clip::make(still->asset->id, "still", TrackKind::video, start, 30);
            else if (i % 4 == 3) c = Clip::make(std::nullopt, "title", TrackKind::video, start, 30);
            else c = Clip::make(movieID, "clip", TrackKind::video, start, 30);
            if (i % 4 == 3) c.masks.push_back(BlurRegion());
            // Spreads the trims over 0 to 199: i = 29 gives 203 % 200 = 3. The largest stays below
            // the 300 frames of the ten-second, 30 fps clip.
            c.trimStartFrame = (i * 7) % 200;
            // Steps of 5 against the steps of 4 above put both speeds on every kind of clip; 50
            // clips per lane run at 1.5.
            c.speed = (i % 5 == 0) ? 1.5 : 1.0;
            c.fadeInFrames = 5;
            c.fadeOutFrames = 5;
            t.clips.push_back(c);
        }
        tl.tracks.push_back(t);
    }
    std::vector<double> buildMs;
    size_t instructions = 0;
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer t;
        t.start();
        // The timeline and library stay the same for all 30 runs, and the time is read before the
        // output is destroyed.
        auto out = CompositionBuilder::buildNow(tl, lib);
        buildMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!out) return 1;
        instructions = out->videoComposition ? out->videoComposition->instructions.size() : 0;
    }

    // 2. Waveform of ten minutes of stereo.
    std::vector<double> waveMs;
    size_t values = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        // Works straight from the file path, without going through lib.
        values = library::computeWaveform(tenMinutes, 600).size();
        waveMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // Goals are printed as text beside the figures and compared with nothing, so a missed goal
    // still exits with 0. The header's 12 columns match 9 for the number plus 3 for " ms".
    std::printf("\n%-58s %12s %10s\n", "figure", "measured", "goal");
    std::printf("%-58s %9.2f ms %10s\n", "composition build, 1,000 clips, probes cached (median/30)", median(buildMs),
                "<= 20 ms");
    std::printf("%-58s %9zu\n", "  instructions in that build", instructions);
    std::printf("%-58s %9.0f ms %10s\n", "waveform, 10-minute 48 kHz stereo AAC (median/3)", median(waveMs), "<= 1500 ms");
    std::printf("%-58s %9zu\n", "  waveform values", values);
    std::printf("%-58s %9.1f us %10s\n", "1080p import: listed after (median/5)", median(listedUs), "at once");
    std::printf("%-58s %9.0f ms %10s\n", "1080p import: thumbnail after (median/5)", median(thumbMs), "<= 300 ms");
    // Shown beside the median because a median of five hides a single slow import.
    std::printf("%-58s %9.0f ms\n", "1080p import: thumbnail, worst of 5", *std::max_element(thumbMs.begin(), thumbMs.end()));
    return 0;
}
