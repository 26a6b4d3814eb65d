// Many clients against the running application's tool server over loopback.
//
// 16 clients x 500 mixed calls each (reads, add_text, remove_clips,
// set_clip_properties, set_playhead) against the real application state,
// engines and panels in an offscreen window. Goals:
//   0 errors, p50 <= 5 ms, p99 <= 50 ms, >= 1,000 calls/s,
//   and the final timeline is what the successful calls imply.
// Printed beside two references measured in the same run: one client alone
// with the same mix, and a protocol ping over the same listener (no tool, no
// GUI-thread hop). The clients run in a process of their own, as outside
// clients do, so that parsing their answers does not compete with the
// application for its allocator and cores' caches; the application's process
// only serves.
//
//   bench_tools_load_bench [clients] [calls per client]
// Exit status 1 when a goal is missed.

#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "LiveToolServer.h"
#include "editor/EditorViewModel.h"
#include "ui/CoalescedUpdate.h"

using namespace morvane;
using namespace morvane::bench;

namespace {

// What one client believes about its own clips: every clip it added and did
// not remove, with the opacity it last gave each.
struct ClientBook {
    std::map<std::string, double> opacity;  // clip id -> last opacity written
    std::vector<double> ms;
    int errors = 0;      // unanswered, isError, or a refused edit of its own clip
    int refusals = 0;    // ok false
};

void mixedClient(int port, int client, int calls, ClientBook& book) {
    std::mt19937 rng(uint32_t(1234 + client));
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> frame(0, 9000);
    std::uniform_real_distribution<double> unit(0.05, 1.0);
    std::vector<std::string> mine;
    for (int i = 0; i < calls; ++i) {
        const long id = long(client) * 1000000 + i;
        int roll = pick(rng);
        if (roll >= 50 && roll < 85 && mine.empty()) roll = 0;  // nothing of its own to edit yet
        ToolOutcome o;
        if (roll < 25) {
            // Reads.
            static const char* reads[] = {"get_timeline", "get_projects", "get_media"};
            o = callTool(port, id, reads[i % 3], Json::object());
        } else if (roll < 50) {
            o = callTool(port, id, "add_text",
                         {{"text", "Client " + std::to_string(client) + " note " + std::to_string(i)},
                          {"start_frame", frame(rng)},
                          {"duration_frames", 60}});
            if (o.result && o.result->value("ok", false)) {
                const std::string clip = o.result->value("clip_id", "");
                mine.push_back(clip);
                book.opacity[clip] = 1.0;
            }
        } else if (roll < 60) {
            std::uniform_int_distribution<std::size_t> which(0, mine.size() - 1);
            const std::size_t k = which(rng);
            const std::string clip = mine[k];
            o = callTool(port, id, "remove_clips", {{"clip_ids", Json::array({clip})}});
            if (o.result && o.result->value("removed", 0) == 1) {
                mine.erase(mine.begin() + long(k));
                book.opacity.erase(clip);
            } else {
                ++book.errors;
            }
        } else if (roll < 85) {
            std::uniform_int_distribution<std::size_t> which(0, mine.size() - 1);
            const std::string clip = mine[which(rng)];
            const double v = std::round(unit(rng) * 1000) / 1000;
            o = callTool(port, id, "set_clip_properties", {{"clip_id", clip}, {"opacity", v}});
            if (o.result && o.result->value("ok", false)) book.opacity[clip] = v;
            else ++book.errors;
        } else {
            o = callTool(port, id, "set_playhead", {{"frame", frame(rng)}});
        }
        book.ms.push_back(o.ms);
        if (!o.answered || o.isError) ++book.errors;
        else if (o.result && o.result->contains("ok") && !o.result->value("ok", false)) ++book.refusals;
    }
}

struct PhaseFigures {
    double p50 = 0, p99 = 0, rate = 0, seconds = 0;
    int calls = 0, errors = 0, refusals = 0;
    std::map<std::string, double> expected;  // union of every client's book
};

// Runs `clients` threads of `body` in this (the clients') process.
void runThreads(int clients, const std::function<void(int client)>& body) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) threads.emplace_back([&, c] { body(c); });
    for (auto& t : threads) t.join();
}

PhaseFigures runPhase(int port, int clients, int calls) {
    std::vector<ClientBook> books(static_cast<std::size_t>(clients));
    const auto t0 = Clock::now();
    runThreads(clients, [&](int c) { mixedClient(port, c, calls, books[std::size_t(c)]); });
    PhaseFigures f;
    f.seconds = msSince(t0) / 1000.0;
    std::vector<double> all;
    for (const ClientBook& b : books) {
        all.insert(all.end(), b.ms.begin(), b.ms.end());
        f.errors += b.errors;
        f.refusals += b.refusals;
        f.expected.insert(b.opacity.begin(), b.opacity.end());
    }
    f.calls = int(all.size());
    f.p50 = percentile(all, 0.50);
    f.p99 = percentile(all, 0.99);
    f.rate = double(f.calls) / f.seconds;
    return f;
}

