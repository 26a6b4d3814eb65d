// The export sheet and the toast with real clicks (offscreen): the settings
// form writes one field each, the pages follow the application state, the
// progress texts run on the sheet's clock, the share page hands the file to
// the desktop, and the toast shows progress before any outcome line.
#include "ui/export/ExportDialog.h"
#include "ui/export/ExportHUD.h"

#include "editor/EditorViewModel.h"
#include "support/AppFakes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using exporttexts::Phase;

namespace {

struct SheetHarness : Harness {
    std::unique_ptr<AppState> app;
    QStringList revealed;
    QList<QUrl> opened;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    bool youtube = false;
    std::unique_ptr<ExportDialog> dialog;

    SheetHarness() {
        app = std::make_unique<AppState>(options());
        ExportDialog::Seams seams;
        seams.reveal = [this](const QString& p) { revealed << p; };
        seams.openUrl = [this](const QUrl& u) { opened << u; };
        seams.now = [this] { return now; };
        seams.youtubeConfigured = [this] { return youtube; };
        app->exportMovie();
        dialog = std::make_unique<ExportDialog>(*app, seams);
        dialog->show();
    }
    void click(QWidget* w) {
        ASSERT_TRUE(w && w->isVisible());
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
};

}  // namespace

TEST(ExportSheet, SettingsFormWritesOneFieldAndReadsTheLiveTimeline) {
    SheetHarness h;
    EXPECT_EQ(h.dialog->phase(), Phase::settings);
    EXPECT_EQ(h.dialog->titleText(), "Export Movie");
    EXPECT_EQ(h.dialog->durationValue()->text(), "00:00:00:00");
    EXPECT_EQ(h.dialog->frameRateValue()->text(), "30 fps");
    EXPECT_FALSE(h.dialog->exportButton()->isEnabled());

    h.click(h.dialog->codecPicker()->button(1));
    EXPECT_EQ(h.app->exportSettings(), (ExportSettings{ExportSettings::Format::mp4, ExportSettings::Codec::hevc}));
    h.click(h.dialog->formatPicker()->button(1));
    EXPECT_EQ(h.app->exportSettings().format, ExportSettings::Format::mov);
    EXPECT_EQ(h.app->exportSettings().codec, ExportSettings::Codec::hevc);
    h.dialog->resolutionPicker()->setCurrentIndex(3);
    emit h.dialog->resolutionPicker()->activated(3);
    EXPECT_EQ(h.app->exportSettings().resolution, ExportSettings::Resolution::hd720);

    h.app->editorModel().addTextClip(QStringLiteral("Hi"), QStringLiteral("Helvetica"), 40, 0, 95);
    EXPECT_TRUE(h.dialog->exportButton()->isEnabled());
    EXPECT_EQ(h.dialog->durationValue()->text(), "00:00:03:05");

    // Export… asks where to save, with the name and type of the chosen format.
    h.click(h.dialog->exportButton());
    ASSERT_EQ(h.chooser->exportQuestions.size(), 1u);
    EXPECT_EQ(h.chooser->exportQuestions[0].proposedFileName, "Untitled Project.mov");

    // Cancel closes the sheet and keeps the choices.
    h.click(h.dialog->cancelButton());
    EXPECT_FALSE(h.app->exportSheetVisible());
    EXPECT_EQ(h.app->exportSettings().resolution, ExportSettings::Resolution::hd720);
}

TEST(ExportSheet, ProgressPageFollowsTheRunAndItsClock) {
    SheetHarness h;
    h.app->setExportStartedAt(h.now);
    h.app->setExportProgress(0.0);
    EXPECT_EQ(h.dialog->phase(), Phase::rendering);
    EXPECT_EQ(h.dialog->titleText(), QString::fromUtf8("Rendering\u2026"));
    struct Row {
        double p;
        int secondsLater;
        const char* percent;
        const char* time;
    };
    const Row rows[] = {
        {0.0, 0, "0%", "Elapsed 00:00"},
        {0.02, 12, "2%", "Elapsed 00:12"},
        {0.25, 30, "25%", "Elapsed 00:30  \u00B7  About 01:30 left"},
        {0.999, 100, "99%", "Elapsed 01:40  \u00B7  About 00:00 left"},
    };
    for (const Row& r : rows) {
        h.now = QDateTime::fromSecsSinceEpoch(1'700'000'000 + r.secondsLater);
        h.app->setExportProgress(r.p);
        h.dialog->refreshTime();
        EXPECT_EQ(h.dialog->percentLabel()->text(), r.percent);
        EXPECT_EQ(h.dialog->timeLabel()->text(), QString::fromUtf8(r.time));
    }
    // Without a start time only the percentage shows.
    h.app->setExportStartedAt(std::nullopt);
    h.dialog->refreshTime();
    EXPECT_TRUE(h.dialog->timeLabel()->isHidden());

    // Run in Background closes the sheet and nothing else.
    h.click(h.dialog->backgroundButton());
    EXPECT_FALSE(h.app->exportSheetVisible());
    EXPECT_TRUE(h.app->exportProgress().has_value());
}

TEST(ExportSheet, SharePageHandsTheFileToTheDesktop) {
    SheetHarness h;
    const QString path = QStringLiteral("/nowhere/Launch Film with a rather long name for the card.mp4");
    h.app->setExportCompletedURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(h.dialog->phase(), Phase::share);
    EXPECT_EQ(h.dialog->titleText(), "Share Your Video");
    EXPECT_EQ(h.dialog->fileSizeLabel()->text(), "MP4");  // moved away since: no size
    EXPECT_TRUE(h.dialog->fileNameLabel()->text().endsWith(".mp4"));
    EXPECT_TRUE(h.dialog->fileNameLabel()->text().contains(QChar(0x2026)));

    h.click(h.dialog->showInFolderButton());
    EXPECT_EQ(h.revealed, QStringList{path});

    ASSERT_EQ(h.dialog->tiles().size(), 4u);
    int badges = 0;
    for (ShareTile* t : h.dialog->tiles()) badges += t->hasBadge() ? 1 : 0;
    EXPECT_EQ(badges, 1);
    h.revealed.clear();
    h.click(h.dialog->tiles()[3]);  // X
    h.click(h.dialog->tiles()[0]);  // YouTube without a client id: its upload page
    EXPECT_EQ(h.revealed, (QStringList{path, path}));
    ASSERT_EQ(h.opened.size(), 2);
    EXPECT_EQ(h.opened[0].path(), "/compose/post");
    EXPECT_EQ(h.opened[1].path(), "/upload");
    EXPECT_EQ(h.dialog->phase(), Phase::share);

    h.click(h.dialog->copyFileButton());
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});

