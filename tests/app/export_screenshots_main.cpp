// Writes pictures of the export sheet's pages and of the toast, as a real X
// server draws them, into the folder given as the only argument:
// export-sheet-settings.png, export-sheet-rendering.png,
// export-sheet-share.png, export-sheet-youtube-signin.png,
// export-sheet-youtube-form.png, export-toast-progress.png,
// export-toast-status.png.
// Fails when a window does not come up or a picture is not what the sheet
// paints (its background colour).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <cstdio>

#include "editor/EditorViewModel.h"
#include "export/youtube/YouTubePublisher.h"
#include "platform/keychain/SecretStore.h"
#include "ui/export/YouTubePanel.h"
#include "support/ScreenshotApp.h"
#include "ui/AppState.h"
#include "ui/export/ExportDialog.h"
#include "ui/export/ExportHUD.h"
#include "ui/theme/KorrinTheme.h"

namespace {

// After the sheet's deferred layout and paints.
bool save(QWidget& w, const QString& path) {
    QTest::qWait(150);
    return morvane::test::ScreenshotApp::save(w, path);
}

}  // namespace

// Takes one AppState through an export, setting progress and result by hand, and saves a picture
// at each stage. Returns 2 when the application did not start, 1 at the first window or picture
// that fails, and 0 once all are written.
int main(int argc, char** argv) {
    morvane::test::ScreenshotApp shots(argc, argv, {"app_export_screenshots", "<folder>"});
    if (!shots.started()) return 2;
    const QString dir = shots.output();
    QDir().mkpath(dir);

    morvane::AppState::Options options;
    options.mcpEnabled = false;
    morvane::AppState state(options);
    state.setProjectName(QStringLiteral("Launch Film"));
    state.editorModel().addTextClip(QStringLiteral("Launch"), QStringLiteral("Helvetica"), 80, 0, 1805);
    state.exportMovie();

    const QDateTime started = QDateTime::currentDateTime().addSecs(-30);
    morvane::ExportDialog::Seams seams;
    // A fixed clock, always 30 seconds after the start, keeps the elapsed time the same however
    // slowly the run goes.
    seams.now = [started] { return started.addSecs(30); };
    seams.youtubeConfigured = [] { return true; };
    auto secrets = std::make_shared<morvane::keychain::MemorySecretStore>();
    morvane::YouTubePublisher::Options yo;
    yo.client = morvane::YouTubePublisher::Client{QStringLiteral("screenshot"), QString()};
    yo.secrets = secrets;
    // Built while the secret store is still empty, so its panel shows the sign-in page.
    auto publisher = std::make_shared<morvane::YouTubePublisher>(yo);
    seams.youtubePanel = [publisher](morvane::ExportDialog& d, QWidget* parent) -> QWidget* {
        return new morvane::YouTubePanel(d, publisher, parent);
    };
    morvane::ExportDialog sheet(state, seams);
    if (!shots.showAndSettle(sheet, 0, "sheet")) return 1;
    if (!save(sheet, dir + "/export-sheet-settings.png")) return 1;
    // Samples a point 4 pixels in from the bottom right corner, where the bare background is
    // expected.
    const QColor bg = sheet.grab().toImage().pixelColor(sheet.width() - 4, sheet.height() - 4);
    const QColor expected = morvane::KorrinTheme::Colors::panelHeader();
    // A difference of 2 in red or blue is let through: 30 against 32 passes, 30 against 33 fails.
    if (std::abs(bg.red() - expected.red()) > 2 || std::abs(bg.blue() - expected.blue()) > 2) {
        std::fprintf(stderr, "sheet colour %s, expected %s\n", qPrintable(bg.name()), qPrintable(expected.name()));
        return 1;
    }

    state.setExportStartedAt(started);
    state.setExportProgress(0.25);
    if (!save(sheet, dir + "/export-sheet-rendering.png")) return 1;

    const QString movie = dir + "/Launch Film.mp4";
    {
        // The inner block closes the file, so its bytes are written out before the state is told
        // of the finished movie.
        QFile f(movie);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(48'300'000, '\0'));
    }
    // Progress is cleared before the result is set, so the state does not hold a running and a
    // finished export together.
    state.setExportProgress(std::nullopt);
    state.setExportCompletedURL(QUrl::fromLocalFile(movie));
    if (!save(sheet, dir + "/export-sheet-share.png")) return 1;
    QTest::mouseClick(sheet.tiles()[0], Qt::LeftButton);
    if (!save(sheet, dir + "/export-sheet-youtube-signin.png")) return 1;
    // The options share one store, so the publisher built next from the same options finds this
    // token and its panel opens on the form.
    secrets->write(QLatin1String(morvane::YouTubePublisher::kRefreshTokenItem), QStringLiteral("r"));
    sheet.setShowYouTube(false);
    auto signedIn = std::make_shared<morvane::YouTubePublisher>(yo);
    sheet.ytDescription = QStringLiteral("The launch of our first film, shot in one weekend.");
    morvane::ExportDialog formSheet(state, [&] {
        // Copies the first sheet's seams and swaps only the panel factory, so the fixed clock
        // stays in use.
        morvane::ExportDialog::Seams s2 = seams;
        s2.youtubePanel = [signedIn](morvane::ExportDialog& d, QWidget* parent) -> QWidget* {
            return new morvane::YouTubePanel(d, signedIn, parent);
        };
        return s2;
    }());
    if (!shots.showAndSettle(formSheet, 0, "sheet")) return 1;
    // The description is carried over before the tile click that opens the form, so the picture
    // shows it filled in.
    formSheet.ytDescription = sheet.ytDescription;
    QTest::mouseClick(formSheet.tiles()[0], Qt::LeftButton);
    if (!save(formSheet, dir + "/export-sheet-youtube-form.png")) return 1;
    formSheet.hide();
    sheet.hide();
    // Only the pictures should stay in the folder, so the placeholder movie goes once both sheets
    // are hidden.
    QFile::remove(movie);

    state.setExportSheetVisible(false);
    QWidget window;
    window.resize(420, 120);
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, morvane::KorrinTheme::Colors::canvasBackground());
    window.setPalette(pal);
    // Owned by the window, which is declared after the state and so is destroyed, toast included,
    // before it.
    auto* hud = new morvane::ExportHUD(state, &window);
    if (!shots.showAndSettle(window, 0)) return 1;
    state.setExportProgress(0.425);
    // Sizing comes before moving because the position is worked out from the toast's size: one 200
    // wide lands at x = 420 - 200 - 16 = 204.
    hud->adjustSize();
    hud->move(window.width() - hud->width() - 16, window.height() - hud->height() - 16);
    if (!save(window, dir + "/export-toast-progress.png")) return 1;
    state.setExportProgress(std::nullopt);
    state.setExportStatusText(QStringLiteral("Exported Launch Film.mp4"));
    // The status text needs a different width from the progress bar, so the toast is sized and
    // placed anew to keep its 16-pixel margins.
    hud->adjustSize();
    hud->move(window.width() - hud->width() - 16, window.height() - hud->height() - 16);
    if (!save(window, dir + "/export-toast-status.png")) return 1;
    return 0;
}
