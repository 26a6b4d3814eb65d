// The effects tab: the stack's rows, censor region rows and the auto-track
// strip driven by a fake tool runner.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "compositing/effects/EffectRegistry.h"
#include "inspector/EffectRow.h"
#include "inspector/EffectsInspector.h"
#include "inspector/InspectorRules.h"
#include "inspector/InspectorView.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/MaskRow.h"
#include "inspector/SliderRow.h"
#include "support/InspectorFixtures.h"
#include "tools/support/FakeAIServices.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"
#include "ui/components/KorrinToggle.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;
using namespace morvane::test;
using morvane::test::FakeAIServices;

namespace {

// A tool runner whose reply the test scripts. Each call waits for the test
// to release it, so the running state can be seen; `body` runs on the
// worker thread and may write through MCPToolExecutor::onMain as the real
// tool does.
struct FakeTool {
    std::function<QString(const nlohmann::json&)> body;
    // Starts with no permits, so a call stops at the gate until the test releases one.
    QSemaphore gate;
    // Raised on the worker thread and polled from the GUI thread, hence atomic.
    std::atomic<int> calls{0};
    std::mutex mutex;
    nlohmann::json arguments;
    // The arguments of the latest call, once `n` calls have arrived.
    nlohmann::json lastArguments(int n = 1) {
        // qWaitFor() keeps the event loop running while it waits. After 5 seconds it gives up, and
        // the caller gets whatever was stored last.
        QTest::qWaitFor([&] { return calls.load() >= n; }, 5000);
        std::lock_guard lock(mutex);
        return arguments;
    }
};

class FakeRunner : public ToolRunner {
public:
    // The runner borrows the tool and does not own it. The runners a test's view makes share one
    // FakeTool, which must outlive them.
    explicit FakeRunner(FakeTool* tool) : tool_(tool) {}
    QString executeAsJSON(const QString& name, const nlohmann::json& arguments) override {
        {
            // The lock ends with this block, before the wait at the gate. Held any longer, it
            // would block lastArguments() on the GUI thread while the run is waiting.
            std::lock_guard lock(tool_->mutex);
            tool_->arguments = arguments;
        }
        // Counted after the arguments are stored, so whoever sees the new count can already read
        // them.
        ++tool_->calls;
        tool_->gate.acquire();
        if (name != "track_object") return R"({"error":"unknown_tool"})";
        return tool_->body(arguments);
    }

private:
    FakeTool* tool_;
};

struct Panel {
    InspectorRig rig;
    FakeTool tool;
    std::unique_ptr<InspectorView> view;
    explicit Panel(const std::vector<Lane>& lanes) {
        rig.load(lanes);
        InspectorView::Options o;
        // The factory captures this, so a Panel must stay where it was built. The tests make it in
        // place or behind a unique_ptr and do not move it.
        o.runnerFactory = [this] { return std::make_unique<FakeRunner>(&tool); };
        view = std::make_unique<InspectorView>(*rig.app, o);
        view->resize(340, 1600);
        view->show();
        view->setTab(InspectorTab::effects);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    ~Panel() {
        // Closing the view waits for a run in progress, and such a run may still be held at the
        // gate. The permits must come first, or a test that ends during a run would hang here.
        tool.gate.release(100);
        view.reset();
    }
    // Looked up at each call, because switching tabs builds a new widget. It gives null while
    // another tab is showing.
    EffectsInspector* tab() const { return qobject_cast<EffectsInspector*>(view->tabWidget()); }
    // Goes through the real menu action, found by its text. FAIL() leaves just this function, so
    // the test itself carries on after a missing item.
    void addEffect(const QString& type) {
        for (QAction* a : tab()->addMenu()->menu()->actions())
            if (a->text() == type) return a->trigger();
        FAIL() << "no menu item " << type.toStdString();
    }
    MaskRow* maskRow(int i) const { return tab()->maskRows().at(i); }
    // Lets a released run deliver its reply.
    void finishRun() {
        // Lets one waiting call go on, then waits until the view counts no runs. The
        // processEvents() after that handles what the end of the run has posted.
        tool.gate.release();
        QTest::qWaitFor([&] { return view->trackingRuns().runningCount() == 0; }, 5000);
        QApplication::processEvents();
    }
};

// Clicks a button once the layouts have caught up with what was just shown.
void click(QAbstractButton* b) {
    // A layout that changes can post a request to the one above it, so nested layouts need several
    // passes before the sizes are final. Without this the click could land on a button that has no
    // size yet.
    for (int i = 0; i < 8; ++i) QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(b->isVisible() && b->width() > 0 && b->height() > 0);
    QTest::mouseClick(b, Qt::LeftButton);
}

QStringList typesOf(const Clip& c) {
    QStringList out;
    for (const Effect& e : c.effects) out << e.type;
    return out;
}

// Turns the clip into one without media and adds default regions to those it has. The clip is
// returned so that a caller can go on to change a region in the same statement.
Clip& blurLayer(Clip& c, int regions) {
    c.mediaID.reset();
    for (int i = 0; i < regions; ++i) c.masks.push_back(BlurRegion{});
    return c;
}

}  // namespace

TEST(EffectsTab, WithoutAClipTheAddMenuIsOffAndThePlaceholderShows) {
    Panel p({{TrackKind::video, {"v"}}});
    EXPECT_FALSE(p.tab()->addMenu()->isEnabled());
    EXPECT_TRUE(p.tab()->placeholder()->isVisible());
    p.rig.select({"v"});
    EXPECT_TRUE(p.tab()->addMenu()->isEnabled());
    EXPECT_TRUE(p.tab()->emptyLine()->isVisible());
    EXPECT_FALSE(p.tab()->maskHeading()->isVisible());
    EXPECT_EQ(p.tab()->addMenu()->menu()->actions().size(), EffectRegistry::allTypes().size());
}

TEST(EffectsTab, AddingAppendsRowsAndMoveArrowsFollowThePlace) {
    Panel p({{TrackKind::video, {"v", "w"}, true}});
    // "w" is named first, but the effects below have to land on "v", the earlier clip in the lane,
    // and on that one alone.
    p.rig.select({"w", "v"});
    p.addEffect("Blur");
    ASSERT_EQ(p.tab()->effectRows().size(), 1u);
    // A row alone in the stack is first and last at once, so neither arrow has anywhere to move
    // it.
    EXPECT_FALSE(p.tab()->effectRows()[0]->upButton()->isEnabled());
    EXPECT_FALSE(p.tab()->effectRows()[0]->downButton()->isEnabled());
    p.addEffect("Glow");
    p.addEffect("Blur");
    EXPECT_EQ(typesOf(p.rig.clip("v")), QStringList({"Blur", "Glow", "Blur"})) << "locked lanes take effects too";
    EXPECT_TRUE(p.rig.clip("w").effects.empty());
    const auto rows = p.tab()->effectRows();
    ASSERT_EQ(rows.size(), 3u);
    // Up and down for each place: the first row cannot go up, the last cannot go down, and the
    // middle one can do both.
    const std::pair<bool, bool> arrows[] = {{false, true}, {true, true}, {true, false}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->index(), int(i));
        EXPECT_EQ(rows[i]->upButton()->isEnabled(), arrows[i].first) << i;
        EXPECT_EQ(rows[i]->downButton()->isEnabled(), arrows[i].second) << i;
    }
    EXPECT_EQ(rows[0]->upButton()->drawnColor(), KorrinTheme::Colors::textTertiary());
}