    // With a client id the YouTube tile opens the panel, titled by the project.
    h.youtube = true;
    h.app->setProjectName(QStringLiteral("Launch Film"));
    h.dialog->ytResultURL = QUrl(QStringLiteral("https://youtu.be/old"));
    h.dialog->ytDescription = QStringLiteral("kept");
    h.click(h.dialog->tiles()[0]);
    EXPECT_EQ(h.dialog->phase(), Phase::youtube);
    EXPECT_EQ(h.dialog->titleText(), "Publish to YouTube");
    EXPECT_EQ(h.dialog->ytTitle, "Launch Film");
    EXPECT_FALSE(h.dialog->ytResultURL.has_value());
    EXPECT_EQ(h.dialog->ytDescription, "kept");
    EXPECT_EQ(h.opened.size(), 2);

    h.dialog->setShowYouTube(false);
    h.click(h.dialog->doneButton());
    EXPECT_FALSE(h.app->exportCompletedURL().has_value());
    EXPECT_FALSE(h.app->exportSheetVisible());
}

TEST(ExportToast, ProgressFirstThenTheOutcomeLineThenNothing) {
    Harness base;
    AppState app(base.options());
    QWidget window;
    window.resize(800, 600);
    auto* hud = new ExportHUD(app, &window);
    window.show();
    EXPECT_TRUE(hud->isHidden());

    app.setExportStatusText(QStringLiteral("Exported old.mp4"));
    EXPECT_FALSE(hud->animating());  // an outcome line on its own: no easing
    app.setExportProgress(0.999);
    EXPECT_TRUE(hud->animating());   // an export starts: the progress eases in
    EXPECT_TRUE(hud->isVisible());
    EXPECT_TRUE(hud->showsProgress());
    EXPECT_EQ(hud->percentLabel()->text(), "99%");
    app.setExportProgress(1.0);
    EXPECT_EQ(hud->percentLabel()->text(), "100%");

    // Cancel with nothing to cancel does nothing.
    QTest::mouseClick(hud->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(app.exportProgress().has_value());

    QTest::qWait(300);
    app.setExportProgress(std::nullopt);
    EXPECT_TRUE(hud->animating());
    EXPECT_FALSE(hud->showsProgress());
    EXPECT_EQ(hud->statusLabel()->text(), "Exported old.mp4");
    EXPECT_TRUE(hud->isVisible());

    // Away while the sheet is open, even during an export.
    app.setExportSheetVisible(true);
    app.setExportProgress(0.5);
    EXPECT_TRUE(hud->isHidden());
    app.setExportSheetVisible(false);
    EXPECT_TRUE(hud->isVisible());
    app.setExportProgress(std::nullopt);
    app.setExportStatusText(std::nullopt);
    EXPECT_TRUE(hud->isHidden());
    hud->show();  // as the root view does after the sheet closes
    QTest::qWait(10);
    EXPECT_TRUE(hud->isHidden());
}
