#pragma once
// A tool runner for the inspector's tests: each call records its tool name
// and arguments, optionally posts analysis progress, then waits until the
// test releases it with a reply (or with a throw).

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tools/ToolRunner.h"

namespace morvane::test {

class FakeToolRunner : public ToolRunner {
public:
    struct Call {
        QString name;
        nlohmann::json arguments;
    };

    // Progress values the call posts before it waits.
    std::vector<double> progressToPost;

    QString executeAsJSON(const QString& name, const nlohmann::json& arguments) override;

    // Lets the waiting call answer `reply`, or throw when it is none.
    void release(std::optional<QString> reply);
    // Waits (up to 5 s) until a call has arrived and posted its progress.
    bool waitForCall();
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    bool arrived_ = false;
    bool released_ = false;
    std::optional<QString> reply_;
};

// A runner factory that hands out runners forwarding to `runner`.
std::function<std::unique_ptr<ToolRunner>()> sharing(std::shared_ptr<FakeToolRunner> runner);

}  // namespace morvane::test
