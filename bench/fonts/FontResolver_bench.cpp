// Costs of the font work done at start-up and per rendered text layer:
// registering the shipped fonts, resolving a family and weight, and the
// catalogue queries behind the list_fonts tool.
//
//   build/bench/fonts/bench_fonts_FontResolver_bench
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRawFont>

#include <cstdio>

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontCatalog.h"
#include "model/fonts/FontResolver.h"

namespace {

// The weight's QString is built inside the loop, so its cost is part of the figure. DoNotOptimize
// keeps the unused result from being optimised away.
void BM_ResolveBundledFamily(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(morvane::FontResolver::font("Montserrat", QString("bold"), 96));
}
BENCHMARK(BM_ResolveBundledFamily);

// The name already carries a weight, Bold, while the argument asks for a different one.
void BM_ResolvePostScriptName(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(morvane::FontResolver::font("Inter-Bold", QString("thin"), 96));
}
BENCHMARK(BM_ResolvePostScriptName);

void BM_ResolveUnknownFamily(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(morvane::FontResolver::font("No Such Family", std::nullopt, 96));
}
BENCHMARK(BM_ResolveUnknownFamily);

void BM_ResolveAndLoadRawFont(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(morvane::FontResolver::rawFont("Poppins", QString("black"), 96));
}
BENCHMARK(BM_ResolveAndLoadRawFont);

// dump() is inside the loop, so the figure covers turning the payload into text as well as
// building it.
void BM_ListFontsPayload(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(morvane::FontCatalog::mcpPayload().dump());
}
BENCHMARK(BM_ListFontsPayload);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must follow the platform choice above, which is read during construction, and come before
    // the font calls, which need an application object.
    QGuiApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();
    // Timed by hand because a start-up cost is paid once and a benchmark loop would average it
    // away. It also leaves the fonts registered for the loops.
    const int files = morvane::BundledFonts::registerIfNeeded();
    std::printf("registerIfNeeded: %d font files in %lld ms\n", files, static_cast<long long>(timer.elapsed()));
    timer.restart();
    const auto rows = morvane::FontCatalog::families(morvane::FontCatalog::Source::system);
    std::printf("first families(system): %zu rows in %lld ms\n", rows.size(), static_cast<long long>(timer.elapsed()));
    // Takes the library's own flags out of argc and argv before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
