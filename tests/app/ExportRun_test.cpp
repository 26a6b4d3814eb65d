// The application's export run against the real export service on tiny
// timelines: the non-blocking save question, one export at a time, the three
// outcomes with their status lines, alert, report and reveal, the sheet's
// share page, and the status line cleared 5 seconds after the end. A
// failure known at once arrives after the start returned, and its alert
// waits for nobody.
#include "ui/AppState.h"

#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "export/ExportService.h"
#include "export/PartialExports.h"
#include "platform/media/ExportSession.h"
#include "support/AppFakes.h"
#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

struct ExportHarness : Harness {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    QStringList revealed;
    QStringList reports;
    std::unique_ptr<AppState> app;

    explicit ExportHarness(std::shared_ptr<ExportService> service = nullptr, int64_t frames = 10,
                           int quitExportWaitMs = 10000) {
        AppState::Options o = options();
        o.exportService = std::move(service);
        o.quitExportWaitMs = quitExportWaitMs;
        o.exportScheduler = clock;
        o.revealFile = [this](const QString& p) { revealed << p; };
        app = std::make_unique<AppState>(o);
        app->reportNonFatal = [this](const QString& m, const QString& c) { reports << c + ": " + m; };
        Timeline tl = app->editorModel().timeline();
        tl.width = 320;
        tl.height = 240;
        app->editorModel().setTimeline(tl);
        if (frames > 0) app->editorModel().addTextClip(QStringLiteral("Hi"), QStringLiteral("Helvetica"), 40, 0, frames);
    }
    void waitForEnd() { ASSERT_TRUE(events::spinUntil([&] { return !app->exportRunning(); }, 60000)); }
};

}  // namespace

TEST(ExportRun, SaveQuestionIsAskedWithoutBlockingAndUsesTheSettingsAtConfirmation) {
    ExportHarness h;
    const QString dir = scratchDir(QStringLiteral("export-run-confirm"));
    ExportSettings mov;
    mov.format = ExportSettings::Format::mov;
    h.app->setExportSettings(mov);
    h.app->exportMovie();
    h.app->confirmExport();
    ASSERT_EQ(h.chooser->exportQuestions.size(), 1u);
    EXPECT_EQ(h.chooser->exportQuestions[0].proposedFileName, "Untitled Project.mov");
    EXPECT_EQ(h.chooser->exportQuestions[0].extension, "mov");
    EXPECT_FALSE(h.app->exportRunning());  // returned before any answer

    // Dismissed: nothing starts, the sheet stays on its settings.
    h.chooser->exportQuestions[0].answer(std::nullopt);
    EXPECT_FALSE(h.app->exportRunning());
    EXPECT_TRUE(h.app->exportSheetVisible());

    // Asked again; the settings change while the dialog is up; the export uses them.
    h.app->confirmExport();
    ExportSettings hevc = mov;
    hevc.codec = ExportSettings::Codec::hevc;
    h.app->setExportSettings(hevc);
    const QString path = dir + QStringLiteral("/Untitled Project.mov");
    h.chooser->exportQuestions[1].answer(path);
    ASSERT_TRUE(h.app->exportRunning());
    EXPECT_EQ(h.app->exportProgress(), 0.0);
    EXPECT_TRUE(h.app->exportStartedAt().has_value());
    // A confirm while it runs asks nothing.
    h.app->confirmExport();
    EXPECT_EQ(h.chooser->exportQuestions.size(), 2u);
    h.waitForEnd();
    EXPECT_EQ(h.app->exportStatusText(), "Exported Untitled Project.mov");
    // Sheet open: its share page shows the file; nothing is revealed.
    EXPECT_EQ(h.app->exportCompletedURL(), QUrl::fromLocalFile(path));
    EXPECT_TRUE(h.app->exportSheetVisible());
    EXPECT_TRUE(h.revealed.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(12).mid(4, 8), QByteArray("ftypqt  "));
}

