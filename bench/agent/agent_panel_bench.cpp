// Agent panel figures (offscreen): the first paint, adding a row to a
// 1,000-row conversation and scrolling to it, a two-tool turn against a fake
// provider on 127.0.0.1 that answers at once (beside the tools' own time),
// and Stop to idle while the fake holds a request open.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include "agent/AgentPanelView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "platform/keychain/SecretStore.h"
#include "support/FakeHttpServer.h"
#include "tools/ToolRunner.h"
#include "ui/AppState.h"

using namespace morvane;

namespace {

class TimedTools : public ToolRunner {
public:
    explicit TimedTools(double* spentMs) : spent_(spentMs) {}
    QString executeAsJSON(const QString&, const nlohmann::json&) override {
        QElapsedTimer t;
        t.start();
        QThread::msleep(2);  // a cheap tool
        *spent_ += t.nsecsElapsed() / 1e6;
        return "{\"ok\":true}";
    }

private:
    double* spent_;
};

class InstantTurn : public AgentTurnRunner {
public:
    void run(const AgentEngine::Config&, const std::vector<nlohmann::json>&, ToolRunner&, const AgentEngine::EventHandler& onEvent,
             std::stop_token) override {
        onEvent({AgentEngine::Event::reply, QString(), "ok"});
    }
};

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    {
        QFile l("/proc/loadavg");
        l.open(QIODevice::ReadOnly);
        std::printf("load average: %s", l.readLine().constData());
    }
    AppState::Options options;
    options.mcpEnabled = false;
    AppState app(options);
    auto store = std::make_shared<keychain::MemorySecretStore>();
    store->write(keychain::kOpenAIKeyItem, "sk-bench");
    AgentSettings settings(store);
    settings.waitForKeyring();
    QCoreApplication::processEvents();

    // ---- First paint ------------------------------------------------------------------
    {
        AgentSession session(std::make_shared<InstantTurn>(), [] { return std::unique_ptr<ToolRunner>(); });
        QElapsedTimer t;
        t.start();
        PaintWatch watch;
        AgentPanelView panel(app, settings, session, {});
        panel.installEventFilter(&watch);
        panel.resize(380, 800);
        panel.show();
        waitFor([&] { return watch.painted; });
        std::printf("first paint: %.1f ms (goal <= 50)\n", t.nsecsElapsed() / 1e6);
    }

    // ---- A 1,000-row conversation -------------------------------------------------------
    {
        double unused = 0;
        AgentSession session(std::make_shared<InstantTurn>(), [&] { return std::make_unique<TimedTools>(&unused); });
        AgentPanelView panel(app, settings, session, {});
        panel.resize(380, 800);
        panel.show();
        for (int i = 0; i < 500; ++i) {
            panel.setDraft(QStringLiteral("message %1 with a few words in it").arg(i));
            panel.submit();
            waitFor([&] { return !panel.isThinking() && !session.busy(); });
        }
        std::vector<double> adds;
        QElapsedTimer t;
        QObject::connect(&panel, &AgentPanelView::rowsChanged, [&] { t.start(); });
        for (int i = 0; i < 20; ++i) {
            panel.setDraft(QStringLiteral("one more %1").arg(i));
            const size_t before = panel.messages().size();
            panel.submit();  // adds the user row at once
            QCoreApplication::processEvents();  // scroll and repaint
            adds.push_back(t.nsecsElapsed() / 1e6);
            waitFor([&] { return panel.messages().size() == before + 2 && !session.busy(); });
        }
        std::printf("add a row and scroll to it with %zu rows: median %.2f ms, worst %.2f ms (goal <= 8)\n",
                    panel.messages().size(), percentile(adds, 0.5), percentile(adds, 1.0));
    }

    // ---- A two-tool turn against a fake provider -------------------------------------------
    {
        test::FakeHttpServer server;
        double toolsMs = 0;
        AgentSession session(std::make_shared<EngineTurnRunner>(), [&] { return std::make_unique<TimedTools>(&toolsMs); });
        AgentPanelView::Options o;
        o.configure = [&](AgentEngine::Config& c) { c.openAIBaseURL = server.baseUrl(); };
        AgentPanelView panel(app, settings, session, o);
        std::vector<double> overheads;
        for (int i = 0; i < 10; ++i) {
            server.enqueue(test::ScriptedReply::json(
                200, R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[)"
                     R"({"id":"a","type":"function","function":{"name":"get_timeline","arguments":"{}"}},)"
                     R"({"id":"b","type":"function","function":{"name":"list_media","arguments":"{}"}}]}}]})"));
            server.enqueue(test::ScriptedReply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"Done."}}]})"));
            toolsMs = 0;
            QElapsedTimer t;
            t.start();
            panel.setDraft("two tools");
            panel.submit();
            waitFor([&] { return !panel.isThinking() && !session.busy(); });
            overheads.push_back(t.nsecsElapsed() / 1e6 - toolsMs);
        }
        std::printf("two-tool turn, fake provider answering at once: median %.1f ms, worst %.1f ms beyond the tools' own time (goal <= 30)\n",
                    percentile(overheads, 0.5), percentile(overheads, 1.0));

        // ---- Stop while the provider holds the request open ---------------------------------
        std::vector<double> stops;
        for (int i = 0; i < 5; ++i) {
            test::ScriptedReply hang;
            hang.hang = true;
            server.enqueue(hang);
            panel.setDraft("hang");
            panel.submit();
            server.waitForRequests(server.requestCount() + 1, std::chrono::seconds(5));
            QTest::qWait(50);
            QElapsedTimer t;
            t.start();
            panel.stopTurn();
            waitFor([&] { return !session.busy(); });
            stops.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("Stop to idle (request aborted, worker ended): median %.1f ms, worst %.1f ms (goal <= 100)\n",
                    percentile(stops, 0.5), percentile(stops, 1.0));
    }
    return 0;
}
