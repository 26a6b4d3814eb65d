// Frame compositor timings on the standard scene: two 1080p video layers
// (transform, grading, one effect each), one text overlay with glow and one
// blur censor region. Prints single-frame p50/p90 on one thread, frames per
// second with 8 threads rendering frames in parallel, the 4K / 1080p ratio
// and whether an unchanged text overlay is drawn again. The machine's load
// average comes first: on a shared machine the wall and CPU figures grow with
// it, and the fastest frame shows what the code costs without contention.
//
//   bench_compositing_compositor_bench [frames]
//   bench_compositing_compositor_bench --profile [frames]
//   bench_compositing_compositor_bench --profile-4k [frames]
//
// With --profile only the single-thread 1080p frames are rendered (default
// 10; --profile-4k the 4K ones), nothing printed: the run to put under
// callgrind or perf, e.g.
//   valgrind --tool=callgrind bench_compositing_compositor_bench --profile 5

#include "compositing/MemoryBudget.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/TextRenderer.h"
#include "compositing/effects/EffectRegistry.h"

#include <QGuiApplication>

#include <opencv2/core/utility.hpp>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace morvane;

namespace {

using Clock = std::chrono::steady_clock;

QImage footage(int w, int h, quint32 seed) {
    QImage im(w, h, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(im.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 255) / w, (y * 255) / h, int(rng.bounded(256)));
    }
    return im;
}

CompositorContextPtr scene(int W, int H) {
    auto ctx = std::make_shared<CompositorContext>();
    ctx->renderSize = QSizeF(W, H);
    ctx->fps = 30;
    ctx->effectRegistry = effectLookup(EffectRegistry());
    const double k = W / 1920.0;

    Clip base = Clip::make(QUuid::createUuid(), QStringLiteral("base"), TrackKind::video, 0, 10000);
    base.scale = 1.05;
    base.rotation = 2;
    base.curve2 = 0.55;
    base.shadowsX = 0.2;
    base.effects = {Effect::make(QStringLiteral("Vignette"), true)};
    BlurRegion censor;
    censor.style = QStringLiteral("blur");
    censor.width = 420 * k;
    censor.height = 260 * k;
    censor.positionX = 300 * k;
    base.masks = {censor};

    Clip pip = Clip::make(QUuid::createUuid(), QStringLiteral("pip"), TrackKind::video, 0, 10000);
    pip.scale = 0.4;
    pip.positionX = 500 * k;
    pip.positionY = 250 * k;
    pip.highlightsY = -0.3;
    pip.effects = {Effect::make(QStringLiteral("Saturation"), true)};
    TextOverlay title = TextOverlay::withContent(QStringLiteral("Morvane standard scene"));
    title.fontName = QStringLiteral("DejaVu Sans");
    title.fontSize = 72 * k;
    title.effect = QStringLiteral("glow");
    title.positionY = -350 * k;
    pip.texts = {title};

    ctx->clipsByTrack[1] = {pip};
    ctx->clipsByTrack[2] = {base};
    ctx->videoTrackOrder = {1, 2};
    return ctx;
}

struct Run {
    std::map<int32_t, QImage> sources;
    CompositorContextPtr ctx;
    int W, H;
};

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall time of one frame; `cpu` receives the thread's CPU time for it (the
// figure that does not grow when other processes load the machine).
double renderMs(const Run& r, int frame, double* cpu = nullptr) {
    const double c0 = threadCpuMs();
    const auto t0 = Clock::now();
    const QImage out = KorrinVideoCompositor::renderFrame(r.ctx.get(), frame / 30.0, QSize(r.W, r.H), {1, 2}, r.sources);
    const auto t1 = Clock::now();
    if (cpu) *cpu = threadCpuMs() - c0;
    if (out.isNull()) std::fprintf(stderr, "render failed\n");
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5))];
}

