// A long session through the tool server: 20,000 mixed and hostile calls from
// 16 clients against the running application (real state, engines and panels
// in an offscreen window), printing resident memory every 1,000 calls, then
// after a quiet spell and after new_project. Goals:
//   RSS at the end <= the start + 150 MB,
//   RSS after new_project <= the start + 50 MB.
// The reference printed beside them is the same application's resident size
// before the first call (measured in this run), with the counted bytes of
// its own caches and history at each step.
//
// The application's log is counted as it is written (to stderr, as ever):
// goal under 1 MB for the whole run at the default logging rules.
//
// The hostile calls are the kind a careless or hostile client sends: 1 MB
// texts (added, restyled, then removed again, so the document itself stays
// small while the history and caches see them), frames at the ends of the
// 64-bit range, wrong kinds, unknown tools and ids, shapes over and over,
// deep but legal nesting, undo and redo storms. Undo and redo bring back
// clips that their client had removed; every 250th call removes the clips no
// client keeps, so what stays in the document is what the clients keep (at
// most 60 each), and its size is printed beside every figure.
//
//   bench_tools_soak_bench [total calls] [clients]
// Every call the GUI thread runs is followed by a check of the no-overlap rule
// (no two clips over each other on a lane), whose count of breaks is printed
// with the other figures; a break is a missed goal too.
//
// Exit status 1 when a goal is missed.

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <set>


#include "LiveToolServer.h"
#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "editor/EditorViewModel.h"
#include "editor/LaneMath.h"

using namespace morvane;
using namespace morvane::bench;

namespace {

std::string bigText(std::mt19937& rng) {
    std::string s(1 << 20, 'x');
    for (std::size_t i = 0; i < s.size(); i += 97) s[i] = char('a' + rng() % 26);
    return s;
}

Json deepArray(int levels) {
    Json j = Json::array();
    for (int i = 0; i < levels; ++i) j = Json::array({j});
    return j;
}

// The clients' side, in a process of its own so that only the
// application's memory is measured. Progress goes to the application's
// process as lines on a pipe: "<calls done>" every 1,000 calls, then
// "end <unanswered>".
struct Soak {
    int port = 0;
    int total = 0;
    int report = -1;  // write end of the progress pipe
    std::atomic<int> issued{0};
    std::atomic<int> unanswered{0};
    std::mutex lock;
    // Every clip some client keeps. Undo and redo from other clients bring
    // back clips their owner had removed (megabyte texts among them); every
    // kJanitorEvery calls one client removes what nobody keeps, so the
    // document stays as small as the clients mean it to be.
    static constexpr int kJanitorEvery = 250;
    std::mutex idsLock;
    std::set<std::string> kept;

    void keep(const std::string& id) {
        std::lock_guard<std::mutex> g(idsLock);
        kept.insert(id);
    }
    void drop(const std::string& id) {
        std::lock_guard<std::mutex> g(idsLock);
        kept.erase(id);
    }
    bool isKept(const std::string& id) {
        std::lock_guard<std::mutex> g(idsLock);
        return kept.count(id) != 0;
    }

    void note(int done) {
        if (done % 1000 != 0) return;
        say(std::to_string(done) + "\n");
    }
    void say(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        bench::say(report, line);
    }
};

// One call of the mix; returns the id of a clip it added and left on the
// timeline, if any.
void oneCall(Soak& s, std::mt19937& rng, long id, std::vector<std::string>& mine) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> frame(0, 9000);
    const int roll = pick(rng);
    auto any = [&]() -> std::string {
        if (mine.empty()) return "00000000-0000-0000-0000-000000000000";
        return mine[rng() % mine.size()];
    };
    auto take = [&](const ToolOutcome& o) {
        if (!o.answered) ++s.unanswered;
        if (o.result && o.result->value("ok", false) && o.result->contains("clip_id")) {
            mine.push_back(o.result->value("clip_id", ""));
            s.keep(mine.back());
        }
    };
    auto dropOne = [&]() {
        if (mine.empty()) return;
        const std::size_t k = rng() % mine.size();
        take(callTool(s.port, id, "remove_clips", {{"clip_ids", Json::array({mine[k]})}}));
        s.drop(mine[k]);
        mine.erase(mine.begin() + long(k));
    };

