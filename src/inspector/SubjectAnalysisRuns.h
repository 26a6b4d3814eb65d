#pragma once
// SubjectAnalysisRuns: the multi-frame subject analyses started from the
// text tab, kept per clip id for as long as the inspector panel lives.
//
// The tab's views come and go (every tab switch makes a fresh one); the runs
// stay here, so a view made while a clip's analysis is running shows its
// progress, and a view made after it ended shows its outcome. A clip whose
// analysis is running cannot start a second one.
//
// start() asks the runner factory for a fresh runner (GUI thread) and runs
// the tool "analyze_subject" with {"clip_id": upper-case UUID} on a worker
// thread of its own; the tool hops to the GUI thread itself for its reads.
// The reply is taken back on the GUI thread and becomes the clip's status
// line (texttab::analysisOutcome; a throw counts as "analysis failed"). The
// analyzer's progress signal (SubjectMaskAnalyzer::AnalyzeProgress, posted
// whoever started the run) moves every running clip's progress. changed(id)
// follows every change of a clip's state; views connect with themselves as
// the context, so a reply that arrives after a view is gone touches nothing
// of it.
//
// Destruction (the panel closing, the program quitting) asks every run to
// stop through its stop token and waits for it while serving the GUI-thread
// calls the run makes, so a tool blocked on the GUI thread finishes instead
// of dead-locking; replies that arrive then are dropped. Nothing is saved.

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "inspector/TextTabRules.h"

namespace morvane {

class ToolRunner;

class SubjectAnalysisRuns : public QObject {
    Q_OBJECT
public:
    using RunnerFactory = std::function<std::unique_ptr<ToolRunner>()>;

    struct State {
        bool running = false;
        double progress = 0;                              // 0...1 while running
        std::optional<texttab::AnalysisOutcome> outcome;  // the last run's status line
    };

    static constexpr const char* kToolName = "analyze_subject";

    explicit SubjectAnalysisRuns(RunnerFactory factory, QObject* parent = nullptr);
    ~SubjectAnalysisRuns() override;

    // The clip's state; idle without a status line when it was never analysed.
    State state(const QUuid& clipID) const;
    bool isRunning(const QUuid& clipID) const { return state(clipID).running; }
    int runningCount() const { return int(runs_.size()); }

    // Starts the clip's analysis: running, progress 0, the old status line
    // cleared. Refused (false, nothing changes) while one runs for the clip
    // or when the factory gives no runner.
    bool start(const QUuid& clipID);

signals:
    void changed(const QUuid& clipID);

private:
    struct Run;
    void onProgress(double progress);
    void finish(const std::shared_ptr<Run>& run, const std::optional<QString>& reply);

    RunnerFactory factory_;
    QHash<QUuid, State> states_;
    std::vector<std::shared_ptr<Run>> runs_;
    std::stop_source stop_;
    bool closing_ = false;
};

}  // namespace morvane
