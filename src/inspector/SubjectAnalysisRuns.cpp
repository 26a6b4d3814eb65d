/*
 * Runs each clip's analysis on a worker thread and keeps the bookkeeping on the GUI thread:
 * states_ holds what views show and outlasts a run, while runs_ holds the threads that still have
 * to be joined. start() marks the clip as running and launches the worker; the worker queues
 * finish() back to this object, which joins the thread and stores the outcome. A run's mutex
 * guards its finished flag, raised as the worker's last step.
 */
#include "inspector/SubjectAnalysisRuns.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"
#include "model/LogText.h"

namespace morvane {

Q_LOGGING_CATEGORY(lcSubjectAnalysis, "morvane.inspector.analysis")

struct SubjectAnalysisRuns::Run {
    QUuid clipID;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;

    void waitUntilFinished() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return finished; });
    }
};

SubjectAnalysisRuns::SubjectAnalysisRuns(RunnerFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {
    connect(SubjectMaskAnalyzer::AnalyzeProgress::instance(),
            &SubjectMaskAnalyzer::AnalyzeProgress::morvaneAnalyzeProgress, this, &SubjectAnalysisRuns::onProgress);
}

SubjectAnalysisRuns::~SubjectAnalysisRuns() {
    // Set before the loop below: sendPostedEvents() can deliver a queued finish(), which would
    // otherwise erase from runs_ while the loop walks it.
    closing_ = true;
    stop_.request_stop();
    for (const auto& run : runs_) {
        for (;;) {
            {
                std::unique_lock lock(run->mutex);
                if (run->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return run->finished; })) break;
            }
            // The tool may be waiting for the GUI thread; serve it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        }
        if (run->thread.joinable()) run->thread.join();
    }
}

SubjectAnalysisRuns::State SubjectAnalysisRuns::state(const QUuid& clipID) const { return states_.value(clipID); }

bool SubjectAnalysisRuns::start(const QUuid& clipID) {
    if (closing_ || isRunning(clipID)) return false;
    std::unique_ptr<ToolRunner> runner = factory_ ? factory_() : nullptr;
    if (!runner) return false;
    // Set before changed() goes out, so a slot that calls start() again for this clip is refused.
    states_[clipID] = State{true, 0, std::nullopt};
    emit changed(clipID);

    const nlohmann::json arguments = {{"clip_id", MCPToolExecutor::idText(clipID)}};
    auto run = std::make_shared<Run>();
    run->clipID = clipID;
    runs_.push_back(run);
    run->thread = std::thread([this, run, arguments, runner = std::move(runner), stop = stop_.get_token()]() mutable {
        std::optional<QString> reply;
        try {
            reply = runner->executeAsJSON(QString::fromLatin1(kToolName), arguments, stop);
        } catch (const std::exception& e) {
            qCWarning(lcSubjectAnalysis).noquote() << "analyze_subject threw:" << logText(QString::fromLocal8Bit(e.what()));
            reply.reset();
        } catch (...) {
            reply.reset();
        }
        // The runner dies on the worker thread, before its reply is queued, so it is gone by the
        // time finish() handles the reply.
        runner.reset();
        // Queued to this object: dropped by Qt once it is gone, ignored while closing.
        QMetaObject::invokeMethod(this, [this, run, reply] { finish(run, reply); }, Qt::QueuedConnection);
        // After this step the worker no longer touches this object, which is what lets the
        // destructor go on.
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->cv.notify_all();
    });
    return true;
}

void SubjectAnalysisRuns::finish(const std::shared_ptr<Run>& run, const std::optional<QString>& reply) {
    if (closing_) return;
    // The queued call can arrive before the worker has raised its flag; only that last step is
    // left to wait for.
    run->waitUntilFinished();
    if (run->thread.joinable()) run->thread.join();
    std::erase(runs_, run);
    State& s = states_[run->clipID];
    s.running = false;
    s.outcome = texttab::analysisOutcome(reply);
    emit changed(run->clipID);
}

void SubjectAnalysisRuns::onProgress(double progress) {
    if (!std::isfinite(progress)) return;
    QList<QUuid> moved;
    for (auto it = states_.begin(); it != states_.end(); ++it) {
        if (!it->running || it->progress == progress) continue;
        it->progress = progress;
        moved.push_back(it.key());
    }
    // Sent after the walk over states_: a slot may call start(), which can insert into the hash
    // and invalidate the iterator.
    for (const QUuid& id : moved) emit changed(id);
}

}  // namespace morvane
