// The long tools end to end, each beside a reference measured in the same run:
//   inspect_timeline: 6 frames at 1024 px of a 1080p30 timeline (two video
//     layers and a text; frames spread over 60 s of GOP-60 H.264) through
//     executeAsJSON  [goal <= 400 ms]; reference: the media engine's image
//     generator grabbing the same six source frames from the file alone.
//   remove_silence on a 10-minute clip (3 s of silence every 10 s) through
//     executeAsJSON  [goal <= 1.5 s]; reference: decoding the file's audio once.
// Media is made with the ffmpeg tool into the cache folder on first use.
// Prints the figures and the load average; exit status 1 when a goal is missed.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ai/SilenceDetector.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "model/Timeline.h"
#include "platform/media/ImageGenerator.h"
#include "tools/AIServices.h"
#include "tools/HeadlessToolHost.h"
#include "tools/MCPToolExecutor.h"

using namespace morvane;
using Json = nlohmann::json;

namespace {

// Returns the path of a media file in the shared cache, running ffmpeg with the given arguments
// only when no file of that name exists. The name is the whole cache key: changed arguments under
// an old name go on using the old file, so a new recipe needs a new name. An empty string means
// ffmpeg could not make the file, and the callers must check for it.
QString made(const QString& name, const QStringList& args) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/morvane-bench");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name;
    if (QFileInfo::exists(path)) return path;
    QProcess p;
    // Encoding goes to a temporary name beside the target, so an interrupted run never leaves a
    // half-written file that the exists check above would accept next time. -y lets ffmpeg replace
    // such a leftover instead of asking.
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path + ".part.mp4"});
    // -1 turns off Qt's default 30 s limit, which a long encode could pass.
    const bool finished = p.waitForFinished(-1);
    // The rename comes last in the condition, so the file gets its final name only after ffmpeg
    // has exited normally with code 0.
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 ||
        !QFile::rename(path + ".part.mp4", path)) {
        QFile::remove(path + ".part.mp4");
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(name), p.readAllStandardError().constData());
        return {};
    }
    return path;
}

