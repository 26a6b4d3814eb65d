// Tool calls hopped from other threads come in streams (many clients, an
// agent's turn): each is answered as soon as the model changed, and the
// window's costly views catch up at most once per display frame, then show
// what they would have shown had every edit been made on its own. Edits made
// in the window itself still show at once.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <map>
#include <string>
#include <vector>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "inspector/SliderRow.h"
#include "inspector/TransformInspector.h"
#include "preview/PlaybackEngine.h"
#include "preview/PreviewView.h"
#include "support/AppFakes.h"
#include "support/QtPrinters.h"
#include "timeline/TimelineCanvas.h"
#include "tools/MCPToolExecutor.h"
#include "tools/OutsideEdit.h"
#include "ui/CoalescedUpdate.h"

using namespace morvane;
using morvane::test::Harness;
using Json = nlohmann::json;

namespace {

// The coalesced reactions of the main window to an edit.
const std::vector<const char*> kUpdates = {"preview.refresh", "inspector.refresh", "timeline.layout",
                                           "root.layoutTimeline", "app.unsavedCheck"};

std::map<std::string, uint64_t> runCounts() {
    std::map<std::string, uint64_t> out;
    for (const char* name : kUpdates) out[name] = CoalescedUpdate::runCount(name);
    return out;
}

struct Window {
    Harness h;
    AppState app;
    KorrinAppDelegate delegate;
    MainWindow window;
    MCPToolExecutor tools;

    Window() : app(options(h)), window(app, delegate, appPanels()), tools(&app) {
        window.resize(1440, 900);
        window.show();
        settle();
    }
    static AppState::Options options(Harness& h) {
        AppState::Options o = h.options();
        o.playbackFactory = &PlaybackEngine::make;
        return o;
    }
    // Until every view due has caught up: a view that caught up less than a
    // display frame ago waits for the frame.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QTest::qWait(40);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    Json call(const std::string& tool, const Json& args) {
        return Json::parse(tools.executeAsJSON(QString::fromStdString(tool), args).toStdString());
    }
    template <class T>
    T* find() const {
        T* w = window.findChild<T*>();
        EXPECT_TRUE(w);
        return w;
    }
    QLabel* durationLabel() const {
        for (QLabel* l : find<PreviewView>()->findChildren<QLabel*>())
            if (l->toolTip() == QStringLiteral("Total duration of the timeline")) return l;
        ADD_FAILURE() << "no duration label";
        return nullptr;
    }
};

// The lanes as the canvas draws them now, beside what a canvas made afresh
// over the same editor draws (its index and ranges built from the model).
void expectCanvasAsIfFresh(TimelineCanvas& canvas, AppState& app) {
    TimelineCanvas fresh(app.editorModel(), app.library());
    fresh.resize(canvas.size());
    fresh.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.horizontalScrollBar()->maximum(), fresh.horizontalScrollBar()->maximum());
    EXPECT_EQ(canvas.verticalScrollBar()->maximum(), fresh.verticalScrollBar()->maximum());
    // The live view may have scrolled a lane made for a new clip into view:
    // both are drawn from the same place.
    fresh.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value());
    fresh.verticalScrollBar()->setValue(canvas.verticalScrollBar()->value());
    QCoreApplication::processEvents();
    const QRect area(QPoint(0, 0), canvas.viewport()->size());
    QImage a(area.size(), QImage::Format_ARGB32_Premultiplied), b = a;
    {
        QPainter p(&a);
        canvas.paintCanvas(p, QRegion(area));
    }
    {
        QPainter p(&b);
        fresh.paintCanvas(p, QRegion(area));
    }
    EXPECT_TRUE(a == b) << "the canvas does not draw the timeline as it stands";
}

}  // namespace

