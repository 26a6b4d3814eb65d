// Timeline panel timings on the real canvas, each beside a reference measured
// in the same run:
//
//  1. repaint of a 1920 x 400 canvas over a 1,000-clip timeline (10 lanes,
//     waveform bars and tile bands) at fit, 4 and 40 pixels per frame
//     (goals: <= 8 ms at fit, <= 4 ms at 4 and 40, never slower than the
//     reference), beside a painter that draws every clip unculled with the
//     same strip painters, interleaved (medians of wall-clock and CPU time);
//  2. a scripted scroll across a 2-hour timeline at 40 ppf with x1.4 zoom
//     steps, per frame (goal: every frame <= 16.7 ms; p50 and p99), with
//     1,000 beside 10,000 clips; a playhead tick at 40 ppf and at fit (goal
//     <= 1 ms), beside the previous way of painting the span of both strips
//     directly;
//  3. drag-move and trim gesture logic per mouse move on 10,000 clips (goal:
//     median <= 0.2 ms) and the repaint that follows (goal <= 4 ms), beside
//     rebuilding and walking every snap target per move;
//  4. strips from caches: 1,000 audio clips over 100,000-peak waveforms
//     (goals: <= 8 ms warm, <= 16 ms after a zoom), beside copying each
//     clip's slice of peaks and drawing every bar;
//  5. the longest stall of the GUI event loop while the library computes the
//     peaks of a 1-hour sound (goal <= 16 ms), beside the time the peaks took.
//
//   bench_timeline_timeline_bench [SECTIONS]     (e.g. 2 or 125; all by default)
//
// Runs on the offscreen platform; the sound is written to $MORVANE_BENCH_DIR
// (default /tmp/morvane-timeline-bench). With TIMELINE_BENCH_IMAGES=<folder>
// section 1 also writes the canvas it painted at each zoom, plain and with
// lanes hidden, locked and muted, a selection, label colours, speed badges,
// an insert marker, a snap guide and a marquee, so that two builds can be
// compared pixel for pixel.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "timeline/TimelineCanvas.h"
#include "timeline/TimelineMath.h"
#include "ui/components/ThumbnailStrip.h"
#include "ui/components/WaveformPreview.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

