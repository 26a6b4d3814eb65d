// Composed export of the standard scene beside two peers, all in one run:
//
//   ours    the standard scene (two 1080p video layers with transform, grading
//           and one effect each, a text overlay with glow, a blur censor
//           region, the sound of the base clip) exported through the
//           application's ExportService with libx264 veryfast CRF 23 + AAC;
//   ffmpeg  the ffmpeg tool running an equivalent filter graph (scale,
//           rotate, overlay, boxblur over the censor region, drawtext) at the
//           same encoder settings;
//   melt    the MLT command-line renderer, two tracks with an affine
//           transition (the upper one scaled over the lower) at the same
//           encoder settings, rendering as it does by default for a file
//           (one render thread, no dropped frames; --melt-threads=N gives it
//           N render threads).
//
// Goals: ours <= 1.2 x ffmpeg's wall time, >= 5 x faster than melt. Each run
// is a child process, so its peak resident memory (wait4's ru_maxrss) is its
// own; ffmpeg's plain transcode of the base clip is measured as the memory
// reference (goal: our export <= that + 150 MB).
//
// Then the frames: the movie we wrote is decoded at a spread of times and
// compared with the compositor's own render of the same times through
// ImageGenerator on the same composition (PSNR over R, G, B; goal >= 45 dB).
// The comparison is made twice: against the CRF 23 movie (what the encoder
// loses included) and against a lossless (CRF 0) export of a stretch of the
// scene, where only the 4:2:0 round trip is left, which the reference frames
// take too.
//
//   bench_export_composed_export_bench [seconds=60] [--no-melt] [--melt-threads=N] [--size=WxH]
//
// --size=3840x2160 runs the scene at 4K (positions, sizes and the title
// scaled; goal >= 30 frames/s). melt renders only the first 5 s there (at 4K
// it makes a few frames a second) and is compared by time per frame. Every
// child's CPU time per frame is printed beside its wall time, and ffmpeg's
// plain transcode and decode of the base clip show what the encoder and the
// decoder alone cost on this machine. Our export's resident size is also
// sampled as it runs, beside what the frame pool keeps idle. Our frame's
// stages (decode, compose, YUV conversion, encoder) are then measured one
// after another in a child of their own, as CPU per frame.
//
// Sources are made by the ffmpeg tool at the start of each run in a private
// temporary folder. The load average is printed beside every figure.

#include "compositing/CompositionBuilder.h"
#include "compositing/Image.h"
#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "export/ExportService.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ExportSessionPlan.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/detail/Encoder.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/FrameSource.h"
#include "platform/media/detail/VideoDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace morvane;

namespace {

// At 4K melt renders this much of the scene (seconds).
constexpr int64_t kMeltSecondsAt4K = 5;

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system, all its threads
    double peakMB = 0;
    QString load;  // load average when it ended
    std::string output;  // what it printed (stdout)
};

// Runs a program to its end, its standard output captured (stderr dropped
// unless `showErrors`); wall time and the child's own peak resident set.
ChildRun runChild(const QStringList& argv, bool showErrors = true) {
    ChildRun r;
    std::vector<QByteArray> bytes;
    for (const QString& a : argv) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& b : bytes) args.push_back(b.data());
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (!showErrors) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = t.nsecsElapsed() / 1e9;
    r.peakMB = ru.ru_maxrss / 1024.0;
    r.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.load = loadAverage();
    return r;
}

// A value printed by a child as "key value".
double childValue(const std::string& output, const char* key) {
    const std::string k = std::string(key) + " ";
    const size_t at = output.find(k);
    return at == std::string::npos ? -1 : std::atof(output.c_str() + at + k.size());
}

long statusKiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').front().toLong();
    return 0;
}

struct Scene {
    QSize size{1920, 1080};
    int seconds = 60;
    int64_t frames() const { return int64_t(seconds) * 30; }
    double k() const { return size.width() / 1920.0; }
};