TEST(EffectsTab, ReorderingKeepsEachRowsFoldState) {
    Panel p({{TrackKind::video, {"v"}}});
    p.rig.select({"v"});
    p.addEffect("Exposure");
    p.addEffect("Vignette");
    // The pointer is kept over the move on purpose. Comparing it afterwards shows that the row
    // follows its effect and is not filled again by position, which would leave the fold state at
    // the old place.
    EffectRow* exposure = p.tab()->effectRows()[0];
    click(exposure->foldButton());
    EXPECT_FALSE(exposure->paramList()->isVisible());
    click(exposure->downButton());
    EXPECT_EQ(typesOf(p.rig.clip("v")), QStringList({"Vignette", "Exposure"}));
    const auto rows = p.tab()->effectRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], exposure) << "the moved effect keeps its row";
    EXPECT_FALSE(rows[1]->isExpanded());
    EXPECT_TRUE(rows[0]->isExpanded());
    EXPECT_TRUE(rows[0]->paramList()->isVisible());
    // Row 0 is Vignette by now, so its removal leaves the folded Exposure row.
    click(rows[0]->removeButton());
    EXPECT_EQ(typesOf(p.rig.clip("v")), QStringList({"Exposure"}));
    EXPECT_EQ(p.tab()->effectRows().size(), 1u);
}

