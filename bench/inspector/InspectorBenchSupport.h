#pragma once
// Helpers shared by the inspector's benchmarks: a large timeline, timing of
// repeated runs, and the summary line printed beside its reference.

#include <QElapsedTimer>
#include <QString>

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

inline void print(const char* what, Stats s, const char* refName, Stats ref, const char* goal) {
    std::printf("%-44s median %8.3f ms  p99 %8.3f ms   | %-30s median %8.3f ms  p99 %8.3f ms   goal %s\n", what, s.median,
                s.p99, refName, ref.median, ref.p99, goal);
}

}  // namespace morvane::bench
