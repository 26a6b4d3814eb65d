/*
 * Runs each tracking job on its own thread and brings the reply back to the owner's thread, where
 * the states and the run list are changed. start() records the run and launches the worker; the
 * worker posts finish() and then marks itself finished; finish() joins it and publishes the
 * result. A Run is shared by both threads, so it lives until the last of them lets go. The
 * destructor follows its own path, waiting for the workers while delivering the calls they post.
 */
#include "inspector/TrackingRuns.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"
#include "model/LogText.h"

namespace morvane {

Q_LOGGING_CATEGORY(lcTracking, "morvane.inspector.tracking")

struct TrackingRuns::Run {
    QUuid regionID;
    std::stop_source stop;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. It is set as the worker's last step, after which the worker no longer
    // touches the TrackingRuns object.
    bool finished = false;
};

TrackingRuns::TrackingRuns(RunnerFactory factory, QObject* parent) : QObject(parent), factory_(std::move(factory)) {}

TrackingRuns::~TrackingRuns() {
    // Set before any event is served below: a finish() delivered there must return early, or it
    // would erase from runs_ while this loop walks it.
    closing_ = true;
    // All runs are asked to stop before the first wait, so they wind down side by side.
    for (const auto& run : runs_) run->stop.request_stop();
    for (const auto& run : runs_) {
        for (;;) {
            {
                std::unique_lock lock(run->mutex);
                // The short timeout alternates waiting with serving events, and the lock is
                // released before the events are delivered.
                if (run->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return run->finished; })) break;
            }
            // The tool may be waiting for the GUI thread; serve it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        }
        if (run->thread.joinable()) run->thread.join();
    }
}

bool TrackingRuns::start(const QUuid& clipID, const QUuid& regionID, const QString& mode) {
    if (closing_ || state(regionID).running) return false;
    std::unique_ptr<ToolRunner> runner = factory_ ? factory_() : nullptr;
    if (!runner) return false;

    // The running state is in place before the signal, so a listener that calls start() again for
    // this region is refused.
    states_[regionID] = State{true, std::nullopt};
    emit stateChanged(regionID);

    const nlohmann::json arguments = {
        {"clip_id", MCPToolExecutor::idText(clipID)},
        {"mask_id", MCPToolExecutor::idText(regionID)},
        {"mode", mode.toStdString()},
    };
    auto run = std::make_shared<Run>();
    run->regionID = regionID;
    runs_.push_back(run);
    run->thread = std::thread([this, run, arguments, runner = std::move(runner)]() mutable {
        QString reply;
        // An exception leaving a thread function would end the program, so each one becomes a
        // failure reply.
        try {
            reply = runner->executeAsJSON(QString::fromLatin1(kToolName), arguments, run->stop.get_token());
        } catch (const std::exception& e) {
            qCWarning(lcTracking).noquote() << "track_object threw:" << logText(QString::fromLocal8Bit(e.what()));
            reply = QStringLiteral(R"({"error":"tracking failed","ok":false})");
        } catch (...) {
            reply = QStringLiteral(R"({"error":"tracking failed","ok":false})");
        }
        // The runner is destroyed on the worker, before the run can count as finished.
        runner.reset();
        // Queued to this object: dropped by Qt when it is gone, ignored while closing.
        QMetaObject::invokeMethod(this, [this, run, reply] { finish(run, reply); }, Qt::QueuedConnection);
        // Marked only after the post above, so the destructor cannot complete while the worker
        // still uses this.
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->cv.notify_all();
    });
    return true;
}

void TrackingRuns::finish(const std::shared_ptr<Run>& run, const QString& reply) {
    if (closing_) return;
    {
        std::unique_lock lock(run->mutex);
        // The posted call can arrive before the worker has set its flag, so this waits for it and
        // then joins.
        run->cv.wait(lock, [&] { return run->finished; });
    }
    if (run->thread.joinable()) run->thread.join();
    // Removed before the signal, so listeners see a runningCount() without this run.
    std::erase(runs_, run);
    State& s = states_[run->regionID];
    s.running = false;
    s.error = errorFromReply(reply);
    emit stateChanged(run->regionID);
}

TrackingRuns::State TrackingRuns::state(const QUuid& regionID) const {
    const auto it = states_.find(regionID);
    return it == states_.end() ? State{} : it->second;
}

int TrackingRuns::runningCount() const { return static_cast<int>(runs_.size()); }

std::optional<QString> TrackingRuns::errorFromReply(const QString& reply) {
    const nlohmann::json parsed = nlohmann::json::parse(reply.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return QString::fromLatin1(kFailed);
    const auto ok = parsed.find("ok");
    if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_string()) return QString::fromStdString(error->get<std::string>());
    return QString::fromLatin1(kFailed);
}

}  // namespace morvane