TEST(EffectsTab, ParametersShowRegistryDefaultsUntilWrittenAndSwitchingOffKeepsThem) {
    Panel p({{TrackKind::video, {"v"}}});
    p.rig.select({"v"});
    p.addEffect("Vignette");
    // A stack entry without any params: every slider shows its parameter's default.
    p.rig.editor().editClip(p.rig.id("v"), [](Clip& c) { c.effects[0].params.clear(); });
    EffectRow* row = p.tab()->effectRows()[0];
    // The rows are expected in the order of this table, which lets the loop compare them by index.
    const auto& specs = EffectRegistry::sliderTable().at("Vignette");
    ASSERT_EQ(row->paramRows().size(), specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(row->paramRows()[i]->label(), specs[i].label);
        // The key is missing from the clip, so the binding has to fall back on the default passed
        // in. Reading it must not write it, as the count of one key below confirms.
        EXPECT_DOUBLE_EQ(row->paramBinding(specs[i].key, specs[i].defaultValue).get(), specs[i].defaultValue);
    }
    QLineEdit* f = row->paramRows()[0]->field();
    f->setFocus();
    // With the old text selected, the typed digits replace it instead of being added to it. Return
    // then commits the field.
    f->selectAll();
    QTest::keyClicks(f, "0.5");
    QTest::keyClick(f, Qt::Key_Return);
    // A copy, so the values can be compared again after the switch has changed the effect.
    const Effect::Params params = p.rig.clip("v").effects[0].params;
    EXPECT_EQ(params.size(), 1u) << "only the written key is added";
    EXPECT_DOUBLE_EQ(params.at(specs[0].key), 0.5);

    click(row->enabledSwitch());
    EXPECT_FALSE(p.rig.clip("v").effects[0].enabled);
    EXPECT_EQ(p.rig.clip("v").effects[0].params, params);
    EXPECT_EQ(row->nameText()->color(), KorrinTheme::Colors::textTertiary());
}

TEST(EffectsTab, TypesWithoutSlidersShowOnlyTheHeader) {
    Panel p({{TrackKind::video, {"v"}}});
    p.rig.select({"v"});
    p.addEffect("Invert");
    // This type is written straight into the clip, as a document could hold it. A type the
    // registry has no sliders for must give a plain row and not an error.
    p.rig.editor().editClip(p.rig.id("v"), [](Clip& c) { c.effects.push_back(Effect::make("NoSuchEffect", true)); });
    for (EffectRow* row : p.tab()->effectRows()) {
        EXPECT_TRUE(row->paramRows().empty());
        EXPECT_FALSE(row->paramList()->isVisible());
        EXPECT_TRUE(row->foldButton()->isVisible());
    }
}

