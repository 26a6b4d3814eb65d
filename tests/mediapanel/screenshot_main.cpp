// Writes one screenshot of the media panel per tab, as a real X server
// draws it, into the folder given as the only argument
// ("media-panel-<tab>.png"), with a library of two movies, a sound and a
// picture, one of them selected. Fails when a fixture or a tab does not
// come up.
#include <QTest>

#include <cstdio>

#include "compositing/MediaLibrary.h"
#include "mediapanel/MediaPanelView.h"
#include "support/PanelFixtures.h"
#include "support/ScreenshotApp.h"
#include "ui/AppState.h"

using namespace morvane;

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"mediapanel_screenshot", "<folder>"});
    if (!shots.started()) return 2;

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
    if (!shots.showAndSettle(panel, 0, "panel")) return 1;
    for (const MediaTabInfo& tab : mediaTabs()) {
        panel.setSelectedTab(tab.tab);
        QTest::qWait(250);
        if (!test::ScreenshotApp::save(panel, shots.outputPath(QStringLiteral("media-panel-%1.png").arg(tab.rawValue))))
            return 1;
    }
    return 0;
}
