#pragma once
// What the tool-server load and soak benchmarks share: the application as it
// runs (the real state, engines and panels in an offscreen main window, the
// tool server on a loopback port of its own), a raw HTTP client that posts
// one JSON-RPC request per connection, and the figures they print (latency
// percentiles, resident memory, load average).
//
// The clients run on worker threads; the thread that made the application
// serves the GUI-thread hops of every tool call in serveUntil(), as the
// application's event loop would.

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppPanels.h"
#include "app/KorrinAppDelegate.h"
#include "app/MainWindow.h"
#include "compositing/MemoryBudget.h"
#include "model/fonts/BundledFonts.h"
#include "tools/KorrinMCPService.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane::bench {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double loadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Resident set size of this process in MiB (VmRSS of /proc/self/status).
inline double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

// Where the resident memory lies, from /proc/self/smaps: the main heap,
// other anonymous mappings of 1 MiB and more (malloc arenas and mapped
// blocks), thread stacks and small anonymous mappings, and file-backed
// pages (code, fonts).
inline std::string residentBreakdown() {
    std::ifstream in("/proc/self/smaps");
    std::string line, name;
    unsigned long long lo = 0, hi = 0;
    double heap = 0, bigAnon = 0, smallAnon = 0, files = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            std::sscanf(line.c_str(), "%llx-%llx", &lo, &hi);
            const auto slash = line.find_first_of("/[");
            name = slash == std::string::npos ? std::string() : line.substr(slash);
        } else if (line.rfind("Rss:", 0) == 0) {
            const double mib = std::atof(line.c_str() + 4) / 1024.0;
            if (name == "[heap]") heap += mib;
            else if (name.empty() && hi - lo >= (1ull << 20)) bigAnon += mib;
            else if (name.empty() || name[0] == '[') smallAnon += mib;
            else files += mib;
        }
    }
    char out[200];
    std::snprintf(out, sizeof out, "heap %.1f, large anonymous %.1f, stacks and small %.1f, files %.1f MiB", heap,
                  bigAnon, smallAnon, files);
    return out;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

struct HttpReply {
    int status = 0;  // 0: no answer at all
    std::string body;
};

// One POST to `path` on its own connection.
inline HttpReply post(int port, const std::string& body, const std::string& path = "/mcp") {
    HttpReply out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return out;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return out;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < req.size()) {
        const ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    std::string reply;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, std::size_t(n));
    }
    ::close(fd);
    if (reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12) out.status = std::atoi(reply.c_str() + 9);
    const auto p = reply.find("\r\n\r\n");
    if (p != std::string::npos) out.body = reply.substr(p + 4);
    return out;
}

inline std::string toolCall(long id, const std::string& name, const Json& arguments) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", name}, {"arguments", arguments}}}}
        .dump();
}

// The outcome of one tools/call: whether the protocol answered it, and the
// tool's own JSON result when it has one.
struct ToolOutcome {
    bool answered = false;  // HTTP 200 and a JSON-RPC result for the call's id
    bool isError = true;    // the result's isError flag
    std::optional<Json> result;
    double ms = 0;
};

inline ToolOutcome callTool(int port, long id, const std::string& name, const Json& arguments) {
    ToolOutcome o;
    const auto t0 = Clock::now();
    const HttpReply r = post(port, toolCall(id, name, arguments));
    o.ms = msSince(t0);
    if (r.status != 200) return o;
    try {
        const Json j = Json::parse(r.body);
        if (j.value("id", Json()) != Json(id) || !j.contains("result")) return o;
        o.answered = true;
        o.isError = j["result"].value("isError", true);
        const Json& content = j["result"]["content"];
        if (content.is_array() && !content.empty() && content[0].contains("text")) {
            const Json parsed = Json::parse(content[0]["text"].get<std::string>(), nullptr, false);
            if (!parsed.is_discarded()) o.result = parsed;
        }
    } catch (...) {
        o.answered = false;
    }
    return o;
}

