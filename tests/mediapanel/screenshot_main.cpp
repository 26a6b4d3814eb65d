// Writes one screenshot of the media panel per tab, as a real X server
// draws it, into the folder given as the only argument
// ("media-panel-<tab>.png"), with a library of two movies, a sound and a
// picture, one of them selected. Fails when a fixture or a tab does not
// come up.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "compositing/MediaLibrary.h"
#include "mediapanel/MediaPanelView.h"
#include "model/fonts/BundledFonts.h"
#include "support/PanelFixtures.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mediapanel_screenshot <folder>\n");
        return 2;
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QApplication app(argc, argv);
    BundledFonts::registerIfNeeded();
    KorrinTheme::applyToApplication();

    AppState::Options options;
    options.mcpEnabled = false;
    AppState state(options);
    for (const QString& path : {test::panel::video(4), test::panel::tone(3), test::panel::picture("poster.png"),
                                test::panel::video(12)})
        if (path.isEmpty() || !test::panel::importNow(state.library(), path)) {
            std::fprintf(stderr, "fixture %s did not import\n", qPrintable(path));
            return 1;
        }
    test::panel::waitUntil([&] { return !state.library().waveforms().empty(); }, 10000);
    test::panel::waitUntil([&] { return state.library().thumbnails().size() >= 3; }, 10000);
    state.setSelectedAssetID(state.library().assets().front().id);

    MediaPanelView panel(state);
    panel.resize(300, 760);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel, 10000)) {
        std::fprintf(stderr, "panel never exposed\n");
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const MediaTabInfo& tab : mediaTabs()) {
        panel.setSelectedTab(tab.tab);
        QTest::qWait(250);
        const QString file = out.filePath(QStringLiteral("media-panel-%1.png").arg(tab.rawValue));
        if (!panel.grab().toImage().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("wrote %s\n", qPrintable(file));
    }
    return 0;
}
