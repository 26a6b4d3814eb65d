#pragma once
// Helpers shared by the inspector's benchmarks: a large timeline, timing of
// repeated runs, and the summary line printed beside its reference.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "model/Timeline.h"

namespace morvane::bench {

// `lanes` lanes (every third one audio) of `clipsPerLane` 90-frame media clips.
inline Timeline bigTimeline(int lanes, int clipsPerLane) {
    Timeline t;
    for (int l = 0; l < lanes; ++l) {
        Track tr = Track::make(l % 3 == 2 ? TrackKind::audio : TrackKind::video, QStringLiteral("L%1").arg(l));
        for (int c = 0; c < clipsPerLane; ++c)
            tr.clips.push_back(Clip::make(QUuid::createUuid(), QStringLiteral("c"), tr.kind, int64_t(c) * 100, 90));
        t.tracks.push_back(std::move(tr));
    }
    return t;
}

struct Stats {
    double median, p99, max;
};

inline Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return {at(0.5), at(0.99), ms.back()};
}

// Milliseconds of each of `runs` calls of fn(i).
template <typename Fn>
std::vector<double> timed(int runs, Fn fn) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn(i);
        out.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return out;
}

// Wall-clock and GUI-thread CPU milliseconds of repeated runs.
struct Timings {
    Stats wall, cpu;
};

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Each of `runs` rounds calls setup(i) untimed, then fn(i) timed.
template <typename Setup, typename Fn>
Timings timedBoth(int runs, Setup setup, Fn fn) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        setup(i);
        QElapsedTimer t;
        const double c0 = threadCpuMs();
        t.start();
        fn(i);
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - c0);
    }
    return {stats(std::move(wall)), stats(std::move(cpu))};
}

// Posted layout, show and paint work, run to the end.
inline void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// The three load averages and the run queue, as /proc/loadavg gives them.
inline QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QStringLiteral("unknown");
}

inline void printBoth(const char* what, const Timings& s, const char* refName, const Timings& ref, const char* goal) {
    std::printf("%-44s median %7.3f ms (cpu %7.3f)  p99 %7.3f ms  | %-24s median %7.3f ms (cpu %7.3f)  p99 %7.3f ms  %s%s\n",
                what, s.wall.median, s.cpu.median, s.wall.p99, refName, ref.wall.median, ref.cpu.median, ref.wall.p99,
                *goal ? "goal " : "", goal);
}

inline void print(const char* what, Stats s, const char* refName, Stats ref, const char* goal) {
    std::printf("%-44s median %8.3f ms  p99 %8.3f ms   | %-30s median %8.3f ms  p99 %8.3f ms   goal %s\n", what, s.median,
                s.p99, refName, ref.median, ref.p99, goal);
}

}  // namespace morvane::bench
