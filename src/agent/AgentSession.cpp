/*
 * Runs a turn on a worker thread and brings its outcome back through the GUI thread's event queue.
 * The worker uses only what start() gave it: it builds the history, drives the runner, posts
 * events to deliver(), then sets the ended flag and posts workerEnded(), which joins it.
 * `currentTurn_` decides whether an event still counts; `worker_` stays joinable until the join,
 * so busy() can outlast running().
 */
#include "agent/AgentSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include "platform/http/HttpClient.h"
#include "tools/KorrinToolCatalog.h"
#include "tools/ToolRunner.h"

namespace morvane {

namespace {

// Queued even when called on the GUI thread, so the calls run later, in the order they were
// posted.
void onMain(std::function<void()> f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// Once the user stops the turn no further tool runs: the model is told so,
// and the next request is aborted anyway.
class StoppableTools final : public ToolRunner {
public:
    StoppableTools(ToolRunner& inner, std::stop_token stop) : inner_(inner), stop_(std::move(stop)) {}
    QString executeAsJSON(const QString& name, const nlohmann::json& arguments) override {
        return executeAsJSON(name, arguments, stop_);
    }
    // The token handed in is dropped for the turn's own, so both overloads obey the same stop
    // request.
    QString executeAsJSON(const QString& name, const nlohmann::json& arguments, std::stop_token) override {
        if (stop_.stop_requested()) return QStringLiteral("{\"error\":\"stopped by the user\"}");
        return inner_.executeAsJSON(name, arguments, stop_);
    }

private:
    ToolRunner& inner_;
    std::stop_token stop_;
};

}  // namespace

void EngineTurnRunner::run(const AgentEngine::Config& config, const std::vector<nlohmann::json>& history, ToolRunner& tools,
                           const AgentEngine::EventHandler& onEvent, std::stop_token stop) {
    AgentEngine engine(config);
    if (config.provider == AgentEngine::Provider::anthropic)
        engine.runAnthropic(history, tools, KorrinToolCatalog::all(), onEvent, stop);
    else
        engine.runOpenAI(history, tools, KorrinToolCatalog::all(), onEvent, stop);
}

AgentSession::AgentSession(std::shared_ptr<AgentTurnRunner> runner, ToolRunnerFactory tools, QObject* parent)
    : QObject(parent), runner_(std::move(runner)), tools_(std::move(tools)) {
    qRegisterMetaType<morvane::AgentSession::Event>();
}

AgentSession::~AgentSession() { shutDown(); }

QString AgentSession::errorText(const std::exception& e) {
    if (auto* engine = dynamic_cast<const AgentEngine::EngineError*>(&e)) return engine->errorDescription();
    return QString::fromUtf8(e.what());
}

quint64 AgentSession::start(const AgentEngine::Config& config, std::vector<AgentMessage> conversation) {
    if (busy() || !runner_ || !tools_) return 0;
    // Numbers start at 1, which leaves 0 free for "no turn". If turn 1 is stopped and turn 2
    // begins, a late event of turn 1 fails the comparison in deliver() and is dropped.
    const quint64 turn = ++lastTurn_;
    currentTurn_ = turn;
    stop_ = std::make_shared<std::stop_source>();
    // A fresh flag per turn: a worker detached by shutDown() sets its own, not that of a later
    // turn.
    ended_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ToolRunner> tools(tools_().release());
    QPointer<AgentSession> self(this);
    worker_ = std::thread([runner = runner_, tools, config, conversation = std::move(conversation), stop = stop_->get_token(), self,
                           turn, ended = ended_] {
        StoppableTools guarded(*tools, stop);
        bool closed = false;
        const auto post = [&](Event e, bool closing) {
            closed = closed || closing;
            onMain([self, turn, e, closing] {
                if (self) self->deliver(turn, e, closing);
            });
        };
        try {
            const std::vector<nlohmann::json> history = modelHistory(conversation);
            runner->run(config, history, guarded,
                        [&](const AgentEngine::Event& ev) {
                            if (ev.kind == AgentEngine::Event::toolRan)
                                post({Event::toolRan, ev.toolName, QStringLiteral("ran ") + ev.toolName}, false);
                            else
                                post({Event::reply, QString(), ev.text}, true);
                        },
                        stop);
            // The runner may return without a reply; the turn still needs a closing event, or
            // running() would stay true.
            if (!closed) post({Event::reply, QString(), QStringLiteral("(no reply)")}, true);
        } catch (const std::exception& e) {
            // By now stop() has announced the ending and cleared `currentTurn_`, so deliver()
            // drops this event.
            if (stop.stop_requested()) post({Event::stopped, QString(), QString::fromLatin1(kStoppedText)}, true);
            else post({Event::error, QString(), errorText(e)}, true);
        }
        // Set before workerEnded() is queued, since that joins only when it finds the flag true.
        ended->store(true);
        onMain([self, turn] {
            if (self) self->workerEnded(turn);
        });
    });
    emit busyChanged();
    return turn;
}

void AgentSession::deliver(quint64 turn, Event event, bool closing) {
    if (turn != currentTurn_) return;  // a stopped turn's late word
    emit turnEvent(turn, event);
    if (!closing) return;
    currentTurn_ = 0;
    emit turnFinished(turn);
}

void AgentSession::stop() {
    if (!currentTurn_) return;
    if (stop_) stop_->request_stop();
    const quint64 turn = currentTurn_;
    // Cleared before the emits, so a slot that calls stop() again returns at once.
    currentTurn_ = 0;
    emit turnEvent(turn, Event{Event::stopped, QString(), QString::fromLatin1(kStoppedText)});
    emit turnFinished(turn);
}

void AgentSession::workerEnded(quint64) {
    // The flag belongs to the latest worker: a late call for an earlier turn finds it false while
    // a new worker runs, and does not block in the join.
    if (worker_.joinable() && ended_ && ended_->load()) worker_.join();
    emit busyChanged();
}

void AgentSession::shutDown(int timeoutMs) {
    stop();
    if (!worker_.joinable()) return;
    // stop() returns early when the reply has been delivered but the worker has not ended; the
    // request is then made here.
    if (stop_) stop_->request_stop();
    QElapsedTimer t;
    t.start();
    // A tool may be waiting for its edit on this thread: keep serving queued calls.
    while (!ended_->load() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
    if (ended_->load()) worker_.join();
    else worker_.detach();  // better a stray worker than a hung quit
}

}  // namespace morvane
