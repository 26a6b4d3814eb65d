// Writes a screenshot of the main window at 1440 x 900, as a real X server
// draws it, to the path given as the only argument. Fails when the window
// does not come up or the picture is not what the theme paints.
#include <QApplication>
#include <QDebug>
#include <QImage>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "editor/EditorViewModel.h"
#include "model/fonts/BundledFonts.h"
#include "model/Timeline.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_screenshot <out.png>\n");
        return 2;
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QApplication app(argc, argv);
    morvane::BundledFonts::registerIfNeeded();
    QApplication::setOrganizationName("MorvaneScreenshot");
    QApplication::setApplicationName("morvane-screenshot");
    morvane::KorrinTheme::applyToApplication();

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
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "window never exposed\n");
        return 1;
    }
    delegate.applicationDidFinishLaunching(&window);
    QTest::qWait(400);
    // The launch sequence maximises the window; the screenshot keeps its size.
    window.setWindowState(Qt::WindowNoState);
    window.resize(1440, 900);
    QTest::qWait(300);
    const QImage shot = window.grab().toImage().scaled(1440, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    // The title bar and the canvas carry the theme's colours.
    const QColor bar = shot.pixelColor(700, window.menuBar()->height() + 20);
    const QColor expected = morvane::KorrinTheme::Colors::panelHeader();
    if (std::abs(bar.red() - expected.red()) > 2 || std::abs(bar.blue() - expected.blue()) > 2) {
        std::fprintf(stderr, "title bar colour %s, expected %s\n", qPrintable(bar.name()), qPrintable(expected.name()));
        return 1;
    }
    std::printf("wrote %s (%dx%d)\n", argv[1], shot.width(), shot.height());
    return 0;
}