// The standard scene over the two sources: lane 0 the picture-in-picture
// layer with its title, lane 1 the rotated, graded base with its censor
// region, lane 2 the base clip's sound.
Timeline sceneTimeline(const Scene& s, const QUuid& base, const QUuid& pip) {
    Timeline tl;
    tl.width = s.size.width();
    tl.height = s.size.height();
    tl.fps = 30;
    tl.formatChosenByUser = true;
    const double k = s.k();
    Track top = Track::make(TrackKind::video, QStringLiteral("V2"));
    Clip p = Clip::make(pip, QStringLiteral("pip"), TrackKind::video, 0, s.frames());
    p.scale = 0.4;
    p.positionX = 500 * k;
    p.positionY = 250 * k;
    p.highlightsY = -0.3;
    p.effects = {Effect::make(QStringLiteral("Saturation"), true)};
    TextOverlay title = TextOverlay::withContent(QStringLiteral("Morvane standard scene"));
    title.fontName = QStringLiteral("DejaVu Sans");
    title.fontSize = 72 * k;
    title.effect = QStringLiteral("glow");
    title.positionY = -350 * k;
    p.texts = {title};
    top.clips.push_back(std::move(p));

    Track bottom = Track::make(TrackKind::video, QStringLiteral("V1"));
    Clip b = Clip::make(base, QStringLiteral("base"), TrackKind::video, 0, s.frames());
    b.scale = 1.05;
    b.rotation = 2;
    b.curve2 = 0.55;
    b.shadowsX = 0.2;
    b.effects = {Effect::make(QStringLiteral("Vignette"), true)};
    BlurRegion censor;
    censor.style = QStringLiteral("blur");
    censor.width = 420 * k;
    censor.height = 260 * k;
    censor.positionX = 300 * k;
    b.masks = {censor};
    bottom.clips.push_back(std::move(b));

    Track sound = Track::make(TrackKind::audio, QStringLiteral("A1"));
    sound.clips.push_back(Clip::make(base, QStringLiteral("base"), TrackKind::audio, 0, s.frames()));
    tl.tracks.push_back(std::move(top));
    tl.tracks.push_back(std::move(bottom));
    tl.tracks.push_back(std::move(sound));
    return tl;
}

std::optional<MediaAsset> importNow(MediaLibrary& lib, const QString& path) {
    std::optional<MediaAsset> out;
    bool done = false;
    lib.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& r) {
        if (r.ok()) out = r.asset;
        else std::fprintf(stderr, "import of %s failed: %s\n", qPrintable(path), qPrintable(r.error));
        done = true;
    });
    waitUntil([&] { return done; }, 120000);
    return out;
}

struct Library {
    MediaLibrary lib;
    std::optional<MediaAsset> base, pip;
    bool load(const QString& basePath, const QString& pipPath) {
        base = importNow(lib, basePath);
        pip = importNow(lib, pipPath);
        return base && pip;
    }
};

// The export as the application runs it, at the bench's encoder settings.
// `range` limits it to a stretch (seconds) when given.
bool exportScene(Library& l, const Scene& s, const QString& out, int crf, std::optional<std::pair<double, double>> range,
                 double* seconds) {
    ExportService service([crf, range](std::shared_ptr<const media::Composition> c, const QString& preset) {
        auto session = media::ExportSession::create(std::move(c), preset);
        if (session) {
            session->profile.encoderPreset = QStringLiteral("veryfast");
            session->profile.crf = crf;
            if (range)
                session->timeRange = media::TimeRange(media::MediaTime::fromSeconds(range->first, 30000),
                                                      media::MediaTime::fromSeconds(range->second, 30000));
        }
        return session;
    });
    const Timeline tl = sceneTimeline(s, l.base->id, l.pip->id);
    std::optional<ExportOutcome> outcome;
    QObject context;
    QElapsedTimer t;
    t.start();
    service.start(tl, l.lib, ExportSettings(), out, &context, {}, [&](ExportOutcome o) { outcome = o; });
    waitUntil([&] { return outcome.has_value(); }, 3600000);
    if (seconds) *seconds = t.nsecsElapsed() / 1e9;
    if (!outcome || outcome->status != ExportOutcome::Status::completed) {
        std::fprintf(stderr, "export failed: %s\n", outcome ? qPrintable(outcome->error.message()) : "timed out");
        return false;
    }
    return true;
}

