#pragma once
// AgentSession: the editing agent's running turn, one at a time for the whole
// application. The chat panel starts turns here and shows their events; the
// session outlives any panel, so hiding the panel (which discards it) or
// quitting stops the turn instead of leaving an unseen agent editing.
//
// A turn runs on a worker thread: the turn runner sends the conversation to
// the model and runs the tool calls through a fresh tool runner (each tool
// hops to the GUI thread for its edits). Events come back to the GUI thread
// in order as `turnEvent` and end with exactly one closing event (reply,
// error or stopped) followed by `turnFinished`.
//
// stop() ends the turn at once for the user: the closing "Stopped." event and
// `turnFinished` are emitted before it returns; the request in flight is
// aborted through the stop token, no further tool runs, and later events of
// that turn are dropped. Edits already made stay (undoable). A new turn
// starts only once the stopped worker has wound down (`busy()`).

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "agent/AgentMessage.h"
#include "ai/AgentEngine.h"

namespace morvane {

class ToolRunner;

// Runs one agent turn; blocking, on a worker thread. Throws what the engine
// throws; a stop request ends it by http::HttpError::Cancelled.
class AgentTurnRunner {
public:
    virtual ~AgentTurnRunner() = default;
    virtual void run(const AgentEngine::Config& config, const std::vector<nlohmann::json>& history, ToolRunner& tools,
                     const AgentEngine::EventHandler& onEvent, std::stop_token stop) = 0;
};

// Over AgentEngine: the Messages loop for Anthropic, the chat-completions
// loop for OpenAI and the hosted service, with the 40-tool catalogue.
class EngineTurnRunner final : public AgentTurnRunner {
public:
    void run(const AgentEngine::Config& config, const std::vector<nlohmann::json>& history, ToolRunner& tools,
             const AgentEngine::EventHandler& onEvent, std::stop_token stop) override;
};

class AgentSession : public QObject {
    Q_OBJECT
public:
    struct Event {
        enum Kind { toolRan, reply, error, stopped };
        Kind kind = reply;
        QString toolName;
        QString text;
    };
    using ToolRunnerFactory = std::function<std::unique_ptr<ToolRunner>()>;

    static constexpr const char* kStoppedText = "Stopped.";

    AgentSession(std::shared_ptr<AgentTurnRunner> runner, ToolRunnerFactory tools, QObject* parent = nullptr);
    ~AgentSession() override;

    // A turn is running or a stopped one is still winding down.
    bool busy() const { return worker_.joinable(); }
    // A turn is running for the user (not stopped).
    bool running() const { return currentTurn_ != 0; }
    quint64 currentTurn() const { return currentTurn_; }

    // Starts a turn on the conversation so far (its model history is made
    // on the worker, so a long conversation costs the GUI thread a copy of
    // shared strings); answers the turn's number, or 0 while busy.
    quint64 start(const AgentEngine::Config& config, std::vector<AgentMessage> conversation);
    void stop();
    // Stops and waits (pumping the GUI thread's queued calls, so a tool
    // waiting for its edit can finish) until the worker has ended; at most
    // `timeoutMs`.
    void shutDown(int timeoutMs = 5000);

    // The closing text of a failed turn.
    static QString errorText(const std::exception& e);

signals:
    void turnEvent(quint64 turn, const morvane::AgentSession::Event& event);
    void turnFinished(quint64 turn);
    void busyChanged();

private:
    void deliver(quint64 turn, Event event, bool closing);
    void workerEnded(quint64 turn);

    std::shared_ptr<AgentTurnRunner> runner_;
    ToolRunnerFactory tools_;
    std::thread worker_;
    std::shared_ptr<std::stop_source> stop_;
    std::shared_ptr<std::atomic<bool>> ended_;
    quint64 currentTurn_ = 0;
    quint64 lastTurn_ = 0;
};

}  // namespace morvane

Q_DECLARE_METATYPE(morvane::AgentSession::Event)
