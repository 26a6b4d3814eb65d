// A plain transcode of one 1080p30 H.264 + AAC clip (60 s) by the media
// engine at the application's export preset, beside the ffmpeg tool with the
// same encoder settings, in the same run on the same cores:
//
//   ffmpeg    -c:v libx264 -preset P -crf C -pix_fmt yuv420p -c:a aac -b:a B
//             -ar 48000 -ac 2 -movflags +faststart, its x264 on its own
//             (automatic) thread count;
//   engine    ExportSession with the preset's own profile: the decoded
//             frames go to the encoder as they are;
//   composed  the same through a compositor that copies every frame, so each
//             one is converted to BGRA and back (the least an application's
//             compositor costs).
//
// The runs take turns, round after round; each figure is the best and the
// median of its rounds. Goal: engine <= 1.05 x ffmpeg. The x264 options
// each movie was written with are read back from the movies and compared.
//
// --threads=a,b,...: the engine's export (through the copying compositor)
// with each encoder thread count in turn (0: the export plan's), beside
// ffmpeg's with the same count and with its own, to size the plan on this
// machine.
//
//   taskset -c 0-7 bench_platform_media_export_bench [seconds=60] [--rounds=N] [--threads=a,b,...]
#include "BenchMedia.h"
#include "ExportBenchSupport.h"

#include "platform/media/ExportSession.h"
#include "platform/media/ExportSessionPlan.h"
#include "platform/media/detail/Workers.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

using namespace morvane::media;