TEST(CoalescedViews, ABurstOfToolCallsUpdatesEachViewOnceAndTheViewsShowTheLastState) {
    Window w;
    // Two clips to edit, made before the burst.
    const std::string kept = w.call("add_text", {{"text", "Kept"}, {"start_frame", 0}, {"duration_frames", 40}})["clip_id"];
    const std::string gone = w.call("add_text", {{"text", "Gone"}, {"start_frame", 50}, {"duration_frames", 40}})["clip_id"];
    Window::settle();

    // The burst as the tool server delivers it: every call already waits in
    // the GUI thread's queue and each runs as an outside edit, as
    // MCPToolExecutor::onMain runs a call hopped from a connection thread.
    struct Call {
        std::string tool;
        Json args;
    };
    std::vector<Call> burst;
    for (int i = 0; i < 12; ++i)
        burst.push_back({"add_text", {{"text", "Note " + std::to_string(i)}, {"start_frame", 200 + 400 * i}, {"duration_frames", 60}}});
    burst.push_back({"set_clip_properties", {{"clip_id", kept}, {"opacity", 0.37}}});
    burst.push_back({"remove_clips", {{"clip_ids", Json::array({gone})}}});
    burst.push_back({"set_playhead", {{"frame", 777}}});

    const auto before = runCounts();
    std::vector<Json> answers(burst.size());
    std::vector<bool> modelHadIt(burst.size(), false);
    for (std::size_t i = 0; i < burst.size(); ++i)
        QMetaObject::invokeMethod(
            qApp,
            [&, i] {
                const outsideEdit::Scope outside;
                answers[i] = w.call(burst[i].tool, burst[i].args);
                // The answer is given with the model already changed.
                const auto id = answers[i].value("clip_id", std::string());
                modelHadIt[i] = id.empty() || w.app.editorModel().findClip(QUuid::fromString(QString::fromStdString(id)));
            },
            Qt::QueuedConnection);
    Window::settle();

    for (std::size_t i = 0; i < burst.size(); ++i) {
        SCOPED_TRACE(burst[i].tool + " #" + std::to_string(i));
        EXPECT_EQ(answers[i].value("ok", true), true) << answers[i].dump();
        EXPECT_TRUE(modelHadIt[i]);
    }
    const auto after = runCounts();
    for (const char* name : kUpdates) EXPECT_EQ(after.at(name) - before.at(name), 1u) << name << " ran per call, not once";

    // The views show the last state.
    EditorViewModel& e = w.app.editorModel();
    ASSERT_EQ(e.playheadFrame(), 777);
    PreviewView* preview = w.find<PreviewView>();
    EXPECT_EQ(w.durationLabel()->text(), preview->durationText());
    EXPECT_EQ(e.timeline().durationFrames(), 200 + 400 * 11 + 60);
    auto* transform = w.find<TransformInspector>();
    ASSERT_TRUE(transform->selection());
    const std::string lastAdded = answers[11]["clip_id"];
    EXPECT_EQ(transform->selection()->clipID, QUuid::fromString(QString::fromStdString(lastAdded)))
        << "the inspector shows the clip the last call selected";
    ASSERT_TRUE(transform->row("Opacity"));
    EXPECT_EQ(transform->row("Opacity")->field()->text(), "1.00");
    expectCanvasAsIfFresh(*w.find<TimelineCanvas>(), w.app);
    EXPECT_TRUE(w.app.isModified());
    EXPECT_TRUE(w.window.isWindowModified());

    // The one kept clip edited in the burst shows its opacity once selected.
    e.setSelectedClipIDs({QUuid::fromString(QString::fromStdString(kept))});
    EXPECT_EQ(transform->row("Opacity")->field()->text(), "0.37");
}

TEST(CoalescedViews, EditsMadeInTheWindowShowAtOnce) {
    Window w;
    const auto before = runCounts();
    // On the GUI thread, no outside edit: nothing waits for a later turn.
    const Json added = w.call("add_text", {{"text", "Now"}, {"start_frame", 300}, {"duration_frames", 90}});
    ASSERT_EQ(added.value("ok", false), true);
    EXPECT_EQ(w.durationLabel()->text(), w.find<PreviewView>()->durationText());
    auto* transform = w.find<TransformInspector>();
    ASSERT_TRUE(transform->selection());
    EXPECT_EQ(transform->selection()->clipID, QUuid::fromString(QString::fromStdString(added["clip_id"].get<std::string>())));
    w.app.editorModel().editClip(transform->selection()->clipID, [](Clip& c) { c.opacity = 0.5; });
    EXPECT_EQ(transform->row("Opacity")->field()->text(), "0.50");
    const auto after = runCounts();
    for (const char* name : kUpdates) EXPECT_GE(after.at(name) - before.at(name), 1u) << name;
}
