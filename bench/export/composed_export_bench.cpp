// Exports through the application (ExportService, its default settings:
// MP4, H.264, timeline size, which the media engine encodes with libx264
// medium CRF 18 and AAC 192 kb/s) beside references doing the same work at
// the same encoder settings, in one run on the same cores:
//
//   plain      one 1080p30 clip with its sound on one lane; the reference
//              is ffmpeg's plain transcode of the clip. Goal: ours <= 1.05 x.
//   composite  two video lanes, the upper one scaled to half size at 85 %
//              opacity and faded in over its first second (the "Fade In"
//              effect), the lower one graded (tone curve and colour wheels),
//              a text clip over both, and the lower clip's sound mixed with
//              a music track at half volume. The references:
//     ffmpeg   a filter graph of the same layers: the grade as one curves
//              table per channel on RGB (where ours grades too, in one pass),
//              the upper layer scaled, its alpha set to 85 % and faded,
//              overlaid on 4:2:0, the text drawn with drawtext, the sounds
//              mixed with amix;
//     melt     the same layers in MLT 7: the grade as the same filter,
//              the upper track through an affine transition whose opacity
//              rises from 0 to 85 % over the first second, the text drawn
//              by drawtext, the sound mixed by a mix transition; with its
//              parallel rendering (one render thread per core;
//              --melt-threads=N sets N).
//   Goals: ours <= 0.9 x ffmpeg's graph; melt >= 4 x ours.
//
// Every side encodes at the application's preset; the x264 options each
// movie was written with are read back from the movies and compared with
// ours. The runs take turns, round after round (--rounds=N, 2 by default;
// melt, which takes many times as long, in the first --melt-rounds=N, 1 by
// default), each a child process at the priority of our export's threads (nice 10),
// so its wall time, CPU time and peak resident size are its own; figures are
// the best and the median of the rounds, with the load average before and
// after each run. Pin the whole run with taskset: the children inherit it.
//
// Memory: our export's peak beside ffmpeg's plain transcode of the base clip
// (goal: at most that + 150 MB). Frames: our composite movie is decoded at a
// spread of times and compared with the compositor's own render of the same
// times (PSNR over R, G, B), once as it is and once against a lossless
// (CRF 0) export of a stretch, where only the 4:2:0 round trip is left (goal
// >= 45 dB). Stages: our frame's decode, compose, YUV conversion and encoder
// one after another in a child of their own, as CPU per frame.
//
//   taskset -c 0-7 bench_export_composed_export_bench [seconds=60] [--rounds=N] [--no-melt]
//       [--melt-rounds=N] [--melt-threads=N] [--size=WxH] [--only=plain|composite] [--no-frames]
//
// --size=3840x2160 runs both scenes at 4K (positions, sizes and the text
// scaled); melt renders only the first 5 s there and is compared by time per
// frame. Sources are made by ffmpeg at the start of each run in a private
// temporary folder (kept, with the movies, when MORVANE_BENCH_KEEP is set).

#include "platform/media/ExportBenchSupport.h"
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
#include "platform/media/detail/Workers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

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

using namespace morvane;
using exportbench::ChildRun;

namespace {

// At 4K melt renders this much of the scene (seconds).
constexpr int64_t kMeltSecondsAt4K = 5;
constexpr const char* kTitle = "Morvane composite";

// Runs the event loop (as the application's GUI thread does, asleep
// between events) until `pred` holds, looking every 20 ms; at most
// `timeoutMs`.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    if (pred()) return true;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (pred() || t.elapsed() > timeoutMs) loop.quit();
    });
    tick.start(20);
    loop.exec();
    return pred();
}

long statusKiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').front().toLong();
    return 0;
}

// The application's own encoder settings: what the default ExportSettings'
// preset makes of a movie.
media::ExportProfile appProfile() {
    return *media::ExportSession::profileForPreset(ExportSettings().presetName());
}

enum class SceneKind { plain, composite };

struct Scene {
    SceneKind kind = SceneKind::composite;
    QSize size{1920, 1080};
    int seconds = 60;
    int64_t frames() const { return int64_t(seconds) * 30; }
    double k() const { return size.width() / 1920.0; }
    const char* name() const { return kind == SceneKind::plain ? "plain" : "composite"; }
};

