// Sequential decode throughput of a 1080p30 H.264 source against
// `ffmpeg -threads N -i SRC -f null -`, run side by side with the same
// thread count. Goal: our throughput >= 0.9 x the tool's.
#include "BenchMedia.h"

#include "platform/media/Readers.h"

#include <QCoreApplication>

#include <algorithm>
#include <QThread>

using namespace morvane::media;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int secs = benchmedia::seconds();
    const QString src = benchmedia::source1080p(secs, 60);
    if (src.isEmpty()) return 1;
    const int threads = std::max(2, QThread::idealThreadCount() / 2);
    // Two interleaved rounds, best of each: the machine may be shared.
    double tool = 1e9, ours = 1e9;
    int64_t frames = 0;
    for (int round = 0; round < 2; ++round) {
        const double t0 = benchmedia::timedRun(
            QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-threads"), QString::number(threads), QStringLiteral("-i"), src,
                                       QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-f"),
                                       QStringLiteral("null"), QStringLiteral("-")});
        if (t0 > 0) tool = std::min(tool, t0);
        VideoFrameReaderOptions opt;
        opt.threadCount = threads;
        VideoFrameReader reader(Asset::open(src), {}, opt);
        QElapsedTimer t;
        t.start();
        frames = 0;
        while (auto f = reader.next()) ++frames;
        ours = std::min(ours, t.nsecsElapsed() / 1e9);
    }
    const double toolFps = double(secs * 30) / tool;
    const double ourFps = double(frames) / ours;
    std::printf("sequential decode %ds 1080p30, %d threads (ours delivers BGRA frames)\n", secs, threads);
    std::printf("  ffmpeg tool : %.2f s (%.1f fps)\n  media engine: %.2f s (%.1f fps, %lld frames)\n"
                "  ratio       : %.3f (goal >= 0.9)\n",
                tool, toolFps, ours, ourFps, (long long)frames, ourFps / toolFps);
    return 0;
}
