// Tool-server throughput and latency over real loopback HTTP, and the cost of
// get_timeline on a large project. Prints its figures and whether each goal
// holds:
//   1,000 sequential tools/call get_timeline, 100-clip project: p50 <= 2 ms
//   8 concurrent clients x 200 calls: no error
//   get_timeline on a 10,000-clip project: <= 50 ms
// Exit status 1 when a goal is missed.

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "editor/EditorViewModel.h"
#include "model/Timeline.h"
#include "tools/HeadlessToolHost.h"
#include "tools/KorrinMCPService.h"
#include "tools/MCPToolExecutor.h"

using namespace morvane;
using Clock = std::chrono::steady_clock;

namespace {

// One POST /mcp on its own connection; the reply body, or "" on any failure.
std::string post(int port, const std::string& body) {
    // The caller can't tell a failed connect, a non-200 status and a malformed reply apart: each
    // gives an empty string, which answeredOk counts as a failed call.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // Turns off Nagle's algorithm, so that no part of the request waits for an acknowledgement and
    // inflates the measured latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[65536];
    // The end of the connection marks the end of the reply: reading stops when the peer closes (0)
    // or on an error (-1), and the reply's own Content-Length is not consulted. The time the
    // server takes to close is therefore part of each call's measured time.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, std::size_t(n));
    }
    ::close(fd);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the status line.
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return {};
    const auto p = reply.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

// Nested lists of string-keyed pairs become JSON objects. The arguments need an explicit
// json::object(), as bare braces would give null.
std::string getTimelineCall(int id) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                          {"params", {{"name", "get_timeline"}, {"arguments", nlohmann::json::object()}}}}
        .dump();
}

// The tool's result is JSON carried as text inside the JSON-RPC reply, hence the second parse. The
// id must match the request's, so a reply meant for another call counts as a failure. Invalid JSON
// throws and ends as false.
bool answeredOk(const std::string& body, int id) {
    if (body.empty()) return false;
    try {
        const auto j = nlohmann::json::parse(body);
        return j["id"] == id && j["result"]["isError"] == false &&
               nlohmann::json::parse(j["result"]["content"][0]["text"].get<std::string>()).contains("tracks");
    } catch (...) {
        return false;
    }
}

// Deals the clips round-robin over four added lanes: clip i goes to lane i % 4 at i * 30. Lane 1,
// for example, holds clips 1, 5 and 9 at 30, 150 and 270, so clips of length 30 never overlap on a
// lane.
Timeline project(int clips) {
    Timeline t = EditorViewModel::emptyTimeline();
    const int lanes = 4;
    for (int l = 0; l < lanes; ++l) {
        Track lane = Track::make(TrackKind::video, QStringLiteral("B%1").arg(l));
        for (int i = l; i < clips; i += lanes) {
            Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("Clip %1").arg(i), TrackKind::video, int64_t(i) * 30, 30);
            c.opacity = 0.9;
            c.effects.push_back(Effect::make("Glow", true, {{"intensity", 0.4}}));
            // Every tenth clip carries a caption, which makes 10 in the 100-clip project and 1,000
            // in the large one.
            if (i % 10 == 0) c.texts.push_back(TextOverlay::withContent(QStringLiteral("Caption %1").arg(i)));
            lane.clips.push_back(c);
        }
        t.tracks.push_back(lane);
    }
    return t;
}