Run makeRun(int W, int H) {
    Run r;
    r.W = W;
    r.H = H;
    r.ctx = scene(W, H);
    r.sources[1] = footage(W, H, 1);
    r.sources[2] = footage(W, H, 2);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    memory::installAllocatorPolicy();  // as main() does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // One thread per frame: OpenCV's own workers stay out of the figures.
    cv::setNumThreads(1);
    if (argc > 1 && (std::strcmp(argv[1], "--profile") == 0 || std::strcmp(argv[1], "--profile-4k") == 0)) {
        const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
        const bool uhd = std::strcmp(argv[1], "--profile-4k") == 0;
        const Run run = uhd ? makeRun(3840, 2160) : makeRun(1920, 1080);
        for (int i = 0; i < n; ++i) renderMs(run, i);
        return 0;
    }
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;

    const Run hd = makeRun(1920, 1080);
    for (int i = 0; i < 3; ++i) renderMs(hd, i);  // warm-up: fonts, text cache

    std::vector<double> single, singleCpu;
    for (int i = 0; i < frames; ++i) {
        double cpu = 0;
        single.push_back(renderMs(hd, i, &cpu));
        singleCpu.push_back(cpu);
    }
    // Shared machines: the load average says how far the figures can be
    // trusted, and the fastest frame what the code costs without contention.
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("load average %.2f over the last minute, %u hardware threads\n", load[0],
                std::thread::hardware_concurrency());
    std::printf("1080p single-thread frame: p50 %.2f ms, p90 %.2f ms wall; p50 %.2f ms, fastest %.2f ms thread CPU "
                "(goal p50 <= 20 ms)\n",
                percentile(single, 0.5), percentile(single, 0.9), percentile(singleCpu, 0.5),
                *std::min_element(singleCpu.begin(), singleCpu.end()));

    // The same frames with every effect called as a plain function the
    // compositor does not know (each a whole-image pass after the layer is
    // made, with nothing told of what the rest of the stack reads: how frames
    // were drawn before per-pixel effects ran inside the resampling pass and
    // before a stack was planned), interleaved frame by frame with the
    // current way so that both see the same load.
    auto versusUnknownEffects = [&](const Run& run, const char* what) {
        Run plain = run;
        auto ctx = std::make_shared<CompositorContext>(*run.ctx);
        const EffectLookup registry = ctx->effectRegistry;
        ctx->effectRegistry = [registry](const QString& type) -> EffectRenderFn {
            EffectRenderFn fn = registry(type);
            if (!fn) return {};
            return [fn](const Image& in, const std::map<QString, double>& p) { return fn(in, p); };
        };
        plain.ctx = ctx;
        std::vector<double> now, before;
        for (int i = 0; i < frames; ++i) {
            double cpu = 0;
            renderMs(run, i, &cpu);
            now.push_back(cpu);
            renderMs(plain, i, &cpu);
            before.push_back(cpu);
        }
        std::printf("  1080p %s p50 %.2f ms beside the effects as unknown whole-image passes %.2f ms thread CPU "
                    "(interleaved, %.2f x)\n",
                    what, percentile(now, 0.5), percentile(before, 0.5), percentile(now, 0.5) / percentile(before, 0.5));
    };
    versusUnknownEffects(hd, "standard scene");
    // The lower layer turning and enlarging ("Spin Jitter" in its first
    // second) before its vignette, under its censor region: the spin makes
    // only what the vignette and the censor's blur read of it.
    {
        Run turning = hd;
        auto ctx = std::make_shared<CompositorContext>(*hd.ctx);
        ctx->clipsByTrack[2].mut(0).effects = {Effect::make(QStringLiteral("Spin Jitter"), true),
                                               Effect::make(QStringLiteral("Vignette"), true)};
        turning.ctx = ctx;
        for (int i = 0; i < 3; ++i) renderMs(turning, i);
        versusUnknownEffects(turning, "a spin inside the stack");
    }

    const int threads = 8;
    std::atomic<int> next{0};
    const int total = frames * 4;
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int f = next++; f < total; f = next++) renderMs(hd, f);
        });
    for (auto& th : pool) th.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("1080p with %d threads: %.1f frames/s over %d frames (goal >= 60)\n", threads, total / secs, total);

    const Run uhd = makeRun(3840, 2160);
    for (int i = 0; i < 2; ++i) renderMs(uhd, i);
    std::vector<double> big, bigCpu;
    for (int i = 0; i < std::max(10, frames / 3); ++i) {
        double cpu = 0;
        big.push_back(renderMs(uhd, i, &cpu));
        bigCpu.push_back(cpu);
    }
    const double ratio = percentile(bigCpu, 0.5) / percentile(singleCpu, 0.5);
    std::printf("4K single-thread frame: p50 %.2f ms wall, %.2f ms thread CPU = %.2f x the 1080p CPU time (goal <= 4.5)\n",
                percentile(big, 0.5), percentile(bigCpu, 0.5), ratio);

    // Where the time goes: the scene with one ingredient taken out.
    struct Variant {
        const char* name;
        std::function<void(CompositorContext&)> edit;
    } variants[] = {
        {"no effects", [](CompositorContext& c) { for (auto& [id, clips] : c.clipsByTrack) clips.mut(0).effects.clear(); }},
        {"no grading", [](CompositorContext& c) {
             for (auto& [id, clips] : c.clipsByTrack) {
                 clips.mut(0).curve2 = 0.5;
                 clips.mut(0).shadowsX = 0;
                 clips.mut(0).highlightsY = 0;
             }
         }},
        {"no transforms", [](CompositorContext& c) {
             for (auto& [id, clips] : c.clipsByTrack) {
                 clips.mut(0).scale = 1;
                 clips.mut(0).rotation = 0;
             }
         }},
        {"no censor region", [](CompositorContext& c) { c.clipsByTrack[2].mut(0).masks.clear(); }},
        {"no text", [](CompositorContext& c) { c.clipsByTrack[1].mut(0).texts.clear(); }},
    };
    for (const Variant& v : variants) {
        Run r = hd;
        auto ctx = std::make_shared<CompositorContext>(*hd.ctx);
        v.edit(*ctx);
        r.ctx = ctx;
        std::vector<double> t;
        for (int i = 0; i < 15; ++i) {
            double cpu = 0;
            renderMs(r, i, &cpu);
            t.push_back(cpu);
        }
        std::printf("  1080p %-18s p50 %.2f ms thread CPU\n", v.name, percentile(t, 0.5));
    }

    const uint64_t before = text::rasterizationCount();
    for (int i = 0; i < 10; ++i) renderMs(hd, 100 + i);
    std::printf("text overlay drawn %llu times over 10 frames with unchanged inputs (goal 0)\n",
                static_cast<unsigned long long>(text::rasterizationCount() - before));
    return 0;
}
