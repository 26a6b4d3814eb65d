// Agent panel figures (offscreen): the first paint, adding a row to a
// 1,000-row conversation and scrolling to it (beside a column of label
// widgets in a scroll area, the plain way to build such a list, measured in
// the same run), a two-tool turn against a fake provider on 127.0.0.1 that
// answers at once (beside the tools' own time), and Stop to idle while the
// fake holds a request open.
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "agent/AgentPanelView.h"
#include "agent/AgentSession.h"
#include "agent/AgentSettings.h"
#include "platform/keychain/SecretStore.h"
#include "support/FakeHttpServer.h"
#include "tools/ToolRunner.h"
#include "ui/AppState.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

using namespace morvane;
namespace T = KorrinTheme;

namespace {

class TimedTools : public ToolRunner {
public:
    explicit TimedTools(double* spentMs) : spent_(spentMs) {}
    QString executeAsJSON(const QString&, const nlohmann::json&) override {
        // Adds the measured time, not the nominal 2 ms, because a sleep can overrun: two calls of
        // 2.1 ms each add 4.2 ms, which is what main later subtracts from the turn.
        QElapsedTimer t;
        t.start();
        QThread::msleep(2);  // a cheap tool
        *spent_ += t.nsecsElapsed() / 1e6;
        return "{\"ok\":true}";
    }

private:
    // Not owned, and written without a lock. main zeroes the target before a submit and reads it
    // once the session is idle, and declares it before the session so that it lives longer.
    double* spent_;
};

class InstantTurn : public AgentTurnRunner {
public:
    void run(const AgentEngine::Config&, const std::vector<nlohmann::json>&, ToolRunner&, const AgentEngine::EventHandler& onEvent,
             std::stop_token) override {
        onEvent({AgentEngine::Event::reply, QString(), "ok"});
    }
};

// Replies "ok" once released, so a timed send adds the user's row alone.
class GatedTurn : public AgentTurnRunner {
public:
    // The flag is what makes an early release count: if this runs before the turn has reached its
    // wait, the predicate finds open_ already true and the turn goes straight on.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void run(const AgentEngine::Config&, const std::vector<nlohmann::json>&, ToolRunner&, const AgentEngine::EventHandler& onEvent,
             std::stop_token stop) override {
        {
            std::unique_lock lock(mutex_);
            std::stop_callback wake(stop, [this] { cv_.notify_all(); });
            cv_.wait(lock, [&] { return open_ || stop.stop_requested(); });
            // One release lets one turn through. Without the reset the next timed send would find
            // the gate open, and its reply could land inside the timed span.
            open_ = false;
        }
        // Sent after the inner scope has ended, so the mutex is not held while the handler runs.
        onEvent({AgentEngine::Event::reply, QString(), "ok"});
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class PaintWatch : public QObject {
public:
    bool painted = false;
    // The flag is set as the event arrives, before the panel handles it. Returning false lets the
    // painting go ahead, and waitFor checks the flag only after processEvents returns, so the
    // first-paint figure includes the paint itself.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Pumps events between checks, since the awaited state changes through work delivered to this
// thread. There is no time limit, so the condition must be one that comes true in the end.
void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Takes a copy because it sorts. The index is p * size cut to a whole number and capped at the
// last element: with 20 values, p = 0.5 gives index 10 (the upper of the two middle values) and p
// = 1.0 gives 20, capped to 19, the largest. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * v.size()))];
}

// Counts the calling thread only, so work on other threads is left out, as is time spent waiting
// for a core. This is why it is printed beside the wall time on a loaded machine.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Posted layout, show, timer and paint work, run to the end.
void settle() {
    // Two passes, because handling the first batch can post more: a layout asks for a paint, and a
    // zero-delay timer moves the scroll bar, which needs painting again.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Wall and thread-CPU time of each add.
struct AddTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
    // Wall and CPU percentiles are picked from separately sorted lists, so the two numbers of a
    // pair may come from different adds.
    void print(const char* what, size_t rows) const {
        std::printf("  %-34s %zu rows: median %6.2f ms (CPU %6.2f), worst %6.2f ms (CPU %6.2f)\n", what, rows, percentile(wall, 0.5),
                    percentile(cpu, 0.5), percentile(wall, 1.0), percentile(cpu, 1.0));
    }
};

template <typename F>
void timeOnce(AddTimes& times, F&& add) {
    QElapsedTimer t;
    t.start();
    const double cpu0 = threadCpuMs();
    add();
    // Inside the timed span on purpose: add mostly queues layout, scrolling and painting, and
    // without this the figure would cover little more than creating the row.
    settle();
    times.cpu.push_back(threadCpuMs() - cpu0);
    times.wall.push_back(t.nsecsElapsed() / 1e6);
}

// The reference: the list as a column of widgets, one per row (avatar and a
// styled bubble around a wrapping, selectable label) in a QVBoxLayout inside
// a QScrollArea, scrolled to the end after each row.
class LabelColumn : public QScrollArea {
public:
    LabelColumn() {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget(this);
        // The name ties the style sheet to this one widget. A rule without the selector would
        // cascade to every row and label below it.
        list->setObjectName(QStringLiteral("AgentMessageList"));
        list->setStyleSheet(QStringLiteral("#AgentMessageList { background: #1c1c1e; }"));
        rows_ = new QVBoxLayout(list);
        rows_->setContentsMargins(T::Spacing::md, T::Spacing::md, T::Spacing::md, T::Spacing::md);
        rows_->setSpacing(T::Spacing::md);
        rows_->addStretch(1);
        setWidget(list);
    }
    void add(const QString& text, bool user) {
        // The stretch added in the constructor stays last: with 3 rows the count is 4, so the new
        // row goes in at index 3 and any spare height remains below the rows.
        rows_->insertWidget(rows_->count() - 1, makeRow(text, user));
        QPointer<QScrollArea> self(this);
        // Deferred to the event loop because the scroll bar's maximum still belongs to the old
        // height until the new row is laid out. Scrolling right away would stop short of the new
        // row.
        QTimer::singleShot(0, this, [self] {
            if (self) self->verticalScrollBar()->setValue(self->verticalScrollBar()->maximum());
        });
    }

private:
    class Avatar : public QWidget {
    public:
        Avatar(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) { setFixedSize(22, 22); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(fill_);
            p.drawEllipse(rect());
            const QPixmap pm = Icons::render(QStringLiteral("sparkles"), 11, Qt::white, devicePixelRatioF());
            // The 11-pixel icon is centred in the 22-pixel disc: (22 - 11) / 2 = 5.5. The source
            // is the pixmap's full pixel rectangle, so a picture rendered for a high-density
            // screen is scaled into the same area.
            p.drawPixmap(QRectF(5.5, 5.5, 11, 11), pm, pm.rect());
        }

    private:
        QColor fill_;
    };

    QWidget* makeRow(const QString& message, bool user) {
        // Created without a parent; insertWidget in add hands it to the list widget, which then
        // owns it and everything inside.
        auto* row = new QWidget;
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(T::Spacing::sm);
        l->setAlignment(Qt::AlignTop);
        l->addWidget(new Avatar(user ? T::Colors::accent() : T::Colors::systemPurple(), row), 0, Qt::AlignTop);
        auto* bubble = new QWidget(row);
        bubble->setObjectName(QStringLiteral("AgentBubble"));
        bubble->setAttribute(Qt::WA_StyledBackground);
        // HexArgb writes the colour as #AARRGGBB, so a translucent colour keeps its alpha; the
        // default name() would drop it.
        bubble->setStyleSheet(QStringLiteral("#AgentBubble { background: %1; border-radius: 8px; }")
                                  .arg((user ? T::Colors::accentMuted() : T::Colors::panelElevated()).name(QColor::HexArgb)));
        auto* bl = new QVBoxLayout(bubble);
        bl->setContentsMargins(T::Spacing::sm, T::Spacing::sm, T::Spacing::sm, T::Spacing::sm);
        bl->setSpacing(4);
        auto* text = new QLabel(message, bubble);
        text->setTextFormat(Qt::PlainText);
        text->setFont(T::Typography::body());
        // Wrapping makes each label's height depend on its width, which is why the width-change
        // figure has to lay out all the rows again.
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        bl->addWidget(text);
        l->addWidget(bubble, 1);
        return row;
    }

    QVBoxLayout* rows_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    printLoad("at start");
    AppState::Options options;
    options.mcpEnabled = false;
    AppState app(options);
    auto store = std::make_shared<keychain::MemorySecretStore>();
    store->write(keychain::kOpenAIKeyItem, "sk-bench");
    AgentSettings settings(store);
    // The key is stored and the keyring waited for up front, so that this start-up work does not
    // fall into the first-paint figure.
    settings.waitForKeyring();
    QCoreApplication::processEvents();

    // ---- First paint ------------------------------------------------------------------
    {
        AgentSession session(std::make_shared<InstantTurn>(), [] { return std::unique_ptr<ToolRunner>(); });
        QElapsedTimer t;
        // Started before the panel is constructed, so the figure covers building it, sizing it and
        // showing it as well as painting. No message is sent in this section, so the null tool
        // runner is enough.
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
    // Both lists hold 1,001 rows (the welcome and 500 exchanges) before the
    // first timed add; each of the 20 timed adds is one row, scrolled to and
    // painted, and is followed by an untimed reply row.
    std::printf("add a row and scroll to it (goal: median <= 8 ms):\n");
    {
        LabelColumn column;
        column.resize(380, 640);
        column.show();
        column.add(QString::fromUtf8(AgentPanelView::kWelcomeText), false);
        for (int i = 0; i < 500; ++i) {
            column.add(QStringLiteral("message %1 with a few words in it").arg(i), true);
            column.add(QStringLiteral("ok"), false);
        }
        // Clears the layout and paint work of the 1,001 rows; otherwise the first timed add would
        // pay for all of it.
        settle();
        AddTimes times;
        size_t rows = 1001;
        for (int i = 0; i < 20; ++i) {
            timeOnce(times, [&] { column.add(QStringLiteral("one more %1").arg(i), true); });
            // Kept outside the timed call and settled here, so the next add starts with nothing
            // pending. With two rows a round the list ends at 1,001 + 40 = 1,041.
            column.add(QStringLiteral("ok"), false);
            settle();
            rows += 2;
        }
        times.print("reference, label widgets:", rows);
        AddTimes widths;
        // The widths run 300, 380, 300 and so on. Starting from 380, each of the six calls is a
        // real change; a repeated width would cause no new layout.
        for (int i = 0; i < 6; ++i) timeOnce(widths, [&] { column.resize(i % 2 ? 380 : 300, 640); });
        widths.print("  width change, label widgets:", rows);
    }
    {
        double unused = 0;
        auto turn = std::make_shared<GatedTurn>();
        AgentSession session(turn, [&] { return std::make_unique<TimedTools>(&unused); });
        AgentPanelView panel(app, settings, session, {});
        panel.resize(380, 800);
        panel.show();
        for (int i = 0; i < 500; ++i) {
            panel.setDraft(QStringLiteral("message %1 with a few words in it").arg(i));
            panel.submit();
            turn->release();
            // Waits for both the panel and the session, so the next draft is submitted only when
            // neither is still busy with this turn.
            waitFor([&] { return !panel.isThinking() && !session.busy(); });
        }
        settle();
        AddTimes times;
        for (int i = 0; i < 20; ++i) {
            panel.setDraft(QStringLiteral("one more %1").arg(i));
            const size_t before = panel.messages().size();
            // The whole send: the row, the turn started, the controls
            // switched to Stop, the scroll and the paint.
            timeOnce(times, [&] { panel.submit(); });
            // Released only after timing has ended, so the reply row cannot slip into the measured
            // send. The wait for before + 2 then covers the user's row and the reply.
            turn->release();
            waitFor([&] { return panel.messages().size() == before + 2 && !session.busy(); });
            settle();
        }
        times.print("agent panel, sending a message:", panel.messages().size());
        // Not a goal: a new width lays out every row again.
        AddTimes widths;
        for (int i = 0; i < 6; ++i) timeOnce(widths, [&] { panel.resize(i % 2 ? 380 : 300, 800); });
        widths.print("  width change, agent panel:", panel.messages().size());
    }
    printLoad("after the adds");

    // ---- A two-tool turn against a fake provider -------------------------------------------
    {
        test::FakeHttpServer server;
        double toolsMs = 0;
        AgentSession session(std::make_shared<EngineTurnRunner>(), [&] { return std::make_unique<TimedTools>(&toolsMs); });
        AgentPanelView::Options o;
        o.configure = [&](AgentEngine::Config& c) { c.openAIBaseURL = server.baseUrl(); };
        // This panel is never shown, so the turn figures contain no painting.
        AgentPanelView panel(app, settings, session, o);
        std::vector<double> overheads;
        for (int i = 0; i < 10; ++i) {
            // One turn takes two replies, queued in order before the submit: the first asks for
            // two tool calls, the second answers the request that carries their results and ends
            // the turn.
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
            // Leaves the cost of the engine, HTTP and panel: a 25 ms turn with 4.2 ms spent in
            // tools counts as 20.8 ms.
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
            // Started just before the stop, so the time spent connecting and holding the request
            // is not counted.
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
