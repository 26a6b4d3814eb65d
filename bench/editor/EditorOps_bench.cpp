// Edit operations on a 10,000-clip timeline (100 lanes of 100 clips) and the
// memory the undo history holds after 100 single-clip edits. Recording an
// undo step counts what the history holds (a walk over the document and the
// steps, each object once); BM_HistoryWalk* time that count after 100 steps,
// beside the same count with nothing kept from the count before (each
// changed lane compared clip by clip with the step after it, as every record
// did before) and the same walk with a standard hash set of the addresses
// seen (the counter's first set, every clip of a changed lane looked up) as
// references; argument 1 puts the 10,000 clips on one lane.
//
//   bench_editor_EditorOps --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
//
// Targets: every operation at most 2 ms median; history memory below 3x one timeline.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <unordered_set>

#include "editor/EditorViewModel.h"
#include "editor/HistoryFootprint.h"
#include "editor/Scheduler.h"

using namespace morvane;

namespace {

constexpr int kLanes = 100;
constexpr int kClipsPerLane = 100;
constexpr int64_t kStride = 100;  // a clip every 100 frames
constexpr int64_t kLength = 80;   // 80 frames long, so there is room to move

Timeline bigTimeline(int lanes = kLanes, int clipsPerLane = kClipsPerLane) {
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.tracks.clear();
    for (int lane = 0; lane < lanes; ++lane) {
        Track t = Track::make(Track::Kind::video, QStringLiteral("V%1").arg(lanes - lane));
        for (int i = 0; i < clipsPerLane; ++i) {
            Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("Clip %1.%2").arg(lane).arg(i), Track::Kind::video,
                                i * kStride, kLength);
            c.effects.push_back(Effect::make(QStringLiteral("Blur"), true, {{QStringLiteral("radius"), 10}}));
            c.texts.push_back(TextOverlay::withContent(QStringLiteral("Title")));
            t.clips.push_back(std::move(c));
        }
        tl.tracks.push_back(std::move(t));
    }
    return tl;
}

struct Fixture {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    EditorViewModel editor{clock};
    Timeline base;

    explicit Fixture(Timeline tl = bigTimeline()) : base(std::move(tl)) {
        editor.setTimeline(base);
        clock->advance(1000);
    }
    // Twenty clips in the middle of twenty lanes.
    QSet<QUuid> block() const {
        QSet<QUuid> ids;
        for (int lane = 40; lane < 60; ++lane) ids.insert(base.tracks[lane].clips[50].id);
        return ids;
    }
    void restore() {
        editor.setTimeline(base);
        clock->advance(1000);
    }
};

void BM_SplitAtPlayhead(benchmark::State& state) {
    Fixture f;
    f.editor.setPlayheadFrame(50 * kStride + 40);  // inside clip 50 of every lane
    for (auto _ : state) {
        f.editor.splitAtPlayhead();
        state.PauseTiming();
        f.restore();
        state.ResumeTiming();
    }
}

void BM_MoveSelectedBlockOf20(benchmark::State& state) {
    Fixture f;
    const QSet<QUuid> ids = f.block();
    int64_t delta = 5;
    for (auto _ : state) {
        const bool ok = f.editor.moveSelectedClips(ids, delta, 0);
        benchmark::DoNotOptimize(ok);
        delta = -delta;  // back and forth
    }
}

void BM_RippleDeleteSelection(benchmark::State& state) {
    Fixture f;
    const QSet<QUuid> block = f.block();
    const QList<QUuid> ids(block.begin(), block.end());
    for (auto _ : state) {
        f.editor.setSelectedClipIDs(block);
        const int removed = f.editor.removeClips(ids, true);
        benchmark::DoNotOptimize(removed);
        state.PauseTiming();
        f.restore();
        state.ResumeTiming();
    }
}

void BM_PasteTenClips(benchmark::State& state) {
    Fixture f;
    QSet<QUuid> ten;
    for (int i = 0; i < 10; ++i) ten.insert(f.base.tracks[70].clips[i].id);
    f.editor.setSelectedClipIDs(ten);
    f.editor.copySelected();
    f.editor.setPlayheadFrame(50 * kStride + 10);  // lands on occupied frames: lanes are searched
    for (auto _ : state) {
        const QList<QUuid> pasted = f.editor.pasteAtPlayhead();
        benchmark::DoNotOptimize(pasted);
        state.PauseTiming();
        f.restore();
        state.ResumeTiming();
    }
}