TEST(CensorRows, StyleShapeAndSizeEditsTheRegionAndNothingElse) {
    Panel p({{TrackKind::video, {"blur"}}});
    p.rig.editor().editClip(p.rig.id("blur"), [](Clip& c) { blurLayer(c, 2).masks[0].style = "smudge"; });
    p.rig.select({"blur"});
    MaskRow* row = p.maskRow(0);
    EXPECT_TRUE(p.tab()->maskHeading()->isVisible());
    // The line speaks of the effect stack. Censor regions are kept apart from it, so two of them
    // still leave it empty.
    EXPECT_TRUE(p.tab()->emptyLine()->isVisible());
    EXPECT_EQ(row->styleText()->text(), "Blur") << "an unknown style shows as blur";
    EXPECT_TRUE(row->slider("Intensity")->isVisible());
    // The entries are picked by position, so a new order in the menu breaks these lines. The
    // stored words differ from the labels: Black Box is kept as "black" and Mosaic as "pixelate".
    row->styleMenu()->menu()->actions()[2]->trigger();  // Black Box
    EXPECT_EQ(p.rig.clip("blur").masks[0].style, "black");
    EXPECT_EQ(row->styleText()->text(), "Black Box");
    EXPECT_FALSE(row->slider("Intensity")->isVisible());
    row->styleMenu()->menu()->actions()[1]->trigger();  // Mosaic
    EXPECT_EQ(p.rig.clip("blur").masks[0].style, "pixelate");
    EXPECT_TRUE(row->slider("Intensity")->isVisible());
    EXPECT_EQ(row->shapeMenu()->text(), "Rectangle");
    row->shapeMenu()->menu()->actions()[1]->trigger();
    EXPECT_EQ(p.rig.clip("blur").masks[0].shape, "ellipse");

    QLineEdit* width = row->slider("Width")->field();
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "5000");
    QTest::keyClick(width, Qt::Key_Return);
    // 5000 is over the slider's limit, so the commit stores 1920.
    EXPECT_DOUBLE_EQ(p.rig.clip("blur").masks[0].width, 1920);

    // Copied just before region 0 is switched off, to show that the click leaves region 1 as it
    // was in every compared field.
    const BlurRegion second = p.rig.clip("blur").masks[1];
    click(row->enabledSwitch());
    EXPECT_FALSE(p.rig.clip("blur").masks[0].enabled);
    EXPECT_EQ(row->styleText()->color(), KorrinTheme::Colors::textTertiary());
    EXPECT_EQ(p.rig.clip("blur").masks[1], second);
}

TEST(CensorRows, RemovingOnALockedLaneLeavesTheOtherRowWithItsFoldState) {
    Panel p({{TrackKind::video, {"blur"}, true}});
    p.rig.editor().editClip(p.rig.id("blur"), [](Clip& c) { blurLayer(c, 2); });
    p.rig.select({"blur"});
    MaskRow* second = p.maskRow(1);
    // The id is noted before the removal, because afterwards the surviving region sits at index 0
    // and can no longer be told by its place.
    const QUuid keep = second->maskID();
    second->setExpanded(false);
    click(p.maskRow(0)->removeButton());
    ASSERT_EQ(p.rig.clip("blur").masks.size(), 1u);
    EXPECT_EQ(p.rig.clip("blur").masks[0].id, keep);
    ASSERT_EQ(p.tab()->maskRows().size(), 1u);
    // Same widget, new index: rows are matched to regions by id. A row made anew would come up
    // without the fold state checked below.
    EXPECT_EQ(p.maskRow(0), second);
    EXPECT_FALSE(second->isExpanded());
}

namespace {

// Whether a text is told to assistive tools somewhere below `in` (as a
// name, a description or a value).
bool toldToAssistiveTools(QAccessibleInterface* in, const QString& text) {
    // Both the first query and a child lookup may give null, so this check also protects the
    // recursion.
    if (!in) return false;
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
        if (in->text(t).contains(text)) return true;
    // Searches depth first and stops at the first hit. A text counts when it contains the wanted
    // words, so a longer description also passes.
    for (int i = 0; i < in->childCount(); ++i)
        if (toldToAssistiveTools(in->child(i), text)) return true;
    return false;
}

}  // namespace

// The strip's state ("Auto-track", "Analyzing video…", the keyframe count)
// and the effect's name reach a screen reader as they reach the eye.
TEST(AutoTrack, TheStripTextAndTheRowTitlesReachAssistiveTools) {
    Panel p({{TrackKind::video, {"blur"}}});
    p.rig.editor().editClip(p.rig.id("blur"), [](Clip& c) { blurLayer(c, 1); });
    p.rig.settle();
    p.rig.select({"blur"});
    MaskRow* row = p.maskRow(0);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->stripText()->text(), "Auto-track");
    EXPECT_TRUE(toldToAssistiveTools(QAccessible::queryAccessibleInterface(row), "Auto-track"));
    EXPECT_TRUE(toldToAssistiveTools(QAccessible::queryAccessibleInterface(row), row->styleText()->text()));
}