// The application as main() builds it, in an offscreen window, with its
// settings, caches and data in a scratch home and the tool server on a free
// loopback port.
class LiveApp {
public:
    LiveApp() {
        qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (home_.path() + "/cache").toUtf8());
        qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
        BundledFonts::registerIfNeeded();
        KorrinTheme::applyToApplication();
        AppState::Options options = appStateOptions();
        options.mcpPort = 0;
        state_ = std::make_unique<AppState>(options);
        window_ = std::make_unique<MainWindow>(*state_, delegate_, appPanels());
        window_->resize(1440, 900);
        window_->show();
        // The server starts on the first turn of the event loop.
        serveFor(300);
    }
    ~LiveApp() {
        window_.reset();
        state_.reset();
    }

    AppState& state() { return *state_; }
    int port() const { return state_->mcpService() ? state_->mcpService()->port() : 0; }
    bool serving() const { return state_->mcpRunning(); }

    // Serves the event loop until `done` holds (checked every 5 ms).
    void serveUntil(const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(5);
        if (!done()) loop.exec();
    }
    void serveFor(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        serveUntil([until] { return Clock::now() >= until; });
    }

private:
    QTemporaryDir home_;
    KorrinAppDelegate delegate_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<MainWindow> window_;
};

// Runs `clients` on threads of their own while this thread serves the
// application; returns once every client has finished.
inline void runClients(LiveApp& app, int clients, const std::function<void(int client)>& body) {
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            body(c);
            ++finished;
        });
    app.serveUntil([&] { return finished.load() == clients; });
    for (auto& t : threads) t.join();
}

// The clients in a process of their own, split off before any thread exists,
// so that only the application is measured in this one. The child waits for
// the server's port, runs `body(port, reportFd)` and exits with its result;
// it reports to this process in lines written to reportFd.
class ClientProcess {
public:
    explicit ClientProcess(const std::function<int(int port, int report)>& body) {
        int portPipe[2], reportPipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(reportPipe) != 0) return;
        pid_ = ::fork();
        if (pid_ < 0) return;
        if (pid_ == 0) {
            ::close(portPipe[1]);
            ::close(reportPipe[0]);
            int port = 0;
            if (::read(portPipe[0], &port, sizeof port) != sizeof port || port <= 0) ::_exit(1);
            ::_exit(body(port, reportPipe[1]));
        }
        ::close(portPipe[0]);
        ::close(reportPipe[1]);
        portOut_ = portPipe[1];
        reportIn_ = reportPipe[0];
        ::fcntl(reportIn_, F_SETFL, O_NONBLOCK);
    }
    bool started() const { return pid_ > 0; }
    void sendPort(int port) const { (void)!::write(portOut_, &port, sizeof port); }
    void kill() const { ::kill(pid_, SIGKILL); }
    void wait() const { ::waitpid(pid_, nullptr, 0); }
    // Hands each complete line the child has written so far to `take`;
    // false once the child's end of the pipe is closed.
    bool readLines(const std::function<void(const std::string& line)>& take) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(reportIn_, buf, sizeof buf)) > 0) pending_.append(buf, std::size_t(n));
        for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
            const std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            take(line);
        }
        return n != 0;
    }

private:
    pid_t pid_ = -1;
    int portOut_ = -1;
    int reportIn_ = -1;
    std::string pending_;
};

// A benchmark's main(): splits off the clients' process running
// `clients(port, reportFd)`, then starts the application as main() does (its
// allocator policy, an offscreen QApplication, a LiveApp) and answers
// `serve(app, clientsProcess)`; 1 when the clients' process or the tool
// server did not start.
inline int runBesideClients(int argc, char** argv, const std::function<int(int port, int report)>& clients,
                            const std::function<int(LiveApp& app, ClientProcess& clientsProcess)>& serve) {
    ClientProcess clientsProcess(clients);
    if (!clientsProcess.started()) return 1;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    memory::installAllocatorPolicy();  // as main() does
    QApplication qapp(argc, argv);
    LiveApp app;
    if (!app.serving()) {
        std::fprintf(stderr, "the tool server did not start: %s\n", qPrintable(app.state().mcpStatus()));
        clientsProcess.kill();
        return 1;
    }
    return serve(app, clientsProcess);
}

// Writes one report line from the clients' process.
inline void say(int fd, const std::string& line) { (void)!::write(fd, line.data(), line.size()); }

}  // namespace morvane::bench