void BM_RecordUndoStep(benchmark::State& state) {
    Fixture f;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.editor.editClipAt(n % kLanes, (n * 7) % kClipsPerLane, [&](Clip& c) { c.opacity = 1.0 / (n + 2); });
        ++n;
        state.ResumeTiming();
        f.clock->advance(EditorViewModel::quietPeriodMs);  // the quiet period ends: one snapshot recorded
    }
    state.counters["undoSteps"] = static_cast<double>(f.editor.undoStack().size());
}

// The same with all 10,000 clips on one lane (a long caption track), the
// history full (100 steps): each step's lane differs from the next in one clip.
void BM_RecordUndoStepOneLane(benchmark::State& state) {
    Fixture f(bigTimeline(1, kLanes * kClipsPerLane));
    for (int i = 0; i < 100; ++i) {
        f.editor.editClipAt(0, (i * 97) % (kLanes * kClipsPerLane), [&](Clip& c) { c.opacity = 1.0 / (i + 2); });
        f.clock->advance(EditorViewModel::quietPeriodMs);
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.editor.editClipAt(0, (n * 7919) % (kLanes * kClipsPerLane), [&](Clip& c) { c.rotation = n % 360; });
        ++n;
        state.ResumeTiming();
        f.clock->advance(EditorViewModel::quietPeriodMs);
    }
    state.counters["undoSteps"] = static_cast<double>(f.editor.undoStack().size());
}

void BM_InPlaceFieldWriteById(benchmark::State& state) {
    Fixture f;
    const QUuid id = f.base.tracks[99].clips[99].id;  // the last clip a lookup reaches
    double v = 0;
    for (auto _ : state) {
        f.editor.editClip(id, [&](Clip& c) { c.opacity = v; });
        v = v > 0.5 ? 0 : v + 0.01;
    }
}

void BM_Undo(benchmark::State& state) {
    Fixture f;
    for (int i = 0; i < 100; ++i) {
        f.editor.editClipAt(i % kLanes, 3, [&](Clip& c) { c.rotation = i; });
        f.clock->advance(EditorViewModel::quietPeriodMs);
    }
    bool back = true;
    for (auto _ : state) {
        if (back)
            f.editor.undo();
        else
            f.editor.redo();
        back = !back;
    }
}

// 100 recorded steps over 100 lanes of 100 clips (argument 0) or over one
// lane of 10,000 (argument 1).
Fixture& hundredSteps(int64_t oneLane) {
    static Fixture* made[2] = {nullptr, nullptr};
    Fixture*& f = made[oneLane ? 1 : 0];
    if (!f) {
        f = oneLane ? new Fixture(bigTimeline(1, kLanes * kClipsPerLane)) : new Fixture;
        for (int i = 0; i < 100; ++i) {
            if (oneLane)
                f->editor.editClipAt(0, (i * 5347) % (kLanes * kClipsPerLane), [&](Clip& c) { c.positionX = i + 1; });
            else
                f->editor.editClipAt((i * 37) % kLanes, (i * 53) % kClipsPerLane, [&](Clip& c) { c.positionX = i + 1; });
            f->clock->advance(EditorViewModel::quietPeriodMs);
        }
    }
    return *f;
}