// Turns the library's callback-style import into a blocking call by running the event loop until
// the callback fires. The callback writes to locals by reference, so the function must not return
// before done is set. If no asset comes back, the result is a default-constructed MediaAsset.
MediaAsset importInto(HeadlessToolHost& host, const QString& path, double fps) {
    std::optional<MediaAsset> out;
    bool done = false;
    host.mediaLibrary()->importFile(path, fps, nullptr, [&](const MediaLibrary::ImportResult& r) {
        out = r.asset;
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return out.value_or(MediaAsset{});
}

// The program's silence detector behind the tools' seam; nothing else is used.
class SilenceOnly : public AIServices {
public:
    // Copies the detector's ranges one by one into the range type that the interface declares; the
    // threshold and minimum length pass through unchanged.
    std::vector<SilentRange> detectSilence(const QString& path, double db, double min) override {
        std::vector<SilentRange> out;
        for (const auto& r : SilenceDetector::detect(path, db, min)) out.push_back({r.start, r.end});
        return out;
    }
    // This override and the ones below return at once with empty results and call none of their
    // handlers, so a tool that needed them would see no data rather than an error.
    void transcribeProgressively(const QString&, const QString&, const QString&, double, double, const WindowHandler&,
                                 std::stop_token) override {}
    std::vector<CaptionItem> captionItems(const std::vector<SpeechSegment>&, double, int64_t, int64_t, int64_t,
                                          double) override {
        return {};
    }
    std::vector<TextSegment> recognizeText(const TextConfig&, const TextProgress&, const TextSegmentsHandler&,
                                           std::stop_token) override {
        return {};
    }
    QStringList visionLanguages(const std::optional<QString>&) override { return {}; }
    Prompt translationPrompt(const QStringList&, const QString&, const std::optional<QString>&) override { return {}; }
    QStringList parseTranslations(const QString&, int) override { return {}; }
    std::vector<Placement> placements(const std::vector<TextSegment>&, const TextConfig&, const PictureFit&) override {
        return {};
    }
    QString hostedCompletion(const QString&, const QString&, const QString&, std::stop_token) override { return {}; }
    Keyframes track(const TrackingConfig&, std::stop_token) override { return {}; }
    std::optional<QString> secret(const QString&) override { return std::nullopt; }
};

// Takes a copy, so sorting leaves the caller's samples in run order. The list must not be empty.
// With 5 samples it picks index 2 and with 3 index 1; an even count would give the upper of the
// two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Returns 0 when both goals are met and 1 when either is missed; 2 means that media could not be
// made or imported, or that inspect_timeline returned no pictures, so there is no verdict.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool allMet = true;
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("load average at start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    // ---- inspect_timeline ----
    const QString base = made(QStringLiteral("tools-1080p-60s-gop60.mp4"),
                              {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-c:v", "libx264",
                               "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-an"});
    const QString overlay = made(QStringLiteral("tools-1080p-60s-gop60-b.mp4"),
                                 {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30:duration=60", "-vf", "hue=h=90", "-c:v", "libx264",
                                  "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-an"});
    if (base.isEmpty() || overlay.isEmpty()) return 2;
    {
        HeadlessToolHost host(nullptr, HeadlessToolHost::LibraryMode::real);
        EditorViewModel& ed = *host.editor();
        const MediaAsset a = importInto(host, base, 30), b = importInto(host, overlay, 30);
        // 1800 frames are the full 60 s of the file at 30 fps, so each sampled frame falls inside
        // both video clips.
        ed.addClips({a.id}, 1, 0, std::vector<int64_t>{1800});
        const QList<QUuid> placed = ed.addClips({b.id}, 0, 0, std::vector<int64_t>{1800});
        // Must come before placed.front(), which needs a non-empty list.
        if (a.id.isNull() || b.id.isNull() || placed.isEmpty()) {
            std::fprintf(stderr, "the benchmark media could not be imported\n");
            return 2;
        }
        const QUuid top = placed.front();
        // Shrinking and shifting the upper layer keeps the base in view, so both layers count in
        // the finished picture.
        ed.editClip(top, [](Clip& c) {
            c.scale = 0.4;
            c.positionX = 500;
            c.positionY = 250;
        });
        ed.addTextClip(QStringLiteral("Benchmark title"), QStringLiteral("Helvetica"), 96, 0, 1800);
        ed.setAspectRatio(1920, 1080);
        MCPToolExecutor exec(&host);
        // The same six frame numbers are repeated in the reference loop below; change both
        // together. All stay under 1800. With keyframes at most 60 frames apart, frame 350 needs
        // decoding from frame 300 or later, so most samples cost more than one decoded frame.
        const Json args = {{"frames", {0, 350, 700, 1050, 1400, 1750}}, {"width", 1024}};
        exec.executeAsJSON(QStringLiteral("inspect_timeline"), args);  // warm: probes, fonts
        std::vector<double> tool, reference;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            const QString out = exec.executeAsJSON(QStringLiteral("inspect_timeline"), args);
            tool.push_back(t.nsecsElapsed() / 1e6);
            // Checked after the time is taken, so the search is not measured. Without it a quick
            // error reply would count as a fast run.
            if (!out.contains(QStringLiteral("jpeg_base64"))) {
                std::fprintf(stderr, "inspect_timeline failed: %s\n", qPrintable(out.left(300)));
                return 2;
            }
            // The reference time includes opening the file and building the generator, afresh in
            // each run.
            t.restart();
            media::ImageGenerator gen(media::Asset::open(base));
            // Zero tolerance on both sides asks for the exact frames, not for nearby ones that are
            // cheaper to reach.
            gen.requestedTimeToleranceBefore = gen.requestedTimeToleranceAfter = media::MediaTime::zero();
            // Frame numbers become times in thirtieths of a second: 350 is 350/30, about 11.67 s.
            for (int64_t f : {0, 350, 700, 1050, 1400, 1750}) (void)gen.copyImage(media::MediaTime(f, 30));
            reference.push_back(t.nsecsElapsed() / 1e6);
        }
        const double m = median(tool);
        const bool ok = m <= 400;
        allMet = allMet && ok;
        std::printf("inspect_timeline, 6 frames at 1024 px of 1080p30 (2 layers + text): median %.1f ms over 5 runs  "
                    "[goal <= 400 ms: %s]; reference: 6 source frames grabbed alone, one after another: median %.1f ms\n",
                    m, ok ? "met" : "MISSED", median(reference));
    }

    // ---- remove_silence ----
    const QString talk = made(QStringLiteral("tools-10min-gaps.m4a"),
                              {"-f", "lavfi", "-i", "aevalsrc='0.4*sin(440*2*PI*t)*lt(mod(t\\,10)\\,7)':s=48000:d=600",
                               "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "mp4"});
    if (talk.isEmpty()) return 2;
    {
        std::vector<double> tool, reference;
        for (int run = 0; run < 3; ++run) {
            // The tool edits the timeline, so each run needs a new host and import; a second call
            // on the same one would find the gaps already cut. This setup stays outside the timed
            // part.
            HeadlessToolHost host(nullptr, HeadlessToolHost::LibraryMode::real);
            host.setAIServices(std::make_shared<SilenceOnly>());
            const MediaAsset a = importInto(host, talk, 30);
            // 18000 frames at 30 fps are the full 600 s.
            host.editor()->addClips({a.id}, 2, 0, std::vector<int64_t>{18000});
            MCPToolExecutor exec(&host);
            QElapsedTimer t;
            t.start();
            // The tone sounds while t mod 10 is under 7, which leaves 60 gaps of 3 s, 180 s in
            // all, for the tool to find.
            const QString out = exec.executeAsJSON(QStringLiteral("remove_silence"), Json::object());
            tool.push_back(t.nsecsElapsed() / 1e6);
            // Printed between the two measurements, so it counts in neither.
            if (run == 0) std::printf("  remove_silence answered %s\n", qPrintable(out));
            t.restart();
            (void)SilenceDetector::detect(talk, 0, 1e9);  // decode and measure only: nothing is silent enough
            reference.push_back(t.nsecsElapsed() / 1e6);
        }
        const double m = median(tool);
        const bool ok = m <= 1500;
        allMet = allMet && ok;
        std::printf("remove_silence on a 10-minute clip: median %.0f ms over 3 runs  [goal <= 1500 ms: %s]; reference: "
                    "the detector's decode of the same audio alone: median %.0f ms\n",
                    m, ok ? "met" : "MISSED", median(reference));
    }
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("load average at end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return allMet ? 0 : 1;
}