TEST(AutoTrack, RunningThenKeyframesThenClearThenUndo) {
    Panel p({{TrackKind::video, {"blur"}}});
    p.rig.editor().editClip(p.rig.id("blur"), [](Clip& c) {
        // 33 is a mark to recognise later: clearing the track must leave the region's own position
        // alone.
        blurLayer(c, 1).masks[0].positionX = 33;
    });
    p.rig.settle();
    p.rig.select({"blur"});
    EditorViewModel* editor = &p.rig.editor();
    // The body runs on the worker thread, so it touches the editor only inside onMain(), which
    // hands the lambda to the GUI thread and returns its result here.
    p.tool.body = [editor](const nlohmann::json& a) {
        const QUuid clipID = *MCPToolExecutor::uuid(&a.at("clip_id"));
        const QUuid maskID = *MCPToolExecutor::uuid(&a.at("mask_id"));
        return MCPToolExecutor::onMain([&] {
            editor->editClip(clipID, [&](Clip& c) {
                for (BlurRegion& r : c.masks)
                    if (r.id == maskID) r.trackedPath = BlurRegion::TrackedPath{{0, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}}, {2, {1, 2, 3, 4}}};
            });
            // The count in the strip, 3, matches the "keyframes" of this reply and also the three
            // entries written above.
            return QStringLiteral(R"({"from_local_frame":0,"keyframes":3,"ok":true,"to_local_frame":2})");
        });
    };
    MaskRow* row = p.maskRow(0);
    EXPECT_EQ(row->stripText()->text(), "Auto-track");
    click(row->faceButton());
    // The run is held at the gate, so this state must come from the click itself and not from a
    // reply.
    EXPECT_EQ(row->stripText()->text(), QString::fromUtf8("Analyzing video\u2026"));
    EXPECT_TRUE(row->spinner()->isVisible());
    EXPECT_FALSE(row->faceButton()->isVisible());
    // lastArguments() first waits for the worker to arrive, since the click returns before the
    // tool has been called.
    EXPECT_EQ(p.tool.lastArguments().value("mode", ""), "face");
    EXPECT_EQ(p.tool.lastArguments().value("clip_id", ""), MCPToolExecutor::idText(p.rig.id("blur")));
    EXPECT_EQ(p.tool.lastArguments().value("mask_id", ""), MCPToolExecutor::idText(p.rig.clip("blur").masks[0].id));

    p.finishRun();
    // Fetched again, because the write to the clip may have replaced the rows.
    row = p.maskRow(0);
    EXPECT_EQ(row->stripText()->text(), QString::fromUtf8("Tracking \u00b7 3 keyframes"));
    EXPECT_TRUE(row->clearButton()->isVisible());
    EXPECT_FALSE(row->errorLabel()->isVisible());

    // Closes the step with the tracked path, so the undo takes back just that and not the region
    // itself.
    p.rig.settle();
    p.rig.editor().undo();
    EXPECT_EQ(p.maskRow(0)->stripText()->text(), "Auto-track") << "undo returns the strip to idle";
    // Brings the path back, so that Clear has something to remove.
    p.rig.editor().redo();
    click(p.maskRow(0)->clearButton());
    EXPECT_FALSE(p.rig.clip("blur").masks[0].trackedPath);
    EXPECT_DOUBLE_EQ(p.rig.clip("blur").masks[0].positionX, 33);
    EXPECT_TRUE(p.maskRow(0)->faceButton()->isVisible());
    EXPECT_TRUE(p.maskRow(0)->objectButton()->isVisible());
}

