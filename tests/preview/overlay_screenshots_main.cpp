// Screenshots of the preview's canvas overlays and of the full-screen bar,
// over a generated fixture video, as a real X server (Xvfb) draws them:
//
//   overlay-transform.png     handles, action bar and size badge mid-scale
//   overlay-text-selected.png a selected text with its width handles
//   overlay-text-edit.png     the in-place field
//   overlay-censor.png        a censor region with its handles
//   overlay-occluder.png      an occluder region with its handles
//   overlay-pen.png           the pen with three points and its hint
//   fullscreen-bar.png        the full-screen view with its control bar
//
// written into the folder given as the only argument. Fails when the picture
// never arrives or a shot cannot be written.
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

#include <cstdio>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "platform/media/AudioOutput.h"
#include "preview/CanvasFit.h"
#include "preview/FullscreenPreviewView.h"
#include "preview/PlaybackEngine.h"
#include "preview/PlayerLayerView.h"
#include "preview/PreviewView.h"
#include "support/ScreenshotApp.h"

using namespace morvane;

namespace {

// Runs the event loop between tests of `pred`, because the import callback and the decoded picture
// arrive through it. The predicate is tested before the clock, so a condition that already holds
// returns true at once, even with a timeout of 0.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(5);
    }
    return true;
}

// The button argument is the one that changed, so a move carries NoButton, while `down` fills in
// the buttons still held. A move with `down` true is thus a drag and one with false a hover.
// sendEvent delivers directly, so the canvas has handled the event when this returns.
void send(QWidget* w, QEvent::Type type, QPointF p, bool down) {
    QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  down ? Qt::LeftButton : Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &e);
}
void click(QWidget* w, QPointF p) {
    send(w, QEvent::MouseButtonPress, p, true);
    send(w, QEvent::MouseButtonRelease, p, false);
}