void BM_HistoryWalk(benchmark::State& state) {
    Fixture& f = hundredSteps(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(f.editor.historyBytes());
}

// The count as each recorded step made it before the line-ups of lanes were
// kept from one count to the next: every changed lane of every step compared
// with the step after it clip by clip again.
void BM_HistoryWalkNothingKept(benchmark::State& state) {
    Fixture& f = hundredSteps(state.range(0));
    for (auto _ : state) {
        FootprintCounter counter;
        counter.add(f.editor.timeline());
        counter.add(f.editor.lastCommitted());
        size_t n = 0;
        for (auto it = f.editor.undoStack().rbegin(); it != f.editor.undoStack().rend(); ++it) n += counter.add(*it);
        benchmark::DoNotOptimize(n);
    }
}

// The reference: the same walk (lanes, clips, their strings), each address
// kept in a std::unordered_set.
void BM_HistoryWalkPlainSet(benchmark::State& state) {
    Fixture& f = hundredSteps(state.range(0));
    for (auto _ : state) {
        std::unordered_set<const void*> seen;
        size_t n = 0;
        auto text = [&](const QString& s) {
            if (s.capacity() && seen.insert(s.constData()).second) n += size_t(s.capacity()) * 2 + 16;
        };
        auto walk = [&](const Timeline& tl) {
            for (size_t i = 0; i < tl.tracks.size(); ++i) {
                if (!seen.insert(tl.tracks.elementIdentity(i)).second) continue;
                const Track& lane = tl.tracks[i];
                text(lane.name);
                for (size_t j = 0; j < lane.clips.size(); ++j) {
                    if (!seen.insert(lane.clips.elementIdentity(j)).second) continue;
                    const Clip& c = lane.clips[j];
                    n += sizeof(Clip);
                    text(c.name);
                    text(c.blendMode);
                    for (const TextOverlay& t : c.texts) {
                        text(t.content);
                        text(t.fontName);
                        text(t.animation);
                    }
                    for (const Effect& e : c.effects) text(e.type);
                }
            }
        };
        walk(f.editor.timeline());
        for (auto it = f.editor.undoStack().rbegin(); it != f.editor.undoStack().rend(); ++it) walk(*it);
        benchmark::DoNotOptimize(n);
    }
}

// Distinct clip and lane objects held by the live timeline, the last
// committed state and every undo snapshot, against one timeline's count.
void BM_HistoryMemoryAfter100Edits(benchmark::State& state) {
    double clipRatio = 0, byteRatio = 0, snapshots = 0;
    for (auto _ : state) {
        Fixture f;
        for (int i = 0; i < 100; ++i) {
            f.editor.editClipAt((i * 37) % kLanes, (i * 53) % kClipsPerLane, [&](Clip& c) { c.positionX = i + 1; });
            f.clock->advance(EditorViewModel::quietPeriodMs);
        }
        std::unordered_set<const void*> clips, lanes;
        const auto visit = [&](const Timeline& tl) {
            for (size_t ti = 0; ti < tl.tracks.size(); ++ti) {
                lanes.insert(tl.tracks.elementIdentity(ti));
                const auto& list = tl.tracks[ti].clips;
                for (size_t ci = 0; ci < list.size(); ++ci) clips.insert(list.elementIdentity(ci));
            }
        };
        visit(f.editor.timeline());
        visit(f.editor.lastCommitted());
        for (const Timeline& s : f.editor.undoStack()) visit(s);
        snapshots = static_cast<double>(f.editor.undoStack().size());
        const double oneClips = kLanes * kClipsPerLane;
        clipRatio = static_cast<double>(clips.size()) / oneClips;
        // Per clip: the value plus its one text layer and one effect; per lane:
        // the value plus its list of element pointers.
        const double clipBytes = sizeof(Clip) + sizeof(TextOverlay) + sizeof(Effect) + 64;
        const double laneBytes = sizeof(Track) + kClipsPerLane * 16.0;
        const double one = oneClips * clipBytes + kLanes * laneBytes;
        const double held = static_cast<double>(clips.size()) * clipBytes + static_cast<double>(lanes.size()) * laneBytes;
        byteRatio = held / one;
        benchmark::DoNotOptimize(held);
    }
    state.counters["snapshots"] = snapshots;
    state.counters["clipObjectsRatio"] = clipRatio;
    state.counters["memoryRatio"] = byteRatio;
    std::printf("history after 100 single-clip edits: %.0f snapshots, %.4fx the clip objects and %.4fx the memory of one timeline\n",
                snapshots, clipRatio, byteRatio);
}

}  // namespace

BENCHMARK(BM_SplitAtPlayhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveSelectedBlockOf20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RippleDeleteSelection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteTenClips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordUndoStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordUndoStepOneLane)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InPlaceFieldWriteById)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Undo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryWalkNothingKept)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryWalkPlainSet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryMemoryAfter100Edits)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
