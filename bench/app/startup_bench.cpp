// Start to first window: the application beside a bare Qt Widgets window
// (bench_app_bare_window), each started the same way as a new process on the
// same X server, alternated round by round.
//
// For each start the clock runs from just before the process is spawned to
//   - "mapped": the X server maps its first top-level window, and
//   - "painted": that window shows its first picture (sampled points of the
//     window differ from the black root behind it).
// Goal: the application's first window painted <= 300 ms.
//
// The application runs as a user starts it (the xcb platform, a session bus,
// its own tool server on a free port), in a home folder of its own made for
// the run; the first round is printed apart (nothing cached in that home
// yet), the medians over the others. Without DISPLAY the benchmark starts its
// own Xvfb (-br, 1920 x 1200); without DBUS_SESSION_BUS_ADDRESS, a session
// bus of its own (as a desktop session has one: without it every start of a
// program drawing labels spawns dbus-launch to find one).
//
//   bench_app_startup_bench [rounds]        (default 12)
//   MORVANE_STARTUP_APP=path  another build of the application to time
//                             (the previous build, say), beside this one's
//
// Pin it with taskset: the started processes inherit the cores.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string loadAverage() {
    char buf[128] = {0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A session bus of our own, when none is given.
struct OwnBus {
    pid_t pid = -1;
    std::string address;
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        const int rc = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = -1;
            return false;
        }
        char buf[512] = {0};
        pollfd p{fds[0], POLLIN, 0};
        ssize_t n = poll(&p, 1, 10000) > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
        close(fds[0]);
        if (n <= 0) return false;
        address = std::string(buf, size_t(std::strcspn(buf, "\n")));
        return !address.empty();
    }
    ~OwnBus() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// An Xvfb of our own, when no X server is given.
struct OwnServer {
    pid_t pid = -1;
    std::string display;
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-br", "-nolisten", "tcp",
                              nullptr};
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        char buf[32] = {0};
        pollfd p{fds[0], POLLIN, 0};
        ssize_t n = poll(&p, 1, 10000) > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
        close(fds[0]);
        if (n <= 0) return false;
        display = ":" + std::string(buf, size_t(std::strcspn(buf, "\n")));
        return true;
    }
    ~OwnServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Start {
    double mapped = -1, painted = -1;
    int width = 0, height = 0;
};

class Watcher {
public:
    explicit Watcher(const std::string& display) {
        // A server just started may take a moment to accept connections.
        for (int attempt = 0; attempt < 100; ++attempt) {
            conn_ = xcb_connect(display.c_str(), nullptr);
            if (!xcb_connection_has_error(conn_)) break;
            xcb_disconnect(conn_);
            conn_ = nullptr;
            usleep(50000);
        }
        if (!conn_) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        ok_ = true;
    }
    ~Watcher() {
        if (conn_) xcb_disconnect(conn_);
    }
    bool ok() const { return ok_; }

    // Spawns `argv` with `env` and times its first top-level window.
    std::optional<Start> time(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        drain(0);
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const auto t0 = Clock::now();
        const int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", a[0], std::strerror(rc));
            return std::nullopt;
        }
        Start s;
        xcb_window_t window = 0;
        const auto deadline = t0 + std::chrono::seconds(20);
        while (!window && Clock::now() < deadline) {
            xcb_generic_event_t* ev = wait(deadline);
            if (!ev) continue;
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                if (!m->override_redirect && m->event == root_) {
                    const double at = msSince(t0);
                    if (auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, m->window), nullptr)) {
                        if (g->width >= 400 && g->height >= 300) {
                            window = m->window;
                            s.mapped = at;
                            s.width = g->width;
                            s.height = g->height;
                        }
                        std::free(g);
                    }
                }
            }
            std::free(ev);
        }
        while (window && s.painted < 0 && Clock::now() < deadline) {
            if (painted(window, s.width, s.height)) s.painted = msSince(t0);
            else usleep(500);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        drain(200);
        if (s.painted < 0) return std::nullopt;
        return s;
    }

