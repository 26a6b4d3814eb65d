// Canvas overlay timings through the real preview panel, engine, compositor
// and player, on the standard 1080p scene (two 1080p video layers with
// transform, grading and an effect each, a text overlay with glow, a blur
// censor region, a sound lane), paused:
//
//  1. a transform drag of 120 moves at 60 Hz sent as mouse events to the
//     canvas: from each move to the player view's repaint showing that
//     position (goal p95 <= 33 ms), and from the release to the final
//     position shown (goal <= 33 ms); beside a plain paused redraw (the
//     floor: a context refresh with nothing changed, to its repaint);
//  2. hit test and overlay paint per pointer move with 200 clips and 50 text
//     overlays under the playhead (goal <= 2 ms), beside filling the canvas
//     image alone;
//  3. the full-screen view's first paint after the request (goal <= 100 ms),
//     beside a plain widget's first paint in the same place.
//
//   bench_preview_overlays_bench [drag|hit|fullscreen ...]   (default: all three)
//
// Sources are made with the ffmpeg tool once and kept under
// $MORVANE_BENCH_DIR (default /tmp/morvane-preview-bench).

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "platform/media/AudioOutput.h"
#include "preview/CanvasFit.h"
#include "preview/FullscreenPreviewView.h"
#include "preview/PlaybackEngine.h"
#include "preview/PlayerLayerView.h"
#include "preview/PreviewView.h"
#include "ui/AppState.h"
#include "ui/RootView.h"

#include "PreviewBenchScene.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace morvane;
using namespace previewbench;

namespace {

QString markerPng() { return solidPng("marker-magenta.png", 400, 400, QColor(255, 0, 255)); }

// Polls at a tenth of a millisecond: the figures here are a few milliseconds.
constexpr int kPollUs = 100;

std::optional<MediaAsset> importNow(MediaLibrary& lib, const QString& path) {
    bool done = false;
    std::optional<MediaAsset> out;
    lib.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& r) {
        out = r.asset;
        done = true;
    });
    waitUntil([&] { return done; }, 60000, kPollUs);
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(double(v.size() - 1), p * double(v.size() - 1) + 0.5))];
}

void send(QWidget* w, QEvent::Type type, QPointF p, bool down) {
    QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  down ? Qt::LeftButton : Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &e);
}

// The standard scene, with a magenta marker clip on the top lane whose
// position a picture can be read back from.
void standardScene(EditorViewModel& editor, const MediaAsset& video, const MediaAsset& marker) {
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    editor.setTimeline(tl);
    editor.addClips({video.id}, 0, 0, std::vector<int64_t>{300}, QStringList{"pip"});
    editor.addClips({video.id}, 1, 0, std::vector<int64_t>{300}, QStringList{"base"});
    editor.mutateTimeline([&](Timeline& t) {
        Clip& base = t.tracks.mut(1).clips.mut(0);
        base.scale = 1.05;
        base.rotation = 2;
        base.curve2 = 0.55;
        base.shadowsX = 0.2;
        base.effects = {Effect::make("Vignette", true)};
        BlurRegion censor;
        censor.width = 420;
        censor.height = 260;
        censor.positionX = 300;
        base.masks = {censor};
        Clip& pip = t.tracks.mut(0).clips.mut(0);
        pip.scale = 0.4;
        pip.positionX = 500;
        pip.positionY = 250;
        pip.effects = {Effect::make("Saturation", true)};
        pip.texts = {standardTitle()};
        Track top = Track::make(Track::Kind::video, "V3");
        Clip m = Clip::make(marker.id, "marker", Track::Kind::video, 0, 300);
        m.scale = 0.1;  // 108 x 108 render pixels on the canvas
        m.positionX = -600;
        m.positionY = -300;
        top.clips.push_back(m);
        t.tracks.insert(0, top);
    });
    editor.setPlayheadFrame(45);
}

// The marker's centre x in a frame (render pixels from the left), or -1.
double markerX(const QImage& im, int row) {
    if (im.isNull() || row < 0 || row >= im.height()) return -1;
    const QImage line = im.copy(0, row, im.width(), 1).convertToFormat(QImage::Format_RGB32);
    const QRgb* px = reinterpret_cast<const QRgb*>(line.constBits());
    int first = -1, last = -1;
    // Left of the test pattern's own magenta bar.
    for (int x = 0; x < std::min(line.width(), 1200); ++x) {
        const QRgb c = px[x];
        if (qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) > 200) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return first < 0 ? -1 : (first + last) / 2.0;
}