// Nearest-rank percentile on a sorted copy, so the caller's samples keep their order. With 1,000
// samples, p = 0.99 gives 989.01 + 0.5, cut to index 989. The vector must not be empty, because
// size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    HeadlessToolHost host;
    host.editor()->setTimeline(project(100));
    KorrinMCPService service(&host, 0);
    service.start();
    if (!service.isRunning()) {
        std::fprintf(stderr, "service did not start: %s\n", qPrintable(service.statusText()));
        return 1;
    }
    // Read only after a successful start, since the service was constructed with port 0.
    const int port = service.port();
    // A plain bool is enough: the clients thread writes it, its eight workers don't touch it, and
    // this thread uses it again only after the join.
    bool allMet = true;

    // The clients run on worker threads; this thread serves the GUI-thread
    // hops of every tool call, as the application's would.
    std::thread clients([&] {
        // 1. Sequential latency.
        std::vector<double> ms;
        int failures = 0;
        for (int i = 0; i < 50; ++i) post(port, getTimelineCall(i));  // warm-up
        for (int i = 0; i < 1000; ++i) {
            const auto t0 = Clock::now();
            const std::string body = post(port, getTimelineCall(i));
            // The clock stops before the reply is checked, which keeps JSON parsing out of the
            // latency.
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!answeredOk(body, i)) ++failures;
        }
        const double p50 = percentile(ms, 0.50), p90 = percentile(ms, 0.90), p99 = percentile(ms, 0.99);
        const bool seqOk = p50 <= 2.0 && failures == 0;
        allMet = allMet && seqOk;
        std::printf("sequential get_timeline (100 clips), 1000 calls: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, failures %d  [goal p50 <= 2 ms: %s]\n",
                    p50, p90, p99, failures, seqOk ? "met" : "MISSED");

        // Where the time goes: the protocol round trip alone, and the tool alone.
        std::vector<double> pingMs;
        for (int i = 0; i < 300; ++i) {
            const auto t0 = Clock::now();
            post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
            pingMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        // Used from this worker thread while the main thread is still in its event loop, so the
        // figure includes the hop but no HTTP.
        MCPToolExecutor direct(&host);
        std::vector<double> toolMs;
        for (int i = 0; i < 300; ++i) {
            const auto t0 = Clock::now();
            direct.executeAsJSON("get_timeline", nlohmann::json::object());
            toolMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::printf("  of which: HTTP round trip of a ping p50 %.3f ms; get_timeline in the executor (with the GUI-thread hop) p50 %.3f ms\n",
                    percentile(pingMs, 0.5), percentile(toolMs, 0.5));

        // 2. Concurrent clients.
        std::atomic<int> errors{0}, done{0};
        // Taken before the threads are created, so the elapsed time and calls/s include starting
        // and joining them.
        const auto c0 = Clock::now();
        std::vector<std::thread> workers;
        for (int c = 0; c < 8; ++c)
            workers.emplace_back([&, c] {
                for (int i = 0; i < 200; ++i) {
                    // Gives each client its own id range, such as 30000 to 30199 for client 3, so
                    // a reply that reaches the wrong client is noticed.
                    const int id = c * 10000 + i;
                    if (answeredOk(post(port, getTimelineCall(id)), id)) ++done;
                    else ++errors;
                }
            });
        for (auto& w : workers) w.join();
        const double secs = std::chrono::duration<double>(Clock::now() - c0).count();
        const bool concOk = errors.load() == 0 && done.load() == 1600;
        allMet = allMet && concOk;
        std::printf("concurrent: 8 clients x 200 calls: %d ok, %d errors in %.3f s (%.0f calls/s)  [goal no error: %s]\n",
                    done.load(), errors.load(), secs, 1600 / secs, concOk ? "met" : "MISSED");
        // Queued, so that quit runs inside the main thread's event loop and ends app.exec() below.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    clients.join();

    // 3. get_timeline on a 10,000-clip project, through the executor on the GUI thread.
    host.editor()->setTimeline(project(10000));
    MCPToolExecutor exec(&host);
    std::vector<double> ms;
    std::size_t bytes = 0;
    // With an odd number of runs the median is a real sample, index 10 of 21. There is no warm-up,
    // so the first run counts too.
    for (int i = 0; i < 21; ++i) {
        const auto t0 = Clock::now();
        const QString text = exec.executeAsJSON("get_timeline", nlohmann::json::object());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        bytes = std::size_t(text.size());
    }
    const double med = percentile(ms, 0.5), worst = *std::max_element(ms.begin(), ms.end());
    // The goal is judged on the median; the worst run is only printed.
    const bool bigOk = med <= 50.0;
    allMet = allMet && bigOk;
    std::printf("get_timeline (10,000 clips, %zu characters): median %.2f ms, worst %.2f ms over 21 runs  [goal <= 50 ms: %s]\n",
                bytes, med, worst, bigOk ? "met" : "MISSED");
    service.stop();
    return allMet ? 0 : 1;
}
