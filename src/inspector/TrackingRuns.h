#pragma once
// TrackingRuns: the inspector's auto-tracking runs of censor regions, kept
// by region id in the panel rather than in a row, so a row that is made again
// during a run (another tab, another clip and back) shows it running and
// cannot start a second one there.
//
// start() asks the runner factory for a fresh runner (on the GUI thread) and
// calls runner->executeAsJSON("track_object", {clip_id, mask_id, mode}) on a
// worker thread of its own; the tool hops to the GUI thread itself for its
// reads and its write of the region's trackedPath. The reply comes back on
// the GUI thread: the region's state leaves running and takes the reply's
// error (none on `ok` true; the `error` text verbatim; "tracking failed" for
// a throw, a reply that is not a JSON object or an error that is not text).
// stateChanged(regionID) follows every change of a region's state.
//
// Destruction (closing the window, quitting) asks every run to stop and
// waits for it while serving the GUI-thread calls the run makes, so a tool
// blocked on the GUI thread finishes instead of dead-locking; replies that
// arrive then are dropped. The runs' state is never saved.

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

class ToolRunner;

class TrackingRuns : public QObject {
    Q_OBJECT
public:
    using RunnerFactory = std::function<std::unique_ptr<ToolRunner>()>;

    struct State {
        bool running = false;
        std::optional<QString> error;  // the last run's failure text
        friend bool operator==(const State&, const State&) = default;
    };

    static constexpr const char* kToolName = "track_object";
    static constexpr const char* kFailed = "tracking failed";

    explicit TrackingRuns(RunnerFactory factory, QObject* parent = nullptr);
    ~TrackingRuns() override;

    // Starts a run for the region; refused (false, nothing changes) while one
    // runs for the same region or when the factory gives no runner. Clears
    // the region's last error at once.
    bool start(const QUuid& clipID, const QUuid& regionID, const QString& mode);
    State state(const QUuid& regionID) const;
    // Runs under way (all regions).
    int runningCount() const;

    // A tool reply as the row shows it: none for success, else the error line.
    static std::optional<QString> errorFromReply(const QString& reply);

signals:
    void stateChanged(const QUuid& regionID);

private:
    struct Run;
    void finish(const std::shared_ptr<Run>& run, const QString& reply);

    RunnerFactory factory_;
    std::map<QUuid, State> states_;
    std::vector<std::shared_ptr<Run>> runs_;
    bool closing_ = false;
};

}  // namespace morvane