// The layers' numbers, shared by our timeline and the references.
struct Layout {
    double pipScale = 0.5, pipOpacity = 0.85, fadeSeconds = 1.0;
    double pipX = 400, pipY = 220;  // canvas pixels from the centre, +y up (at 1080p)
    double curveMid = 0.55, shadowsX = 0.2;
    double musicVolume = 0.5;
    double titleSize = 72, titleY = -380;  // at 1080p
};

Timeline sceneTimeline(const Scene& s, const QUuid& base, const QUuid& pip, const QUuid& music) {
    const Layout L;
    Timeline tl;
    tl.width = s.size.width();
    tl.height = s.size.height();
    tl.fps = 30;
    tl.formatChosenByUser = true;
    const double k = s.k();
    if (s.kind == SceneKind::composite) {
        Track text = Track::make(TrackKind::text, QStringLiteral("T1"));
        Clip title = Clip::make(std::nullopt, QString::fromLatin1(kTitle), TrackKind::text, 0, s.frames());
        TextOverlay t = TextOverlay::withContent(QString::fromLatin1(kTitle));
        t.fontName = QStringLiteral("DejaVu Sans");
        t.fontSize = L.titleSize * k;
        t.positionY = L.titleY * k;
        title.texts = {t};
        text.clips.push_back(std::move(title));
        tl.tracks.push_back(std::move(text));

        Track top = Track::make(TrackKind::video, QStringLiteral("V2"));
        Clip p = Clip::make(pip, QStringLiteral("pip"), TrackKind::video, 0, s.frames());
        p.scale = L.pipScale;
        p.positionX = L.pipX * k;
        p.positionY = L.pipY * k;
        p.opacity = L.pipOpacity;
        Effect fade = Effect::make(QStringLiteral("Fade In"), true);
        fade.params[QStringLiteral("duration")] = L.fadeSeconds;
        p.effects = {fade};
        top.clips.push_back(std::move(p));
        tl.tracks.push_back(std::move(top));
    }
    Track bottom = Track::make(TrackKind::video, QStringLiteral("V1"));
    Clip b = Clip::make(base, QStringLiteral("base"), TrackKind::video, 0, s.frames());
    if (s.kind == SceneKind::composite) {
        b.curve2 = L.curveMid;
        b.shadowsX = L.shadowsX;
    }
    bottom.clips.push_back(std::move(b));
    tl.tracks.push_back(std::move(bottom));

    Track sound = Track::make(TrackKind::audio, QStringLiteral("A1"));
    sound.clips.push_back(Clip::make(base, QStringLiteral("base"), TrackKind::audio, 0, s.frames()));
    tl.tracks.push_back(std::move(sound));
    if (s.kind == SceneKind::composite) {
        Track second = Track::make(TrackKind::audio, QStringLiteral("A2"));
        Clip m = Clip::make(music, QStringLiteral("music"), TrackKind::audio, 0, s.frames());
        m.volume = L.musicVolume;
        second.clips.push_back(std::move(m));
        tl.tracks.push_back(std::move(second));
    }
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
    std::optional<MediaAsset> base, pip, music;
    bool load(const QString& basePath, const QString& pipPath, const QString& musicPath) {
        base = importNow(lib, basePath);
        pip = importNow(lib, pipPath);
        music = importNow(lib, musicPath);
        return base && pip && music;
    }
    Timeline timeline(const Scene& s) const { return sceneTimeline(s, base->id, pip->id, music->id); }
};

// The scene built as an export builds it (the text clip over the library's
// placeholder movie, which the asynchronous build waits for).
std::optional<CompositionBuilder::Output> buildScene(Library& l, const Scene& s) {
    std::optional<CompositionBuilder::Output> out;
    bool done = false;
    CompositionBuilder::build(l.timeline(s), l.lib, nullptr, [&](std::optional<CompositionBuilder::Output> o) {
        out = std::move(o);
        done = true;
    });
    waitUntil([&] { return done; }, 120000);
    return out;
}