// The clips the live timeline holds (id -> opacity), read on this thread.
std::map<std::string, double> liveClips(AppState& state) {
    std::map<std::string, double> out;
    for (const Track& t : state.editorModel().timeline().tracks)
        for (const Clip& c : t.clips) out[c.id.toString(QUuid::WithoutBraces).toUpper().toStdString()] = c.opacity;
    return out;
}

bool sameTimeline(const std::map<std::string, double>& expected, const std::map<std::string, double>& live,
                  std::string* why) {
    if (expected.size() != live.size()) {
        *why = std::to_string(live.size()) + " clips on the timeline, " + std::to_string(expected.size()) + " expected";
        return false;
    }
    for (const auto& [id, opacity] : expected) {
        auto it = live.find(id);
        if (it == live.end()) {
            *why = "clip " + id + " missing";
            return false;
        }
        if (std::abs(it->second - opacity) > 1e-9) {
            *why = "clip " + id + " has opacity " + std::to_string(it->second) + ", expected " + std::to_string(opacity);
            return false;
        }
    }
    return true;
}

double pingP50(int port, int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        ms.push_back(msSince(t0));
    }
    return percentile(ms, 0.5);
}

void freshProject(int port) {
    callTool(port, 1, "new_project", {{"name", "Load"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the engines settle on the empty document
}

// The clients' process: the references, then the load; the figures go to
// stdout, the clips the successful calls imply to the pipe as
// "clip <id> <opacity>" lines, then "end <errors>".
int runClientProcess(int port, int report, int clients, int calls) {
    const double ping = pingP50(port, 300);
    freshProject(port);
    const PhaseFigures one = runPhase(port, 1, calls);
    std::printf("reference ping (listener + protocol, no tool): p50 %.3f ms\n", ping);
    std::printf("reference 1 client x %d: p50 %.3f ms, p99 %.3f ms, %.0f calls/s, %d errors  (load %.2f)\n", one.calls,
                one.p50, one.p99, one.rate, one.errors, loadAverage());

    freshProject(port);
    const PhaseFigures many = runPhase(port, clients, calls);
    std::printf("%d clients x %d: %d calls in %.2f s: p50 %.3f ms, p99 %.3f ms, %.0f calls/s, %d errors, %d refused  (load %.2f)\n",
                clients, calls, many.calls, many.seconds, many.p50, many.p99, many.rate, many.errors, many.refusals,
                loadAverage());
    const bool ok = many.errors == 0 && many.p50 <= 5.0 && many.p99 <= 50.0 && many.rate >= 1000.0;
    std::printf("goals (0 errors, p50 <= 5 ms, p99 <= 50 ms, >= 1000 calls/s): %s\n", ok ? "met" : "MISSED");
    std::fflush(stdout);
    char line[160];
    for (const auto& [id, opacity] : many.expected) {
        std::snprintf(line, sizeof line, "clip %s %.17g\n", id.c_str(), opacity);
        say(report, line);
    }
    say(report, ok ? "end met\n" : "end missed\n");
    return 0;
}

// The application's side: sends the port, serves until the clients' process
// reports its end, and checks the timeline against what it expects.
int serveClients(LiveApp& app, ClientProcess& clientsProcess, int clients, int calls) {
    std::printf("tool server on 127.0.0.1:%d; %d clients x %d mixed calls (another process); load average %.2f\n",
                app.port(), clients, calls, loadAverage());
    clientsProcess.sendPort(app.port());

    std::map<std::string, double> expected;
    bool ended = false, goalsMet = false;
    app.serveUntil([&] {
        const bool alive = clientsProcess.readLines([&](const std::string& line) {
            if (line.rfind("clip ", 0) == 0) {
                const auto sp = line.find(' ', 5);
                expected[line.substr(5, sp - 5)] = std::atof(line.c_str() + sp + 1);
            } else if (line.rfind("end ", 0) == 0) {
                ended = true;
                goalsMet = line == "end met";
            }
        });
        return ended || !alive;
    });
    clientsProcess.wait();
    app.serveFor(200);
    std::string why = "the clients' process ended early";
    const bool matches = ended && sameTimeline(expected, liveClips(app.state()), &why);
    // How often the views caught up with the stream (once per event-loop
    // turn at most, see ui/CoalescedUpdate.h).
    std::printf("view updates over the run:");
    for (const char* name : {"timeline.layout", "preview.refresh", "inspector.refresh", "root.layoutTimeline", "app.unsavedCheck"})
        std::printf(" %s %llu", name, static_cast<unsigned long long>(CoalescedUpdate::runCount(name)));
    std::printf("\n");
    std::printf("final timeline: %zu clips, %s\n", expected.size(),
                matches ? "matches the successful calls" : ("DIFFERS: " + why).c_str());
    return goalsMet && matches ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    return runBesideClients(
        argc, argv, [&](int port, int report) { return runClientProcess(port, report, clients, calls); },
        [&](LiveApp& app, ClientProcess& clientsProcess) { return serveClients(app, clientsProcess, clients, calls); });
}