// The wait keeps the event loop running, so repaints caused by the preceding events or edits are
// drawn before the window is saved.
bool shoot(QWidget& window, const QString& path) {
    QTest::qWait(250);
    return test::ScreenshotApp::save(window, path);
}

}  // namespace

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"preview_overlay_screenshots", "<folder>"});
    if (!shots.started()) return 2;
    const QString dir = shots.output();
    QDir().mkpath(dir);

    // The fixture: a few seconds of the test pattern.
    const QString video = dir + "/overlay-fixture.mp4";
    // The fixture stays in the output folder and a later run into the same folder reuses it.
    if (!QFileInfo::exists(video)) {
        QProcess ff;
        ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=1280x720:rate=30:duration=3", "-c:v", "libx264", "-preset", "veryfast",
                            "-pix_fmt", "yuv420p", video});
        // waitForFinished also returns false when the process never started, so a missing ffmpeg
        // ends here as well as a timeout or a failing exit code.
        if (!ff.waitForFinished(60000) || ff.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg could not make the fixture\n");
            return 1;
        }
    }

    EditorViewModel editor;
    MediaLibrary library;
    PlaybackEngine::Options eo;
    eo.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
    PlaybackEngine engine(editor, library, std::move(eo));
    std::optional<MediaAsset> asset;
    bool imported = false;
    // `imported` is kept apart from `asset` because an import can finish without giving an asset.
    // The wait below then stops at once instead of running into its timeout.
    library.importFile(video, 30, nullptr, [&](const MediaLibrary::ImportResult& r) {
        asset = r.asset;
        imported = true;
    });
    if (!waitUntil([&] { return imported; }, 60000) || !asset) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    editor.setTimeline(tl);
    // 90 frames are the whole fixture: 3 seconds at 30 frames per second. The second clip's name
    // matters, since "pip" is how it is found again for the first shot.
    editor.addClips({asset->id}, 1, 0, std::vector<int64_t>{90}, QStringList{"base"});
    editor.addClips({asset->id}, 0, 0, std::vector<int64_t>{90}, QStringList{"pip"});
    // This scale, position and rotation are repeated as plain numbers where the corner to drag is
    // worked out below. Change both places together, or the press misses the handle.
    editor.editClipAt(0, 0, [](Clip& c) {
        c.scale = 0.4;
        c.positionX = 480;
        c.positionY = 20;
        c.rotation = -8;
    });
    const QUuid text = editor.addTextClip("Launch day", "DejaVu Sans", 96, 0, 90);
    const auto censor = editor.addBlurClip("pixelate", "ellipse", 0, 90);
    const auto occluder = editor.addOccluderClip(0, 90);
    editor.editClip(text, [](Clip& c) {
        c.texts[0].positionY = -300;
        c.texts[0].positionX = -380;
    });
    // The censor and the occluder are optional results. When one is absent, its edit here and its
    // shots further down are skipped.
    if (censor)
        editor.editClip(*censor, [](Clip& c) {
            c.masks[0].positionX = -520;
            c.masks[0].positionY = 200;
        });
    if (occluder)
        editor.editClip(*occluder, [](Clip& c) {
            (*c.occluders)[0].positionX = 200;
            (*c.occluders)[0].positionY = -120;
        });
    // Frame 20 lies inside the 0 to 90 span given to the clips, so the layers are all present in
    // the picture.
    editor.setPlayheadFrame(20);
    editor.setSelectedClipIDs({});

    PreviewView view(editor, library, engine);
    view.resize(1280, 800);
    if (!shots.showAndSettle(view, 0, "preview")) return 1;
    if (!waitUntil([&] { return !view.playerView()->picture().isNull(); }, 30000)) {
        std::fprintf(stderr, "the picture never arrived\n");
        return 1;
    }
    ViewerCanvas* canvas = view.viewerCanvas();
    const Timeline& now = editor.timeline();
    // Taken only after the view has been shown and laid out, because the fit depends on the canvas
    // size. The points below are computed from it, so the view must not be resized between the
    // shots.
    const CanvasFit f = CanvasFit::of(double(now.width), double(now.height), canvas->canvasSize());
    // Results are gathered with `&=`, which still evaluates its right side after a failure. One
    // shot that cannot be saved therefore does not stop the later ones, but the exit code becomes
    // 1.
    bool ok = true;

    // The picture-in-picture clip mid-scale on its bottom-right corner.
    QUuid pip;
    for (const Track& t : editor.timeline().tracks)
        for (const Clip& c : t.clips)
            if (c.name == "pip") pip = c.id;
    editor.setSelectedClipIDs({pip});
    QTest::qWait(100);
    {
        // Finds the clip's bottom-right corner in view points. The half size is 1920 * 0.4 / 2 =
        // 384 by 1080 * 0.4 / 2 = 216 canvas units, times the fit's scale. The offset is turned
        // first and then moved to the centre. The clip's -8 degrees become +8 here because y
        // points down in the view and up in the model.
        const QPointF c = f.toView(480, 20);
        const double w = f.s * 1920 * 0.4, h = f.s * 1080 * 0.4;
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(8);
        const QPointF corner = t.map(QPointF(w / 2, h / 2));
        send(canvas, QEvent::MouseButtonPress, corner, true);
        send(canvas, QEvent::MouseMove, corner + QPointF(10, 6), true);
        // The shot is taken with the button still held, since the drag must be running for its
        // size badge to show. The release comes afterwards at the same point, so it adds no
        // further movement.
        send(canvas, QEvent::MouseMove, corner + QPointF(24, 14), true);
        ok &= shoot(view, dir + "/overlay-transform.png");
        send(canvas, QEvent::MouseButtonRelease, corner + QPointF(24, 14), false);
    }
    // Text: selected, then in edit.
    const QPointF textAt = f.toView(-380, -300);
    click(canvas, textAt);
    ok &= shoot(view, dir + "/overlay-text-selected.png");
    send(canvas, QEvent::MouseButtonDblClick, textAt, true);
    send(canvas, QEvent::MouseButtonRelease, textAt, false);
    ok &= shoot(view, dir + "/overlay-text-edit.png");
    // Ended through the editor and not by a click, so no field is left open for the region shots
    // or to take the pen's first click.
    editor.setEditingTextID(std::nullopt);
    // Censor and occluder regions of the selected layers.
    if (censor) {
        editor.setSelectedClipIDs({*censor});
        ok &= shoot(view, dir + "/overlay-censor.png");
    }
    if (occluder) {
        editor.setSelectedClipIDs({*occluder});
        ok &= shoot(view, dir + "/overlay-occluder.png");
        editor.setPenDrawClipID(*occluder);
        // Each click places one point of the path. The 450 ms pause is longer than Qt's usual
        // double-click interval of 400 ms, which keeps the clicks apart.
        for (QPointF p : {QPointF(-200, 250), QPointF(100, 300), QPointF(150, 60)}) {
            click(canvas, f.toView(p.x(), p.y()));
            QTest::qWait(450);
        }
        // A hover without a button, 20 units from the first point on both axes, gives the pen a
        // pointer position without adding a fourth point.
        send(canvas, QEvent::MouseMove, f.toView(-180, 230), false);
        ok &= shoot(view, dir + "/overlay-pen.png");
        editor.setPenDrawClipID(std::nullopt);
    }

    // The full-screen view with its bar.
    QWidget window;
    window.setWindowTitle("Morvane");
    // The window is the parent and deletes this view. It is declared after the engine, so both are
    // gone before the engine whose player they show.
    auto* full = new FullscreenPreviewView(editor, engine.player(), [] {}, &window);
    window.resize(1280, 720);
    full->setGeometry(window.rect());
    if (!shots.showAndSettle(window, 0, "full-screen view")) return 1;
    waitUntil([&] { return !full->playerView()->picture().isNull(); }, 10000);
    ok &= shoot(window, dir + "/fullscreen-bar.png");
    return ok ? 0 : 1;
}
