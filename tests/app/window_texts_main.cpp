// Opens, in the real main window on a real X server, a project whose name is
// 24 MiB of text (more than the X server takes in one request) and whose
// asset and clip names and caption are megabytes too. The window title
// once carried the whole name: the server refused it, the connection broke
// and the application ended with the open work lost. Passes when the
// application is still there afterwards, every text it handed the window
// system is bounded, and a grab of the screen through the X server shows
// the window. Writes that grab to the folder given as the only argument.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cstdio>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "app/ProjectFileService.h"
#include "editor/EditorViewModel.h"
#include "model/ProjectFileCodec.h"
#include "support/ScreenshotApp.h"
#include "ui/AppState.h"
#include "ui/TitleBarView.h"
#include "ui/WindowText.h"

using namespace morvane;

int main(int argc, char** argv) {
    test::ScreenshotApp shots(argc, argv, {"app_window_texts", "<folder>", "MorvaneWindowTexts", "morvane-window-texts"});
    if (!shots.started()) return 2;
    QDir().mkpath(shots.output());
    bool ok = true;
    auto check = [&](bool holds, const char* what) {
        if (!holds) std::fprintf(stderr, "FAILED: %s\n", what);
        ok = ok && holds;
    };

    AppState::Options options = appStateOptions();
    options.mcpEnabled = false;
    AppState state(options);
    KorrinAppDelegate delegate;
    MainWindow window(state, delegate, appPanels());
    window.resize(1440, 900);
    if (!shots.showAndSettle(window, 300)) return 1;

    const QString huge(24 << 20, QLatin1Char('n'));
    const QString big(1 << 20, QLatin1Char('c'));
    ProjectFile file;
    file.id = QUuid::createUuid();
    file.name = huge;
    Timeline tl = EditorViewModel::emptyTimeline();
    MediaAsset asset;
    asset.id = QUuid::createUuid();
    asset.name = big;
    asset.kind = MediaAsset::Kind::image;
    asset.url = QUrl::fromLocalFile(QDir(shots.output()).filePath("missing.png"));
    asset.durationFrames = 90;
    file.mediaLibrary = {asset};
    Clip clip = Clip::make(asset.id, big, Track::Kind::video, 0, 90);
    tl.tracks.mut(0).clips.push_back(clip);
    file.timelines = {tl};
    file.activeTimelineID = tl.id;
    const QString path = QDir(shots.output()).filePath("long-name.morvane");
    ProjectFileError error;
    if (!ProjectFileCodec::writeFile(file, path, &error)) {
        std::fprintf(stderr, "could not write %s: %s\n", qPrintable(path), qPrintable(error.description()));
        return 1;
    }

    check(ProjectFileService::openFile(state, path), "the project opens");
    QTest::qWait(1000);  // titles, labels and repaints reach the X server
    check(state.projectName().size() == windowText::kMaxProjectNameChars, "the name is kept to its bound");
    check(state.projectName() == huge.left(windowText::kMaxProjectNameChars), "the name keeps its first characters");
    check(window.windowTitle().size() <= windowText::kMaxChars + 16, "the window title is bounded");
    if (auto* field = window.findChild<ProjectNameField*>())
        check(field->text().size() <= windowText::kMaxProjectNameChars, "the title bar field is bounded");
    else
        check(false, "the title bar field is there");
    check(state.editorModel().timeline().tracks[0].clips.size() == 1, "the document is open");

    // Still connected: the screen as the X server has it now.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    check(!shot.isNull(), "the screen can be grabbed");
    if (!shots.save(shot, shots.outputPath("long-name-window.png"))) return 1;
    std::printf("%s\n", ok ? "window texts bounded" : "window texts NOT bounded");
    return ok ? 0 : 1;
}