// ---- 1. transform drag -----------------------------------------------------------------

void transformDrag(MediaLibrary& lib, const MediaAsset& video, const MediaAsset& marker) {
    EditorViewModel editor;
    standardScene(editor, video, marker);
    PlaybackEngine::Options eo;
    eo.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
    eo.log = [](const QString&) {};
    PlaybackEngine engine(editor, lib, std::move(eo));
    PreviewView view(editor, lib, engine);
    view.resize(1600, 1000);
    view.show();
    if (!waitUntil([&] { return engine.rebuildCounter() > 0 && !view.playerView()->picture().isNull(); }, 60000, kPollUs)) {
        std::printf("transform drag: no picture\n");
        return;
    }
    waitUntil([] { return false; }, 500, kPollUs);

    // Every repaint of the player view, with the marker position it shows.
    QElapsedTimer clock;
    clock.start();
    struct Shown {
        double ms, x;
    };
    std::vector<Shown> shown;
    const int row = 540 + 300;  // the marker's centre row, from the top
    struct PaintSpy : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && onPaint) onPaint();
            return false;
        }
    } spy;
    spy.onPaint = [&] { shown.push_back({clock.nsecsElapsed() / 1e6, markerX(view.playerView()->picture(), row)}); };
    view.playerView()->installEventFilter(&spy);

    // The floor: a plain paused redraw.
    std::vector<double> floor;
    for (int i = 0; i < 30; ++i) {
        const size_t before = shown.size();
        const double at = clock.nsecsElapsed() / 1e6;
        engine.refreshCompositorContext();
        // The repaint after the new picture arrived.
        const int64_t frames0 = engine.player()->stats().framesComposed;
        waitUntil([&] { return engine.player()->stats().framesComposed > frames0 && shown.size() > before; }, 2000, kPollUs);
        waitUntil([&] { return shown.size() > before && shown.back().ms > at; }, 2000, kPollUs);
        if (shown.size() > before) floor.push_back(shown.back().ms - at);
        waitUntil([] { return false; }, 30, kPollUs);
    }

    // The drag: the marker's box is 108 render pixels square at (-600, -300).
    ViewerCanvas* canvas = view.viewerCanvas();
    const Timeline& tl = editor.timeline();
    const CanvasFit f = CanvasFit::of(double(tl.width), double(tl.height), canvas->canvasSize());
    const QPointF start = f.toView(-600, -300);
    const double stepPts = 3;
    std::vector<double> moveAt, modelX;
    shown.clear();
    send(canvas, QEvent::MouseButtonPress, start, true);
    const double t0 = clock.nsecsElapsed() / 1e6;
    for (int i = 1; i <= 120; ++i) {
        const double due = t0 + i * (1000.0 / 60);
        waitUntil([&] { return clock.nsecsElapsed() / 1e6 >= due; }, 1000, kPollUs);
        moveAt.push_back(clock.nsecsElapsed() / 1e6);
        send(canvas, QEvent::MouseMove, start + QPointF(i * stepPts, 0), true);
        modelX.push_back(-600 + i * stepPts / f.s);
    }
    const double releaseAt = clock.nsecsElapsed() / 1e6;
    send(canvas, QEvent::MouseButtonRelease, start + QPointF(120 * stepPts, 0), true);
    const double finalX = 960 + modelX.back();
    waitUntil([&] { return !shown.empty() && std::abs(shown.back().x - finalX) < 2; }, 3000, kPollUs);
    double finalShown = -1;
    for (const Shown& s : shown)
        if (s.ms >= releaseAt && std::abs(s.x - finalX) < 2) {
            finalShown = s.ms - releaseAt;
            break;
        }
    // Per move: the first repaint after it showing that position or a later one.
    std::vector<double> latency;
    int missed = 0;
    for (size_t i = 0; i < moveAt.size(); ++i) {
        const double want = 960 + modelX[i];
        bool found = false;
        for (const Shown& s : shown)
            if (s.ms >= moveAt[i] && s.x >= want - 1) {
                latency.push_back(s.ms - moveAt[i]);
                found = true;
                break;
            }
        if (!found) ++missed;
    }
    std::printf("transform drag, 120 moves at 60 Hz on the paused standard scene: move to repaint showing it p50 %.1f ms, "
                "p95 %.1f ms, max %.1f ms (goal p95 <= 33 ms; %d moves never shown); release to final position shown "
                "%.1f ms (goal <= 33 ms); %lld live refreshes, %zu repaints\n",
                percentile(latency, 0.5), percentile(latency, 0.95), percentile(latency, 1.0), missed, finalShown,
                (long long)engine.liveRefreshCount(), shown.size());
    std::printf("  reference, plain paused redraw (refresh to repaint): p50 %.1f ms, p95 %.1f ms over %zu\n",
                percentile(floor, 0.5), percentile(floor, 0.95), floor.size());
}

