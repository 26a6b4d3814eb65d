// Subject analyses kept per clip by the panel: one run per clip at a time,
// progress from the analyzer's signal, the reply turned into the status line
// on the GUI thread.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "inspector/SubjectAnalysisRuns.h"
#include "support/FakeToolRunner.h"

using namespace morvane;
using morvane::test::FakeToolRunner;

namespace {
using morvane::test::sharing;
// The runner is declared before the runs because their initializer uses it; members are also
// destroyed in reverse, so the runs go first.
struct Rig {
    std::shared_ptr<FakeToolRunner> runner = std::make_shared<FakeToolRunner>();
    std::unique_ptr<SubjectAnalysisRuns> runs = std::make_unique<SubjectAnalysisRuns>(sharing(runner));
    QUuid clip = QUuid::createUuid();

    // Lets the worker answer and waits until the GUI thread has taken the reply.
    void answer(std::optional<QString> reply) {
        runner->release(std::move(reply));
        // Waiting this way keeps the event loop turning, which lets the reply reach this thread. A
        // timeout here ends only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runs->isRunning(clip); }, 5000));
    }
};
}  // namespace

TEST(SubjectAnalysisRuns, OneRunPerClipWithProgressThenTheOutcome) {
    Rig rig;
    // Both steps are posted while the call is still held, so the progress can be seen before any
    // reply.
    rig.runner->progressToPost = {0.25, 0.4};
    QSignalSpy changes(rig.runs.get(), &SubjectAnalysisRuns::changed);
    ASSERT_TRUE(rig.runs->start(rig.clip));
    EXPECT_TRUE(rig.runs->isRunning(rig.clip));
    EXPECT_FALSE(rig.runs->start(rig.clip)) << "no second run of the same clip";
    ASSERT_TRUE(rig.runner->waitForCall());
    const auto calls = rig.runner->calls();
    // The refused second start must not have reached the runner either.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, QStringLiteral("analyze_subject"));
    EXPECT_EQ(calls[0].arguments, nlohmann::json({{"clip_id", rig.clip.toString(QUuid::WithoutBraces).toUpper().toStdString()}}));

    // Exact comparison works because 0.4 is passed through unchanged; it is the last step, so 0.25
    // has been handled by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.runs->state(rig.clip).progress == 0.4; }, 5000));
    EXPECT_TRUE(rig.runs->isRunning(rig.clip));
    EXPECT_FALSE(rig.runs->state(QUuid::createUuid()).running) << "another clip stays idle";

    rig.answer(R"({"masks":12,"ok":true})");
    const auto s = rig.runs->state(rig.clip);
    ASSERT_TRUE(s.outcome);
    EXPECT_EQ(s.outcome->text, QStringLiteral("Analyzed — 12 refined masks ready"));
    EXPECT_FALSE(s.outcome->failed);
    // One change for the start, two for progress and one for the outcome make 4; further signals
    // are allowed.
    EXPECT_GE(changes.count(), 4) << "start, two progress steps, the outcome";

    // A new run clears the old status and the progress.
    ASSERT_TRUE(rig.runs->start(rig.clip));
    EXPECT_FALSE(rig.runs->state(rig.clip).outcome);
    EXPECT_EQ(rig.runs->state(rig.clip).progress, 0);
    ASSERT_TRUE(rig.runner->waitForCall());
    // No reply at all counts as a failed analysis, unlike a JSON reply, whose content decides the
    // status.
    rig.answer(std::nullopt);
    EXPECT_EQ(rig.runs->state(rig.clip).outcome, (texttab::AnalysisOutcome{"analysis failed", true}));
}

TEST(SubjectAnalysisRuns, ProgressWithNothingRunningOrNotANumberChangesNothing) {
    Rig rig;
    QSignalSpy changes(rig.runs.get(), &SubjectAnalysisRuns::changed);
    // The post names no clip, so with no run going there is nothing it could apply to.
    SubjectMaskAnalyzer::AnalyzeProgress::post(0.5);
    // Runs the event loop for a while, so a change that was merely queued would be counted.
    QTest::qWait(20);
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(rig.runs->start(rig.clip));
    SubjectMaskAnalyzer::AnalyzeProgress::post(std::nan(""));
    QTest::qWait(20);
    EXPECT_EQ(rig.runs->state(rig.clip).progress, 0);
    ASSERT_TRUE(rig.runner->waitForCall());
    // Closing waits for running analyses, so the held call is answered before the rig goes away.
    rig.answer(R"({"ok":false,"masks":0})");
}

TEST(SubjectAnalysisRuns, ThePanelClosingWaitsForItsRunsAndDropsTheirReplies) {
    auto runner = std::make_shared<FakeToolRunner>();
    auto runs = std::make_unique<SubjectAnalysisRuns>(morvane::test::sharing(runner));
    int seen = 0;
    QObject::connect(runs.get(), &SubjectAnalysisRuns::changed, [&] { ++seen; });
    ASSERT_TRUE(runs->start(QUuid::createUuid()));
    ASSERT_TRUE(runner->waitForCall());
    // Taken once the worker is inside its call, so the change from the start is already counted.
    const int before = seen;
    // The runner answers only after the panel has started closing.
    std::thread late([runner] {
        // The delay lets the reset below begin first. The release needs its own thread because the
        // reset blocks this one until the run ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        runner->release(R"({"ok":true,"masks":1})");
    });
    runs.reset();
    late.join();
    // Delivers whatever is still queued, so a reply that outlived the panel would raise the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, before);
}