// The export as the application runs it. With `lossless`, at CRF 0 and over
// the stretch `range` (seconds) only.
bool exportScene(Library& l, const Scene& s, const QString& out, std::optional<std::pair<double, double>> lossless,
                 double* seconds) {
    ExportService::SessionMaker maker;
    if (lossless)
        maker = [lossless](std::shared_ptr<const media::Composition> c, const QString& preset) {
            auto session = media::ExportSession::create(std::move(c), preset);
            if (session) {
                session->profile.crf = 0;
                session->timeRange = media::TimeRange(media::MediaTime::fromSeconds(lossless->first, 30000),
                                                      media::MediaTime::fromSeconds(lossless->second, 30000));
            }
            return session;
        };
    ExportService service(maker);
    std::optional<ExportOutcome> outcome;
    QObject context;
    QElapsedTimer t;
    t.start();
    service.start(l.timeline(s), l.lib, ExportSettings(), out, &context, {}, [&](ExportOutcome o) { outcome = o; });
    waitUntil([&] { return outcome.has_value(); }, 3600000);
    if (seconds) *seconds = t.nsecsElapsed() / 1e9;
    if (!outcome || outcome->status != ExportOutcome::Status::completed) {
        std::fprintf(stderr, "export failed: %s\n", outcome ? qPrintable(outcome->error.message()) : "timed out");
        return false;
    }
    return true;
}

Scene sceneFromArgs(const QStringList& a, int at) {
    Scene s;
    s.kind = a.value(at) == QLatin1String("plain") ? SceneKind::plain : SceneKind::composite;
    s.seconds = a.value(at + 1).toInt();
    s.size = QSize(a.value(at + 2).toInt(), a.value(at + 3).toInt());
    return s;
}

