#pragma once
// Fakes of the model providers for the engine's tests: handlers for the
// scripted loopback server that refuse what the real services refuse, and a
// recording tool runner.
//
// The chat-completions check: every assistant message with tool_calls is
// followed at once by one tool message per call id (any order, nothing in
// between), every call has an id, and no tool message stands anywhere else.
// The Messages check: roles alternate starting with user; every tool_use of
// an assistant message has its tool_result in the next user message, whose
// content is never empty, and no tool_result answers an unknown id.
// A request that breaks a rule gets 400 with the reason, as the services do.

#include "support/FakeHttpServer.h"
#include "tools/ToolRunner.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// The first rule a request breaks, or nothing.
std::optional<std::string> chatConversationFault(const nlohmann::json& body);
std::optional<std::string> messagesConversationFault(const nlohmann::json& body);

// A provider that validates each request and answers replies[i] for the
// i-th request (the last one again when they run out).
FakeHttpServer::Handler chatProvider(std::vector<nlohmann::json> replies);
FakeHttpServer::Handler messagesProvider(std::vector<nlohmann::json> replies);

// Chat-completions reply bodies.
nlohmann::json chatText(const std::string& text);
nlohmann::json chatToolCalls(const nlohmann::json& calls, const nlohmann::json& content = nullptr);
nlohmann::json chatCall(const std::string& id, const std::string& name, const std::string& arguments);
// Messages reply bodies.
nlohmann::json messagesReply(const nlohmann::json& blocks);
nlohmann::json messagesText(const std::string& text);
nlohmann::json toolUse(const std::string& id, const std::string& name, const nlohmann::json& input);

class RecordingToolRunner : public ToolRunner {
public:
    struct Call {
        QString name;
        nlohmann::json arguments;
    };
    // Answers the result of `answer` (default {"ok":true}); it may throw.
    std::function<QString(const QString& name, const nlohmann::json& args)> answer;
    QString executeAsJSON(const QString& name, const nlohmann::json& arguments) override;
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace morvane::test
