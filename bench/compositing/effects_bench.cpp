// Every effect recipe on one 1080p frame, single-threaded, one row per effect.
//
// Limits: 8 ms for every effect but the blurs, 15 ms for "Blur" and "Glow",
// 12 ms for "Zoom Blur". Beside each figure stands its size in whole-frame
// float copies, a reference pass timed in the same run (memory-bound, so it
// grows with the load as the effects do). Each effect is
// timed at a moment where it does visible work (entry animations halfway,
// "Flash" inside its flash, "Glitch" on a glitching step, "Zoom Blur" at its
// full amount). The median of the runs is reported, as wall time and as the
// thread's CPU time (the verdict uses the CPU time, which stays meaningful
// when other work shares the machine). Each effect runs as the compositor
// runs the last effect of a clip's stack, asked for the canvas alone; for
// the moves, whose pictures then stop at the canvas's edge, two more times
// are printed beside it: the same move inside a stack, before a "Shake"
// (planned as the compositor plans a stack, so the move makes only the
// region the shake reads of it), and the move making its whole picture (up
// to one canvas around it), as it does when a lifted subject reads the layer
// after the stack. The verdict takes the slower of the first two: an effect
// meets its limit at the end of a stack and inside one.
//
//   bench_compositing_effects [runs] [--last-only] [effect ...]
//   (default 15 runs, every effect; --last-only leaves out the inside-a-stack
//   and whole-picture figures, for profiling one way of running an effect)

#include "compositing/Image.h"
#include "compositing/effects/EffectRegistry.h"
#include "compositing/effects/Filters.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace morvane;

namespace {

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A picture with smooth gradients, edges and fine detail.
Image testFrame(int w, int h) {
    cv::Mat m(h, w, CV_32FC4);
    cv::RNG rng(7);
    for (int r = 0; r < h; ++r) {
        float* p = m.ptr<float>(r);
        for (int c = 0; c < w; ++c) {
            const float u = float(c) / w, v = float(r) / h;
            const bool check = ((c / 40) + (r / 40)) % 2 == 0;
            p[4 * c + 0] = 0.2f + 0.6f * u;
            p[4 * c + 1] = check ? 0.7f : 0.3f;
            p[4 * c + 2] = 0.2f + 0.6f * v;
            p[4 * c + 3] = 1.f;
        }
    }
    cv::Mat noise(h, w, CV_32FC4);
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar(-0.05, -0.05, -0.05, 0), cv::Scalar(0.05, 0.05, 0.05, 0));
    m += noise;
    // In a pooled buffer, as the compositor's layers are.
    cv::Mat pooled = Image::allocatePixels(h, w);
    m.copyTo(pooled);
    return Image{pooled, RectF{0, 0, double(w), double(h)}};
}

enum class Kind { still, blur, motion };

Kind kindOf(const QString& type) {
    static const QStringList blurs = {"Blur", "Glow", "Zoom Blur"};
    if (blurs.contains(type)) return Kind::blur;
    // Listed with the animations for the media panel, but a still look: it
    // ignores time.
    if (type == "Mirror") return Kind::still;
    if (EffectRegistry::animationTypes().contains(type)) return Kind::motion;
    return Kind::still;
}