// ---- 2. hit test and paint -------------------------------------------------------------

void hitAndPaint(MediaLibrary& lib) {
    EditorViewModel editor;
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    // 200 clips on 20 lanes, small and spread; 50 text overlays on 5 text clips.
    tl.tracks = {};
    for (int lane = 0; lane < 20; ++lane) {
        Track t = Track::make(Track::Kind::video, QString("V%1").arg(lane + 1));
        for (int k = 0; k < 10; ++k) {
            Clip c = Clip::make(std::nullopt, "c", Track::Kind::video, 0, 300);
            c.scale = 0.08;
            c.positionX = -860 + 90 * k;
            c.positionY = -480 + 48 * lane;
            c.rotation = (lane * 10 + k) % 7 == 0 ? 15 : 0;
            t.clips.push_back(c);
        }
        tl.tracks.push_back(t);
    }
    for (int k = 0; k < 5; ++k) {
        Track t = Track::make(Track::Kind::text, QString("T%1").arg(k + 1));
        Clip c = Clip::make(std::nullopt, "t", Track::Kind::text, 0, 300);
        for (int j = 0; j < 10; ++j) {
            TextOverlay o = TextOverlay::withContent(QString("Caption %1").arg(k * 10 + j));
            o.fontName = "DejaVu Sans";
            o.fontSize = 36;
            o.positionX = -800 + 170 * j;
            o.positionY = 400 - 60 * k;
            if (j % 3 == 0) o.boxWidth = 160;
            c.texts.push_back(o);
        }
        t.clips.push_back(c);
        tl.tracks.insert(0, t);
    }
    editor.setTimeline(tl);
    editor.setPlayheadFrame(10);
    editor.setSelectedClipIDs({editor.timeline().tracks[10].clips[5].id});
    PlaybackEngine::Options eo;
    eo.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
    eo.log = [](const QString&) {};
    // The overlays' own work: no composition is built, so no frame renders
    // compete for the processor meanwhile.
    eo.build = [](const Timeline&, PlaybackEngine::BuildDone) {};
    PlaybackEngine engine(editor, lib, std::move(eo));
    PreviewView view(editor, lib, engine);
    view.resize(1600, 1000);
    view.show();
    QCoreApplication::processEvents();
    ViewerCanvas* canvas = view.viewerCanvas();
    QImage surface(canvas->size(), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> perMove, fillOnly, hitOnly;
    for (int i = 0; i < 300; ++i) {
        const QPointF p(40 + (i * 37) % (canvas->width() - 80), 40 + (i * 53) % (canvas->height() - 80));
        QElapsedTimer t;
        t.start();
        CanvasLayer* hit = nullptr;
        for (auto it = canvas->layers().rbegin(); it != canvas->layers().rend() && !hit; ++it)
            if ((*it)->hitTest(p)) hit = *it;
        if (hit) hit->hoverMoved(p);
        hitOnly.push_back(t.nsecsElapsed() / 1e6);
        {
            QPainter painter(&surface);
            painter.setRenderHint(QPainter::Antialiasing);
            surface.fill(Qt::transparent);
            for (CanvasLayer* l : canvas->layers()) {
                painter.save();
                l->paint(painter);
                painter.restore();
            }
        }
        perMove.push_back(t.nsecsElapsed() / 1e6);
        QElapsedTimer r;
        r.start();
        surface.fill(Qt::transparent);
        fillOnly.push_back(r.nsecsElapsed() / 1e6);
    }
    if (std::getenv("OVERLAYS_BENCH_LAYERS")) {
        for (CanvasLayer* l : canvas->layers()) {
            std::vector<double> v;
            for (int i = 0; i < 100; ++i) {
                QPainter painter(&surface);
                QElapsedTimer t;
                t.start();
                l->paint(painter);
                v.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf("  layer %s: paint p50 %.3f ms\n", l->metaObject()->className(), percentile(v, 0.5));
        }
    }
    std::printf("hit test + overlay paint per pointer move, 200 clips and 50 text overlays under the playhead: "
                "p50 %.2f ms, p95 %.2f ms (goal <= 2 ms)\n",
                percentile(perMove, 0.5), percentile(perMove, 0.95));
    std::printf("  of which the hit test and hover: p50 %.2f ms; reference, clearing the %dx%d canvas image alone: "
                "p50 %.2f ms\n",
                percentile(hitOnly, 0.5), surface.width(), surface.height(), percentile(fillOnly, 0.5));
}

// ---- 3. full-screen first paint ----------------------------------------------------------

void fullscreenFirstPaint() {
    AppState::Options o;
    o.mcpEnabled = false;
    o.playbackFactory = &PlaybackEngine::make;
    AppState app(o);
    FullscreenPreviewView* view = nullptr;
    RootPanels panels;
    panels.fullscreenPreview = [&](AppState& a, QWidget* parent) -> QWidget* {
        auto* engine = dynamic_cast<PlaybackEngine*>(&a.playback());
        view = new FullscreenPreviewView(*a.editor(), engine ? engine->player() : nullptr,
                                         [&a] { a.exitPreviewFullscreen(); }, parent);
        return view;
    };
    RootView root(app, panels);
    root.resize(1600, 1000);
    root.show();
    waitUntil([] { return false; }, 300, kPollUs);
    std::vector<double> ms, plain;
    for (int i = 0; i < 20; ++i) {
        bool painted = false;
        QElapsedTimer t;
        t.start();
        view = nullptr;
        app.enterPreviewFullscreen();
        if (view) QObject::connect(view, &FullscreenPreviewView::firstPainted, view, [&] { painted = true; });
        if (i == 0 && !view) std::printf("  (the root view made no full-screen view)\n");
        waitUntil([&] { return painted; }, 2000, kPollUs);
        if (painted) ms.push_back(t.nsecsElapsed() / 1e6);
        app.exitPreviewFullscreen();
        waitUntil([] { return false; }, 50, kPollUs);

        // A plain widget shown in the same place.
        bool plainPainted = false;
        struct Plain : QWidget {
            std::function<void()> onPaint;
            void paintEvent(QPaintEvent*) override {
                QPainter(this).fillRect(rect(), Qt::black);
                if (onPaint) onPaint();
            }
        };
        QElapsedTimer p;
        p.start();
        auto* w = new Plain;
        w->onPaint = [&] { plainPainted = true; };
        w->setParent(&root);
        w->setGeometry(root.rect());
        w->show();
        waitUntil([&] { return plainPainted; }, 2000, kPollUs);
        plain.push_back(p.nsecsElapsed() / 1e6);
        delete w;
        waitUntil([] { return false; }, 20, kPollUs);
    }
    std::printf("full-screen view, request to first paint: p50 %.1f ms, max %.1f ms over %zu (goal <= 100 ms)\n",
                percentile(ms, 0.5), percentile(ms, 1.0), ms.size());
    std::printf("  reference, a plain widget shown in the same window to its first paint: p50 %.1f ms\n",
                percentile(plain, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MediaLibrary lib;
    const QString v = video1080p(10);
    if (v.isEmpty()) {
        std::printf("could not make the source (is ffmpeg installed?)\n");
        return 1;
    }
    auto video = importNow(lib, v);
    auto marker = importNow(lib, markerPng());
    if (!video || !marker) return 1;
    waitUntil([] { return false; }, 1000, kPollUs);
    auto wanted = [&](const char* part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], part) == 0) return true;
        return false;
    };
    if (wanted("drag")) transformDrag(lib, *video, *marker);
    if (wanted("hit")) hitAndPaint(lib);
    if (wanted("fullscreen")) fullscreenFirstPaint();
    return 0;
}