// The child: imports, then exports and prints its own export time.
int childExport(const QStringList& a) {
    // a: --ours base pip music out scene seconds W H
    const Scene s = sceneFromArgs(a, 6);
    Library l;
    if (!l.load(a.value(2), a.value(3), a.value(4))) return 1;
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
    const double cpu0 = exportbench::processCpuSeconds();
    const bool ok = exportScene(l, s, a.value(5), std::nullopt, &secs);
    const double cpu = exportbench::processCpuSeconds() - cpu0;
    exporting = false;
    sampler.join();
    if (!ok) return 1;
    std::printf("export-seconds %.3f\nexport-cpu-seconds %.3f\n", secs, cpu);
    std::printf("sampled-peak-rss-MB %.0f\npool-idle-at-peak-MB %.0f\npool-idle-max-MB %.0f\n", peakRssKiB / 1024.0,
                idleAtPeak / 1048576.0, idleMax / 1048576.0);
    return 0;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs() { return exportbench::processCpuSeconds() * 1e3; }

// The export's stages one after another, `frames` frames from the start of
// the scene, each timed as CPU per frame: decoding the sources (the decoders'
// own threads: the process's CPU while only they run), composing and the
// conversion to the encoder's YUV 4:2:0 (this thread's CPU), and the encoder
// (at the application's preset on the export plan's threads, the process's
// CPU while it alone runs, over the frames made before). CPU per frame holds
// on a loaded machine where wall time does not.
int childStages(const QStringList& a) {
    // a: --stages base pip music frames scene W H
    const int frames = std::max(4, a.value(5).toInt());
    Scene s = sceneFromArgs(QStringList{a.value(6), QString::number(std::max(1, (frames + 29) / 30)), a.value(7), a.value(8)}, 0);
    Library l;
    if (!l.load(a.value(2), a.value(3), a.value(4))) return 1;
    auto built = buildScene(l, s);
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

    const media::ExportProfile profile = appProfile();
    media::VideoEncoderSettings vs;
    vs.width = s.size.width();
    vs.height = s.size.height();
    vs.crf = profile.crf;
    vs.preset = profile.encoderPreset;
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
    auto built = buildScene(l, s);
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

// What libavformat reads of a movie: video size, rate, frames (counted
// packets), and the audio's bit rate.
struct Probe {
    int width = 0, height = 0;
    double rate = 0;
    int64_t frames = 0;
    int64_t audioBitRate = 0;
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
    const int audio = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) p.audioBitRate = f->streams[audio]->codecpar->bit_rate;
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

// Where the layers sit in canvas pixels (top-left corners, +y down).
struct Placement {
    int pw, ph, px, py;  // the upper layer
    int titleSize, titleCentreY;
};

Placement placement(const Scene& s) {
    const Layout L;
    const int W = s.size.width(), H = s.size.height();
    const double k = s.k();
    Placement p;
    p.pw = int(std::lround(W * L.pipScale)) / 2 * 2;
    p.ph = int(std::lround(H * L.pipScale)) / 2 * 2;
    p.px = W / 2 + int(std::lround(L.pipX * k)) - p.pw / 2;
    p.py = H / 2 - int(std::lround(L.pipY * k)) - p.ph / 2;
    p.titleSize = int(std::lround(L.titleSize * k));
    p.titleCentreY = H / 2 - int(std::lround(L.titleY * k));
    return p;
}

// The grade as ffmpeg's curves filter says it, one table per channel as
// ours grades in one pass: our tone curve through its five points, then the
// colour wheels' offsets (shadows move red up by a quarter of the wheel's x
// and blue down by an eighth), clamped to the range.
QString channelPoints(int channel) {
    const Layout L;
    const double curve[5] = {0, 0.25, L.curveMid, 0.75, 1};
    const double offset[3] = {0.25 * L.shadowsX, 0, -0.125 * L.shadowsX};
    QStringList points;
    for (int i = 0; i < 5; ++i)
        points << QStringLiteral("%1/%2").arg(i * 0.25).arg(std::clamp(curve[i] + offset[channel], 0.0, 1.0));
    return points.join(QLatin1Char(' '));
}

QString filterGraph(const Scene& s) {
    const Placement p = placement(s);
    const Layout L;
    return QStringLiteral(
               "[0:v]format=rgb24,curves=r='%1':g='%2':b='%3',format=yuv420p[base];"
               "[1:v]scale=%5:%6,format=yuva420p,lutyuv=a=val*%7,fade=t=in:st=0:d=%8:alpha=1[top];"
               "[base][top]overlay=%9:%10:format=yuv420,"
               "drawtext=fontfile='%11':text='%12':fontsize=%13:fontcolor=white:x=(w-text_w)/2:y=%14-text_h/2[v];"
               "[2:a]volume=%15[music];[0:a][music]amix=inputs=2:normalize=0:duration=first[a]")
        .arg(channelPoints(0), channelPoints(1), channelPoints(2))
        .arg(p.pw)
        .arg(p.ph)
        .arg(L.pipOpacity)
        .arg(L.fadeSeconds)
        .arg(p.px)
        .arg(p.py)
        .arg(drawtextFont(), QString::fromLatin1(kTitle))
        .arg(p.titleSize)
        .arg(p.titleCentreY)
        .arg(L.musicVolume);
}

QStringList ffmpegEncoderArgs() {
    const media::ExportProfile p = appProfile();
    return {"-c:v", "libx264", "-preset", p.encoderPreset, "-crf", QString::number(p.crf), "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-b:a", QString::number(p.audioBitRate), "-ar", "48000", "-ac", "2", "-movflags", "+faststart"};
}

QStringList meltArgs(const Scene& s, const QString& base, const QString& pip, const QString& music, const QString& out,
                     int64_t frames, int threads) {
    const Placement p = placement(s);
    const Layout L;
    const media::ExportProfile prof = appProfile();
    const QString last = QString::number(frames - 1);
    const QString outAt = QStringLiteral("out=") + last;
    const QString rect = QStringLiteral("%1 %2 %3 %4").arg(p.px).arg(p.py).arg(p.pw).arg(p.ph);
    const int fadeFrames = int(std::lround(L.fadeSeconds * 30));
    return QStringList{"melt", "-silent", "-profile", s.size.width() >= 3840 ? "uhd_2160p_30" : "atsc_1080p_30",
                       base, "in=0", outAt,
                       "-attach-clip", "avfilter.curves", QStringLiteral("av.r=") + channelPoints(0),
                       QStringLiteral("av.g=") + channelPoints(1), QStringLiteral("av.b=") + channelPoints(2),
                       "-track", pip, "in=0", outAt,
                       "-track", music, "in=0", outAt, "-attach-clip", "volume", QStringLiteral("gain=%1").arg(L.musicVolume),
                       "-transition", "affine", "in=0", outAt, "a_track=0", "b_track=1",
                       QStringLiteral("rect=0=%1 0;%2=%1 %3").arg(rect).arg(fadeFrames).arg(L.pipOpacity),
                       "-transition", "mix", "in=0", outAt, "a_track=0", "b_track=2", "sum=1", "always_active=1",
                       "-attach", "avfilter.drawtext", QStringLiteral("av.fontfile=") + drawtextFont(),
                       QStringLiteral("av.text=") + QString::fromLatin1(kTitle), QStringLiteral("av.fontsize=%1").arg(p.titleSize),
                       "av.fontcolor=white", "av.x=(w-text_w)/2", QStringLiteral("av.y=%1-text_h/2").arg(p.titleCentreY),
                       "-consumer", "avformat:" + out, "vcodec=libx264", QStringLiteral("preset=") + prof.encoderPreset,
                       QStringLiteral("crf=%1").arg(prof.crf), "pix_fmt=yuv420p", "acodec=aac",
                       QStringLiteral("ab=%1").arg(prof.audioBitRate), "frequency=48000", "channels=2",
                       "movflags=+faststart", QStringLiteral("real_time=-%1").arg(threads)};
}

bool makeVideo(const QString& path, const QString& pattern, const Scene& s, bool withSound) {
    QStringList a{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("%1=size=%2x%3:rate=30:duration=%4").arg(pattern).arg(s.size.width()).arg(s.size.height()).arg(s.seconds)};
    if (withSound)
        a << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(s.seconds);
    a << "-c:v" << "libx264" << "-preset" << "veryfast" << "-g" << "60" << "-pix_fmt" << "yuv420p";
    if (withSound) a << "-c:a" << "aac" << "-ac" << "2" << "-shortest";
    a << path;
    return exportbench::runChild(a, 0).ok;
}

bool makeMusic(const QString& path, int seconds) {
    return exportbench::runChild(
               {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("sine=frequency=660:sample_rate=48000:duration=%1").arg(seconds), "-c:a", "aac", "-ac", "2", path},
               0)
        .ok;
}

void printRun(const char* name, int round, const ChildRun& r, double seconds, double frames) {
    std::printf("  round %d %-8s %7.2f s  %6.1f frames/s  %6.1f ms CPU/frame  peak %5.0f MB  load %s -> %s%s\n", round + 1,
                name, seconds, frames / seconds, r.cpuSeconds * 1e3 / frames, r.peakMB, qPrintable(r.loadBefore),
                qPrintable(r.loadAfter), r.ok ? "" : "  [FAILED]");
    std::fflush(stdout);
}

struct Series {
    std::vector<double> seconds, cpuSeconds;
    double peakMB = 0;
    void add(double s, double cpu, const ChildRun& r) {
        if (!r.ok || s <= 0) return;
        seconds.push_back(s);
        cpuSeconds.push_back(cpu);
        peakMB = std::max(peakMB, r.peakMB);
    }
    bool ok() const { return !seconds.empty(); }
    double best() const { return exportbench::best(seconds); }
    double median() const { return exportbench::median(seconds); }
    double medianCpu() const { return exportbench::median(cpuSeconds); }
};

// CPU time per frame beside the reference's: what each side costs the
// machine, which holds on a loaded machine where wall time does not.
void printCpu(const char* what, const Series& ours, const Series& ref, const char* refName, double frames) {
    if (!ours.ok() || !ref.ok()) return;
    std::printf(" %s CPU per frame (median): ours %.1f ms, %s %.1f ms, ratio %.3f\n", what, ours.medianCpu() * 1e3 / frames,
                refName, ref.medianCpu() * 1e3 / frames, ours.medianCpu() / ref.medianCpu());
}

void printSettings(const char* name, const QString& movie, const std::map<std::string, std::string>& ours) {
    const auto o = exportbench::x264Options(movie);
    const Probe p = probe(movie);
    std::printf("  %-8s %s; AAC %lld kb/s; against ours: %s\n", name, qPrintable(exportbench::x264Summary(o)),
                (long long)(p.audioBitRate / 1000), qPrintable(exportbench::x264Difference(ours, o)));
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
    bool runMelt = true, checkFrames = true;
    bool runPlain = true, runComposite = true;
    int rounds = 2;
    int meltThreads = QThread::idealThreadCount();
    int meltRounds = 1;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--no-melt")) runMelt = false;
        else if (args[i] == QLatin1String("--no-frames")) checkFrames = false;
        else if (args[i].startsWith(QLatin1String("--melt-threads="))) meltThreads = std::max(1, args[i].mid(15).toInt());
        else if (args[i].startsWith(QLatin1String("--rounds="))) rounds = std::max(1, args[i].mid(9).toInt());
        else if (args[i].startsWith(QLatin1String("--melt-rounds="))) meltRounds = std::max(1, args[i].mid(14).toInt());
        else if (args[i] == QLatin1String("--only=plain")) runComposite = false;
        else if (args[i] == QLatin1String("--only=composite")) runPlain = false;
        else if (args[i].startsWith(QLatin1String("--size="))) {
            const QStringList wh = args[i].mid(7).split('x');
            s.size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        } else if (args[i].toInt() > 0) s.seconds = args[i].toInt();
    }
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("MORVANE_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("the sources and movies stay in %s\n", qPrintable(dir.path()));
    }
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    const QString base = dir.path() + "/base.mp4", pip = dir.path() + "/pip.mp4", music = dir.path() + "/music.m4a";
    const int nice = media::detail::kBackgroundNice;
    const media::ExportProfile profile = appProfile();
    const media::ExportThreadPlan plan = media::exportThreadPlan(s.size, QThread::idealThreadCount());
    std::printf("export bench: %d s at %dx%d 30 fps, the application's settings (%s: libx264 -preset %s -crf %d, AAC %d "
                "kb/s); cores %s; our plan: %d encoder threads, %d composers, %d decoder threads per source; every run at "
                "nice %d; load average at start %s\n",
                s.seconds, s.size.width(), s.size.height(), qPrintable(ExportSettings().presetName()),
                qPrintable(profile.encoderPreset), profile.crf, profile.audioBitRate / 1000,
                qPrintable(exportbench::affinityText()), plan.encoder, plan.composers, plan.decoder, nice,
                qPrintable(exportbench::loadAverage()));
    std::fflush(stdout);
    if (!makeVideo(base, QStringLiteral("testsrc2"), s, true) || !makeVideo(pip, QStringLiteral("testsrc"), s, false) ||
        !makeMusic(music, s.seconds)) {
        std::printf("could not make the sources (is ffmpeg installed?)\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const double frames = double(s.frames());
    auto oursArgs = [&](const Scene& sc, const QString& out) {
        return QStringList{self, "--ours", base, pip, music, out, sc.name(), QString::number(sc.seconds),
                           QString::number(sc.size.width()), QString::number(sc.size.height())};
    };
    auto runOurs = [&](const Scene& sc, const QString& out, int round, Series& series) {
        const ChildRun r = exportbench::runChild(oursArgs(sc, out), 0);  // its export threads lower themselves
        const double secs = exportbench::childValue(r.output, "export-seconds");
        ChildRun shown = r;
        shown.cpuSeconds = exportbench::childValue(r.output, "export-cpu-seconds");
        printRun("ours", round, shown, secs, frames);
        series.add(secs, shown.cpuSeconds, r);
        return r;
    };
    auto runTool = [&](const char* name, const QStringList& argv, int round, Series& series, bool showErrors = true) {
        const ChildRun r = exportbench::runChild(argv, nice, showErrors);
        printRun(name, round, r, r.seconds, frames);
        series.add(r.seconds, r.cpuSeconds, r);
        return r;
    };
    std::map<std::string, std::string> ourOptions;
    Series plainTool, plainOurs, graph, compOurs, melt;
    ChildRun lastOurs;

    if (runPlain) {
        Scene sc = s;
        sc.kind = SceneKind::plain;
        const QString ours = dir.path() + "/plain-ours.mp4", tool = dir.path() + "/plain-ffmpeg.mp4";
        const QStringList toolArgs =
            QStringList{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", base} + ffmpegEncoderArgs() + QStringList{tool};
        std::printf("plain: one clip with its sound on one lane\n  ffmpeg: %s\n", qPrintable(toolArgs.join(' ')));
        std::fflush(stdout);
        for (int round = 0; round < rounds; ++round) {
            runTool("ffmpeg", toolArgs, round, plainTool);
            runOurs(sc, ours, round, plainOurs);
        }
        ourOptions = exportbench::x264Options(ours);
        std::printf(" encoder settings as the movies record them:\n");
        printSettings("ours", ours, ourOptions);
        printSettings("ffmpeg", tool, ourOptions);
        if (plainOurs.ok() && plainTool.ok())
            std::printf(" plain: ours best %.2f s, median %.2f s; ffmpeg best %.2f s, median %.2f s; ratio ours / ffmpeg: "
                        "best %.3f, median %.3f (goal <= 1.05)\n",
                        plainOurs.best(), plainOurs.median(), plainTool.best(), plainTool.median(),
                        plainOurs.best() / plainTool.best(), plainOurs.median() / plainTool.median());
        printCpu("plain:", plainOurs, plainTool, "ffmpeg", frames);
        if (plainOurs.ok() && plainTool.ok())
            std::printf(" peak memory: our plain export %.0f MB, ffmpeg's plain transcode %.0f MB + 150 = %.0f MB (goal: at "
                        "most that)%s\n",
                        plainOurs.peakMB, plainTool.peakMB, plainTool.peakMB + 150,
                        plainOurs.peakMB <= plainTool.peakMB + 150 ? "" : "  [OVER]");
        std::fflush(stdout);
    }

    const QString ours = dir.path() + "/ours.mp4";
    // melt renders 4K at a few frames a second: there it renders the first
    // seconds of the scene only, and the comparison goes by time per frame.
    const int64_t meltFrames = s.size.width() >= 3840 ? std::min<int64_t>(s.frames(), kMeltSecondsAt4K * 30) : s.frames();
    if (runComposite) {
        const QString graphOut = dir.path() + "/graph.mp4", meltOut = dir.path() + "/melt.mp4";
        const QStringList graphArgs = QStringList{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", base, "-i", pip,
                                                  "-i", music, "-filter_complex", filterGraph(s), "-map", "[v]", "-map", "[a]"} +
                                      ffmpegEncoderArgs() + QStringList{graphOut};
        const QStringList meltCmd = meltArgs(s, base, pip, music, meltOut, meltFrames, meltThreads);
        std::printf("composite: two video lanes (the upper scaled and faded), a grade, a text, two sounds mixed\n"
                    "  ffmpeg: %s\n",
                    qPrintable(graphArgs.join(' ')));
        if (runMelt) std::printf("  melt: %s\n", qPrintable(meltCmd.join(' ')));
        std::fflush(stdout);
        for (int round = 0; round < rounds; ++round) {
            runTool("ffmpeg", graphArgs, round, graph);
            lastOurs = runOurs(s, ours, round, compOurs);
            if (runMelt && round < meltRounds) {
                const ChildRun m = exportbench::runChild(meltCmd, nice, false);
                const double perScene = m.seconds * double(s.frames()) / double(meltFrames);
                printRun("melt", round, m, m.seconds, double(meltFrames));
                if (m.ok) melt.add(perScene, m.cpuSeconds * double(s.frames()) / double(meltFrames), m);
            }
        }
        if (ourOptions.empty()) ourOptions = exportbench::x264Options(ours);
        std::printf(" encoder settings as the movies record them:\n");
        printSettings("ours", ours, ourOptions);
        printSettings("ffmpeg", graphOut, ourOptions);
        if (runMelt) printSettings("melt", meltOut, ourOptions);
        if (lastOurs.ok) {
            const Probe p = probe(ours);
            std::printf(" our movie as libavformat reads it: %dx%d, %.3f frames/s, %lld frames (want %dx%d, 30, %lld)%s\n",
                        p.width, p.height, p.rate, (long long)p.frames, s.size.width(), s.size.height(),
                        (long long)s.frames(),
                        p.width == s.size.width() && p.height == s.size.height() && std::fabs(p.rate - 30) < 1e-3 &&
                                p.frames == s.frames()
                            ? ""
                            : "  [MISMATCH]");
            std::printf(" our export's resident size sampled every 20 ms (last round): largest %.0f MB, the frame pool's "
                        "idle buffers then %.0f MB (at most %.0f MB during the export)\n",
                        exportbench::childValue(lastOurs.output, "sampled-peak-rss-MB"),
                        exportbench::childValue(lastOurs.output, "pool-idle-at-peak-MB"),
                        exportbench::childValue(lastOurs.output, "pool-idle-max-MB"));
        }
        if (compOurs.ok() && graph.ok())
            std::printf(" composite: ours best %.2f s, median %.2f s; ffmpeg's graph best %.2f s, median %.2f s; ratio ours / "
                        "ffmpeg: best %.3f, median %.3f (goal <= 0.9)\n",
                        compOurs.best(), compOurs.median(), graph.best(), graph.median(), compOurs.best() / graph.best(),
                        compOurs.median() / graph.median());
        printCpu("composite:", compOurs, graph, "ffmpeg's graph", frames);
        printCpu("composite:", compOurs, melt, "melt", frames);
        if (compOurs.ok() && melt.ok())
            std::printf(" melt with %d render threads%s: best %.2f s, median %.2f s; melt / ours: best %.2f, median %.2f x "
                        "(goal >= 4)\n",
                        meltThreads,
                        meltFrames < s.frames() ? " (its first frames only, as time per frame for the whole scene)" : "",
                        melt.best(), melt.median(), melt.best() / compOurs.best(), melt.median() / compOurs.median());
        if (compOurs.ok() && graph.ok())
            std::printf(" peak memory: our composite export %.0f MB, ffmpeg's graph %.0f MB%s\n", compOurs.peakMB,
                        graph.peakMB, melt.ok() ? qPrintable(QStringLiteral(", melt %1 MB").arg(melt.peakMB, 0, 'f', 0)) : "");
        std::fflush(stdout);

        // Where our frame's CPU goes, stage by stage, on one thread.
        const ChildRun stages = exportbench::runChild(
            QStringList{self, "--stages", base, pip, music, "60", s.name(), QString::number(s.size.width()),
                        QString::number(s.size.height())},
            nice);
        if (stages.ok) {
            using exportbench::childValue;
            const double d = childValue(stages.output, "stage-decode"), c = childValue(stages.output, "stage-compose"),
                         v = childValue(stages.output, "stage-convert"), cv = childValue(stages.output, "stage-compose-convert"),
                         e = childValue(stages.output, "stage-encode");
            const double sum = d + std::max(cv, c + v) + e;
            std::printf(" our stages, CPU per frame over 60 frames: decode of both sources %.1f ms; compose and conversion "
                        "to YUV 4:2:0 %.1f ms (on the calling thread: compose %.1f, conversion %.1f); libx264 %.1f ms; sum "
                        "%.1f ms = at most %.1f frames/s on %d cores (load %s)\n",
                        d, cv, c, v, e, sum, 1000.0 * QThread::idealThreadCount() / sum, QThread::idealThreadCount(),
                        qPrintable(stages.loadAfter));
        } else {
            std::printf(" stage profile failed\n");
        }
        std::fflush(stdout);
    }

    // ---- The frames.
    if (runComposite && checkFrames) {
        Library l;
        if (!l.load(base, pip, music)) return 1;
        std::vector<int64_t> times;
        for (int i = 0; i < 12; ++i) times.push_back(std::min<int64_t>(s.frames() - 1, 7 + i * (s.frames() / 12)));
        if (lastOurs.ok) {
            const FrameCheck c = compareFrames(l, s, ours, times, 0, false);
            const FrameCheck y = compareFrames(l, s, ours, times, 0, true);
            std::printf("CRF %d movie against the compositor's render, %d frames: PSNR min %.1f dB, mean %.1f dB; against "
                        "the render taken through 4:2:0: min %.1f dB, mean %.1f dB%s\n",
                        profile.crf, c.frames, c.minPsnr, c.meanPsnr, y.minPsnr, y.meanPsnr,
                        c.failed + y.failed ? "  [GRABS FAILED]" : "");
        }
        // A lossless stretch: only the 4:2:0 round trip is left.
        const double from = std::min(10.0, s.seconds / 3.0), len = std::min(3.0, s.seconds / 3.0);
        const QString lossless = dir.path() + "/lossless.mp4";
        double secs = 0;
        if (exportScene(l, s, lossless, std::make_pair(from, len), &secs)) {
            std::vector<int64_t> f;
            const int64_t first = int64_t(std::lround(from * 30));
            for (int64_t n = first; n < first + int64_t(len * 30); n += 7) f.push_back(n);
            const FrameCheck c = compareFrames(l, s, lossless, f, first, true);
            std::printf("lossless export of %.0f s from %.0f s against the render through 4:2:0, %d frames: PSNR min %.1f "
                        "dB, mean %.1f dB (goal >= 45)%s\n",
                        len, from, c.frames, c.minPsnr, c.meanPsnr, c.failed ? "  [GRABS FAILED]" : "");
        }
    }
    std::printf("load average at the end: %s\n", qPrintable(exportbench::loadAverage()));
    return 0;
}