TEST(AutoTrack, FailuresShowAsTheErrorLine) {
    // Only a JSON object with ok as a boolean and error as text may put its own words on the line.
    // The other replies, and an exception on the worker thread, end in one fixed message.
    // "ok":"true" fails although it reads like success, since it is a string.
    struct Case {
        const char* label;
        std::function<QString(const nlohmann::json&)> body;
        const char* line;
    } cases[] = {
        {"the tool's own text", [](const nlohmann::json&) {
             return QStringLiteral(R"({"error":"could not follow the object (too few tracked frames) — reposition the region tighter around it and retry","ok":false})");
         },
         "could not follow the object (too few tracked frames) — reposition the region tighter around it and retry"},
        {"a throw", [](const nlohmann::json&) -> QString { throw std::runtime_error("boom"); }, "tracking failed"},
        {"not JSON", [](const nlohmann::json&) { return QStringLiteral("<html>"); }, "tracking failed"},
        {"a JSON list", [](const nlohmann::json&) { return QStringLiteral("[1]"); }, "tracking failed"},
        {"ok as text", [](const nlohmann::json&) { return QStringLiteral(R"({"ok":"true"})"); }, "tracking failed"},
        {"error not text", [](const nlohmann::json&) { return QStringLiteral(R"({"ok":false,"error":5})"); }, "tracking failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Panel p({{TrackKind::video, {"blur"}}});
        p.rig.editor().editClip(p.rig.id("blur"), [](Clip& clip) { blurLayer(clip, 1); });
        p.rig.select({"blur"});
        // Set before the click, because the worker reads it as soon as it is let through the gate.
        p.tool.body = c.body;
        click(p.maskRow(0)->objectButton());
        EXPECT_EQ(p.tool.lastArguments().value("mode", ""), "object");
        p.finishRun();
        EXPECT_TRUE(p.maskRow(0)->errorLabel()->isVisible());
        EXPECT_EQ(p.maskRow(0)->errorLabel()->text(), QString::fromUtf8(c.line));
        EXPECT_EQ(p.maskRow(0)->errorLabel()->palette().color(QPalette::WindowText), KorrinTheme::Colors::warning());
        EXPECT_TRUE(p.maskRow(0)->faceButton()->isVisible());
        // The next run clears the line at once.
        click(p.maskRow(0)->faceButton());
        // This second run is still waiting at the gate when the case ends. The Panel's destructor
        // releases it.
        EXPECT_FALSE(p.maskRow(0)->errorLabel()->isVisible());
    }
}

TEST(AutoTrack, ARowMadeAgainDuringARunShowsItAndStartsNoSecondRun) {
    Panel p({{TrackKind::video, {"blur", "other"}}});
    p.rig.editor().editClip(p.rig.id("blur"), [](Clip& c) { blurLayer(c, 1); });
    p.rig.select({"blur"});
    p.tool.body = [](const nlohmann::json&) { return QStringLiteral(R"({"ok":false,"error":"late"})"); };
    click(p.maskRow(0)->faceButton());
    // Away and back: a new tab widget and new rows.
    p.view->setTab(InspectorTab::transform);
    p.view->setTab(InspectorTab::effects);
    p.rig.select({"other"});
    p.rig.select({"blur"});
    MaskRow* again = p.maskRow(0);
    // The row that started the run is gone. The new one learns of it from the run list the view
    // keeps, which outlasts both tab and row.
    EXPECT_EQ(again->stripText()->text(), QString::fromUtf8("Analyzing video\u2026"));
    EXPECT_FALSE(again->faceButton()->isVisible());
    again->runTrack("face");  // even when asked directly
    p.finishRun();
    // finishRun() has seen the run end, so a second start would have been counted by now or would
    // have kept it waiting.
    EXPECT_EQ(p.tool.calls.load(), 1);
    // The reply has to find the region's present row, not the one whose button was clicked.
    EXPECT_EQ(p.maskRow(0)->errorLabel()->text(), "late");
}

TEST(AutoTrack, StaleRowStartsNothingAndClosingDuringARunNeitherHangsNorCrashes) {
    auto p = std::make_unique<Panel>(std::vector<Lane>{{TrackKind::video, {"blur"}}});
    p->rig.editor().editClip(p->rig.id("blur"), [](Clip& c) { blurLayer(c, 1); });
    p->rig.settle();
    p->rig.select({"blur"});
    EditorViewModel* editor = &p->rig.editor();
    std::atomic<bool> wrote{false};
    p->tool.body = [editor, &wrote](const nlohmann::json&) {
        // The tool's write waits for the GUI thread, which is closing the panel.
        return MCPToolExecutor::onMain([&] {
            wrote = editor->timeline().tracks.size() > 0;
            return QStringLiteral(R"({"ok":true,"keyframes":2})");
        });
    };
    // The id and the selection are taken while the clip still exists. They are what an outdated
    // row would hold.
    const QUuid maskID = p->rig.clip("blur").masks[0].id;
    const ClipSelection gone{0, 0, p->rig.id("blur")};
    InspectorContext context{*p->rig.app, p->rig.editor(), p->rig.app->library(), &p->view->trackingRuns()};
    // A row of its own, outside the tab, so the tab cannot refresh or remove it. It shares the
    // view's run list, and a start would reach the fake tool.
    MaskRow stale(context, gone, maskID, nullptr);
    // The clip leaves the timeline before the click reaches the row.
    p->rig.editor().mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.erase(0); });
    p->rig.settle();
    stale.refresh();
    EXPECT_FALSE(stale.isVisibleTo(nullptr) && stale.region());
    stale.runTrack("face");
    EXPECT_EQ(p->tool.calls.load(), 0);

    // Brings the clip back for the second half, which needs a working row in the panel.
    p->rig.editor().undo();
    p->rig.select({"blur"});
    click(p->maskRow(0)->faceButton());
    // Waits until the call stands at the gate, so that the view is closed during a run and not
    // before it.
    QTest::qWaitFor([&] { return p->tool.calls.load() == 1; }, 2000);
    // The view is reset directly here, ahead of the Panel's destructor, so the permit has to be
    // given by hand.
    p->tool.gate.release();
    p->view.reset();  // waits for the run, serving its GUI-thread call
    // Set inside the GUI-thread call, so it proves that the call was served. If closing merely
    // blocked, the worker would wait for the GUI thread and the GUI thread for the worker.
    EXPECT_TRUE(wrote.load());
}