namespace {

// Stands in for an application's compositor: every frame goes through BGRA.
class CopyCompositor : public VideoCompositor {
public:
    RenderResult render(const VideoCompositionRequest& r) override {
        const VideoFrame* f = r.sourceFrame(r.sourceTrackIDs().front());
        return f ? RenderResult::frame(f->image.copy()) : RenderResult::frame(r.newOutputImage());
    }
};

struct Run {
    bool ok = false;
    double seconds = 0, cpuSeconds = 0;
    QString loadBefore, loadAfter;
};

Run engineExport(const QString& src, const QString& out, bool composed, int encoderThreads) {
    Run r;
    benchmedia::OneClip clip = benchmedia::oneClip(src);
    if (composed) clip.vc->customCompositor = [] { return std::make_shared<CopyCompositor>(); };
    auto session = ExportSession::create(clip.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
    if (!session) return r;
    session->videoComposition = clip.vc;
    session->profile.encoderThreads = encoderThreads;
    session->outputPath = out;
    r.loadBefore = exportbench::loadAverage();
    const double cpu0 = exportbench::processCpuSeconds();
    QElapsedTimer t;
    t.start();
    session->exportSynchronously();
    r.seconds = t.nsecsElapsed() / 1e9;
    r.cpuSeconds = exportbench::processCpuSeconds() - cpu0;
    r.loadAfter = exportbench::loadAverage();
    r.ok = session->status() == ExportSession::Status::Completed;
    if (!r.ok)
        std::printf("export failed: %s\n", session->error() ? qPrintable(session->error()->description()) : "?");
    return r;
}

Run toolRun(const QStringList& argv) {
    const exportbench::ChildRun c = exportbench::runChild(argv, morvane::media::detail::kBackgroundNice);
    Run r;
    r.ok = c.ok;
    r.seconds = c.seconds;
    r.cpuSeconds = c.cpuSeconds;
    r.loadBefore = c.loadBefore;
    r.loadAfter = c.loadAfter;
    return r;
}

void printRun(const char* name, int round, const Run& r, double frames) {
    std::printf("  round %d %-9s %7.2f s  %6.1f frames/s  %6.1f ms CPU/frame  load %s -> %s%s\n", round + 1, name,
                r.seconds, frames / r.seconds, r.cpuSeconds * 1e3 / frames, qPrintable(r.loadBefore),
                qPrintable(r.loadAfter), r.ok ? "" : "  [FAILED]");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int secs = benchmedia::seconds();
    int rounds = 3;
    std::vector<int> sweep;
    for (const QString& a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--rounds="))) rounds = std::max(1, a.mid(9).toInt());
        else if (a.startsWith(QLatin1String("--threads=")))
            for (const QString& n : a.mid(10).split(QLatin1Char(','), Qt::SkipEmptyParts)) sweep.push_back(std::max(0, n.toInt()));
        else if (a.toInt() > 0) secs = a.toInt();
    }
    const QString src = benchmedia::source1080p(secs, 60);
    if (src.isEmpty()) return 1;
    const ExportProfile profile = *ExportSession::profileForPreset(QStringLiteral("AVAssetExportPresetHighestQuality"));
    const QString outTool = benchmedia::benchDir() + QStringLiteral("/export-ffmpeg.mp4");
    const QString outOurs = benchmedia::benchDir() + QStringLiteral("/export-ours.mp4");
    const QString outComposed = benchmedia::benchDir() + QStringLiteral("/export-composed.mp4");
    const double frames = secs * 30.0;
    const int cores = QThread::idealThreadCount();
    const ExportThreadPlan plan = exportThreadPlan(QSize(1920, 1080), cores);
    auto ffmpegArgs = [&](const QString& out, int threads) {
        QStringList a{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", src, "-c:v", "libx264", "-preset",
                      profile.encoderPreset, "-crf", QString::number(profile.crf), "-pix_fmt", "yuv420p"};
        if (threads > 0) a << "-threads" << QString::number(threads);
        a << "-c:a" << "aac" << "-b:a" << QString::number(profile.audioBitRate) << "-ar" << "48000" << "-ac" << "2"
          << "-movflags" << "+faststart" << out;
        return a;
    };

    std::printf("plain transcode of a %d s 1080p30 H.264 + AAC clip at the export preset (libx264 -preset %s -crf %d, "
                "AAC %d kb/s)\n",
                secs, qPrintable(profile.encoderPreset), profile.crf, profile.audioBitRate / 1000);
    std::printf("cores %s; the export plan gives the encoder %d threads, %d composers; every run at nice %d; load "
                "average at start %s\n",
                qPrintable(exportbench::affinityText()), plan.encoder, plan.composers, detail::kBackgroundNice,
                qPrintable(exportbench::loadAverage()));
    std::printf("ffmpeg: %s\n", qPrintable(ffmpegArgs(outTool, 0).join(QLatin1Char(' '))));
    std::fflush(stdout);

    if (!sweep.empty()) {
        std::printf("encoder threads, one after another (engine through the copying compositor beside ffmpeg with the "
                    "same count and with its own):\n");
        for (int round = 0; round < rounds; ++round) {
            for (int n : sweep) {
                const int threads = n > 0 ? n : plan.encoder;
                const Run tool = toolRun(ffmpegArgs(outTool, threads));
                const Run own = toolRun(ffmpegArgs(outTool, 0));
                const Run ours = engineExport(src, outComposed, true, n);
                std::printf("  round %d threads %2d: composed %6.2f s (%5.1f frames/s, %5.1f ms CPU/frame)  ffmpeg -threads "
                            "%d %6.2f s (%5.1f ms CPU/frame)  ffmpeg on its own %6.2f s  ratio to its own %.3f  load %s\n",
                            round + 1, threads, ours.seconds, frames / ours.seconds, ours.cpuSeconds * 1e3 / frames,
                            threads, tool.seconds, tool.cpuSeconds * 1e3 / frames, own.seconds,
                            ours.seconds / own.seconds, qPrintable(ours.loadAfter));
                std::fflush(stdout);
            }
        }
        return 0;
    }

    std::vector<double> tool, ours, composed, toolCpu, oursCpu, composedCpu;
    for (int round = 0; round < rounds; ++round) {
        const Run t = toolRun(ffmpegArgs(outTool, 0));
        printRun("ffmpeg", round, t, frames);
        const Run o = engineExport(src, outOurs, false, 0);
        printRun("engine", round, o, frames);
        const Run c = engineExport(src, outComposed, true, 0);
        printRun("composed", round, c, frames);
        if (!t.ok || !o.ok || !c.ok) return 1;
        tool.push_back(t.seconds);
        ours.push_back(o.seconds);
        composed.push_back(c.seconds);
        toolCpu.push_back(t.cpuSeconds);
        oursCpu.push_back(o.cpuSeconds);
        composedCpu.push_back(c.cpuSeconds);
    }
    const auto toolOpts = exportbench::x264Options(outTool);
    const auto ourOpts = exportbench::x264Options(outOurs);
    std::printf("x264 as the movies record it:\n  engine: %s\n  ffmpeg: %s\n  ffmpeg against the engine: %s\n"
                "  through the compositor against the engine: %s\n",
                qPrintable(exportbench::x264Summary(ourOpts)), qPrintable(exportbench::x264Summary(toolOpts)),
                qPrintable(exportbench::x264Difference(ourOpts, toolOpts)),
                qPrintable(exportbench::x264Difference(ourOpts, exportbench::x264Options(outComposed))));
    using exportbench::best;
    using exportbench::median;
    std::printf("best of %d: ffmpeg %.2f s, engine %.2f s, composed %.2f s; median: ffmpeg %.2f s, engine %.2f s, "
                "composed %.2f s\n",
                rounds, best(tool), best(ours), best(composed), median(tool), median(ours), median(composed));
    std::printf("ratio engine / ffmpeg: best %.3f, median %.3f (goal <= 1.05)\n", best(ours) / best(tool),
                median(ours) / median(tool));
    std::printf("ratio composed / ffmpeg: best %.3f, median %.3f\n", best(composed) / best(tool),
                median(composed) / median(tool));
    // What each costs the machine, which holds on a loaded machine where
    // wall time does not.
    std::printf("CPU per frame (median): ffmpeg %.1f ms, engine %.1f ms (ratio %.3f), composed %.1f ms (ratio %.3f)\n",
                median(toolCpu) * 1e3 / frames, median(oursCpu) * 1e3 / frames, median(oursCpu) / median(toolCpu),
                median(composedCpu) * 1e3 / frames, median(composedCpu) / median(toolCpu));
    std::printf("load average at the end %s\n", qPrintable(exportbench::loadAverage()));
    return 0;
}
