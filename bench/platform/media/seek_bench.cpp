// Exact-frame random access on a 1080p GOP-60 source: zero-tolerance grabs
// at random times. Goal: p50 <= 60 ms, p95 <= 120 ms.
#include "BenchMedia.h"

#include "platform/media/ImageGenerator.h"

#include <QCoreApplication>

#include <algorithm>
#include <random>
#include <vector>

using namespace morvane::media;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int secs = benchmedia::seconds();
    const QString src = benchmedia::source1080p(secs, 60);
    if (src.isEmpty()) return 1;
    ImageGenerator gen(Asset::open(src));
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    gen.copyImage(MediaTime::zero());  // open the decoder once
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> frame(0, secs * 30 - 1);
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        auto r = gen.copyImage(MediaTime(frame(rng), 30));
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (!r.ok()) {
            std::printf("grab failed: %s\n", qPrintable(r.error().description()));
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("exact random access, 1080p GOP 60, %zu grabs\n  p50: %.1f ms (goal <= 60)\n  p95: %.1f ms (goal <= 120)\n"
                "  max: %.1f ms\n",
                ms.size(), ms[ms.size() / 2], ms[size_t(ms.size() * 0.95)], ms.back());
    return 0;
}