namespace {

// The application as the tool executor sees it, with a scripted tracker in
// place of the analysis services and one video asset in place of the library.
class ScriptedHost : public ToolHost {
public:
    // The app is held by reference and must outlive the host. The services are shared and the
    // footage is moved in.
    ScriptedHost(AppState& app, std::shared_ptr<AIServices> services, MediaAsset footage)
        : app_(app), services_(std::move(services)), footage_(std::move(footage)) {}
    EditorViewModel* editor() override { return app_.editor(); }
    // The footage clip refers to its asset by id, so the very asset used to build the timeline has
    // to be returned here.
    std::vector<MediaAsset> mediaAssets() const override { return {footage_}; }
    QString projectName() const override { return app_.projectName(); }
    void setProjectName(const QString& name) override { app_.setProjectName(name); }
    std::optional<MediaAsset> createShapeAsset(ShapePreset) override { return std::nullopt; }
    std::shared_ptr<AIServices> aiServices() override { return services_; }

private:
    AppState& app_;
    std::shared_ptr<AIServices> services_;
    MediaAsset footage_;
};

// Ten seconds of 1080p footage, as the library describes it.
MediaAsset streetFootage() {
    MediaAsset footage;
    footage.name = "street";
    footage.kind = MediaAsset::Kind::video;
    footage.durationFrames = 300;
    footage.naturalWidth = 1920;
    footage.naturalHeight = 1080;
    footage.url = QUrl::fromLocalFile("/media/street.mp4");
    return footage;
}

// A selected blur clip with `regions` over the footage on the lane below,
// and the inspector's effects tab whose tool runs through `host`.
std::unique_ptr<InspectorView> effectsTabOverFootage(InspectorRig& rig, ScriptedHost& host, const MediaAsset& footage,
                                                     std::vector<BlurRegion> regions) {
    Timeline tl = EditorViewModel::emptyTimeline();
    // No media id makes this a layer without footage of its own. Its 60 frames lie within the 120
    // of the street clip on the lane below, so there is picture under it from start to end.
    Clip blur = Clip::make(std::nullopt, "blur", TrackKind::video, 0, 60);
    blur.masks = std::move(regions);
    tl.tracks.mut(0).clips.push_back(blur);
    tl.tracks.mut(1).clips.push_back(Clip::make(footage.id, "street", TrackKind::video, 0, 120));
    rig.editor().installDocument(tl);
    rig.settle();
    rig.editor().setSelectedClipIDs({blur.id});

    InspectorView::Options o;
    // The host is captured by reference and has to outlive the view. The tests declare it first,
    // so it is destroyed last.
    o.runnerFactory = [&host] { return std::make_unique<MCPToolExecutor>(&host); };
    auto view = std::make_unique<InspectorView>(*rig.app, o);
    view->resize(340, 1600);
    view->show();
    view->setTab(InspectorTab::effects);
    return view;
}

}  // namespace

