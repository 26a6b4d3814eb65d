// Requests that once took the whole application with them, sent from another
// process to the running application (real state, engines and panels in an
// offscreen window):
//
//  batch  2,000 caption clips, then one JSON-RPC batch of 4,000 get_timeline
//         calls (the answers would hold gigabytes), then one of 1,000 (as
//         many as a batch may hold). Prints the application's peak resident
//         size while it serves each batch, beside its size before, the size
//         of one answer and what all the answers would hold together; how
//         many ran and how many were refused.
//         Goal: peak <= before + 512 MiB; the 4,000 refused whole with a
//         JSON-RPC error, each of the 1,000 answered.
//  text   one caption of 1,000,000 characters (one word), then add_shape;
//         then four more such captions under the playhead (two of words,
//         two of one word), then set_playhead, get_timeline and add_shape. Prints each call's time beside the same calls with
//         100-character captions in the same run.
//         Goal: every call answered and ok, add_shape <= 2 s.
//
//   bench_tools_heavy_requests_bench [batch|text]   (default: both)
// Exit status 1 when a goal is missed.

#include <cstdio>
#include <fstream>
#include <thread>

#include "LiveToolServer.h"

using namespace morvane;
using namespace morvane::bench;

namespace {

// Peak resident size in MiB since the last reset (VmHWM).
double peakMiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// Starts a new peak from the current resident size.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Words of six letters, or with `words` false one word of n letters (the
// worst case for wrapping: laying out a long wrapped word costs the square
// of its length).
std::string caption(std::size_t n, int seed, bool words = true) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        s += (words && i % 7 == 6) ? ' ' : char('a' + (i * 7 + std::size_t(seed)) % 26);
    return s;
}

Json captions(int count, std::size_t length, int64_t start, int64_t step) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"text", caption(length, i)}, {"start_frame", start + step * i}, {"duration_frames", 60}});
    return list;
}

// ---- batch -----------------------------------------------------------------------------

