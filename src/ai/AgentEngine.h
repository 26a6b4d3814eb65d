#pragma once
// AgentEngine: the client for the language-model providers and the editing
// agent's tool loop.
//
//   AgentEngine::Config cfg(key, "claude-sonnet-4", siteURL);    // picks the provider
//   AgentEngine engine(cfg);
//   if (cfg.provider == AgentEngine::Provider::anthropic)
//       engine.runAnthropic(history, runner, KorrinToolCatalog::all(), onEvent, stop);
//   else
//       engine.runOpenAI(history, runner, KorrinToolCatalog::all(), onEvent, stop);
//   QString text = engine.plainCompletion(system, user, stop);   // one request, no tools
//
// Three routes: OpenAI chat completions ("/v1/chat/completions" on the OpenAI
// host), the Anthropic Messages API ("/v1/messages" on the Anthropic host) and
// the hosted model service (chat-completions format at <siteURL>/api/ai/chat,
// bearer token from the settings). The hosts are constants; tests put
// loopback base URLs into the config. Every base URL must pass
// http::isAllowedServiceUrl (https, or http to this machine) or nothing is
// sent. Keys and tokens go only into their own header, never into a log or
// an error text: a shown text that holds one (an echoing server) has it
// masked.
//
// Threads: every function blocks; call from a worker. An engine holds only
// its config, so one engine may serve several threads at once.
//
// Errors (all std::exception, what() is the text to show):
// - EngineError: an answer with an error status (http, with the status and
//   body, described by status), a 200 answer of the wrong shape
//   (malformedResponse), the tool loop's request cap (tooManyRounds);
// - http::HttpError: transport failures with curl's own text, time-outs
//   (150 s for chat completions and the hosted route, 120 s for Messages),
//   cancellation through the stop token;
// - nlohmann::json::exception: a 200 body that is not JSON at all.
//
// The stop token ends a waiting request (http::HttpError Cancelled) and is
// handed to each tool call, so the long tools stop at their next break.
//
// The tool loop (runOpenAI / runAnthropic) sends at most 12 requests. Each
// tool call of a reply runs in the model's order through the ToolRunner; the
// runner's missing-argument error reaches the model as
// {"error":"missing argument: X"}, any other thrown error as {"error": its
// text}. Every call with an id is answered (one without a tool name is
// echoed as "invalid_tool_call" and answered with an error); calls without
// an id are left out of the echoed assistant message, so the conversation
// stays one a provider accepts. A reply none of whose calls has an id is the
// final answer. Chat completions get all tool messages of a reply first, then one
// user message of rendered frames per call that rendered some (models that
// see images only). A reply without tool calls ends the turn with a reply
// event ("(no reply)" when empty); when the 12th reply still asks for tools,
// those tools run and the turn throws tooManyRounds.

#include "tools/KorrinToolCatalog.h"
#include "tools/ToolRunner.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace morvane {

namespace http {
class HttpClient;
}

class AgentEngine {
public:
    enum class Provider { openai, anthropic, morvane };

    static constexpr char kOpenAIBaseURL[] = "https://api.openai.com";
    static constexpr char kAnthropicBaseURL[] = "https://api.anthropic.com";

    struct Config {
        // A model id beginning with "morvane:" (exact case) picks the hosted
        // route and loses the prefix; one whose lower-cased form begins with
        // "claude" picks Anthropic; any other picks OpenAI. supportsVision
        // unset means true, except for the hosted route.
        Config(QString apiKey, const QString& model, QString siteURL, std::optional<QString> token = {},
               std::optional<bool> supportsVision = {});

        QString apiKey;
        QString model;
        Provider provider = Provider::openai;
        QString siteURL;
        std::optional<QString> token;
        bool supportsVision = true;

        // Where the two vendor routes go; tests point them at a loopback server.
        QString openAIBaseURL = QString::fromLatin1(kOpenAIBaseURL);
        QString anthropicBaseURL = QString::fromLatin1(kAnthropicBaseURL);
    };

