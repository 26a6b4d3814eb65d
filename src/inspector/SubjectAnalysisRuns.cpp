#include "inspector/SubjectAnalysisRuns.h"

#include <QMetaObject>

#include <cmath>
#include <thread>

#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "tools/ToolRunner.h"

namespace morvane {

std::shared_ptr<SubjectAnalysisRuns> SubjectAnalysisRuns::make(RunnerFactory runners) {
    // The last owner may be a worker thread: the object itself goes on the GUI thread.
    return std::shared_ptr<SubjectAnalysisRuns>(new SubjectAnalysisRuns(std::move(runners)),
                                                [](SubjectAnalysisRuns* r) { r->deleteLater(); });
}

SubjectAnalysisRuns::SubjectAnalysisRuns(RunnerFactory runners) : runners_(std::move(runners)) {
    connect(SubjectMaskAnalyzer::AnalyzeProgress::instance(),
            &SubjectMaskAnalyzer::AnalyzeProgress::morvaneAnalyzeProgress, this, &SubjectAnalysisRuns::onProgress);
}

SubjectAnalysisRuns::~SubjectAnalysisRuns() = default;

SubjectAnalysisRuns::State SubjectAnalysisRuns::state(const QUuid& clipID) const {
    return states_.value(clipID);
}

bool SubjectAnalysisRuns::start(const QUuid& clipID) {
    if (isRunning(clipID) || !runners_) return false;
    std::shared_ptr<ToolRunner> runner = runners_();
    if (!runner) return false;
    states_[clipID] = State{true, 0, std::nullopt};
    emit changed(clipID);

    const nlohmann::json arguments = {{"clip_id", clipID.toString(QUuid::WithoutBraces).toUpper().toStdString()}};
    std::weak_ptr<SubjectAnalysisRuns> weak = weak_from_this();
    // A thread of its own: the runner blocks on hops to the GUI thread, which
    // must never wait for it in turn (a pool would be joined on exit).
    std::thread([runner = std::move(runner), arguments, weak, clipID] {
        std::optional<QString> reply;
        try {
            reply = runner->executeAsJSON(QStringLiteral("analyze_subject"), arguments);
        } catch (...) {
            reply.reset();
        }
        if (auto self = weak.lock()) {
            SubjectAnalysisRuns* target = self.get();
            QMetaObject::invokeMethod(
                target, [self, clipID, reply] { self->finish(clipID, reply); }, Qt::QueuedConnection);
        }
    }).detach();
    return true;
}

void SubjectAnalysisRuns::finish(const QUuid& clipID, std::optional<QString> reply) {
    State& s = states_[clipID];
    s.running = false;
    s.outcome = texttab::analysisOutcome(reply);
    emit changed(clipID);
}

void SubjectAnalysisRuns::onProgress(double progress) {
    if (!std::isfinite(progress)) return;
    QList<QUuid> moved;
    for (auto it = states_.begin(); it != states_.end(); ++it) {
        if (!it->running || it->progress == progress) continue;
        it->progress = progress;
        moved.push_back(it.key());
    }
    for (const QUuid& id : moved) emit changed(id);
}

}  // namespace morvane