TEST(ExportRun, OneAtATimeAndTheOutcomeByWhoStartedIt) {
    const QString dir = scratchDir(QStringLiteral("export-run-outcomes"));
    struct Case {
        const char* label;
        bool sheetOpen;
        bool reveal;
        bool expectShare;
        bool expectReveal;
    };
    const Case cases[] = {
        {"sheet open, reveal on: share page", true, true, true, false},
        {"sheet sent away, reveal on: file manager", false, true, false, true},
        {"a tool's export (no reveal): status line only", true, false, false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ExportHarness h;
        h.app->editorModel().setIsPlaying(true);
        if (c.sheetOpen) h.app->exportMovie();
        const QString path = dir + QStringLiteral("/m%1.mp4").arg(i++);
        ASSERT_TRUE(h.app->startExport(path, ExportSettings{}, c.reveal));
        EXPECT_FALSE(h.app->editorModel().isPlaying());
        // A second start is dropped without any change.
        const auto startedAt = h.app->exportStartedAt();
        EXPECT_FALSE(h.app->startExport(dir + QStringLiteral("/other.mp4"), ExportSettings{}, true));
        EXPECT_FALSE(h.app->startExport(QUrl::fromLocalFile(dir + QStringLiteral("/other.mp4")), false));
        EXPECT_EQ(h.app->exportStartedAt(), startedAt);
        h.waitForEnd();
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/other.mp4")));
        EXPECT_EQ(h.app->exportStatusText(), QStringLiteral("Exported m%1.mp4").arg(i - 1));
        EXPECT_EQ(h.app->exportCompletedURL().has_value(), c.expectShare);
        EXPECT_EQ(h.revealed, c.expectReveal ? QStringList{path} : QStringList{});
        EXPECT_EQ(h.app->exportSheetVisible(), c.expectShare);
        EXPECT_FALSE(h.app->exportStartedAt().has_value());
        EXPECT_TRUE(h.prompts->errors.isEmpty());
        EXPECT_EQ(dynamic_cast<PlaybackStandIn&>(h.app->playback()).refreshes(), 1);
    }
}

TEST(ExportRun, CancelIsNotAFailure) {
    ExportHarness h(nullptr, 900);
    const QString dir = scratchDir(QStringLiteral("export-run-cancel"));
    h.app->exportMovie();
    ASSERT_TRUE(h.app->startExport(dir + QStringLiteral("/long.mp4"), ExportSettings{}, true));
    h.app->cancelExport();
    h.waitForEnd();
    EXPECT_EQ(h.app->exportStatusText(), "Export cancelled");
    EXPECT_TRUE(h.prompts->errors.isEmpty());
    EXPECT_TRUE(h.reports.isEmpty());
    EXPECT_TRUE(h.revealed.isEmpty());
    EXPECT_FALSE(h.app->exportSheetVisible());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/long.mp4")));
    h.app->cancelExport();  // nothing runs: nothing happens
}

TEST(ExportRun, AFailureKnownAtOnceArrivesAfterTheStartReturnedAndHoldsNothing) {
    // An empty timeline, a folder where the movie would go, a timeline that
    // would run for days: each is known before anything is written.
    const QString dir = scratchDir(QStringLiteral("export-run-failure"));
    QDir().mkpath(dir + QStringLiteral("/taken.mp4"));
    const struct {
        const char* label;
        int64_t frames;
        const char* file;
        QString message;
    } cases[] = {
        {"empty timeline", 0, "none.mp4", QString::fromUtf8("Timeline is empty \u2014 nothing to export.")},
        {"a folder at the destination", 10, "taken.mp4",
         QString::fromUtf8("Cannot export to \u201Ctaken.mp4\u201D: it is a folder.")},
        {"a clip of 2^40 frames", int64_t(1) << 40, "long.mp4",
         QString::fromUtf8("Timeline is 10180663 hours long \u2014 an export may be at most 24 hours long.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExportHarness h(nullptr, c.frames);
        std::optional<double> progressDuringAlert = -1.0;
        std::optional<QString> statusDuringAlert;
        h.prompts->whileErrorShows = [&] {
            progressDuringAlert = h.app->exportProgress();
            statusDuringAlert = h.app->exportStatusText();
        };
        h.app->exportMovie();
        ASSERT_TRUE(h.app->startExport(dir + u'/' + QString::fromUtf8(c.file), ExportSettings{}, true));
        // The call has come back before any outcome: running, nothing shown.
        EXPECT_TRUE(h.app->exportRunning());
        EXPECT_TRUE(h.prompts->errors.isEmpty());
        EXPECT_TRUE(h.prompts->announced.isEmpty());
        h.waitForEnd();
        EXPECT_EQ(h.app->exportStatusText(), QStringLiteral("Export failed: ") + c.message);
        EXPECT_EQ(h.reports, QStringList{QStringLiteral("Export: ") + c.message});
        // Told without waiting for the user, once the export had ended.
        EXPECT_TRUE(h.prompts->errors.isEmpty()) << "a modal alert";
        EXPECT_EQ(h.prompts->announced, QStringList{QStringLiteral("Export Failed | ") + c.message});
        EXPECT_FALSE(progressDuringAlert.has_value());
        EXPECT_EQ(statusDuringAlert, QStringLiteral("Export failed: ") + c.message);
        EXPECT_FALSE(h.app->exportSheetVisible());
        EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/taken.mp4")).isDir());
    }
    // A new export can start afterwards.
    ExportHarness h(nullptr, 5);
    EXPECT_TRUE(h.app->startExport(dir + QStringLiteral("/next.mp4"), ExportSettings{}, false));
    h.waitForEnd();
    EXPECT_EQ(h.app->exportStatusText(), "Exported next.mp4");
}

TEST(ExportRun, StatusLineClearsFiveSecondsAfterTheEndWhateverItHolds) {
    ExportHarness h;
    const QString dir = scratchDir(QStringLiteral("export-run-status"));
    ASSERT_TRUE(h.app->startExport(dir + QStringLiteral("/a.mp4"), ExportSettings{}, false));
    h.waitForEnd();
    h.clock->advance(3000);
    EXPECT_EQ(h.app->exportStatusText(), "Exported a.mp4");
    // A second export ends less than 5 s after the first: the first timer clears its line early.
    ASSERT_TRUE(h.app->startExport(dir + QStringLiteral("/b.mp4"), ExportSettings{}, false));
    h.waitForEnd();
    EXPECT_EQ(h.app->exportStatusText(), "Exported b.mp4");
    h.clock->advance(2000);
    EXPECT_FALSE(h.app->exportStatusText().has_value());
}

TEST(ExportRun, QuittingMidExportLeavesNoUnfinishedFileAndTheNextStartSweepsAKilledOnes) {
    const QString dir = scratchDir(QStringLiteral("export-run-quit"));
    auto partials = [&] {
        return QDir(dir).entryList(QStringList{QStringLiteral(".*.partial")}, QDir::Hidden | QDir::Files);
    };
    {
        ExportHarness h(nullptr, 3000);
        ASSERT_TRUE(h.app->startExport(dir + QStringLiteral("/long.mp4"), ExportSettings{}, false));
        ASSERT_TRUE(events::spinUntil([&] { return !partials().isEmpty(); }, 60000))
            << "the export writes its unfinished file";
        EXPECT_TRUE(partialExports::exportFolders().contains(QDir::cleanPath(dir)));
        h.app.reset();  // the window closed, the program quitting
        EXPECT_EQ(partials(), QStringList{});
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/long.mp4")));
    }
    // A killed program's file from yesterday goes at the next start; one being
    // written now by another export stays.
    const QString killed = dir + QStringLiteral("/.cut.mp4.0badf00d.partial");
    const QString fresh = dir + QStringLiteral("/.cut.mp4.feedf00d.partial");
    for (const QString& path : {killed, fresh}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partly written");
        f.flush();
        if (path == killed) ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    }
    partialExports::sweepStaleInBackground();
    EXPECT_TRUE(events::spinUntil([&] { return !QFile::exists(killed); }, 60000));
    EXPECT_TRUE(QFile::exists(fresh));
}

TEST(ExportRun, QuittingBeforeTheExportStoppedRemovesItsOwnUnfinishedFileAndNoOtherWindows) {
    const QString dir = scratchDir(QStringLiteral("export-run-quit-same-name"));
    auto partials = [&] {
        return QDir(dir).entryList(QStringList{QStringLiteral(".*.partial")}, QDir::Hidden | QDir::Files, QDir::Name);
    };
    // Another window is exporting to the same name meanwhile.
    const QString others = QStringLiteral(".long.mp4.5eed1e55.partial");
    {
        QFile f(dir + u'/' + others);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("being written by another export");
    }
    std::weak_ptr<media::ExportSession> engine;
    auto service = std::make_shared<ExportService>(
        [&engine](std::shared_ptr<const media::Composition> composition, const QString& preset) {
            auto session = media::ExportSession::create(std::move(composition), preset);
            engine = session;
            return session;
        });
    {
        // Quitting does not wait: the engine is still at work when the state goes.
        ExportHarness h(service, 3000, 0);
        ASSERT_TRUE(h.app->startExport(dir + QStringLiteral("/long.mp4"), ExportSettings{}, false));
        ASSERT_TRUE(events::spinUntil([&] { return partials().size() == 2; }, 60000))
            << "the export writes its unfinished file";
        h.app.reset();
        EXPECT_EQ(partials().join(u' ').toStdString(), others.toStdString());
    }
    // The stopped engine ends afterwards; nothing of it stays, the other's file does.
    ASSERT_TRUE(events::spinUntil([&] { return engine.expired(); }, 60000));
    EXPECT_EQ(partials().join(u' ').toStdString(), others.toStdString());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/long.mp4")));
}
