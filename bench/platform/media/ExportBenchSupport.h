#pragma once
// What the export benchmarks share: the machine they ran on (the cores this
// process may use, the load average, the priority), reference programs run as
// children with their wall time, CPU time and peak memory, and the encoder
// settings a movie was written with, read back from the movie itself.
//
// Every x264 stream carries the options it was encoded with as text (an SEI
// message, "x264 - core N - ... - options: cabac=1 ref=3 ..."). Reading it
// from our movie and from each reference's shows that they were encoded
// alike (preset, rate control, threads) instead of assuming it from their
// command lines.
//
// References run at the priority our export's threads run at (they lower
// themselves to background priority), so that on a shared machine neither
// side gets the cores first. Pin the whole run with taskset to compare on
// given cores: children inherit the affinity, and the encoder's automatic
// thread count and ours both follow it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace exportbench {

inline QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

// The cores this process may run on, as a list ("0-7,12") and a count.
inline QString affinityText() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return QStringLiteral("?");
    QStringList parts;
    int start = -1;
    for (int c = 0; c <= CPU_SETSIZE; ++c) {
        const bool in = c < CPU_SETSIZE && CPU_ISSET(c, &set);
        if (in && start < 0) start = c;
        if (!in && start >= 0) {
            parts << (c - 1 == start ? QString::number(start) : QStringLiteral("%1-%2").arg(start).arg(c - 1));
            start = -1;
        }
    }
    return QStringLiteral("%1 (%2 cores)").arg(parts.join(QLatin1Char(',')), QString::number(CPU_COUNT(&set)));
}

inline int ownNice() {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : n;
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system, all its threads
    double peakMB = 0;
    QString loadBefore, loadAfter;
    std::string output;  // what it printed on its standard output
};

// Runs a program to its end at nice `nice` (never below this process's),
// its standard output captured (its errors shown unless `showErrors` is
// false); wall time, CPU time and the child's own peak resident set.
inline ChildRun runChild(const QStringList& argv, int nice, bool showErrors = true) {
    ChildRun r;
    QStringList full = argv;
    const int raise = nice - ownNice();
    if (raise > 0) full = QStringList{QStringLiteral("nice"), QStringLiteral("-n"), QString::number(raise)} + argv;
    std::vector<QByteArray> bytes;
    for (const QString& a : full) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& b : bytes) args.push_back(b.data());
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (!showErrors) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    r.loadBefore = loadAverage();
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakMB = ru.ru_maxrss / 1024.0;
    r.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.loadAfter = loadAverage();
    return r;
}

// A value a child printed as "key value".
inline double childValue(const std::string& output, const char* key) {
    const std::string k = std::string(key) + " ";
    size_t at = output.find(k);
    while (at != std::string::npos && at > 0 && output[at - 1] != '\n') at = output.find(k, at + 1);
    return at == std::string::npos ? -1 : std::atof(output.c_str() + at + k.size());
}

// This process's CPU time so far (all its threads).
inline double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The x264 options a movie was encoded with, by name ("preset-less": x264
// writes the values the preset chose, e.g. subme=7 ref=3 for medium), or
// empty when the movie holds no x264 stream.
inline std::map<std::string, std::string> x264Options(const QString& movie) {
    std::map<std::string, std::string> out;
    QFile f(movie);
    if (!f.open(QIODevice::ReadOnly)) return out;
    // The first frame's SEI: with the index in front it follows the index,
    // which for a minute of 1080p is well under a few megabytes.
    const QByteArray head = f.read(16 << 20);
    const int at = head.indexOf("x264 - core ");
    if (at < 0) return out;
    const int opts = head.indexOf(" - options: ", at);
    if (opts < 0) return out;
    int end = opts;
    while (end < head.size() && head[end] >= 0x20) ++end;
    out["core"] = head.mid(at + 12, head.indexOf(' ', at + 12) - at - 12).toStdString();
    for (const QByteArray& item : head.mid(opts + 12, end - opts - 12).split(' ')) {
        const int eq = item.indexOf('=');
        if (eq > 0) out[item.left(eq).toStdString()] = item.mid(eq + 1).toStdString();
    }
    return out;
}

// The options that say how much work the encoder does and at what quality,
// in x264's words, and how it spread over threads.
inline QString x264Summary(const std::map<std::string, std::string>& o) {
    if (o.empty()) return QStringLiteral("(no x264 options found)");
    QStringList parts;
    for (const char* k : {"rc", "crf", "ref", "subme", "me", "trellis", "bframes", "b_adapt", "rc_lookahead", "threads",
                          "lookahead_threads"}) {
        auto it = o.find(k);
        if (it != o.end()) parts << QStringLiteral("%1=%2").arg(QLatin1String(k), QString::fromStdString(it->second));
    }
    return parts.join(QLatin1Char(' '));
}

// Where `theirs` differs from `ours` ("same" when nowhere).
inline QString x264Difference(const std::map<std::string, std::string>& ours,
                              const std::map<std::string, std::string>& theirs) {
    if (ours.empty() || theirs.empty()) return QStringLiteral("cannot compare (options missing)");
    QStringList diff;
    for (const auto& [k, v] : theirs) {
        auto it = ours.find(k);
        if (it == ours.end()) diff << QStringLiteral("%1=%2 (ours: none)").arg(QString::fromStdString(k), QString::fromStdString(v));
        else if (it->second != v)
            diff << QStringLiteral("%1=%2 (ours %3)")
                        .arg(QString::fromStdString(k), QString::fromStdString(v), QString::fromStdString(it->second));
    }
    for (const auto& [k, v] : ours)
        if (!theirs.count(k)) diff << QStringLiteral("%1 missing (ours %2)").arg(QString::fromStdString(k), QString::fromStdString(v));
    return diff.isEmpty() ? QStringLiteral("same") : diff.join(QStringLiteral(", "));
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace exportbench
