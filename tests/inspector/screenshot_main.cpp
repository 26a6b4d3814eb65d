// Writes screenshots of the inspector's transform and effects tabs, as a
// real X server draws them inside the main window, into the folder given as
// the only argument: inspector-transform.png and inspector-effects.png
// (the panel at its place, 340 wide). Fails when the window does not come
// up or a tab does not show its clip.
#include <QFontInfo>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "editor/EditorViewModel.h"
#include "inspector/EffectRow.h"
#include "inspector/EffectsInspector.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/InspectorView.h"
#include "inspector/TransformInspector.h"
#include "ui/theme/KorrinTheme.h"
#include "support/ScreenshotApp.h"
#include "ui/components/KorrinToggle.h"
#include "ui/AppState.h"

using namespace morvane;

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv,
                              {"inspector_screenshot", "<folder>", "MorvaneScreenshot", "morvane-inspector-screenshot"});
    if (!shots.started()) return 2;

    AppState::Options options = appStateOptions();
    options.mcpEnabled = false;
    AppState state(options);
    EditorViewModel& ed = *state.editor();

    // A clip dressed with a transform, two effects and two censor regions.
    Timeline tl = EditorViewModel::emptyTimeline();
    Clip clip = Clip::make(std::nullopt, "Street", TrackKind::video, 0, 90);
    clip.positionX = 120;
    clip.scale = 1.25;
    clip.rotation = 12;
    clip.flipH = true;
    clip.speed = 2;
    clip.opacity = 0.8;
    clip.blendMode = "screen";
    clip.cropTop = 0.1;
    clip.effects.push_back(Effect::make("Vignette", true, {{"intensity", 0.7}}));
    clip.effects.push_back(Effect::make("Glow", false));
    BlurRegion face;
    face.width = 300;
    face.height = 300;
    face.trackedPath = BlurRegion::TrackedPath{{0, {0, 0, 300, 300}}, {1, {2, 0, 300, 300}}, {2, {4, 0, 300, 300}}};
    BlurRegion plate;
    plate.style = "black";
    plate.shape = "ellipse";
    clip.masks = {face, plate};
    tl.tracks.mut(0).clips.push_back(clip);
    ed.setTimeline(tl);
    ed.setSelectedClipIDs({clip.id});

    KorrinAppDelegate delegate;
    MainWindow window(state, delegate, appPanels());
    window.resize(1440, 1000);
    if (!shots.showAndSettle(window, 300)) return 1;
    auto* inspector = window.findChild<InspectorView*>();
    if (!inspector) {
        std::fprintf(stderr, "no inspector in the window\n");
        return 1;
    }
    // The face the medium-weight titles get: the shipped Noto Sans Medium when
    // the resource bundle's fonts were found, else the system's regular face.
    // Pictures taken with and without it differ in exactly those titles.
    const QFontInfo medium(KorrinTheme::Typography::captionMedium());
    std::printf("medium titles drawn in %s %s\n", qPrintable(medium.family()), qPrintable(medium.styleName()));
    auto shoot = [&](InspectorTab tab, const char* name) {
        inspector->setTab(tab);
        QTest::qWait(300);
        return test::ScreenshotApp::save(*inspector, shots.outputPath(QString::fromLatin1(name)));
    };
    if (!shoot(InspectorTab::transform, "inspector-transform.png")) return 1;
    if (!qobject_cast<TransformInspector*>(inspector->tabWidget())->selection()) {
        std::fprintf(stderr, "the transform tab shows no clip\n");
        return 1;
    }
    if (!shoot(InspectorTab::effects, "inspector-effects.png")) return 1;
    auto* effects = qobject_cast<EffectsInspector*>(inspector->tabWidget());
    if (effects->effectRows().size() != 2) {
        std::fprintf(stderr, "the effects tab does not show the two effects\n");
        return 1;
    }
    // Switching an effect off on screen greys its name as drawn, not only in
    // the row's state.
    EffectRow* row = effects->effectRows()[0];
    // The brightest pixel where a row draws its name.
    auto brightest = [](EffectRow* r) {
        const QImage img = r->grab(r->nameText()->geometry()).toImage();
        int best = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) best = std::max(best, qGray(img.pixel(x, y)));
        return best;
    };
    const int on = brightest(row);
    const int builtOff = brightest(effects->effectRows()[1]);
    if (builtOff >= on - 40) {
        std::fprintf(stderr, "the effect that is off is not drawn grey (%d, on %d)\n", builtOff, on);
        return 1;
    }
    QTest::mouseClick(row->enabledSwitch(), Qt::LeftButton);
    QTest::qWait(100);
    const int off = brightest(row);
    if (off >= on - 40) {
        std::fprintf(stderr, "the switched-off effect's name is not drawn grey (%d, was %d)\n", off, on);
        return 1;
    }
    return 0;
}