namespace {

double ms(qint64 ns) { return double(ns) / 1e6; }

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Stats {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double pct(double p) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
    }
    double max() { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

double loadAverage() {
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

// Mono 16-bit PCM: a slow sine so the peaks vary.
QString writeWav(const QString& path, int rate, double seconds) {
    if (QFile::exists(path)) return path;
    QFile f(path + ".tmp");
    if (!f.open(QIODevice::WriteOnly)) return {};
    const qint64 n = qint64(rate * seconds);
    auto u32 = [&](quint32 x) { f.write(reinterpret_cast<const char*>(&x), 4); };
    auto u16 = [&](quint16 x) { f.write(reinterpret_cast<const char*>(&x), 2); };
    f.write("RIFF");
    u32(quint32(36 + n * 2));
    f.write("WAVEfmt ");
    u32(16), u16(1), u16(1), u32(quint32(rate)), u32(quint32(rate * 2)), u16(2), u16(16);
    f.write("data");
    u32(quint32(n * 2));
    std::vector<qint16> block(65536);
    for (qint64 i = 0; i < n;) {
        const qint64 m = std::min<qint64>(qint64(block.size()), n - i);
        for (qint64 k = 0; k < m; ++k) {
            const double t = double(i + k) / rate;
            block[size_t(k)] = qint16(20000 * std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(t * 0.7)));
        }
        f.write(reinterpret_cast<const char*>(block.data()), m * 2);
        i += m;
    }
    f.close();
    QFile::rename(path + ".tmp", path);
    return path;
}

// `clips` clips over 10 lanes (5 video, 5 audio) filling `frames` frames, all on one asset.
Timeline makeTimeline(int clips, int64_t frames, const QUuid& media) {
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.tracks = {};
    for (int i = 0; i < 10; ++i) {
        const bool audio = i >= 5;
        tl.tracks.push_back(Track::make(audio ? Track::Kind::audio : Track::Kind::video,
                                        QStringLiteral("%1%2").arg(audio ? "A" : "V").arg(audio ? i - 4 : 5 - i)));
    }
    const int perLane = std::max(1, clips / 10);
    const int64_t span = std::max<int64_t>(2, frames / perLane);
    for (int lane = 0; lane < 10; ++lane)
        for (int k = 0; k < perLane; ++k) {
            Clip c = Clip::make(media, QStringLiteral("Clip %1").arg(k), tl.tracks[size_t(lane)].kind,
                                int64_t(k) * span, span - 1);
            c.trimStartFrame = (k * 7) % 100;
            if (k % 5 == 0) c.speed = 2;
            tl.tracks.mut(size_t(lane)).clips.push_back(c);
        }
    return tl;
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

struct Rig {
    EditorViewModel editor{std::make_shared<ManualScheduler>()};
    MediaLibrary* library;
    TimelineCanvas canvas;
    QImage image{1920, 400, QImage::Format_ARGB32_Premultiplied};
    Rig(MediaLibrary& lib, const Timeline& tl) : library(&lib), canvas(editor, lib) {
        editor.installDocument(tl);
        canvas.resize(1920 + canvas.verticalScrollBar()->sizeHint().width(),
                      400 + canvas.horizontalScrollBar()->sizeHint().height());
        canvas.show();
        QCoreApplication::processEvents();
    }
    // A paint as after a change: the lane layer is drawn anew (`fresh`), or
    // as during playback, where only the playhead moved and the layer stands.
    double paintMs(const QRegion& region = {}, bool fresh = true) {
        const QRegion exposed = region.isEmpty() ? QRegion(canvas.viewport()->rect()) : region;
        QPainter p(&image);
        QElapsedTimer t;
        t.start();
        if (fresh) canvas.discardLaneLayer();
        canvas.paintCanvas(p, exposed);
        p.end();
        return ms(t.nsecsElapsed());
    }
    // The previous way: everything drawn directly over one rectangle.
    double paintDirectMs(const QRect& exposed) {
        QPainter p(&image);
        QElapsedTimer t;
        t.start();
        canvas.paintCanvasDirect(p, exposed);
        p.end();
        return ms(t.nsecsElapsed());
    }
    double median(int n, QRect exposed = {}) {
        Stats s;
        paintMs(exposed);
        for (int i = 0; i < n; ++i) s.add(paintMs(exposed));
        return s.pct(0.5);
    }
    double medianDirect(int n, QRect exposed) {
        Stats s;
        paintDirectMs(exposed);
        for (int i = 0; i < n; ++i) s.add(paintDirectMs(exposed));
        return s.pct(0.5);
    }
    // Playhead ticks in view (the editor write plus the repaint it asks
    // for), painted as the canvas does beside the previous way: the
    // bounding rectangle of both strips drawn directly. Thread CPU time, so
    // the figures hold on a busy machine.
    void ticks(int64_t firstInView, int64_t stride, Stats& now, Stats& before) {
        for (int i = 0; i < 200; ++i) {
            const double t0 = threadCpuMs();
            editor.setPlayheadFrame(firstInView + (i % 40) * stride);  // 40 steps, then back
            const double t1 = threadCpuMs();
            const QRegion asked = canvas.lastPlayheadRepaint();
            QPainter p(&image);
            canvas.paintCanvas(p, asked);
            p.end();
            const double t2 = threadCpuMs();
            p.begin(&image);
            canvas.paintCanvasDirect(p, asked.boundingRect());
            p.end();
            now.add(t2 - t0);
            before.add((t1 - t0) + (threadCpuMs() - t2));
        }
    }
};

// The 1,000-clip timeline with every lane and clip state the canvas draws.
Timeline decoratedTimeline(const QUuid& media) {
    Timeline tl = makeTimeline(1000, 30 * 600, media);
    tl.tracks.mut(1).hidden = true;
    tl.tracks.mut(2).locked = true;
    tl.tracks.mut(6).muted = true;
    tl.tracks.mut(7).solo = true;
    for (size_t lane = 0; lane < tl.tracks.size(); ++lane)
        for (size_t k = 0; k < tl.tracks[lane].clips.size(); k += 7) {
            Clip& c = tl.tracks.mut(lane).clips.mut(k);
            if (k % 3 == 0) c.labelColor = QStringLiteral("D94F8A");
            if (k % 5 == 1) c.behindSubject = true;
            if (k % 4 == 2) c.speed = 0.5;
            if (k % 6 == 3) c.name = QStringLiteral("A clip with a long name that does not fit in its box");
            if (k % 11 == 4) c.isFreeze = true;
        }
    return tl;
}

// Paints the canvas anew and writes it as `name`.png in `folder`.
void writeCanvas(TimelineCanvas& canvas, QImage& image, const QString& folder, const QString& name) {
    image.fill(Qt::black);
    QPainter p(&image);
    canvas.discardLaneLayer();
    canvas.paintCanvas(p, QRegion(canvas.viewport()->rect()));
    p.end();
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Every clip drawn with the same painters, whether it is in view or not.
double paintUnculled(Rig& rig) {
    const Timeline& tl = rig.editor.timeline();
    const double ppf = rig.editor.pixelsPerFrame();
    QPainter p(&rig.image);
    p.setClipRect(QRect(0, 0, 1920, 400));
    QElapsedTimer t;
    t.start();
    const auto tops = timeline::laneTops(tl);
    for (size_t i = 0; i < tl.tracks.size(); ++i) {
        const double h = timeline::laneHeight(tl.tracks[i].kind);
        for (const Clip& c : tl.tracks[i].clips) {
            const QRectF r(148 + ppf * double(c.startFrame), 28 + tops[i] + 2, std::max(8.0, ppf * double(c.durationFrames)), h - 4);
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, KorrinTheme::Colors::clipVideo());
            g.setColorAt(1, KorrinTheme::Colors::clipAudio());
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRoundedRect(r, 3, 3);
            p.setRenderHint(QPainter::Antialiasing, false);
            std::span<const float> peaks;
            const auto& all = rig.library->waveforms();
            if (auto it = all.find(*c.mediaID); it != all.end()) peaks = it->second;
            const QRectF body(r.left(), r.top() + 19, r.width(), r.height() - 19);
            if (tl.tracks[i].kind == Track::Kind::audio)
                WaveformPreview::paint(p, body, KorrinTheme::Colors::clipAudioAccent(), peaks);
            else
                ThumbnailStrip::paint(p, body, KorrinTheme::Colors::clipVideo());
        }
    }
    p.end();
    return ms(t.nsecsElapsed());
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const QString dir = qEnvironmentVariable("MORVANE_BENCH_DIR", QStringLiteral("/tmp/morvane-timeline-bench"));
    QDir().mkpath(dir);
    std::printf("timeline bench, load average %.2f at start\n", loadAverage());

    MediaLibrary library;
    const QString sound = writeWav(dir + "/tone-10s.wav", 48000, 10);
    std::optional<MediaAsset> asset;
    library.importFile(sound, 30, nullptr, [&](const MediaLibrary::ImportResult& r) { asset = r.asset; });
    if (!waitFor([&] { return asset && !library.waveform(asset->id).empty(); }, 30000)) {
        std::fprintf(stderr, "the sound did not import\n");
        return 1;
    }

    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("12345");
    auto runs = [&](char section) { return only.contains(QLatin1Char(section)); };

    // 1. Repaint at fit, 4 and 40 ppf.
    if (runs('1')) {
        Rig rig(library, makeTimeline(1000, 30 * 600, asset->id));
        std::printf("\n1. repaint 1920x400, 1,000 clips on 10 lanes (median of 30)\n");
        struct Zoom {
            const char* name;
            double ppf;
            double goal;
        } zooms[] = {{"fit", 0, 8}, {"4 ppf", 4, 4}, {"40 ppf", 40, 4}};
        for (const auto& z : zooms) {
            if (z.ppf > 0)
                rig.editor.setPixelsPerFrame(z.ppf);
            else
                rig.editor.zoomToFit(1920 - 148);
            rig.canvas.horizontalScrollBar()->setValue(rig.canvas.horizontalScrollBar()->maximum() / 3);
            // Interleaved, so that both see the same load; wall-clock and
            // this thread's CPU time.
            Stats wall, cpu, refWall, refCpu;
            rig.paintMs();
            for (int i = 0; i < 30; ++i) {
                double c0 = threadCpuMs();
                wall.add(rig.paintMs());
                cpu.add(threadCpuMs() - c0);
                if (i >= 10) continue;
                c0 = threadCpuMs();
                refWall.add(paintUnculled(rig));
                refCpu.add(threadCpuMs() - c0);
            }
            std::printf("   %-7s canvas %7.3f ms (cpu %7.3f) (goal <= %.0f)   unculled reference %8.3f ms (cpu %8.3f)\n",
                        z.name, wall.pct(0.5), cpu.pct(0.5), z.goal, refWall.pct(0.5), refCpu.pct(0.5));
            if (const QString folder = qEnvironmentVariable("TIMELINE_BENCH_IMAGES"); !folder.isEmpty()) {
                QDir().mkpath(folder);
                const QString zoom = QString::fromLatin1(z.name).replace(QLatin1Char(' '), QLatin1Char('-'));
                writeCanvas(rig.canvas, rig.image, folder, QStringLiteral("plain-") + zoom);
                Rig decorated(library, decoratedTimeline(asset->id));
                if (z.ppf > 0)
                    decorated.editor.setPixelsPerFrame(z.ppf);
                else
                    decorated.editor.zoomToFit(1920 - 148);
                QScrollBar* h = decorated.canvas.horizontalScrollBar();
                h->setValue(h->maximum() / 3);
                const Timeline& tl = decorated.editor.timeline();
                const int64_t inView = int64_t(double(h->value()) / decorated.editor.pixelsPerFrame());
                QSet<QUuid> picked;
                for (size_t lane : {0, 3, 5, 8})
                    for (const Clip& c : tl.tracks[lane].clips)
                        if (c.startFrame >= inView + int64_t(lane) * 20) {
                            picked.insert(c.id);
                            break;
                        }
                decorated.editor.setSelectedClipIDs(picked);
                const double ppf = decorated.editor.pixelsPerFrame();
                decorated.editor.setInsertIndicator(EditorViewModel::InsertIndicator{3, inView + int64_t(500 / ppf), {}});
                decorated.editor.setSnapGuideFrame(inView + int64_t(900 / ppf));
                decorated.editor.setMarqueeRect(QRectF(double(h->value()) + 300, 40, 400, 120));
                decorated.editor.setPlayheadFrame(inView + int64_t(1200 / ppf));
                QCoreApplication::processEvents();
                writeCanvas(decorated.canvas, decorated.image, folder, QStringLiteral("decorated-") + zoom);
            }
            if (qEnvironmentVariableIsSet("TIMELINE_BENCH_PARTS"))
                std::printf("           ruler %.3f  headers %.3f  lanes %.3f (drawn directly)\n",
                            rig.medianDirect(10, QRect(0, 0, 1920, 28)), rig.medianDirect(10, QRect(0, 28, 148, 372)),
                            rig.medianDirect(10, QRect(148, 28, 1772, 372)));
        }
    }

    // 2. Scroll across 2 hours at 40 ppf, with zoom steps; 1,000 beside 10,000 clips.
    if (runs('2')) std::printf("\n2. scripted scroll over a 2-hour timeline at 40 ppf with x1.4 zoom steps\n");
    for (int clips : {1000, 10000}) {
        if (!runs('2')) break;
        Rig rig(library, makeTimeline(clips, 30 * 7200, asset->id));
        rig.editor.setPixelsPerFrame(40);
        QScrollBar* h = rig.canvas.horizontalScrollBar();
        Stats frames;
        const int steps = 600;
        for (int i = 0; i < steps; ++i) {
            QElapsedTimer t;
            t.start();
            if (i % 100 == 99) rig.editor.setPixelsPerFrame(timeline::zoomedOut(rig.editor.pixelsPerFrame(), rig.editor.minZoom()));
            h->setValue(int(double(h->maximum()) * i / steps));
            const double logic = ms(t.nsecsElapsed());
            frames.add(logic + rig.paintMs());
        }
        // Playhead ticks at 40 ppf and with the whole timeline in view.
        rig.editor.setPixelsPerFrame(40);
        Stats ticks, ticksBefore, fitTicks, fitTicksBefore;
        rig.ticks(int64_t(h->value() / 40) + 2, 1, ticks, ticksBefore);
        const double full = rig.median(10);
        rig.editor.zoomToFit(1920 - 148);
        rig.ticks(30 * 600, 1200, fitTicks, fitTicksBefore);  // about 10 px a step
        std::printf("   %5d clips: frame p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms (goal every frame <= 16.7)\n", clips,
                    frames.pct(0.5), frames.pct(0.99), frames.max());
        std::printf("   %5d clips: playhead tick at 40 ppf p50 %6.3f ms  p99 %6.3f ms CPU (goal <= 1)   "
                    "previous way (both strips' span drawn directly) p50 %6.3f  p99 %6.3f; full repaint %6.3f ms\n",
                    clips, ticks.pct(0.5), ticks.pct(0.99), ticksBefore.pct(0.5), ticksBefore.pct(0.99), full);
        std::printf("   %5d clips: playhead tick at fit    p50 %6.3f ms  p99 %6.3f ms CPU (goal <= 1)   "
                    "previous way p50 %6.3f  p99 %6.3f\n",
                    clips, fitTicks.pct(0.5), fitTicks.pct(0.99), fitTicksBefore.pct(0.5), fitTicksBefore.pct(0.99));
    }

    // 3. Drag-move and trim on 10,000 clips.
    if (runs('3')) {
        std::printf("\n3. gesture logic per mouse move on 10,000 clips\n");
        Rig rig(library, makeTimeline(10000, 30 * 7200, asset->id));
        rig.editor.setPixelsPerFrame(4);
        rig.editor.setPlayheadFrame(3000);
        const Timeline& tl = rig.editor.timeline();
        QWidget* vp = rig.canvas.viewport();
        const Clip& target = tl.tracks[2].clips[5];
        const QRectF r = rig.canvas.clipRect(target.id);
        for (int pass = 0; pass < 2; ++pass) {
            const bool trim = pass == 1;
            const QPointF from = trim ? QPointF(r.right() - 3, r.center().y()) : r.center();
            Stats logic, paint, reference;
            sendMouse(vp, QEvent::MouseButtonPress, from, Qt::LeftButton);
            for (int i = 1; i <= 300; ++i) {
                const QPointF at = from + QPointF(i * 1.7, trim ? 0 : (i % 60) * 0.8);
                QElapsedTimer t;
                t.start();
                sendMouse(vp, QEvent::MouseMove, at, Qt::LeftButton);
                logic.add(ms(t.nsecsElapsed()));
                paint.add(rig.paintMs());
                // The walk over every clip on each move: targets rebuilt, then every target measured.
                t.restart();
                const auto targets = timeline::snapTargetFrames(tl, {target.id}, rig.editor.playheadFrame());
                const double edges[2] = {double(target.startFrame) + i * 1.7 / 4, double(target.endFrame()) + i * 1.7 / 4};
                volatile auto snap = timeline::bestSnap(targets, edges, timeline::snapThresholdFrames(4)).has_value();
                (void)snap;
                reference.add(ms(t.nsecsElapsed()));
            }
            sendMouse(vp, QEvent::MouseButtonRelease, from + QPointF(300 * 1.7, 0), Qt::NoButton);
            std::printf("   %-9s logic median %6.3f ms (goal <= 0.2)  repaint median %6.3f ms (goal <= 4)   "
                        "walk-every-clip reference %6.3f ms\n",
                        trim ? "trim" : "drag-move", logic.pct(0.5), paint.pct(0.5), reference.pct(0.5));
        }
    }

    // 4. Strips from caches over 100,000-peak waveforms.
    if (runs('4')) {
        std::printf("\n4. strips: 1,000 audio clips over 100,000-peak waveforms, 1920 x 400\n");
        std::vector<std::vector<float>> waves(10, std::vector<float>(100000));
        for (size_t w = 0; w < waves.size(); ++w)
            for (size_t k = 0; k < waves[w].size(); ++k) waves[w][k] = float(0.5 + 0.5 * std::sin(double(k) * 0.001 * double(w + 1)));
        std::vector<Clip> clips;
        for (int k = 0; k < 1000; ++k) {
            Clip c = Clip::make(QUuid::createUuid(), "s", Track::Kind::audio, int64_t(k % 100) * 60, 58);
            c.trimStartFrame = k * 13 % 5000;
            c.speed = k % 3 == 0 ? 2 : 1;
            clips.push_back(c);
        }
        QImage img(1920, 400, QImage::Format_ARGB32_Premultiplied);
        auto pass = [&](double ppf, bool copySlices) {
            QPainter p(&img);
            QElapsedTimer t;
            t.start();
            for (size_t k = 0; k < clips.size(); ++k) {
                const Clip& c = clips[k];
                const std::vector<float>& peaks = waves[k % waves.size()];
                const double lane = double(k / 100);
                const QRectF body(ppf * double(c.startFrame), lane * 40 + 19, ppf * double(c.durationFrames), 17);
                const auto range = timeline::waveformSlice(peaks.size(), 20000, c);
                if (copySlices) {
                    std::vector<float> slice(peaks.begin() + long(range->lo), peaks.begin() + long(range->hi));
                    WaveformPreview::paint(p, body, Qt::green, slice);
                } else {
                    const QRectF visible = body.intersected(QRectF(0, 0, 1920, 400));
                    if (visible.isEmpty()) continue;
                    WaveformPreview::paint(p, body, Qt::green,
                                           std::span<const float>(peaks).subspan(range->lo, range->hi - range->lo), visible);
                }
            }
            p.end();
            return ms(t.nsecsElapsed());
        };
        Stats warm, zoomed, ref;
        pass(0.5, false);
        for (int i = 0; i < 20; ++i) warm.add(pass(0.5, false));
        for (int i = 0; i < 20; ++i) zoomed.add(pass(i % 2 ? 0.5 * 1.4 : 0.5 / 1.4, false));
        for (int i = 0; i < 5; ++i) ref.add(pass(0.5, true));
        std::printf("   warm median %6.3f ms (goal <= 8)  after a zoom median %6.3f ms (goal <= 16)   "
                    "copy-and-draw-all reference %7.3f ms\n",
                    warm.pct(0.5), zoomed.pct(0.5), ref.pct(0.5));
    }

    // 5. Event-loop stalls while a 1-hour waveform is computed.
    if (runs('5')) {
        std::printf("\n5. GUI event loop while the library computes a 1-hour waveform\n");
        const QString hour = writeWav(dir + "/tone-1h-8k.wav", 8000, 3600);
        std::optional<MediaAsset> big;
        QElapsedTimer total;
        total.start();
        library.importFile(hour, 30, nullptr, [&](const MediaLibrary::ImportResult& r) { big = r.asset; });
        QElapsedTimer gap;
        gap.start();
        Stats gaps;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            gaps.add(ms(gap.nsecsElapsed()));
            gap.restart();
        });
        tick.start(1);
        const bool ok = waitFor([&] { return big && !library.waveform(big->id).empty(); }, 300000);
        tick.stop();
        std::printf("   longest stall %6.3f ms (goal <= 16), p99 %6.3f ms, over %.0f ms until the peaks arrived%s\n",
                    gaps.max(), gaps.pct(0.99), ms(total.nsecsElapsed()), ok ? "" : " (timed out)");
    }
    std::printf("\nload average %.2f at the end\n", loadAverage());
    return 0;
}
