#pragma once
// SubjectAnalysisRuns: the multi-frame subject analyses started from the
// text tab, kept per clip id for as long as the inspector panel lives.
//
// The tab's views come and go (every tab switch makes a fresh one); the runs
// stay here, so a view made while a clip's analysis is running shows its
// progress, and a view made after it ended shows its outcome. A clip whose
// analysis is running cannot start a second one.
//
// start() runs the tool "analyze_subject" with {"clip_id": upper-case UUID}
// through a tool runner on a worker thread of its own (the runner hops to
// the GUI thread for its document reads itself) and takes the reply back on
// the GUI thread. The analyzer's progress signal
// (SubjectMaskAnalyzer::AnalyzeProgress, posted whoever started the run)
// moves every running clip's progress. Views learn of changes through
// changed(clipID) and read state(); they connect with themselves as the
// context, so a reply arriving after a view is gone touches nothing of it.
//
// Lives on the GUI thread; create it with make() (workers keep it alive
// until their reply is delivered).

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include "inspector/TextTabRules.h"

namespace morvane {

class ToolRunner;

class SubjectAnalysisRuns : public QObject, public std::enable_shared_from_this<SubjectAnalysisRuns> {
    Q_OBJECT
public:
    // Makes the runner for one analysis (the tool executor over the
    // application); it lives until that analysis has answered.
    using RunnerFactory = std::function<std::shared_ptr<ToolRunner>()>;

    struct State {
        bool running = false;
        double progress = 0;                            // 0...1 while running
        std::optional<texttab::AnalysisOutcome> outcome;  // the last run's status line
    };

    static std::shared_ptr<SubjectAnalysisRuns> make(RunnerFactory runners);
    ~SubjectAnalysisRuns() override;

    // The clip's state; idle with no status when it was never analysed.
    State state(const QUuid& clipID) const;
    bool isRunning(const QUuid& clipID) const { return state(clipID).running; }

    // Starts the clip's analysis; false (nothing started) while one runs for
    // it or when no runner can be made.
    bool start(const QUuid& clipID);

signals:
    void changed(const QUuid& clipID);

private:
    explicit SubjectAnalysisRuns(RunnerFactory runners);
    void onProgress(double progress);
    void finish(const QUuid& clipID, std::optional<QString> reply);

    RunnerFactory runners_;
    QHash<QUuid, State> states_;
};

}  // namespace morvane