// The child: imports, then exports and prints its own export time.
int childExport(const QStringList& a) {
    // a: --ours base pip out seconds W H crf
    Scene s;
    s.seconds = a.value(5).toInt();
    s.size = QSize(a.value(6).toInt(), a.value(7).toInt());
    Library l;
    if (!l.load(a.value(2), a.value(3))) return 1;
    double secs = 0;
    std::printf("rss-before-export-MB %.0f\n", statusKiB("VmRSS:") / 1024.0);
    // What the frame pool keeps idle, sampled beside the resident size: at
    // the largest resident size seen, and at most.
    std::atomic<bool> exporting{true};
    long peakRssKiB = 0;
    size_t idleAtPeak = 0, idleMax = 0;
    std::thread sampler([&] {
        while (exporting) {
            const long rss = statusKiB("VmRSS:");
            const size_t idle = Image::pooledBytes();
            if (rss > peakRssKiB) {
                peakRssKiB = rss;
                idleAtPeak = idle;
            }
            idleMax = std::max(idleMax, idle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool ok = exportScene(l, s, a.value(4), a.value(8).toInt(), std::nullopt, &secs);
    exporting = false;
    sampler.join();
    if (!ok) return 1;
    std::printf("export-seconds %.3f\n", secs);
    std::printf("sampled-peak-rss-MB %.0f\npool-idle-at-peak-MB %.0f\npool-idle-max-MB %.0f\n", peakRssKiB / 1024.0,
                idleAtPeak / 1048576.0, idleMax / 1048576.0);
    return 0;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// The export's stages one after another, `frames` frames from the start of
// the scene, each timed as CPU per frame: decoding the sources (the decoders'
// own threads: the process's CPU while only they run), composing and the
// conversion to the encoder's YUV 4:2:0 (this thread's CPU), and the encoder
// (libx264 veryfast CRF 23 on its own threads, the process's CPU while it
// alone runs, over the frames made before). CPU per frame holds on a loaded
// machine where wall time does not.
int childStages(const QStringList& a) {
    // a: --stages base pip frames W H
    Scene s;
    const int frames = std::max(4, a.value(4).toInt());
    s.seconds = std::max(1, (frames + 29) / 30);
    s.size = QSize(a.value(5).toInt(), a.value(6).toInt());
    Library l;
    if (!l.load(a.value(2), a.value(3))) return 1;
    const Timeline tl = sceneTimeline(s, l.base->id, l.pip->id);
    auto built = CompositionBuilder::buildNow(tl, l.lib);
    if (!built || !built->videoComposition) return 1;
    QHash<QUuid, QImage> stills;
    auto ctx = makeRenderJobContext(built->clipsByTrack, built->videoTrackIDs, QSizeF(s.size), 30, stills);
    auto vc = std::make_shared<media::VideoComposition>(*built->videoComposition);
    vc->customCompositor = KorrinVideoCompositor::factoryFor(ctx);
    const media::ExportThreadPlan plan = media::exportThreadPlan(s.size, QThread::idealThreadCount());
    const int decoderThreads = plan.decoder;

    double decodeMs = processCpuMs();
    {
        media::detail::FrameSource source(built->composition, vc);
        source.setDecoderThreads(decoderThreads);
        for (int n = 0; n < frames; ++n) source.decodeSources(media::MediaTime(n, 30));
    }
    decodeMs = processCpuMs() - decodeMs;

    media::detail::FrameSource source(built->composition, vc);
    source.setDecoderThreads(decoderThreads);
    media::detail::SwsPtr sws;
    std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> pool(
        media::detail::VideoEncoder::framePool(s.size.width(), s.size.height()),
        [](AVBufferPool* p) { av_buffer_pool_uninit(&p); });
    std::vector<media::detail::FramePtr> yuv;
    double composeMs = 0, convertMs = 0;
    double passMs = processCpuMs();
    for (int n = 0; n < frames; ++n) {
        auto sources = source.decodeSources(media::MediaTime(n, 30));
        const double t1 = threadCpuMs();
        media::RenderResult r = source.compose(std::move(sources));
        const double t2 = threadCpuMs();
        if (!r.ok()) return 1;
        auto f = media::detail::VideoEncoder::convert(r.image, s.size.width(), s.size.height(), sws, pool.get());
        const double t3 = threadCpuMs();
        if (!f) return 1;
        f->pts = n;
        yuv.push_back(std::move(f));
        composeMs += t2 - t1;
        convertMs += t3 - t2;
    }
    // The process's CPU of this pass less the decoding alone: composing and
    // converting with whatever helper threads they use.
    passMs = processCpuMs() - passMs - decodeMs;

    media::VideoEncoderSettings vs;
    vs.width = s.size.width();
    vs.height = s.size.height();
    vs.crf = 23;
    vs.preset = QStringLiteral("veryfast");
    vs.threadCount = plan.encoder;
    size_t bytes = 0;
    auto sink = [&](AVPacket* p) -> media::Status {
        bytes += size_t(p->size);
        return {};
    };
    auto enc = media::detail::VideoEncoder::create(vs, media::MediaTime(1, 30), true);
    if (!enc) return 1;
    double encodeMs = processCpuMs();
    {
        for (auto& f : yuv)
            if (!(*enc)->encode(f.get(), sink)) return 1;
        if (!(*enc)->encode(nullptr, sink)) return 1;
    }
    encodeMs = processCpuMs() - encodeMs;
    std::printf("stage-decode %.2f\nstage-compose %.2f\nstage-convert %.2f\nstage-compose-convert %.2f\n"
                "stage-encode %.2f\n",
                decodeMs / frames, composeMs / frames, convertMs / frames, passMs / frames, encodeMs / frames);
    return 0;
}

double psnrRgb(const QImage& a0, const QImage& b0) {
    const QImage a = a0.convertToFormat(QImage::Format_RGB32), b = b0.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size()) return 0;
    double se = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(p[x]) - qRed(q[x]), dg = qGreen(p[x]) - qGreen(q[x]), db = qBlue(p[x]) - qBlue(q[x]);
            se += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = se / (3.0 * a.width() * a.height());
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The compositor's render taken through the same 4:2:0 round trip a movie
// frame takes: BGRA -> the encoder's YUV conversion -> the decoder's BGRA.
QImage roundTrip(const QImage& bgra) {
    media::detail::SwsPtr sws;
    auto f = media::detail::VideoEncoder::convert(bgra, bgra.width(), bgra.height(), sws);
    if (!f) return {};
    media::detail::FrameConverter conv;
    return conv.convert(f.get(), 0).copy();
}

struct FrameCheck {
    double minPsnr = 99, meanPsnr = 0;
    int frames = 0;
    int failed = 0;
};

// Decodes `movie` at the given frame numbers (movie frame n shows scene time
// (first + n) / 30) and compares each with the compositor's render.
FrameCheck compareFrames(Library& l, const Scene& s, const QString& movie, const std::vector<int64_t>& sceneFrames,
                         int64_t firstFrame, bool throughYuv) {
    FrameCheck c;
    const Timeline tl = sceneTimeline(s, l.base->id, l.pip->id);
    auto built = CompositionBuilder::buildNow(tl, l.lib);
    if (!built || !built->videoComposition) {
        c.failed = int(sceneFrames.size());
        return c;
    }
    QHash<QUuid, QImage> stills;
    auto ctx = makeRenderJobContext(built->clipsByTrack, built->videoTrackIDs, QSizeF(s.size), 30, stills);
    auto vc = std::make_shared<media::VideoComposition>(*built->videoComposition);
    vc->customCompositor = KorrinVideoCompositor::factoryFor(ctx);
    media::ImageGenerator reference(built->composition, vc);
    media::ImageGenerator decoded(media::Asset::open(movie));
    decoded.requestedTimeToleranceBefore = decoded.requestedTimeToleranceAfter = media::MediaTime::zero();
    double sum = 0;
    for (int64_t n : sceneFrames) {
        auto want = reference.copyImage(media::MediaTime(n, 30));
        auto got = decoded.copyImage(media::MediaTime(n - firstFrame, 30));
        if (!want || !got) {
            ++c.failed;
            continue;
        }
        const QImage ref = throughYuv ? roundTrip(want->image) : want->image;
        const double p = psnrRgb(ref, got->image);
        c.minPsnr = std::min(c.minPsnr, p);
        sum += p;
        ++c.frames;
    }
    c.meanPsnr = c.frames ? sum / c.frames : 0;
    return c;
}

// What libavformat reads of a movie's video stream: size, rate, frames
// (counted packets).
struct Probe {
    int width = 0, height = 0;
    double rate = 0;
    int64_t frames = 0;
};

Probe probe(const QString& path) {
    Probe p;
    auto fmt = media::detail::openInput(path);
    if (!fmt) return p;
    AVFormatContext* f = fmt.value().get();
    const int index = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return p;
    AVStream* st = f->streams[index];
    p.width = st->codecpar->width;
    p.height = st->codecpar->height;
    p.rate = av_q2d(st->avg_frame_rate);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(f, pkt) >= 0) {
        if (pkt->stream_index == index) ++p.frames;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return p;
}

QString drawtextFont() {
    for (const char* p : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/dejavu/DejaVuSans.ttf"})
        if (QFile::exists(QString::fromLatin1(p))) return QString::fromLatin1(p);
    return {};
}

// The ffmpeg filter graph equivalent to the scene: the base scaled 1.05 and
// rotated 2 degrees, a box blur over the censor region, the second layer
// scaled to 0.4 and laid over at its offset, the title drawn on it.
QString filterGraph(const Scene& s) {
    const int W = s.size.width(), H = s.size.height();
    const double k = s.k();
    const int cw = int(std::lround(420 * k)) / 2 * 2, ch = int(std::lround(260 * k)) / 2 * 2;
    const int cx = W / 2 + int(std::lround(300 * k)) - cw / 2, cy = H / 2 - ch / 2;
    const int pw = int(std::lround(W * 0.4)) / 2 * 2, ph = int(std::lround(H * 0.4)) / 2 * 2;
    const int px = W / 2 + int(std::lround(500 * k)) - pw / 2, py = H / 2 + int(std::lround(250 * k)) - ph / 2;
    const QString font = drawtextFont();
    return QStringLiteral(
               "[0:v]scale=%1:%2,rotate=2*PI/180:ow=%3:oh=%4:c=black,split[b0][b1];"
               "[b1]crop=%5:%6:%7:%8,boxblur=20:2[cz];[b0][cz]overlay=%7:%8[base];"
               "[1:v]scale=%9:%10,drawtext=fontfile='%11':text='Morvane standard scene':fontsize=%12:fontcolor=white:"
               "shadowcolor=white@0.5:shadowx=0:shadowy=0:borderw=3:bordercolor=white@0.35:"
               "x=(w-text_w)/2:y=(h-text_h)/2-%13[top];"
               "[base][top]overlay=%14:%15[v]")
        .arg(int(std::lround(W * 1.05)) / 2 * 2)
        .arg(int(std::lround(H * 1.05)) / 2 * 2)
        .arg(W)
        .arg(H)
        .arg(cw)
        .arg(ch)
        .arg(cx)
        .arg(cy)
        .arg(pw)
        .arg(ph)
        .arg(font)
        .arg(int(std::lround(72 * k * 0.4)))
        .arg(int(std::lround(350 * k * 0.4)))
        .arg(px)
        .arg(py);
}

QStringList encoderArgs() {
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", "-movflags", "+faststart"};
}

bool makeSource(const QString& path, const QString& pattern, const Scene& s, bool withSound) {
    QStringList a{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("%1=size=%2x%3:rate=30:duration=%4").arg(pattern).arg(s.size.width()).arg(s.size.height()).arg(s.seconds)};
    if (withSound)
        a << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(s.seconds);
    a << "-c:v" << "libx264" << "-preset" << "veryfast" << "-g" << "60" << "-pix_fmt" << "yuv420p";
    if (withSound) a << "-c:a" << "aac" << "-ac" << "2" << "-shortest";
    a << path;
    return runChild(a).ok;
}

}  // namespace

int main(int argc, char** argv) {
    memory::installAllocatorPolicy();  // as main() does: the export's memory is the application's
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--ours")) return childExport(args);
    if (args.value(1) == QLatin1String("--stages")) return childStages(args);

    Scene s;
    bool runMelt = true;
    int meltThreads = 1;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--no-melt")) runMelt = false;
        else if (args[i].startsWith(QLatin1String("--melt-threads="))) meltThreads = std::max(1, args[i].mid(15).toInt());
        else if (args[i].startsWith(QLatin1String("--size="))) {
            const QStringList wh = args[i].mid(7).split('x');
            s.size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        } else if (args[i].toInt() > 0) s.seconds = args[i].toInt();
    }
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    const QString base = dir.path() + "/base.mp4", pip = dir.path() + "/pip.mp4";
    std::printf("composed export bench: %d s at %dx%d 30 fps; load average at start %s\n", s.seconds, s.size.width(),
                s.size.height(), qPrintable(loadAverage()));
    std::fflush(stdout);
    if (!makeSource(base, QStringLiteral("testsrc2"), s, true) || !makeSource(pip, QStringLiteral("testsrc"), s, false)) {
        std::printf("could not make the sources (is ffmpeg installed?)\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString ours = dir.path() + "/ours.mp4";
    const QStringList oursArgs{self, "--ours", base, pip, ours, QString::number(s.seconds),
                               QString::number(s.size.width()), QString::number(s.size.height()), "23"};

    // The plain transcode: the memory reference.
    ChildRun plain = runChild(QStringList{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", base} +
                              encoderArgs() + QStringList{dir.path() + "/plain.mp4"});
    const double frames = double(s.frames());
    std::printf("ffmpeg plain transcode of the base clip (the encoder's ceiling here: one source decoded, libx264 "
                "veryfast, AAC): %.2f s, %.1f frames/s, %.1f ms CPU per frame, peak %.0f MB (load %s)%s\n",
                plain.seconds, frames / plain.seconds, plain.cpuSeconds * 1e3 / frames, plain.peakMB,
                qPrintable(plain.load), plain.ok ? "" : "  [FAILED]");
    std::fflush(stdout);
    ChildRun decodeOnly = runChild(QStringList{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", base, "-an",
                                               "-f", "null", "-"});
    std::printf("ffmpeg decode of the base clip alone: %.2f s, %.1f frames/s, %.1f ms CPU per frame (load %s)%s\n",
                decodeOnly.seconds, frames / decodeOnly.seconds, decodeOnly.cpuSeconds * 1e3 / frames,
                qPrintable(decodeOnly.load), decodeOnly.ok ? "" : "  [FAILED]");
    std::fflush(stdout);

    ChildRun graph = runChild(QStringList{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", base, "-i", pip,
                                          "-filter_complex", filterGraph(s), "-map", "[v]", "-map", "0:a"} +
                              encoderArgs() + QStringList{dir.path() + "/graph.mp4"});
    std::printf("ffmpeg filter graph: %.2f s, %.1f frames/s, %.1f ms CPU per frame, peak %.0f MB (load %s)%s\n",
                graph.seconds, frames / graph.seconds, graph.cpuSeconds * 1e3 / frames, graph.peakMB,
                qPrintable(graph.load), graph.ok ? "" : "  [FAILED]");
    std::fflush(stdout);

    ChildRun our = runChild(oursArgs);
    const double ourExport = childValue(our.output, "export-seconds");
    std::printf("ours (ExportService): %.2f s for the export (%.2f s with start-up and import), %.1f frames/s%s, "
                "%.1f ms CPU per frame (start-up and import included), peak %.0f MB (load %s)%s\n",
                ourExport, our.seconds, ourExport > 0 ? frames / ourExport : 0.0,
                s.size.width() >= 3840 ? " (goal >= 30 at 4K)" : "", our.cpuSeconds * 1e3 / frames, our.peakMB,
                qPrintable(our.load), our.ok ? "" : "  [FAILED]");
    if (our.ok)
        std::printf("our export's resident size sampled every 20 ms: largest %.0f MB, the frame pool's idle buffers then "
                    "%.0f MB (at most %.0f MB during the export)\n",
                    childValue(our.output, "sampled-peak-rss-MB"), childValue(our.output, "pool-idle-at-peak-MB"),
                    childValue(our.output, "pool-idle-max-MB"));
    if (ourExport > 0 && plain.ok)
        std::printf("ratio ours / ffmpeg's plain transcode (wall): %.3f\n", ourExport / plain.seconds);
    std::fflush(stdout);

    // Where our frame's CPU goes, stage by stage, on one thread.
    ChildRun stages = runChild(QStringList{self, "--stages", base, pip, "60", QString::number(s.size.width()),
                                           QString::number(s.size.height())});
    if (stages.ok) {
        const double d = childValue(stages.output, "stage-decode"), c = childValue(stages.output, "stage-compose"),
                     v = childValue(stages.output, "stage-convert"), cv = childValue(stages.output, "stage-compose-convert"),
                     e = childValue(stages.output, "stage-encode");
        const double sum = d + std::max(cv, c + v) + e;
        std::printf("our stages, CPU per frame over 60 frames: decode of both sources %.1f ms; compose and conversion to "
                    "YUV 4:2:0 %.1f ms (on the calling thread: compose %.1f, conversion %.1f); libx264 %.1f ms; sum "
                    "%.1f ms = at most %.1f frames/s on 8 busy cores, %.1f on %d (load %s)\n",
                    d, cv, c, v, e, sum, 8000.0 / sum, 1000.0 * QThread::idealThreadCount() / sum,
                    QThread::idealThreadCount(), qPrintable(stages.load));
    } else {
        std::printf("stage profile failed\n");
    }
    std::fflush(stdout);

    ChildRun melt;
    // melt renders 4K at a few frames a second: there it renders the first
    // seconds of the scene only, and the comparison goes by frames per second.
    const int64_t meltFrames = s.size.width() >= 3840 ? std::min<int64_t>(s.frames(), kMeltSecondsAt4K * 30) : s.frames();
    if (runMelt) {
        const int pw = int(std::lround(s.size.width() * 0.4)), ph = int(std::lround(s.size.height() * 0.4));
        const int px = s.size.width() / 2 + int(std::lround(500 * s.k())) - pw / 2;
        const int py = s.size.height() / 2 + int(std::lround(250 * s.k())) - ph / 2;
        const QString out = QStringLiteral("out=%1").arg(meltFrames - 1);
        const int threads = meltThreads;
        melt = runChild(QStringList{"melt", "-silent", "-profile",
                                    s.size.width() >= 3840 ? "uhd_2160p_30" : "atsc_1080p_30", base, out, "-track", pip, out,
                                    "-transition", "affine", "in=0", out, "a_track=0", "b_track=1",
                                    QStringLiteral("rect=%1 %2 %3 %4 1").arg(px).arg(py).arg(pw).arg(ph),
                                    "-consumer", "avformat:" + dir.path() + "/melt.mp4", "vcodec=libx264", "preset=veryfast",
                                    "crf=23", "pix_fmt=yuv420p", "acodec=aac", "ab=192k", "frequency=48000", "channels=2",
                                    QStringLiteral("real_time=-%1").arg(threads)},
                        false);
        if (meltFrames < s.frames())
            std::printf("melt renders the first %lld frames of the scene only at this size (%lld s)\n",
                        (long long)meltFrames, (long long)(meltFrames / 30));
        std::printf("melt (two tracks, affine transition, %d render threads): %.2f s, %.1f frames/s, peak %.0f MB (load %s)%s\n",
                    threads, melt.seconds, meltFrames / melt.seconds, melt.peakMB, qPrintable(melt.load),
                    melt.ok ? "" : "  [FAILED]");
        std::fflush(stdout);
    }

    if (our.ok) {
        const Probe p = probe(ours);
        std::printf("our movie as libavformat reads it: %dx%d, %.3f frames/s, %lld frames (want %dx%d, 30, %lld)%s\n",
                    p.width, p.height, p.rate, (long long)p.frames, s.size.width(), s.size.height(),
                    (long long)s.frames(),
                    p.width == s.size.width() && p.height == s.size.height() && std::fabs(p.rate - 30) < 1e-3 &&
                            p.frames == s.frames()
                        ? ""
                        : "  [MISMATCH]");
    }
    if (ourExport > 0 && graph.ok)
        std::printf("ratio ours / ffmpeg filter graph: %.3f (goal <= 1.2)\n", ourExport / graph.seconds);
    if (ourExport > 0 && melt.ok) {
        if (meltFrames < s.frames())
            std::printf("melt / ours, time per frame (melt over its %lld frames, start-up included): %.2f x faster (goal >= 5)\n",
                        (long long)meltFrames, (melt.seconds / meltFrames) / (ourExport / frames));
        else
            std::printf("melt / ours: %.2f x faster (goal >= 5)\n", melt.seconds / ourExport);
    }
    if (our.ok && plain.ok)
        std::printf("peak memory: our export %.0f MB, ffmpeg's plain transcode %.0f MB + 150 = %.0f MB (goal: at most that)%s\n",
                    our.peakMB, plain.peakMB, plain.peakMB + 150, our.peakMB <= plain.peakMB + 150 ? "" : "  [OVER]");

    // ---- The frames.
    Library l;
    if (!l.load(base, pip)) return 1;
    std::vector<int64_t> times;
    for (int i = 0; i < 12; ++i) times.push_back(std::min<int64_t>(s.frames() - 1, 7 + i * (s.frames() / 12)));
    if (our.ok) {
        const FrameCheck c = compareFrames(l, s, ours, times, 0, false);
        const FrameCheck y = compareFrames(l, s, ours, times, 0, true);
        std::printf("CRF 23 movie against the compositor's render, %d frames: PSNR min %.1f dB, mean %.1f dB; against the "
                    "render taken through 4:2:0: min %.1f dB, mean %.1f dB%s\n",
                    c.frames, c.minPsnr, c.meanPsnr, y.minPsnr, y.meanPsnr, c.failed + y.failed ? "  [GRABS FAILED]" : "");
    }
    // A lossless stretch: only the 4:2:0 round trip is left.
    {
        const double from = std::min(10.0, s.seconds / 3.0), len = std::min(3.0, s.seconds / 3.0);
        const QString lossless = dir.path() + "/lossless.mp4";
        double secs = 0;
        if (exportScene(l, s, lossless, 0, std::make_pair(from, len), &secs)) {
            std::vector<int64_t> f;
            const int64_t first = int64_t(std::lround(from * 30));
            for (int64_t n = first; n < first + int64_t(len * 30); n += 7) f.push_back(n);
            const FrameCheck c = compareFrames(l, s, lossless, f, first, true);
            std::printf("lossless export of %.0f s from %.0f s against the render through 4:2:0, %d frames: PSNR min %.1f "
                        "dB, mean %.1f dB (goal >= 45)%s\n",
                        len, from, c.frames, c.minPsnr, c.meanPsnr, c.failed ? "  [GRABS FAILED]" : "");
        }
    }
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    return 0;
}