// The clients' side: lines "ready", then per batch "batch <calls> <status>
// <reply bytes> <answered> <refused> <ms> <one answer bytes> <request bytes>".
int batchClient(int port, int report) {
    const ToolOutcome made = callTool(port, 1, "add_captions", {{"captions", captions(2000, 120, 0, 60)}});
    if (!made.result || !made.result->value("ok", false)) {
        say(report, "failed add_captions\n");
        return 1;
    }
    const HttpReply one = post(port, toolCall(2, "get_timeline", Json::object()));
    for (const int calls : {4000, 1000}) {
        say(report, "ready\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the application starts a new peak
        std::string body = "[";
        for (int i = 0; i < calls; ++i) body += (i ? "," : "") + toolCall(100 + i, "get_timeline", Json::object());
        body += "]";
        const auto t0 = Clock::now();
        const HttpReply r = post(port, body);
        const double ms = msSince(t0);
        int answered = 0, refused = 0;
        const Json all = Json::parse(r.body, nullptr, false);
        if (all.is_array())
            for (const Json& a : all) (a.contains("result") ? answered : refused)++;
        else if (all.is_object() && all.contains("error"))
            say(report, "error " + all["error"].value("message", std::string()) + "\n");
        say(report, "batch " + std::to_string(calls) + " " + std::to_string(r.status) + " " +
                        std::to_string(r.body.size()) + " " + std::to_string(answered) + " " + std::to_string(refused) +
                        " " + std::to_string(ms) + " " + std::to_string(one.body.size()) + " " +
                        std::to_string(body.size()) + "\n");
    }
    say(report, "end\n");
    return 0;
}

int batchServe(LiveApp& app, ClientProcess& clients) {
    clients.sendPort(app.port());
    double before = 0;
    bool ended = false, ok = true;
    int batches = 0;
    const double mib = 1 << 20;
    app.serveUntil([&] {
        const bool alive = clients.readLines([&](const std::string& line) {
            if (line == "ready") {
                before = residentMiB();
                resetPeak();
            } else if (line.rfind("error ", 0) == 0) {
                std::printf("  refused: %s\n", line.c_str() + 6);
            } else if (line.rfind("batch ", 0) == 0) {
                const double peak = peakMiB();
                int calls = 0, status = 0, answered = 0, refused = 0;
                double replyBytes = 0, ms = 0, oneBytes = 0, requestBytes = 0;
                std::sscanf(line.c_str(), "batch %d %d %lf %d %d %lf %lf %lf", &calls, &status, &replyBytes, &answered,
                            &refused, &ms, &oneBytes, &requestBytes);
                std::printf("batch of %d get_timeline over 2,000 caption clips (%.0f KB request): HTTP %d in %.0f ms, "
                            "%d answered, %d refused, reply %.1f MiB\n",
                            calls, requestBytes / 1e3, status, ms, answered, refused, replyBytes / mib);
                std::printf("  peak RSS %.1f MiB (%+.1f) beside %.1f MiB before; one answer %.0f KB, %d answers "
                            "%.0f MiB  (load %.2f)\n",
                            peak, peak - before, before, oneBytes / 1e3, calls, calls * oneBytes / mib, loadAverage());
                const bool answeredAll = calls > 1000 ? status == 400 : status == 200 && answered + refused == calls;
                ok = ok && answeredAll && peak - before <= 512;
                ++batches;
            } else if (line == "end") {
                ended = true;
            } else {
                std::printf("%s\n", line.c_str());
                ok = false;
            }
        });
        return ended || !alive;
    });
    clients.wait();
    ok = ok && batches == 2;
    std::printf("goal peak <= before + 512 MiB, the 4,000 refused whole, the 1,000 answered each: %s\n",
                ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}

// ---- text ------------------------------------------------------------------------------

// The clients' side: one line per call, "<label> <ms> <ok>", then "end".
int textClient(int port, int report) {
    long id = 1;
    auto timed = [&](const std::string& label, const std::string& tool, const Json& args) {
        const ToolOutcome o = callTool(port, id++, tool, args);
        const bool ok = o.answered && o.result && o.result->value("ok", true);
        say(report, label + " " + std::to_string(o.ms) + " " + (ok ? "1" : "0") + "\n");
    };
    for (const std::size_t length : {std::size_t(100), std::size_t(1000000)}) {
        const std::string n = std::to_string(length);
        timed("new_project/" + n, "new_project", Json::object());
        timed("add_captions/" + n, "add_captions",
              {{"captions", Json::array({{{"text", caption(length, 0, false)}, {"start_frame", 0}}})}});
        timed("add_shape/" + n, "add_shape", {{"shape", "star"}, {"start_frame", 0}});
        timed("add_captions_x4/" + n, "add_captions",
              {{"captions", Json::array({{{"text", caption(length, 1, false)}, {"start_frame", 0}},
                                         {{"text", caption(length, 2)}, {"start_frame", 0}},
                                         {{"text", caption(length, 3, false)}, {"start_frame", 0}},
                                         {{"text", caption(length, 4)}, {"start_frame", 0}}})}});
        timed("set_playhead/" + n, "set_playhead", {{"frame", 10}});
        timed("get_timeline/" + n, "get_timeline", Json::object());
        timed("add_shape_again/" + n, "add_shape", {{"shape", "heart"}, {"start_frame", 5}});
    }
    say(report, "end\n");
    return 0;
}

int textServe(LiveApp& app, ClientProcess& clients) {
    clients.sendPort(app.port());
    std::map<std::string, std::pair<double, bool>> got;
    bool ended = false;
    app.serveUntil([&] {
        const bool alive = clients.readLines([&](const std::string& line) {
            if (line == "end") {
                ended = true;
                return;
            }
            char label[64] = {};
            double ms = 0;
            int ok = 0;
            if (std::sscanf(line.c_str(), "%63s %lf %d", label, &ms, &ok) == 3) got[label] = {ms, ok != 0};
        });
        return ended || !alive;
    });
    clients.wait();
    bool allOk = ended;
    std::printf("text: each call with 1,000,000-character captions beside the same call with 100-character ones  "
                "(load %.2f)\n",
                loadAverage());
    for (const char* call : {"add_captions", "add_shape", "add_captions_x4", "set_playhead", "get_timeline",
                             "add_shape_again"}) {
        const auto big = got.find(std::string(call) + "/1000000");
        const auto small = got.find(std::string(call) + "/100");
        if (big == got.end() || small == got.end()) {
            std::printf("  %-16s no answer\n", call);
            allOk = false;
            continue;
        }
        std::printf("  %-16s %9.1f ms%s   (reference %7.1f ms%s)\n", call, big->second.first,
                    big->second.second ? "" : " FAILED", small->second.first, small->second.second ? "" : " FAILED");
        allOk = allOk && big->second.second && small->second.second;
    }
    const auto shape = got.find("add_shape/1000000");
    const bool fast = shape != got.end() && shape->second.first <= 2000;
    std::printf("goal every call ok and add_shape after a 1 MB caption <= 2 s: %s\n", allOk && fast ? "met" : "MISSED");
    return allOk && fast ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string only = argc > 1 ? argv[1] : "";
    int status = 0;
    // Each part in a fresh application, with its clients in a process of their own.
    auto part = [&](const char* name, int (*client)(int, int), int (*serve)(LiveApp&, ClientProcess&)) {
        if (!only.empty() && only != name) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::fflush(stdout);
            ::_exit(runBesideClients(argc, argv, client, serve));
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
    };
    part("batch", batchClient, batchServe);
    part("text", textClient, textServe);
    return status;
}
