/*
 * Holds each tool call on a condition variable until a release lets it through, so a test can look
 * at the state while the call is still running. The call runs on one thread and the test on
 * another, with mutex_ guarding the record, both flags and the reply. The expected order is
 * waitForCall, then the checks, then release.
 */
#include "support/FakeToolRunner.h"

#include <chrono>
#include <stdexcept>

#include "compositing/analysis/SubjectMaskAnalysis.h"

namespace morvane::test {

QString FakeToolRunner::executeAsJSON(const QString& name, const nlohmann::json& arguments) {
    for (double p : progressToPost) SubjectMaskAnalyzer::AnalyzeProgress::post(p);
    std::unique_lock lock(mutex_);
    calls_.push_back({name, arguments});
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    // One release serves one call. A release made before the call arrives stays set, so that call
    // passes without waiting.
    released_ = false;
    if (!reply_) throw std::runtime_error("runner failed");
    return *reply_;
}

void FakeToolRunner::release(std::optional<QString> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    released_ = true;
    cv_.notify_all();
}

bool FakeToolRunner::waitForCall() {
    std::unique_lock lock(mutex_);
    const bool ok = cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_; });
    arrived_ = false;
    return ok;
}

std::vector<FakeToolRunner::Call> FakeToolRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

namespace {
class Forwarding : public ToolRunner {
public:
    explicit Forwarding(std::shared_ptr<FakeToolRunner> to) : to_(std::move(to)) {}
    QString executeAsJSON(const QString& name, const nlohmann::json& arguments) override {
        return to_->executeAsJSON(name, arguments);
    }

private:
    std::shared_ptr<FakeToolRunner> to_;
};
}  // namespace

std::function<std::unique_ptr<ToolRunner>()> sharing(std::shared_ptr<FakeToolRunner> runner) {
    return [runner] { return std::make_unique<Forwarding>(runner); };
}

}  // namespace morvane::test
