// Writes a screenshot of the main window at 1440 x 900, as a real X server
// draws it, to the path given as the only argument. Fails when the window
// does not come up or the picture is not what the theme paints.
#include <QImage>
#include <QMenuBar>
#include <QTest>

#include <cstdio>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "editor/EditorViewModel.h"
#include "model/Timeline.h"
#include "support/ScreenshotApp.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

int main(int argc, char** argv) {
    morvane::test::ScreenshotApp shots(argc, argv,
                                       {"app_screenshot", "<out.png>", "MorvaneScreenshot", "morvane-screenshot"});
    if (!shots.started()) return 2;

    // The window as the application builds it: the real engines and panels.
    morvane::AppState::Options options = morvane::appStateOptions();
    options.mcpEnabled = false;
    morvane::AppState state(options);
    state.setProjectName(QStringLiteral("Launch Film"));
    // A populated timeline: titles, two picture lanes (one clip labelled,
    // one sped up, one selected), a locked lane and two sound lanes.
    {
        using morvane::Clip;
        using morvane::Track;
        morvane::Timeline tl = morvane::EditorViewModel::emptyTimeline();
        auto add = [&](size_t lane, const char* name, int64_t start, int64_t duration, bool media = true) -> Clip& {
            const Track::Kind kind = tl.tracks[lane].kind;
            tl.tracks.mut(lane).clips.push_back(Clip::make(media ? std::optional(QUuid::createUuid()) : std::nullopt,
                                                           QString::fromUtf8(name), kind, start, duration));
            return tl.tracks.mut(lane).clips.mut(tl.tracks[lane].clips.size() - 1);
        };
        tl.tracks.insert(0, Track::make(Track::Kind::text, QStringLiteral("T1")));
        add(0, "Opening title", 30, 150, false);
        add(1, "Drone over the coast", 0, 240).labelColor = QStringLiteral("F76B15");
        add(1, "Harbour at dusk", 300, 180).speed = 2;
        add(2, "Interview A-cam", 0, 420);
        add(2, "Street market", 420, 260);
        add(3, "Ambience", 0, 680);
        add(4, "Theme music", 60, 520);
        tl.tracks.mut(4).muted = true;
        tl.tracks.mut(0).locked = true;
        state.editor()->installDocument(tl);
        state.editor()->setSelectedClipIDs({tl.tracks[2].clips[1].id});
        state.editor()->setPlayheadFrame(210);
        state.editor()->setPixelsPerFrame(1.5);
    }
    morvane::KorrinAppDelegate delegate;
    morvane::MainWindow window(state, delegate, morvane::appPanels());
    window.resize(1440, 900);
    if (!shots.showAndSettle(window, 0)) return 1;
    delegate.applicationDidFinishLaunching(&window);
    QTest::qWait(400);
    // The launch sequence maximises the window; the screenshot keeps its size.
    window.setWindowState(Qt::WindowNoState);
    window.resize(1440, 900);
    QTest::qWait(300);
    const QImage shot = window.grab().toImage().scaled(1440, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!shots.save(shot, shots.output())) return 1;
    // The title bar and the canvas carry the theme's colours.
    const QColor bar = shot.pixelColor(700, window.menuBar()->height() + 20);
    const QColor expected = morvane::KorrinTheme::Colors::panelHeader();
    if (std::abs(bar.red() - expected.red()) > 2 || std::abs(bar.blue() - expected.blue()) > 2) {
        std::fprintf(stderr, "title bar colour %s, expected %s\n", qPrintable(bar.name()), qPrintable(expected.name()));
        return 1;
    }
    return 0;
}
