// The shell's per-change work on a large project: every timeline change
// recomputes the unsaved-changes flag (a comparison with the saved document)
// and the automatic timeline height. Both run on the GUI thread after each
// edit, so they must stay far below a frame (16 ms) even for big projects.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/TimecodeFormatter.h"
#include "ui/TimelineHeight.h"

using namespace morvane;

static Timeline bigTimeline(int lanes, int clipsPerLane) {
    Timeline t;
    for (int l = 0; l < lanes; ++l) {
        Track tr = Track::make(l % 3 == 2 ? Track::Kind::audio : Track::Kind::video, QStringLiteral("L%1").arg(l));
        for (int c = 0; c < clipsPerLane; ++c)
            tr.clips.push_back(Clip::make(QUuid::createUuid(), QStringLiteral("c"), tr.kind, int64_t(c) * 100, 90));
        t.tracks.push_back(std::move(tr));
    }
    return t;
}

// One in-place clip edit followed by the unsaved-changes check.
static void BM_ModifiedCheckAfterOneClipEdit(benchmark::State& state) {
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    app.editorModel().setTimeline(bigTimeline(int(state.range(0)), int(state.range(1))));
    app.markDocumentSaved();
    double opacity = 0.5;
    for (auto _ : state) {
        opacity = opacity > 0.9 ? 0.1 : opacity + 0.01;
        app.editorModel().editClipAt(1, 7, [&](Clip& c) { c.opacity = opacity; });
        benchmark::DoNotOptimize(app.isModified());
    }
    state.SetLabel(QStringLiteral("%1 lanes x %2 clips").arg(state.range(0)).arg(state.range(1)).toStdString());
}
BENCHMARK(BM_ModifiedCheckAfterOneClipEdit)->Args({8, 100})->Args({20, 500})->Unit(benchmark::kMicrosecond);

// The worst case: every lane differs from the saved copy (nothing shared).
static void BM_ModifiedCheckNothingShared(benchmark::State& state) {
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    const Timeline t = bigTimeline(20, 500);
    app.editorModel().setTimeline(t);
    app.markDocumentSaved();
    Timeline copy = t;
    copy.tracks.forEachMut([](Track& tr) { tr.clips.forEachMut([](Clip&) {}); });
    app.editorModel().setTimeline(copy);
    for (auto _ : state) benchmark::DoNotOptimize(app.isModified());
}
BENCHMARK(BM_ModifiedCheckNothingShared)->Unit(benchmark::kMicrosecond);

static void BM_AutomaticTimelineHeight(benchmark::State& state) {
    const Timeline t = bigTimeline(64, 10);
    for (auto _ : state) benchmark::DoNotOptimize(TimelineHeight::automatic(t));
}
BENCHMARK(BM_AutomaticTimelineHeight);

static void BM_Timecode(benchmark::State& state) {
    int64_t f = 0;
    for (auto _ : state) benchmark::DoNotOptimize(TimecodeFormatter::format(f++, 29.97));
}
BENCHMARK(BM_Timecode);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