TEST(AutoTrack, TheRealToolWritesTheTrackersKeyframesIntoTheRowsRegion) {
    InspectorRig rig;
    const MediaAsset footage = streetFootage();
    auto tracker = std::make_shared<FakeAIServices>();
    tracker->tracker = [](const AIServices::TrackingConfig& c) {
        AIServices::Keyframes keys;
        // Writes four keys from the clip's local offset on, moving x by 5 a frame and leaving y
        // and the size as they came in.
        for (int64_t f = 0; f < 4; ++f) keys[c.localFrameOffset + f] = {c.startX + 5.0 * f, c.startY, c.regionWidth, c.regionHeight};
        return keys;
    };
    ScriptedHost host(*rig.app, tracker, footage);
    BlurRegion right;
    // Sets the second region apart from the first, so that the path also shows whose start
    // position the tracker was given.
    right.positionX = 100;
    const auto view = effectsTabOverFootage(rig, host, footage, {BlurRegion{}, right});
    auto* tab = qobject_cast<EffectsInspector*>(view->tabWidget());
    MaskRow* second = tab->maskRows().at(1);
    click(second->objectButton());
    // No gate holds this run. It ends when the tool has written its result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->trackingRuns().runningCount() == 0; }, 5000));
    QApplication::processEvents();

    const Clip& now = rig.clip("blur");
    ASSERT_TRUE(now.masks[1].trackedPath.has_value());
    EXPECT_EQ(now.masks[1].trackedPath->size(), 4u);
    // Frame 3 gives 100 + 5 * 3 = 115 for x. The other three values are the region's own y, width
    // and height.
    EXPECT_EQ(now.masks[1].trackedPath->at(3), (std::vector<double>{115, 0, 420, 260}));
    EXPECT_FALSE(now.masks[0].trackedPath) << "the keyframes went to another region";
    ASSERT_EQ(tracker->calls().tracking.size(), 1u);
    EXPECT_FALSE(tracker->calls().tracking[0].preferFaces);
    EXPECT_EQ(tab->maskRows().at(1)->stripText()->text(), QString::fromUtf8("Tracking \u00b7 4 keyframes"));
    EXPECT_FALSE(tab->maskRows().at(1)->errorLabel()->isVisible());
    EXPECT_EQ(tab->maskRows().at(0)->stripText()->text(), "Auto-track");
}

// Closing the panel while the real tool waits for a tracker that ends only
// when asked to stop: the close returns (it asks the run to stop) and the
// region keeps no half-made path.
TEST(AutoTrack, ClosingDuringARealTrackStopsTheTrackerAndWritesNothing) {
    InspectorRig rig;
    const MediaAsset footage = streetFootage();
    auto tracker = std::make_shared<FakeAIServices>();
    std::atomic<bool> started{false}, sawStop{false};
    tracker->stoppableTracker = [&](const AIServices::TrackingConfig&, std::stop_token stop) {
        // Tells the test that the tracker is really running. Closing earlier might stop the run
        // before it got this far and prove less.
        started = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = true;
        // Hands back keyframes even though it was stopped, so the tool has to drop them. An empty
        // result would let the last check pass for the wrong reason.
        return AIServices::Keyframes{{0, {0, 0, 9, 9}}, {1, {0, 0, 9, 9}}};
    };
    ScriptedHost host(*rig.app, tracker, footage);
    auto view = effectsTabOverFootage(rig, host, footage, {BlurRegion{}});
    click(qobject_cast<EffectsInspector*>(view->tabWidget())->maskRows().at(0)->faceButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
    view.reset();  // returns only once the run has ended
    EXPECT_TRUE(sawStop.load());
    // Gives a write that was posted late the chance to arrive, so the check below would catch it.
    QApplication::processEvents();
    EXPECT_FALSE(rig.clip("blur").masks[0].trackedPath) << "a stopped track writes nothing";
}
