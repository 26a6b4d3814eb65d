// Export of a one-clip composition of a 1080p30 H.264 + AAC source against
// the ffmpeg tool with the same encoder settings, run side by side.
// Goal: our wall time <= 1.15 x the tool's.
#include "BenchMedia.h"

#include "platform/media/ExportSession.h"

#include <QCoreApplication>

#include <algorithm>

using namespace morvane::media;

namespace {
// Stands in for the app's compositor: every frame goes through BGRA.
class CopyCompositor : public VideoCompositor {
public:
    RenderResult render(const VideoCompositionRequest& r) override {
        const VideoFrame* f = r.sourceFrame(r.sourceTrackIDs().front());
        return f ? RenderResult::frame(f->image.copy()) : RenderResult::frame(r.newOutputImage());
    }
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int secs = benchmedia::seconds();
    const QString src = benchmedia::source1080p(secs, 60);
    if (src.isEmpty()) return 1;
    const QString preset = QStringLiteral("veryfast");
    const int crf = 23;
    const QString outTool = benchmedia::benchDir() + QStringLiteral("/export-ffmpeg.mp4");
    const QString outOurs = benchmedia::benchDir() + QStringLiteral("/export-ours.mp4");

    // Two interleaved rounds, best of each: the machine may be shared.
    double tool = 1e9, ours = 1e9;
    for (int round = 0; round < 2; ++round) {
        const double t0 = benchmedia::timedRun(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-i"), src, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), preset,
             QStringLiteral("-crf"), QString::number(crf), QStringLiteral("-c:a"), QStringLiteral("aac"), outTool});
        if (t0 > 0) tool = std::min(tool, t0);
        benchmedia::OneClip clip = benchmedia::oneClip(src);
        auto session = ExportSession::create(clip.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
        session->videoComposition = clip.vc;
        session->profile.encoderPreset = preset;
        session->profile.crf = crf;
        session->outputPath = outOurs;
        QElapsedTimer t;
        t.start();
        session->exportSynchronously();
        ours = std::min(ours, t.nsecsElapsed() / 1e9);
        if (session->status() != ExportSession::Status::Completed) {
            std::printf("export failed: %s\n", session->error() ? qPrintable(session->error()->description()) : "?");
            return 1;
        }
    }
    // The same export through a custom compositor (decode -> BGRA -> compose -> YUV).
    double composed = 0;
    {
        benchmedia::OneClip clip = benchmedia::oneClip(src);
        clip.vc->customCompositor = [] { return std::make_shared<CopyCompositor>(); };
        auto session = ExportSession::create(clip.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
        session->videoComposition = clip.vc;
        session->profile.encoderPreset = preset;
        session->profile.crf = crf;
        session->outputPath = outOurs;
        QElapsedTimer t;
        t.start();
        session->exportSynchronously();
        composed = t.nsecsElapsed() / 1e9;
    }
    std::printf("export %ds 1080p30 (libx264 -preset %s -crf %d, aac)\n", secs, qPrintable(preset), crf);
    std::printf("  ffmpeg tool : %.2f s\n  media engine: %.2f s\n  ratio       : %.3f (goal <= 1.15)\n", tool, ours,
                ours / tool);
    std::printf("  through a custom compositor: %.2f s, ratio %.3f\n", composed, composed / tool);
    return 0;
}