// A moment at which the effect does visible work.
double busySecond(const QString& type) {
    if (type == "Zoom Blur") return 0.125;  // full pulse
    if (type == "Flash") return 0.05;
    if (type == "Glitch") {
        for (int k = 0; k < 1000; ++k)  // first glitching step at 12 Hz, intensity 0.6
            if (fx::hash01(k * 127.1 + 311.7) < 0.2 + 0.6 * 0.6) return (k + 0.5) / 12.0;
    }
    if (type == "Spin Jitter") return 0.5;
    if (EffectRegistry::animationTypes().contains(type)) return 0.2;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    cv::setNumThreads(0);  // single-threaded
    const int W = 1920, H = 1080;
    const Image frame = testFrame(W, H);
    const EffectRegistry registry;
    QStringList only;  // effects named on the command line; all when empty
    bool lastOnly = false;
    for (int i = 2; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--last-only")) lastOnly = true;
        else only << QString::fromLocal8Bit(argv[i]);
    }

    std::printf("Effect recipes on a %dx%d frame, single-threaded, median of %d runs\n", W, H, runs);
    // Other work on the machine shares the memory bus these passes lean on.
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) std::printf("load average (1 min) at start: %.2f\n", load[0]);
    // The reference: one copy of the frame into a fresh pooled buffer.
    std::vector<double> copies;
    for (int i = 0; i < runs + 2; ++i) {
        const double c0 = threadCpuMs();
        cv::Mat copy = Image::allocatePixels(H, W);
        frame.pixels.copyTo(copy);
        if (i >= 2) copies.push_back(threadCpuMs() - c0);
    }
    std::sort(copies.begin(), copies.end());
    const double copyMs = copies[copies.size() / 2];
    std::printf("reference: one whole-frame float RGBA copy %.2f ms cpu\n", copyMs);
    std::printf("%-18s %-7s %6s %9s %9s %7s %6s  %-6s %s\n", "effect", "class", "t (s)", "wall ms", "cpu ms", "copies",
                "limit", "result", "before a Shake | whole: cpu ms, picture");
    // The stack's next effect, at its default strength.
    EffectRegistry::Params shake = EffectRegistry::defaultParams("Shake");
    int failures = 0;
    for (const QString& type : EffectRegistry::allTypes()) {
        if (!only.isEmpty() && !only.contains(type)) continue;
        auto fn = registry.apply(type);
        EffectRegistry::Params params = EffectRegistry::defaultParams(type);
        const double t = busySecond(type);
        for (const auto& [k, v] : EffectRegistry::reservedParams(std::llround(t * 30), 0, 300, 30, W, H))
            params[k] = v;
        // Median wall and CPU times of `runs` calls after two warm-up ones.
        auto measure = [&](const EffectRegistry::Params& with, double& wallMs, double& cpuMs, RectF& extent) {
            std::vector<double> wall, cpu;
            for (int i = 0; i < runs + 2; ++i) {
                const double c0 = threadCpuMs();
                const auto a = std::chrono::steady_clock::now();
                const Image out = fn(frame, with);
                const auto b = std::chrono::steady_clock::now();
                const double c1 = threadCpuMs();
                if (out.empty()) std::printf("  (%s returned an empty image)\n", qPrintable(type));
                extent = out.extent;
                if (i >= 2) {
                    wall.push_back(std::chrono::duration<double, std::milli>(b - a).count());
                    cpu.push_back(c1 - c0);
                }
            }
            std::sort(wall.begin(), wall.end());
            std::sort(cpu.begin(), cpu.end());
            wallMs = wall[wall.size() / 2];
            cpuMs = cpu[cpu.size() / 2];
        };
        EffectRegistry::Params last = params;
        last[EffectRegistry::canvasOnlyKey()] = 1;
        double wallMs = 0, median = 0, innerWall = 0, innerCpu = 0, wholeWall = 0, wholeCpu = 0;
        RectF shown, inner, whole;
        measure(last, wallMs, median, shown);
        if (lastOnly) {
            inner = whole = shown;
        } else {
            EffectRegistry::Params next = shake;
            for (const auto& [k, v] : EffectRegistry::reservedParams(std::llround(t * 30), 0, 300, 30, W, H))
                next[k] = v;
            EffectRegistry::Params before = params;
            EffectRegistry::planStack({type, QStringLiteral("Shake")}, {&before, &next}, frame.extent,
                                      RectF{0, 0, double(W), double(H)});
            measure(before, innerWall, innerCpu, inner);
            measure(params, wholeWall, wholeCpu, whole);
        }
        const Kind kind = kindOf(type);
        const double limit = kind != Kind::blur ? 8 : (type == "Zoom Blur" ? 12 : 15);
        const char* cls = kind == Kind::still ? "still" : (kind == Kind::blur ? "blur" : "motion");
        const bool ok = std::max(median, innerCpu) <= limit;
        if (!ok) ++failures;
        std::printf("%-18s %-7s %6.3f %9.2f %9.2f %7.1f %6.0f  %-6s", qPrintable(type), cls, t, wallMs, median,
                    median / copyMs, limit, ok ? "ok" : "OVER");
        if (!(whole == shown))
            std::printf(" %.2f, %.0f x %.0f | %.2f, %.0f x %.0f", innerCpu, inner.w, inner.h, wholeCpu, whole.w,
                        whole.h);
        std::printf("\n");
    }
    std::printf("%s\n", failures == 0 ? "all limits met" : "some limits missed");
    return failures == 0 ? 0 : 1;
}