    if (id % Soak::kJanitorEvery == 0) {
        const ToolOutcome tl = callTool(s.port, id, "get_timeline", Json::object());
        if (!tl.answered) ++s.unanswered;
        Json strays = Json::array();
        if (tl.result && tl.result->contains("tracks"))
            for (const Json& track : (*tl.result)["tracks"])
                for (const Json& clip : track.value("clips", Json::array()))
                    if (const std::string cid = clip.value("id", ""); !cid.empty() && !s.isKept(cid)) strays.push_back(cid);
        if (!strays.empty()) take(callTool(s.port, id, "remove_clips", {{"clip_ids", strays}}));
        return;
    }

    if (roll < 20) {
        static const char* reads[] = {"get_timeline", "get_projects", "get_media", "list_fonts", "get_export_status"};
        take(callTool(s.port, id, reads[rng() % 5], Json::object()));
    } else if (roll < 35) {
        take(callTool(s.port, id, "add_text",
                      {{"text", "Note " + std::to_string(id)}, {"start_frame", frame(rng)}, {"duration_frames", 90}}));
    } else if (roll < 45) {
        dropOne();
    } else if (roll < 55) {
        take(callTool(s.port, id, "set_clip_properties",
                      {{"clip_id", any()}, {"opacity", double(rng() % 100) / 100.0}, {"scale", 0.5 + double(rng() % 10) / 10}}));
    } else if (roll < 62) {
        take(callTool(s.port, id, "set_playhead", {{"frame", frame(rng)}}));
    } else if (roll < 65) {
        // A megabyte of text: added, restyled, then removed again.
        const std::string text = bigText(rng);
        const ToolOutcome added = callTool(s.port, id, "add_text", {{"text", text}, {"start_frame", frame(rng)}});
        if (!added.answered) ++s.unanswered;
        if (added.result && added.result->value("ok", false)) {
            const std::string clip = added.result->value("clip_id", "");
            take(callTool(s.port, id, "set_text_properties", {{"clip_id", clip}, {"text", text + "!"}, {"font_size", 300}}));
            take(callTool(s.port, id, "remove_clips", {{"clip_ids", Json::array({clip})}}));
        }
    } else if (roll < 70) {
        static const int64_t ends[] = {kMin, kMax, -1, int64_t(1) << 40, int64_t(1) << 62};
        static const char* tools[] = {"freeze_frame", "split_clips", "set_playhead"};
        take(callTool(s.port, id, tools[rng() % 3], {{"frame", ends[rng() % 5]}}));
    } else if (roll < 75) {
        static const Json junk[] = {Json("x"), Json(true), Json::array(), Json::object(), Json(nullptr), Json(1e308),
                                    Json(-0.0)};
        static const char* tools[] = {"move_clips", "trim_clip", "set_clip_properties", "add_clips", "apply_effect",
                                      "set_text_properties", "set_timeline_format", "add_blur"};
        const Json& j = junk[rng() % 7];
        take(callTool(s.port, id, tools[rng() % 8],
                      {{"clip_id", j}, {"clip_ids", j}, {"frame", j}, {"delta_frames", j}, {"start_frame", j},
                       {"duration_frames", j}, {"width", j}, {"height", j}, {"text", j}, {"type", j}}));
    } else if (roll < 78) {
        take(callTool(s.port, id, rng() % 2 ? "no_such_tool" : "remove_clips",
                      {{"clip_ids", Json::array({"not-a-uuid", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"})}}));
    } else if (roll < 81) {
        static const char* shapes[] = {"star", "heart", "circle", "arrow"};
        take(callTool(s.port, id, "add_shape", {{"shape", shapes[rng() % 4]}, {"start_frame", frame(rng)}}));
    } else if (roll < 84) {
        take(callTool(s.port, id, "get_timeline", {{"padding", deepArray(400)}}));
    } else if (roll < 90) {
        take(callTool(s.port, id, rng() % 3 ? "undo" : "redo", Json::object()));
    } else if (roll < 93) {
        take(callTool(s.port, id, "apply_effect", {{"clip_id", any()}, {"type", rng() % 2 ? "Glow" : "Gaussian Blur"}}));
    } else if (roll < 96) {
        take(callTool(s.port, id, "add_blur", {{"start_frame", frame(rng)}, {"style", "pixelate"}}));
    } else if (roll < 98) {
        take(callTool(s.port, id, "move_clips", {{"clip_ids", Json::array({any()})}, {"delta_frames", int(rng() % 200) - 100}}));
    } else {
        take(callTool(s.port, id, "trim_clip",
                      {{"clip_id", any()}, {"left_delta_frames", int(rng() % 121) - 60}, {"right_delta_frames", int(rng() % 121) - 40}}));
    }
    // Clients keep their own part of the document small: beyond 60 clips
    // each, the oldest go.
    while (mine.size() > 60) {
        take(callTool(s.port, id, "remove_clips", {{"clip_ids", Json::array({mine.front()})}}));
        s.drop(mine.front());
        mine.erase(mine.begin());
    }
}

// The no-overlap rule, checked before the GUI thread takes each queued call
// (after the previous one ran whole: every undo and redo step among them)
// and at the end of the run.
class OverlapWatch : public QObject {
public:
    explicit OverlapWatch(EditorViewModel& editor) : editor_(editor) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MetaCall) check();
        return false;
    }
    void check() {
        ++checks;
        int64_t n = 0;
        for (const Track& t : editor_.timeline().tracks) n += lanes::overlapCount(t);
        if (n > 0) ++broken;
        overlaps += n;
    }
    int64_t checks = 0, broken = 0, overlaps = 0;

private:
    EditorViewModel& editor_;
};

void printMemory(const char* label, double rss, double start, AppState& state) {
    const double mib = 1 << 20;
    QString caches;
    for (const memory::CacheUse& c : memory::cacheUse())
        caches += QStringLiteral(", %1 %2").arg(c.name).arg(double(c.bytes) / mib, 0, 'f', 1);
    // What the document itself holds: undo and redo bring back clips whose
    // megabyte of text their client had removed, and they stay.
    std::size_t clips = 0, textBytes = 0;
    for (const Track& t : state.editorModel().timeline().tracks)
        for (const Clip& c : t.clips) {
            ++clips;
            textBytes += std::size_t(c.name.size()) * sizeof(QChar);
            for (const TextOverlay& o : c.texts) textBytes += std::size_t(o.content.size()) * sizeof(QChar);
        }
    std::printf("%-24s RSS %7.1f MiB (%+7.1f)  document: %zu clips, %.1f MiB of text  counted MiB: history %.1f in %zu "
                "steps, library %.1f%s  (load %.2f)\n",
                label, rss, rss - start, clips, double(textBytes) / mib, double(state.editorModel().historyBytes()) / mib,
                state.editorModel().undoStack().size(), double(state.library().cachedBytes()) / mib,
                qPrintable(caches), loadAverage());
    std::printf("%-24s where: %s\n", "", residentBreakdown().c_str());
}

// Bytes of log the application wrote: every message as the default handler
// writes it, counted on its way to stderr.
std::atomic<long long> g_logBytes{0};
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    g_logBytes += line.size();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

}  // namespace

// The clients' process: runs the calls, reports.
int runClientProcess(int port, int report, int total, int clients) {
    Soak s;
    s.port = port;
    s.total = total;
    s.report = report;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&s, c] {
            std::mt19937 rng(uint32_t(7 + c));
            std::vector<std::string> mine;
            for (;;) {
                const int n = ++s.issued;
                if (n > s.total) break;
                oneCall(s, rng, long(n), mine);
                s.note(n);
            }
        });
    for (auto& t : threads) t.join();
    s.say("end " + std::to_string(s.unanswered.load()) + "\n");
    return 0;
}

// The soak itself, with the application serving and the clients waiting for its port.
int soak(LiveApp& app, ClientProcess& clientsProcess, int total, int clients) {
    qInstallMessageHandler(countingHandler);
    app.serveFor(1000);
    const double start = residentMiB();
    std::printf("soak: %d mixed and hostile calls from %d clients (another process) on 127.0.0.1:%d\n", total, clients,
                app.port());
    printMemory("start (reference)", start, start, app.state());

    // The run stops early rather than take the shared machine's memory.
    constexpr double kGiveUpMiB = 2048;
    bool gaveUp = false, ended = false;
    int unanswered = 0;
    OverlapWatch watch(app.state().editorModel());
    QCoreApplication::instance()->installEventFilter(&watch);
    clientsProcess.sendPort(app.port());
    const auto t0 = Clock::now();
    app.serveUntil([&] {
        const bool alive = clientsProcess.readLines([&](const std::string& line) {
            if (line.rfind("end ", 0) == 0) {
                ended = true;
                unanswered = std::atoi(line.c_str() + 4);
            } else {
                const double rss = residentMiB();
                std::printf("  after %6d calls: RSS %7.1f MiB (%+7.1f)  (load %.2f)\n", std::atoi(line.c_str()), rss,
                            rss - start, loadAverage());
            }
        });
        if (!gaveUp && residentMiB() - start > kGiveUpMiB) {
            gaveUp = true;
            clientsProcess.kill();
        }
        return ended || gaveUp || !alive;
    });
    const double seconds = msSince(t0) / 1000.0;
    clientsProcess.wait();
    watch.check();
    QCoreApplication::instance()->removeEventFilter(&watch);
    if (gaveUp) std::printf("stopped early: RSS passed the start + %.0f MiB\n", kGiveUpMiB);

    // A quiet spell longer than the application's idle release.
    const int quietMs = AppState::kIdleReleaseMs + 1000;
    app.serveFor(quietMs);
    const double end = residentMiB();
    printMemory("end (after a quiet spell)", end, start, app.state());

    runClients(app, 1, [&](int) { callTool(app.port(), 1, "new_project", {{"name", "After soak"}}); });
    app.serveFor(quietMs);
    const double fresh = residentMiB();
    printMemory("after new_project", fresh, start, app.state());

    std::printf("%d calls in %.1f s, %d unanswered\n", total, seconds, unanswered);
    std::printf("no-overlap rule: %lld overlapping clips in %lld of %lld checks (before every call the GUI thread ran, "
                "and at the end)\n",
                (long long)watch.overlaps, (long long)watch.broken, (long long)watch.checks);
    // The goals are in MB (10^6 bytes); the figures above are in MiB.
    const double mb = double(1 << 20) / 1e6;
    const double endMB = (end - start) * mb, freshMB = (fresh - start) * mb;
    const bool endOk = endMB <= 150.0;
    const bool freshOk = freshMB <= 50.0;
    std::printf("goal end <= start + 150 MB: %s (%+.1f MB); goal after new_project <= start + 50 MB: %s (%+.1f MB)\n",
                endOk ? "met" : "MISSED", endMB, freshOk ? "met" : "MISSED", freshMB);
    const double logMB = double(g_logBytes.load()) / 1e6;
    const bool logOk = logMB < 1.0;
    std::printf("log written: %.3f MB in %d calls (goal < 1 MB: %s)\n", logMB, total, logOk ? "met" : "MISSED");
    // Ends without tearing the application down, so that what it still
    // holds shows as not freed under heaptrack.
    std::fflush(stdout);
    std::_Exit(endOk && freshOk && logOk && !gaveUp && ended && unanswered == 0 && watch.overlaps == 0 ? 0 : 1);
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int total = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;
    const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;

    return runBesideClients(
        argc, argv, [&](int port, int report) { return runClientProcess(port, report, total, clients); },
        [&](LiveApp& app, ClientProcess& clientsProcess) { return soak(app, clientsProcess, total, clients); });
}
