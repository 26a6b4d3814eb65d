// Save, open, copy and compare of a large project: 100 lanes of 100 clips,
// each clip with one effect and one text layer (10,000 clips).
// Goals on the development machine: save and open each within 150 ms;
// copying the timeline and comparing it with a copy that differs in one clip
// within 1 ms.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "model/ProjectFileCodec.h"

using namespace morvane;

namespace {

// Even lanes are video and odd ones audio, and each clip takes the kind of its lane. Each clip is
// given a fresh random UUID that is not taken from the media assets added at the end, so the two
// lists are unconnected.
ProjectFile bigProject() {
    ProjectFile p;
    p.name = QStringLiteral("Benchmark");
    Timeline t;
    for (int lane = 0; lane < 100; ++lane) {
        Track tr = Track::make(lane % 2 ? TrackKind::audio : TrackKind::video, QStringLiteral("V%1").arg(lane + 1));
        for (int i = 0; i < 100; ++i) {
            Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("Clip %1-%2").arg(lane).arg(i), tr.kind, i * 120, 100);
            c.positionX = i * 1.5;
            c.opacity = 0.8;
            c.effects = {Effect::make(QStringLiteral("Blur"), true, {{QStringLiteral("radius"), 7.25}})};
            TextOverlay text = TextOverlay::withContent(QStringLiteral("Caption number %1").arg(i));
            text.positionY = -320.5;
            text.fontWeight = QStringLiteral("bold");
            c.texts = {text};
            tr.clips.push_back(std::move(c));
        }
        t.tracks.push_back(std::move(tr));
    }
    p.activeTimelineID = t.id;
    p.timelines = {t};
    for (int i = 0; i < 100; ++i) {
        MediaAsset a;
        a.name = QStringLiteral("clip %1.mov").arg(i);
        a.url = QUrl::fromLocalFile(QStringLiteral("/home/user/Movies/clip %1.mov").arg(i));
        a.durationFrames = 1000;
        a.naturalWidth = 1920;
        a.naturalHeight = 1080;
        p.mediaLibrary.push_back(a);
    }
    return p;
}

// Built on the first call and kept until the process ends, so the benchmarks share one project and
// may hold references into it, such as timelines[0].
const ProjectFile& project() {
    static const ProjectFile p = bigProject();
    return p;
}

// The process id keeps concurrent runs apart. Save and open use the same path, so each writes the
// file itself and removes it when done.
QString benchFile() { return QDir::tempPath() + QStringLiteral("/morvane-bench-%1.morvane").arg(QCoreApplication::applicationPid()); }

void BM_Save(benchmark::State& state) {
    const QString path = benchFile();
    for (auto _ : state) {
        bool ok = ProjectFileCodec::writeFile(project(), path);
        if (!ok) state.SkipWithError("save failed");
    }
    // Decimal megabytes, read before the file is removed.
    state.counters["MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    QFile::remove(path);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// Encoding without the file write; set beside BM_Save it shows what the disk part adds.
void BM_Encode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ProjectFileCodec::encode(project()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
    const QString path = benchFile();
    // Written before the loop, so only the reading is timed.
    ProjectFileCodec::writeFile(project(), path);
    for (auto _ : state) {
        auto p = ProjectFileCodec::readFile(path);
        if (!p) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(p);
    }
    QFile::remove(path);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
    const QByteArray bytes = *ProjectFileCodec::encode(project());
    for (auto _ : state) benchmark::DoNotOptimize(ProjectFileCodec::decode(bytes));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// What the editor does per change: copy the live timeline for the history,
// write one clip, compare the two.
void BM_CopyChangeOneClipCompare(benchmark::State& state) {
    const Timeline& base = project().timelines[0];
    bool equal = true;
    for (auto _ : state) {
        Timeline copy = base;
        // Clip 42 of lane 57 was built with opacity 0.8, so 0.5 is a real difference. The write
        // must stay in the copy: if it reached base, the two would compare equal and the check
        // after the loop would report it.
        copy.tracks.mut(57).clips.mut(42).opacity = 0.5;
        equal = (copy == base);
        benchmark::DoNotOptimize(equal);
    }
    // Checked after the loop to keep it out of the timing; it sees the result of the last
    // iteration.
    if (equal) state.SkipWithError("copies compared equal");
}
BENCHMARK(BM_CopyChangeOneClipCompare)->Unit(benchmark::kMicrosecond);

// The copy alone, to tell its share of the copy, change and compare figure.
void BM_CopyTimeline(benchmark::State& state) {
    const Timeline& base = project().timelines[0];
    for (auto _ : state) {
        Timeline copy = base;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyTimeline)->Unit(benchmark::kMicrosecond);

// The worst case for comparison: equal timelines that share nothing.
void BM_CompareUnsharedEqual(benchmark::State& state) {
    const Timeline& base = project().timelines[0];
    // Going through bytes gives a timeline built from scratch, where a plain copy could share
    // storage with base. It is held by value because the decoded project is a temporary that dies
    // at the end of this statement.
    const Timeline other = ProjectFileCodec::decode(*ProjectFileCodec::encode(project()))->timelines[0];
    for (auto _ : state) benchmark::DoNotOptimize(other == base);
}
BENCHMARK(BM_CompareUnsharedEqual)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
