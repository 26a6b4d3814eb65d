// Exact-frame random access on a 1080p GOP-60 H.264 source: zero-tolerance
// grabs through ImageGenerator at random times, first on the machine as it
// is, then while an export of a 1080p composition runs beside them (the load
// a user has when scrubbing during a background export, at the application's
// own export settings). Beside each figure:
// the plain way of answering the same grabs, measured in the same run under
// the same load — a fresh decoder that seeks to the preceding keyframe and
// decodes forward to the frame — and the load average.
// Goals: quiet p50 <= 60 ms, p95 <= 120 ms; under the parallel export
// p95 <= 90 ms.
//
//   MORVANE_BENCH_SECONDS=60 bench_platform_media_seek_bench [grabs=100]
#include "BenchMedia.h"

#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/detail/FFmpeg.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace morvane::media;

namespace {

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

// The plain way: open, seek to the keyframe before the frame, decode forward
// until the frame after it shows up.
bool plainGrab(const QString& path, int frame) {
    using namespace morvane::media::detail;
    auto fmt = openInput(path);
    if (!fmt) return false;
    const int index = av_find_best_stream(fmt.value().get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    auto ctx = openDecoder(fmt.value().get(), index, 0);
    if (!ctx) return false;
    AVStream* st = fmt.value()->streams[index];
    const int64_t target = av_rescale_q(frame, AVRational{1, 30}, st->time_base);
    if (av_seek_frame(fmt.value().get(), index, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    PacketPtr pkt = makePacket();
    FramePtr f = makeFrame();
    bool eof = false;
    while (true) {
        int rc = avcodec_receive_frame(ctx.value().get(), f.get());
        if (rc == 0) {
            const int64_t pts = f->best_effort_timestamp;
            av_frame_unref(f.get());
            if (pts > target) return true;
            continue;
        }
        if (rc == AVERROR_EOF) return true;
        if (eof) return false;
        if (av_read_frame(fmt.value().get(), pkt.get()) < 0) {
            eof = true;
            avcodec_send_packet(ctx.value().get(), nullptr);
            continue;
        }
        if (pkt->stream_index == index) avcodec_send_packet(ctx.value().get(), pkt.get());
        av_packet_unref(pkt.get());
    }
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))], ms.back()};
}

struct Round {
    Figures ours, plain;
    double oursCpu = 0, plainCpu = 0;  // process CPU ms per grab, all threads
    QString load;
};

double processCpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Grabs at the same random frames through ImageGenerator and the plain way,
// interleaved so that both see the same load.
Round grabs(const QString& src, int secs, int count, unsigned seed) {
    ImageGenerator gen(Asset::open(src));
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    gen.copyImage(MediaTime::zero());  // open the decoder once
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> frame(0, secs * 30 - 1);
    std::vector<double> ours, plain;
    double oursCpu = 0, plainCpu = 0;
    for (int i = 0; i < count; ++i) {
        const int n = frame(rng);
        QElapsedTimer t;
        double c0 = processCpuMs();
        t.start();
        auto r = gen.copyImage(MediaTime(n, 30));
        ours.push_back(t.nsecsElapsed() / 1e6);
        oursCpu += processCpuMs() - c0;
        if (!r.ok()) {
            std::printf("grab failed: %s\n", qPrintable(r.error().description()));
            return {};
        }
        c0 = processCpuMs();
        t.restart();
        plainGrab(src, n);
        plain.push_back(t.nsecsElapsed() / 1e6);
        plainCpu += processCpuMs() - c0;
    }
    return {figures(ours), figures(plain), oursCpu / count, plainCpu / count, loadAverage()};
}

void print(const char* title, const Round& r, const char* goal, bool cpu) {
    std::printf("%s (load %s)\n  ImageGenerator: p50 %.1f ms, p95 %.1f ms, max %.1f ms %s\n"
                "  plain decode from the keyframe (reference): p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                title, qPrintable(r.load), r.ours.p50, r.ours.p95, r.ours.max, goal, r.plain.p50, r.plain.p95,
                r.plain.max);
    if (cpu)
        std::printf("  CPU per grab, all threads (the work, whatever the load): ImageGenerator %.1f ms, plain %.1f ms\n",
                    r.oursCpu, r.plainCpu);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int secs = benchmedia::seconds();
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    const QString src = benchmedia::source1080p(secs, 60);
    if (src.isEmpty()) return 1;
    std::printf("exact random access, 1080p GOP 60, %d grabs per round; load average at start %s\n", count,
                qPrintable(loadAverage()));

    print("as the machine is", grabs(src, secs, count, 42), "(goal p50 <= 60, p95 <= 120)", true);

    // The same grabs (other frames) while a two-layer 1080p export runs.
    std::atomic<bool> stop{false};
    std::atomic<int> exports{0};
    std::mutex runningMutex;
    std::shared_ptr<ExportSession> running;
    std::thread load([&] {
        while (!stop) {
            benchmedia::OneClip clip = benchmedia::oneClip(src, 2);
            auto session = ExportSession::create(clip.comp, QStringLiteral("AVAssetExportPresetHighestQuality"));
            session->videoComposition = clip.vc;
            // The export a user runs: the application's own settings.
            if (exports == 0)
                std::printf("the export beside: two 1080p layers, x264 %s CRF %d (the application's settings)\n",
                            qPrintable(session->profile.encoderPreset), session->profile.crf);
            session->outputPath = benchmedia::benchDir() + QStringLiteral("/seek-load.mp4");
            {
                std::lock_guard lock(runningMutex);
                if (stop) break;
                running = session;
            }
            session->exportSynchronously();
            ++exports;
        }
    });
    QThread::msleep(2000);  // let the export reach its pace
    // Exports done so far plus the running one's progress, in movies.
    auto exported = [&] {
        std::lock_guard lock(runningMutex);
        return double(exports.load()) + (running && running->status() == ExportSession::Status::Exporting ? running->progress() : 0.0);
    };
    const double movies0 = exported();
    QElapsedTimer roundClock;
    roundClock.start();
    const Round loaded = grabs(src, secs, count, 4242);
    const double exportFps = (exported() - movies0) * secs * 30 / (roundClock.nsecsElapsed() / 1e9);
    stop = true;
    {
        std::lock_guard lock(runningMutex);
        if (running) running->cancelExport();
    }
    load.join();
    print("beside a parallel 1080p export", loaded, "(goal p95 <= 90)", false);
    std::printf("  the export meanwhile (background priority): %.1f frames/s\n", exportFps);
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    QFile::remove(benchmedia::benchDir() + QStringLiteral("/seek-load.mp4"));
    return 0;
}
