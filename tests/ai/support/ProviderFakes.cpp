/*
 * Imitates two kinds of chat endpoint for tests, strict about how tool calls and their answers
 * follow each other. A handler first checks the request's conversation; a fault gives a 400 with
 * the reason, and a correct one gets the next scripted reply. The builder functions make the JSON
 * of such replies, and the recording runner stands in for the tools that are called. Handlers and
 * the runner lock their shared state, so they can be used from several threads.
 */
#include "support/ProviderFakes.h"

#include <set>

namespace morvane::test {

using nlohmann::json;

// Walks the messages once and returns the first fault, or nothing. `pending` holds the call ids
// still to be answered, and `inToolRun` tells whether tool messages are allowed at this point. An
// assistant message with calls fills the set, each tool message removes one id, and the set must
// be empty before another kind of message or the end.
std::optional<std::string> chatConversationFault(const json& body)
{
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
        return "messages must be an array";
    const json& msgs = body["messages"];
    std::set<std::string> pending;
    bool inToolRun = false;
    for (size_t i = 0; i < msgs.size(); ++i) {
        const json& m = msgs[i];
        if (!m.is_object() || !m.contains("role") || !m["role"].is_string())
            return "message " + std::to_string(i) + " has no role";
        const std::string role = m["role"];
        if (role == "tool") {
            // The run stays open after the last answer, so one answer too many is reported as an
            // unknown id and not as a misplaced message.
            if (!inToolRun)
                return "messages with role 'tool' must be a response to a preceding message with 'tool_calls'";
            const std::string id = m.value("tool_call_id", "");
            // erase returns 0 for an id that was not asked for and also for one already answered,
            // so a second answer to the same call is a fault.
            if (!pending.erase(id))
                return "tool message answers unknown id '" + id + "'";
            if (!m.contains("content"))
                return "tool message without content";
            // Skips the reset below, so that several tool messages can follow one another.
            continue;
        }
        if (!pending.empty())
            return "an assistant message with 'tool_calls' must be followed by tool messages responding to each "
                   "'tool_call_id'";
        inToolRun = false;
        if (role == "assistant" && m.contains("tool_calls")) {
            const json& calls = m["tool_calls"];
            if (!calls.is_array() || calls.empty())
                return "tool_calls must be a non-empty array";
            for (const json& c : calls) {
                if (!c.is_object() || !c.contains("id") || !c["id"].is_string())
                    return "tool call without id";
                if (!c.contains("function") || !c["function"].is_object() || !c["function"].contains("name"))
                    return "tool call without function name";
                pending.insert(c["id"].get<std::string>());
            }
            inToolRun = true;
        }
    }
    if (!pending.empty())
        return "tool calls left unanswered";
    return std::nullopt;
}

// Here the answers to all calls of an assistant message must come together in the very next user
// message. `expected` carries the ids from one message to the next, while `answered` is rebuilt
// for each. With calls A and B, a user message that holds only the result for A is a fault, even
// if B were to follow later.
std::optional<std::string> messagesConversationFault(const json& body)
{
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
        return "messages: field required";
    if (!body.contains("max_tokens"))
        return "max_tokens: field required";
    const json& msgs = body["messages"];
    std::set<std::string> expected;
    std::string lastRole;
    for (size_t i = 0; i < msgs.size(); ++i) {
        const json& m = msgs[i];
        const std::string role = m.value("role", "");
        if (role != "user" && role != "assistant")
            return "messages." + std::to_string(i) + ".role: unexpected role";
        if (i == 0 && role != "user")
            return "first message must use the user role";
        // lastRole starts empty, so the first message passes this check.
        if (role == lastRole)
            return "roles must alternate between user and assistant";
        lastRole = role;
        const json& content = m["content"];
        if (content.is_array() && content.empty())
            return "messages." + std::to_string(i) + ": all messages must have non-empty content";
        std::set<std::string> answered;
        if (content.is_array()) {
            for (const json& b : content) {
                const std::string type = b.value("type", "");
                if (role == "assistant" && type == "tool_use") {
                    if (!b.contains("id") || !b["id"].is_string() || !b.contains("name"))
                        return "tool_use block without id or name";
                }
                if (type == "tool_result") {
                    if (role != "user")
                        return "tool_result outside a user message";
                    const std::string id = b.value("tool_use_id", "");
                    if (!expected.count(id))
                        return "unexpected tool_use_id found in tool_result blocks: " + id;
                    answered.insert(id);
                }
            }
        }
        if (role == "user") {
            // Runs for plain text messages too: with calls open, a user message without results is
            // a fault.
            for (const std::string& id : expected)
                if (!answered.count(id))
                    return "tool_use ids were found without tool_result blocks immediately after: " + id;
            expected.clear();
        } else if (content.is_array()) {
            for (const json& b : content)
                if (b.value("type", "") == "tool_use")
                    expected.insert(b["id"].get<std::string>());
        }
    }
    if (!expected.empty() && lastRole == "assistant")
        return "conversation ends with unanswered tool_use";
    return std::nullopt;
}

namespace {

// Builds a handler that applies `fault` to each request and then plays the replies in order.
// `replies` must not be empty, as the index is taken from its size minus one.
FakeHttpServer::Handler provider(std::vector<json> replies, std::optional<std::string> (*fault)(const json&))
{
    // A mutex can be neither copied nor moved. Behind a shared pointer it lets the handler be
    // copied, and the copies go on counting together.
    auto state = std::make_shared<std::pair<std::mutex, size_t>>();
    return [replies = std::move(replies), state, fault](const RecordedRequest& rq) {
        // Parsing without exceptions turns bad JSON into a discarded value. That is not an object,
        // so the fault check answers it with a 400.
        const json body = json::parse(rq.body, nullptr, false);
        // Returns before the counter moves, so a rejected request does not use up a reply.
        if (auto why = fault(body))
            return ScriptedReply::json(400, json{{"error", {{"type", "invalid_request_error"}, {"message", *why}}}}.dump());
        std::lock_guard lock(state->first);
        // After the last reply that one repeats: with two replies, the third request gets the
        // second again.
        const size_t i = std::min(state->second++, replies.size() - 1);
        return ScriptedReply::json(200, replies[i].dump());
    };
}

}  // namespace

FakeHttpServer::Handler chatProvider(std::vector<json> replies)
{
    return provider(std::move(replies), chatConversationFault);
}

FakeHttpServer::Handler messagesProvider(std::vector<json> replies)
{
    return provider(std::move(replies), messagesConversationFault);
}

json chatText(const std::string& text)
{
    // json::array is spelled out so that the single choice stays inside a list.
    return {{"id", "chatcmpl-1"}, {"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}})}};
}

// `content` is passed apart from the calls, so a test can put text beside them or leave it null.
json chatToolCalls(const json& calls, const json& content)
{
    return {{"choices", json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", content}, {"tool_calls", calls}}}}})}};
}

// `arguments` is a string holding JSON text, unlike toolUse, where the input is a JSON value
// itself.
json chatCall(const std::string& id, const std::string& name, const std::string& arguments)
{
    return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

json messagesReply(const json& blocks)
{
    return {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", blocks}};
}

json messagesText(const std::string& text)
{
    return messagesReply(json::array({{{"type", "text"}, {"text", text}}}));
}

json toolUse(const std::string& id, const std::string& name, const json& input)
{
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}

QString RecordingToolRunner::executeAsJSON(const QString& name, const json& arguments)
{
    {
        // The lock covers only the recording. `answer` runs without it, so it may call calls()
        // without a deadlock, but calls from several threads can run it at the same time.
        std::lock_guard lock(mutex_);
        calls_.push_back({name, arguments});
    }
    // With no `answer` set, each tool call succeeds with a fixed result.
    if (answer)
        return answer(name, arguments);
    return QStringLiteral(R"({"ok":true})");
}

std::vector<RecordingToolRunner::Call> RecordingToolRunner::calls() const
{
    // Returns a copy made under the lock, so the caller can read it while further calls are being
    // recorded.
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace morvane::test