private:
    xcb_generic_event_t* wait(Clock::time_point deadline) {
        for (;;) {
            if (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) return ev;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left, 50)));
        }
    }
    // Events of the last process's windows going away.
    void drain(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        do {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) std::free(ev);
            if (ms > 0) usleep(2000);
        } while (Clock::now() < until);
    }
    // Whether any of nine sampled 4 x 4 patches of the window is not black.
    bool painted(xcb_window_t w, int width, int height) {
        xcb_get_image_cookie_t cookies[9];
        int n = 0;
        for (int yi = 1; yi <= 3; ++yi)
            for (int xi = 1; xi <= 3; ++xi)
                cookies[n++] = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(width * xi / 4),
                                             int16_t(height * yi / 4), 4, 4, ~0u);
        bool any = false;
        for (int i = 0; i < n; ++i) {
            xcb_get_image_reply_t* r = xcb_get_image_reply(conn_, cookies[i], nullptr);
            if (!r) continue;
            const uint8_t* d = xcb_get_image_data(r);
            const int len = xcb_get_image_data_length(r);
            for (int k = 0; k < len && !any; ++k) any = d[k] != 0;
            std::free(r);
        }
        return any;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double lowest(const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }

struct Subject {
    std::string name, path;
    std::vector<double> mapped, painted;
    std::optional<Start> first;
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;

    // A server of our own may lose its display to another one starting at
    // the same moment: then another is started.
    std::unique_ptr<OwnServer> own;
    std::unique_ptr<Watcher> watching;
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    for (int attempt = 0; attempt < 5 && !watching; ++attempt) {
        if (std::getenv("DISPLAY") == nullptr || display.empty()) {
            own = std::make_unique<OwnServer>();
            if (!own->start()) continue;
            display = own->display;
        }
        auto w = std::make_unique<Watcher>(display);
        if (w->ok()) watching = std::move(w);
        else if (std::getenv("DISPLAY")) break;
    }
    if (!watching) {
        std::fprintf(stderr, "cannot connect to the X server %s\n", display.c_str());
        return 1;
    }
    Watcher& watcher = *watching;

    char home[] = "/tmp/morvane-startup-XXXXXX";
    if (!mkdtemp(home)) return 1;
    std::vector<std::string> env;
    OwnBus bus;
    std::string busAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    if (busAddress.empty() && bus.start()) busAddress = bus.address;
    auto replaced = [](const std::string& s) {
        for (const char* name : {"DISPLAY=", "HOME=", "XDG_", "QT_QPA_PLATFORM=", "MORVANE_MCP_PORT=", "DBUS_SESSION_BUS_ADDRESS="})
            if (s.rfind(name, 0) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.push_back(*e);
    const std::string h(home);
    env.insert(env.end(), {"DISPLAY=" + display, "HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config",
                           "XDG_DATA_HOME=" + h + "/data", "XDG_CACHE_HOME=" + h + "/cache",
                           "XDG_RUNTIME_DIR=" + h + "/runtime", "QT_QPA_PLATFORM=xcb", "MORVANE_MCP_PORT=0"});
    mkdir((h + "/runtime").c_str(), 0700);
    if (!busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);

    std::vector<Subject> subjects = {{"bare Qt Widgets window", MORVANE_BARE_WINDOW, {}, {}, {}},
                                     {"application", MORVANE_APP, {}, {}, {}}};
    if (const char* other = std::getenv("MORVANE_STARTUP_APP"); other && *other)
        subjects.push_back({std::string("application at ") + other, other, {}, {}, {}});

    std::printf("start to first window on X display %s, session bus %s, %d rounds alternated; load average %s\n",
                display.c_str(), busAddress.empty() ? "none" : busAddress.c_str(), rounds, loadAverage().c_str());
    for (int r = 0; r < rounds; ++r)
        for (Subject& s : subjects) {
            if (s.failed) continue;
            const auto t = watcher.time({s.path}, env);
            if (!t) {
                std::printf("   %s: no window painted within 20 s\n", s.name.c_str());
                s.failed = true;
                continue;
            }
            if (r == 0) {
                s.first = t;
                continue;
            }
            s.mapped.push_back(t->mapped);
            s.painted.push_back(t->painted);
        }

    for (const Subject& s : subjects) {
        if (s.failed || !s.first) continue;
        std::printf("   %-40s painted median %7.1f ms (lowest %7.1f)  mapped median %7.1f ms   first round in a new home: "
                    "painted %7.1f ms; window %d x %d\n",
                    s.name.c_str(), median(s.painted), lowest(s.painted), median(s.mapped), s.first->painted,
                    s.first->width, s.first->height);
    }
    const Subject& app = subjects[1];
    const Subject& bare = subjects[0];
    if (!app.failed && !bare.failed)
        std::printf("application %.1f ms beside a bare window %.1f ms (%.2fx); goal: application <= 300 ms: %s\n",
                    median(app.painted), median(bare.painted), median(app.painted) / median(bare.painted),
                    median(app.painted) <= 300 ? "met" : "MISSED");
    std::printf("load average at the end %s\n", loadAverage().c_str());
    std::string rm = "rm -rf '" + h + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home);
    return 0;
}