    class EngineError : public std::runtime_error {
    public:
        enum Kind { http, malformedResponse, tooManyRounds };
        static EngineError httpStatus(int status, QString body);
        static EngineError malformed();
        static EngineError tooMany();

        Kind kind() const { return kind_; }
        int status() const { return status_; }          // http only; 0 when not an HTTP reply
        const QString& body() const { return body_; }   // http only, the whole answer
        // The text for the user (what() holds the same text).
        QString errorDescription() const { return QString::fromStdString(what()); }

        // The user-facing text of an error status and body.
        static QString userFacingMessage(int status, const QString& body);
        // The provider's own message in a body: the top-level "message", or
        // with nested allowed "error"."message" first; one line, at most 200
        // characters then "…"; none when empty.
        static std::optional<QString> providerMessage(const QString& body, bool onlyTopLevel);

    private:
        EngineError(Kind kind, int status, QString body, const QString& text);
        Kind kind_;
        int status_ = 0;
        QString body_;
    };

    struct RenderedFrame {
        int frame = 0;
        QString base64;
        bool operator==(const RenderedFrame&) const = default;
    };

    struct Event {
        enum Kind { toolRan, reply };
        Kind kind = reply;
        QString toolName;   // toolRan
        QString text;       // toolRan: first 160 characters of the result; reply: the answer
    };
    using EventHandler = std::function<void(const Event&)>;

    explicit AgentEngine(Config config, http::HttpClient* client = nullptr);

    const Config& config() const { return config_; }

    // One request without tools; the reply's text ("" when it has none).
    QString plainCompletion(const QString& system, const QString& user, std::stop_token stop = {}) const;

    // The agent's turn over `history` (objects with "role" and "content",
    // oldest first). Returns after the reply event; throws as described above.
    void runOpenAI(const std::vector<nlohmann::json>& history, ToolRunner& runner,
                   const std::vector<KorrinToolCatalog::Tool>& tools, const EventHandler& onEvent,
                   std::stop_token stop = {}) const;
    void runAnthropic(const std::vector<nlohmann::json>& history, ToolRunner& runner,
                      const std::vector<KorrinToolCatalog::Tool>& tools, const EventHandler& onEvent,
                      std::stop_token stop = {}) const;

    // One chat-completions request (OpenAI or hosted route): the first choice.
    nlohmann::json complete(const nlohmann::json& messages, const std::vector<KorrinToolCatalog::Tool>* tools,
                            std::stop_token stop = {}) const;
    // One Messages request: the whole reply object. No override: the agent
    // system prompt.
    nlohmann::json completeAnthropic(const nlohmann::json& messages, const std::optional<QString>& systemOverride,
                                     const std::vector<KorrinToolCatalog::Tool>* tools,
                                     std::stop_token stop = {}) const;

    // The catalog in the two provider forms; a schema text that is not a JSON
    // object becomes {"type":"object","properties":{}}.
    static nlohmann::json toolDefinitions(const std::vector<KorrinToolCatalog::Tool>& tools);
    static nlohmann::json anthropicToolDefinitions(const std::vector<KorrinToolCatalog::Tool>& tools);

    // The agent system prompt, one line.
    static const QString& systemPrompt();

    // Takes the rendered frames out of an inspect_timeline result: the text
    // without "jpeg_base64" values and with a note for the model, and the
    // frames (only when keepImages).
    static std::pair<QString, std::vector<RenderedFrame>> splitFrames(const QString& result, bool keepImages);

    // The request cap of one turn.
    static constexpr int kMaxRequests = 12;

    // Every occurrence of a secret of 4 or more characters in `text`
    // replaced by "••••".
    static QString maskSecret(QString text, const QString& secret);

private:
    nlohmann::json post(const QString& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                        const nlohmann::json& body, int timeoutSeconds, std::stop_token stop) const;
    QString maskSecrets(QString text) const;

    Config config_;
    http::HttpClient* client_;
};

}  // namespace morvane
