// Writes screenshots of the inspector's colour, audio and text tabs, as a
// real X server draws them, into the folder given as the only argument
// (inspector-color.png, inspector-audio.png, inspector-text.png). Fails when
// the panel does not come up or a tab is not the one asked for.
#include <QImage>
#include <QScrollArea>
#include <QTest>

#include <cstdio>

#include "editor/EditorViewModel.h"
#include "inspector/AudioInspector.h"
#include "inspector/ColorInspector.h"
#include "inspector/InspectorView.h"
#include "inspector/TextInspector.h"
#include "support/ScreenshotApp.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;

namespace {

// A graded video clip with fades, two text layers (one with a background
// box) and two manual occluder regions.
void loadScene(EditorViewModel& editor) {
    Timeline tl = EditorViewModel::emptyTimeline();
    Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("Interview"), TrackKind::video, 0, 240);
    c.shadowsX = -0.25, c.shadowsY = 0.3;
    c.midtonesX = 0.1, c.midtonesY = -0.05;
    c.highlightsX = 0.35, c.highlightsY = 0.4;
    c.curve1 = 0.18, c.curve2 = 0.55, c.curve3 = 0.82;
    c.volume = 0.8, c.pan = -0.2, c.fadeInFrames = 12, c.fadeOutFrames = 24, c.denoise = true;
    TextOverlay title = TextOverlay::withContent(QStringLiteral("Morning on the ridge"));
    title.fontWeight = QStringLiteral("semibold");
    title.animation = QStringLiteral("rise");
    title.bgOpacity = 0.6, title.bgColorR = 0.1, title.bgColorG = 0.1, title.bgColorB = 0.2;
    title.positionY = -380;
    TextOverlay credit = TextOverlay::withContent(QStringLiteral("Filmed by the river crew"));
    credit.fontSize = 36;
    credit.enabled = false;
    c.texts = {title, credit};
    c.subjectOnTop = true;
    BlurRegion box;
    box.width = 500, box.height = 400, box.segmentMode = QStringLiteral("ai");
    BlurRegion drawn = box;
    drawn.id = QUuid::createUuid();
    drawn.shape = QStringLiteral("stroke");
    drawn.pathPoints = BlurRegion::PathPoints{{0, 0}, {40, 10}, {20, 60}};
    drawn.width = 212.7, drawn.height = 148.2;
    c.occluders = std::vector<BlurRegion>{box, drawn};
    tl.tracks.mut(1).clips.push_back(c);
    editor.installDocument(tl);
    editor.setSelectedClipIDs({c.id});
}

bool shoot(InspectorView& view, InspectorTab tab, const QString& path, int height) {
    view.setTab(tab);
    view.resize(KorrinTheme::Metrics::inspectorDefaultWidth, height);
    QTest::qWait(300);
    return test::ScreenshotApp::save(view, path);
}

}  // namespace

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"inspector_grade_audio_text_screenshot", "<folder>"});
    if (!shots.started()) return 2;

    AppState::Options options;
    options.mcpEnabled = false;
    AppState state(options);
    loadScene(*state.editor());
    InspectorView view(state);
    if (!shots.showAndSettle(view, 0, "panel")) return 1;
    if (!shoot(view, InspectorTab::color, shots.outputPath("inspector-color.png"), 560)) return 1;
    if (!qobject_cast<ColorInspector*>(view.tabWidget())) return 1;
    if (!shoot(view, InspectorTab::audio, shots.outputPath("inspector-audio.png"), 560)) return 1;
    if (!qobject_cast<AudioInspector*>(view.tabWidget())) return 1;
    // The text tab in full: the scroll area's page at its natural height.
    view.setTab(InspectorTab::text);
    auto* text = qobject_cast<TextInspector*>(view.tabWidget());
    if (!text) return 1;
    QTest::qWait(100);
    const int full = view.scrollArea()->widget()->sizeHint().height() + view.scrollArea()->y() + 8;
    return shoot(view, InspectorTab::text, shots.outputPath("inspector-text.png"), full) ? 0 : 1;
}
