// The export as the tools see it, against the application state and its
// real export service: a failure known at once is read back as an ended
// export and no alert holds the call; a timeline longer than a day is
// refused; a running export is stopped from the tools.
#include "ui/AppState.h"

#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "support/AppFakes.h"
#include "support/Fixtures.h"
#include "tools/MCPToolExecutor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;

namespace {

using Json = nlohmann::json;

// HOME at a scratch folder with a Videos folder, for the tools' default path.
struct ScratchHome {
    QString path;
    QByteArray old = qgetenv("HOME");
    explicit ScratchHome(const QString& name) : path(scratchDir(name)) {
        qputenv("HOME", path.toUtf8());
        QDir().mkpath(path + QStringLiteral("/Videos"));
    }
    ~ScratchHome() { qputenv("HOME", old); }
};

Json callTool(MCPToolExecutor& exec, const char* name, const Json& args = Json::object()) {
    return Json::parse(exec.executeAsJSON(QString::fromUtf8(name), args).toStdString());
}

}  // namespace

TEST(ExportFromTools, AFailureKnownAtOnceEndsTheExportAndNoAlertHoldsTheCall) {
    // The program's own alerts on the offscreen platform, as when the tools
    // are served without a screen: a modal alert there is never dismissed.
    // One still open after 3 s is closed and counted.
    ScratchHome home(QStringLiteral("export-tools-failure"));
    Harness h;
    AppState::Options o = h.options();
    o.prompts = nullptr;  // message boxes
    AppState app(o);
    MCPToolExecutor exec(&app);
    int heldByAlert = 0;
    QTimer watchdog;
    watchdog.setInterval(3000);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++heldByAlert;
            modal->close();
        }
    });
    watchdog.start();

    const Json started = callTool(exec, "export_project");
    EXPECT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(heldByAlert, 0) << "the tool call waited for an alert";
    ASSERT_TRUE(events::spinUntil([&] { return !app.exportRunning(); }, 20000));
    EXPECT_EQ(callTool(exec, "get_export_status"),
              (Json{{"running", false}, {"status", "Export failed: Timeline is empty \u2014 nothing to export."}}));
    EXPECT_EQ(heldByAlert, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The next export is not refused as already running.
    EXPECT_EQ(callTool(exec, "export_project")["ok"], true);
    ASSERT_TRUE(events::spinUntil([&] { return !app.exportRunning(); }, 20000));
    EXPECT_EQ(heldByAlert, 0);
}

TEST(ExportFromTools, ATimelineLongerThanADayIsRefusedAndARunningExportIsCancelledAsTheStatusSays) {
    ScratchHome home(QStringLiteral("export-tools-cancel"));
    Harness h;
    AppState app(h.options());
    MCPToolExecutor exec(&app);
    Timeline tl = app.editorModel().timeline();
    tl.width = 320;
    tl.height = 240;
    app.editorModel().setTimeline(tl);
    // A clip of 2^40 frames: some 1,160 years at 30 fps.
    app.editorModel().addTextClip(QStringLiteral("Long"), QStringLiteral("Helvetica"), 40, 0, int64_t(1) << 40);
    EXPECT_EQ(callTool(exec, "export_project"),
              (Json{{"error", "Timeline is 10180663 hours long \u2014 an export may be at most 24 hours long."},
                    {"ok", false}}));
    EXPECT_FALSE(app.exportRunning());

    // A long export, stopped from the tools as the status says.
    app.editorModel().setTimeline(tl);
    app.editorModel().addTextClip(QStringLiteral("Hi"), QStringLiteral("Helvetica"), 40, 0, 900);
    EXPECT_EQ(callTool(exec, "export_project", {{"cancel", true}}),
              (Json{{"error", "no export is running"}, {"ok", false}}));
    ASSERT_EQ(callTool(exec, "export_project")["ok"], true);
    const Json running = callTool(exec, "get_export_status");
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["cancel"], "call export_project with {\"cancel\": true} to stop this export");
    EXPECT_EQ(callTool(exec, "export_project", {{"cancel", true}}),
              (Json{{"note", "export cancelled \u2014 poll get_export_status"}, {"ok", true}}));
    ASSERT_TRUE(events::spinUntil([&] { return !app.exportRunning(); }, 60000));
    EXPECT_EQ(callTool(exec, "get_export_status"), (Json{{"running", false}, {"status", "Export cancelled"}}));
    EXPECT_TRUE(h.prompts->errors.isEmpty());
    EXPECT_TRUE(QDir(home.path + QStringLiteral("/Videos")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
