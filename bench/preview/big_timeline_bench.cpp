// Long timelines: how the cost of building and showing them grows with the
// number of clips, each figure beside its reference measured in this run.
//
//  1. One composition track of N clips appended in time order (what the
//     builder does per lane), beside the previous track that searched from
//     the start for every insert (reimplemented here as it was).
//  2. The video composition's instructions of N clips on 10 lanes, beside the
//     previous per-segment scan of every lane's clips.
//  3. The preview engine over N text clips, on 10 lanes and on one: for each
//     kind of edit (add, remove, split, move, trim, opacity, a text retyped,
//     undo of a text and of a trim, redo), the longest time the GUI thread
//     was held (any one event, or the edit call itself) from the edit until
//     the preview's context draws the live timeline with the edit in it and
//     the undo step is recorded, and that whole latency. Beside it: the same
//     engine building on the GUI thread (CompositionBuilder::buildNow, as it
//     did). Goal: the longest hold <= 16 ms at 10,000 clips.
//  4. Opening a saved project of N clips: reading the file (beside a plain
//     parse of the same bytes into a JSON tree), then installing it in the
//     editor and the engine until the preview has its composition: the
//     longest GUI hold and the time until shown. Goals: <= 300 ms at 10,000
//     clips, <= 3 s at 60,000 on one lane.
//
//   bench_preview_big_timeline_bench [largest N, default 60000] [parts, default 1234]
// Load: print `uptime` beside the figures; the machine is shared.

#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "editor/EditorViewModel.h"
#include "model/ProjectFileCodec.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/Composition.h"
#include "preview/PlaybackEngine.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

using namespace morvane;
using media::MediaTime;
using media::TimeRange;

namespace {

// ---------------------------------------------------------------------------
// The GUI thread's longest hold: every event handled at the top level is
// timed, and so is each edit call made by the bench itself.

class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    // Handling one event can send others synchronously, and those re-enter here. depth_ lets just
    // the outermost delivery be timed, so nested time counts once, in the event that caused it.
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        QElapsedTimer t;
        t.start();
        // Type and class name are taken before delivery because handling may destroy the receiver
        // or the event, as a deferred delete does to its object. Reading them afterwards could
        // touch freed memory.
        const int type = int(event->type());
        const char* cls = receiver->metaObject()->className();
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        if (t.nsecsElapsed() > longestNs) {
            longestNs = t.nsecsElapsed();
            longestWhat = QStringLiteral("event %1 to %2").arg(type).arg(QString::fromLatin1(cls));
        }
        return r;
    }
    // Times work the bench starts itself, which does not pass through notify(). Raising depth_
    // makes events sent synchronously by f part of this one hold instead of holds of their own.
    template <typename F>
    void timed(F&& f) {
        QElapsedTimer t;
        t.start();
        ++depth_;
        f();
        --depth_;
        if (t.nsecsElapsed() > longestNs) {
            longestNs = t.nsecsElapsed();
            longestWhat = QStringLiteral("the edit call");
        }
    }
    // Running maximum since it was last set to 0. A measurement resets it just before its edit;
    // longestWhat needs no reset because the first hold above zero overwrites it.
    qint64 longestNs = 0;
    QString longestWhat;  // what held the GUI thread longest

private:
    int depth_ = 0;
};

// The cast is valid because main() creates the application object as a TimedApp. With a plain
// QApplication it would be undefined behaviour.
TimedApp* app() { return static_cast<TimedApp*>(QCoreApplication::instance()); }

// The condition is tested before the clock, so one that already holds returns true without serving
// an event. The limit is looked at just between passes, so a long event can overrun timeoutMs.
// Work done inside `done` is not an event and does not enter longestNs.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double ms(qint64 ns) { return double(ns) / 1e6; }

template <typename F>
double timeMs(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return ms(t.nsecsElapsed());
}

// ---------------------------------------------------------------------------
// 1. The previous composition track: every insert searched from the start.

struct LinearTrack {
    // A segment with empty set is a gap: it takes up target time but has no source. Segments are
    // kept in time order and touch each other, which is why end() can read the last one alone.
    struct Seg {
        bool empty = true;
        TimeRange source, target;
    };
    std::vector<Seg> segs;
    MediaTime end() const { return segs.empty() ? MediaTime::zero() : segs.back().target.end(); }
    // Cuts the segment that strictly contains t. When t falls on a boundary or outside the track
    // nothing changes, so callers may pass range edges without checking them first.
    void splitAt(const MediaTime& t) {
        for (size_t i = 0; i < segs.size(); ++i) {
            Seg& s = segs[i];
            if (t > s.target.start && t < s.target.end()) {
                Seg second = s;
                second.target = TimeRange::fromStartEnd(t, s.target.end());
                s.target = TimeRange::fromStartEnd(s.target.start, t);
                // This insertion may reallocate segs and leave s dangling, so s is shortened
                // before it and the function returns straight after.
                segs.insert(segs.begin() + long(i) + 1, second);
                return;
            }
        }
    }
    // Three cases: past the end, a gap is added first; inside the track, the segment there is cut;
    // exactly at the end, neither is needed. With clip 0 ending at frame 30 and clip 1 placed at
    // 40, a gap 30..40 is appended and the clip follows it.
    void insert(const TimeRange& src, const MediaTime& at) {
        const MediaTime e = end();
        if (at > e) segs.push_back({true, {}, TimeRange::fromStartEnd(e, at)});
        else if (at < e) splitAt(at);
        // This walk from the first segment is the cost being measured: appending clip i passes
        // over about 2 i segments, clips and gaps, so N clips take on the order of N squared
        // steps.
        auto pos = std::find_if(segs.begin(), segs.end(), [&](const Seg& s) { return s.target.start >= at; });
        // Later segments move by the inserted duration and keep their own length, which keeps the
        // track free of overlaps. When appending, pos is end() and nothing moves.
        for (auto it = pos; it != segs.end(); ++it) it->target.start = it->target.start + src.duration;
        segs.insert(pos, Seg{false, src, TimeRange(at, src.duration)});
    }
    // Both edges are cut first so that each segment lies wholly inside, before or after the range.
    // Those inside are stretched in proportion, those after shift by the change in length.
    // Stretching 40..60 to 30 frames gives 40..70, and a segment that began at 60 would now begin
    // at 70.
    void scale(const TimeRange& range, const MediaTime& to) {
        splitAt(range.start);
        splitAt(range.end());
        for (Seg& s : segs) {
            if (s.target.start >= range.start && s.target.end() <= range.end())
                s.target = TimeRange::fromStartEnd(media::mapTime(s.target.start, range, TimeRange(range.start, to)),
                                                   media::mapTime(s.target.end(), range, TimeRange(range.start, to)));
            else if (s.target.start >= range.end())
                s.target.start = s.target.start + (to - range.duration);
        }
    }
};

// Clip i: 30 frames at 40 i (gaps of 10), a 1 s placeholder stretched to it
// when `stretch`.
void trackFigures(const std::vector<int>& sizes) {
    std::printf("\n1. one composition track of N clips in time order (ms)\n");
    std::printf("%10s %12s %16s %8s\n", "N", "now", "previous", "ratio");
    const media::AssetPtr asset = media::Asset::open(QStringLiteral("/nonexistent/placeholder.mp4"));
    media::AssetTrack source;
    source.trackID = 1;
    source.mediaType = media::MediaType::Video;
    source.timeRange = TimeRange(MediaTime::zero(), MediaTime(20, 30));
    for (int n : sizes) {
        const double now = timeMs([&] {
            media::Composition comp;
            media::CompositionTrack* t = comp.addTrack(media::MediaType::Video);
            for (int i = 0; i < n; ++i) {
                const MediaTime at(int64_t(i) * 40, 30);
                (void)t->insertTimeRange(TimeRange(MediaTime::zero(), MediaTime(20, 30)), asset, source, at);
                t->scaleTimeRange(TimeRange(at, MediaTime(20, 30)), MediaTime(30, 30));
            }
        });
        // The previous track is quadratic: past 20,000 clips it is estimated
        // from its 20,000 figure (x (N / 20,000)^2).
        const int measured = std::min(n, 20000);
        double before = timeMs([&] {
            LinearTrack t;
            for (int i = 0; i < measured; ++i) {
                const MediaTime at(int64_t(i) * 40, 30);
                t.insert(TimeRange(MediaTime::zero(), MediaTime(20, 30)), at);
                t.scale(TimeRange(at, MediaTime(20, 30)), MediaTime(30, 30));
            }
        });
        const bool estimated = measured != n;
        // Evaluated left to right in double, so no integer division cuts the factor short. For
        // 60,000 clips it is 3 x 3 = 9 times the 20,000 figure; the printed \"e\" marks such a
        // value.
        if (estimated) before *= double(n) / measured * double(n) / measured;
        std::printf("%10d %12.2f %14.1f%s %7.0fx\n", n, now, before, estimated ? " e" : "  ", before / now);
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------
// 2. Instructions: the previous scan asked every lane's every range for
// each segment.

std::vector<media::VideoCompositionInstruction> previousInstructions(
    const std::vector<CompositionBuilder::LaneContent>& lanes, int32_t fps, const MediaTime& totalDuration) {
    const int64_t total = totalDuration.roundedFrames(fps);
    // Keeps at least one frame, so the boundary set holds two different values, 0 and last, even
    // for an empty or one-frame composition.
    const int64_t last = total >= 2 ? total : 1;
    std::set<int64_t> bounds{0, last};
    for (const auto& lane : lanes)
        for (const auto& r : lane.contentRanges) {
            // Starts are clamped to 0..last so content outside the composition adds no boundary
            // beyond it. The set sorts the values and drops duplicates: ranges 0..30, 3..33 and
            // 40..70 give the boundaries 0, 3, 30, 33, 40 and 70.
            bounds.insert(std::min(std::max(r.start, int64_t(0)), last));
            bounds.insert(std::min(r.end, last));
        }
    const std::vector<int64_t> b(bounds.begin(), bounds.end());
    std::vector<media::VideoCompositionInstruction> out;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        const int64_t a = b[i], e = b[i + 1];
        const MediaTime start(a, fps);
        // The last segment ends at the exact total duration, not at its value rounded to frames,
        // so the instructions reach the composition's end when it is not a whole number of frames.
        const MediaTime end = (i + 2 == b.size()) ? totalDuration : MediaTime(e, fps);
        // Drops a segment with no length. A total duration of zero has the boundaries 0 and 1, but
        // its end is zero time, so the result is an empty list.
        if (!(end > start)) continue;
        media::VideoCompositionInstruction ins;
        ins.timeRange = TimeRange(start, end - start);
        // Ranges are half-open: one that ends at frame 30 is not part of a segment that starts at
        // 30. Each segment asks this of the lanes' ranges anew, which makes the scan grow with
        // segments times clips.
        for (const auto& lane : lanes)
            if (std::any_of(lane.contentRanges.begin(), lane.contentRanges.end(),
                            [&](const auto& r) { return r.start < e && a < r.end; }))
                ins.layerInstructions.push_back({lane.trackID});
        // A segment where no lane has content still names every lane, so no instruction is left
        // without layers as long as there are lanes.
        if (ins.layerInstructions.empty())
            for (const auto& lane : lanes) ins.layerInstructions.push_back({lane.trackID});
        out.push_back(std::move(ins));
    }
    return out;
}

void instructionFigures(const std::vector<int>& sizes) {
    std::printf("\n2. instructions of N clips on 10 lanes (ms)\n");
    std::printf("%10s %12s %16s %8s %10s\n", "N", "now", "previous", "ratio", "same");
    for (int n : sizes) {
        std::vector<CompositionBuilder::LaneContent> lanes(10);
        int64_t end = 0;
        for (int l = 0; l < 10; ++l) {
            lanes[size_t(l)].trackID = l + 1;
            for (int i = 0; i < n / 10; ++i) {
                // The 3-frame shift per lane keeps the lanes' edges apart. Once the pattern is
                // running, each 40 frames hold 20 different boundaries, one start and one end per
                // lane, so segments are short and many.
                const int64_t s = int64_t(i) * 40 + l * 3;
                lanes[size_t(l)].contentRanges.push_back({s, s + 30});
                end = std::max(end, s + 30);
            }
        }
        const MediaTime total(end, 30);
        std::vector<media::VideoCompositionInstruction> a, b;
        const double now = timeMs([&] { a = CompositionBuilder::buildSegmentedInstructions(lanes, 30, total); });
        const double before = timeMs([&] { b = previousInstructions(lanes, 30, total); });
        // Lengths are compared first and `same` guards the loop, so b is not indexed past its end
        // and the check stops at the first difference. It runs outside both timed calls.
        bool same = a.size() == b.size();
        for (size_t i = 0; same && i < a.size(); ++i)
            same = a[i].timeRange == b[i].timeRange && a[i].requiredSourceTrackIDs() == b[i].requiredSourceTrackIDs();
        std::printf("%10d %12.2f %16.1f %7.0fx %10s\n", n, now, before, before / now, same ? "yes" : "NO");
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------
// 3 and 4. The engine.

QString longText(int i) {
    // The number is the clip's place in its lane, so with 10 lanes the same caption occurs on each
    // of them. The 200 extra letters give every clip a sizeable text to copy, compare, save and
    // parse.
    return QStringLiteral("Caption %1: ").arg(i) + QString(200, QLatin1Char('w'));
}

// Clips of 30 frames start every 40 frames, and the free 10 frames leave room for the move made
// later. The division rounds down, so n should be a multiple of lanes; the sizes from main() are
// multiples of 10, which fits both lane counts in use.
Timeline textTimeline(int n, int lanes) {
    Timeline tl = EditorViewModel::emptyTimeline();
    tl.tracks.clear();
    tl.width = 1280;
    tl.height = 720;
    tl.formatChosenByUser = true;
    for (int l = 0; l < lanes; ++l) {
        Track t = Track::make(TrackKind::text, QStringLiteral("T%1").arg(l + 1));
        const int per = n / lanes;
        for (int i = 0; i < per; ++i) {
            Clip c = Clip::make(std::nullopt, longText(i), TrackKind::text, int64_t(i) * 40, 30);
            c.texts.push_back(TextOverlay::withContent(c.name));
            t.clips.push_back(std::move(c));
        }
        tl.tracks.push_back(std::move(t));
    }
    return tl;
}

struct EngineRun {
    std::unique_ptr<EditorViewModel> editor = std::make_unique<EditorViewModel>();
    std::unique_ptr<MediaLibrary> library = std::make_unique<MediaLibrary>();
    std::unique_ptr<PlaybackEngine> engine;

    explicit EngineRun(bool onGuiThread) {
        PlaybackEngine::Options o;
        o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::AsFastAsPossible);
        o.log = [](const QString&) {};
        if (onGuiThread) {
            MediaLibrary* lib = library.get();
            // Stands in for the engine's own build step to give the reference figures. Once the
            // placeholder exists, `done` is called before this function returns, so the whole
            // build falls within the event or call that asked for it.
            o.build = [lib](const Timeline& tl, PlaybackEngine::BuildDone done) {
                // The placeholder is made first, as the builder does, then the
                // arranging runs here, on the GUI thread.
                if (!lib->placeholderVideo()) {
                    // The callback may run after this call has returned, so it holds copies of the
                    // timeline and of `done`. The raw library pointer stays valid because the
                    // engine is destroyed before the library.
                    lib->ensurePlaceholderVideo(nullptr, [lib, tl, done](media::AssetPtr) {
                        if (auto ph = lib->placeholderVideo()) (void)ph->load();
                        done(CompositionBuilder::buildNow(tl, *lib));
                    });
                    return;
                }
                done(CompositionBuilder::buildNow(tl, *lib));
            };
        }
        engine = std::make_unique<PlaybackEngine>(*editor, *library, std::move(o));
    }
    ~EngineRun() {
        // The engine was given references to the editor and the library, so it has to go first.
        engine.reset();
        editor.reset();
        library.reset();
    }
    // True when the preview's context draws exactly the live timeline's
    // lanes: the clips the compositor reads for each paired lane are the
    // lane's clips (in the order of their starts, as the builder hands them on).
    static bool sameClips(const CowList<Clip>& shown, const CowList<Clip>& live) {
        // Equal lists need no sorting. Otherwise pointers are sorted, which avoids copying clips,
        // and the stable sort keeps clips with the same start in list order so that ties compare
        // alike on both sides.
        if (shown == live) return true;
        if (shown.size() != live.size()) return false;
        auto ordered = [](const CowList<Clip>& l) {
            std::vector<const Clip*> v;
            v.reserve(l.size());
            for (const Clip& c : l) v.push_back(&c);
            std::stable_sort(v.begin(), v.end(), [](const Clip* x, const Clip* y) { return x->startFrame < y->startFrame; });
            return v;
        };
        const auto a = ordered(shown), b = ordered(live);
        for (size_t i = 0; i < a.size(); ++i)
            if (!(*a[i] == *b[i])) {
                return false;
            }
        return true;
    }
    // Walks the engine's pairing of lanes with composition tracks and fails when a paired lane has
    // gone, its track is not in the context, or the clips differ. Without a context, nothing is
    // shown yet.
    bool showsLiveTimeline() const {
        const auto ctx = engine->slot().snapshot();
        if (!ctx) return false;
        const Timeline& tl = editor->timeline();
        size_t paired = 0;
        for (const auto& [laneID, trackID] : engine->videoTrackIDByTrackID()) {
            const qsizetype i = tl.indexOfTrack(laneID);
            const auto it = ctx->clipsByTrack.find(trackID);
            if (i < 0 || it == ctx->clipsByTrack.end() || !sameClips(it->second, tl.tracks[size_t(i)].clips)) return false;
            ++paired;
        }
        // The loop sees paired lanes alone. Comparing its count with the number of lanes that have
        // clips catches a lane the engine has not paired yet.
        return paired == size_t(std::count_if(tl.tracks.begin(), tl.tracks.end(),
                                                [](const Track& t) { return !t.clips.empty(); }));
    }
    // The clip the preview's context holds under `id`, if any.
    std::optional<Clip> shownClip(const QUuid& id) const {
        // The snapshot is released on return, so the clip is handed back as a copy and not as a
        // pointer into it.
        const auto ctx = engine->slot().snapshot();
        if (!ctx) return std::nullopt;
        for (const auto& [track, clips] : ctx->clipsByTrack)
            for (const Clip& c : clips)
                if (c.id == id) return c;
        return std::nullopt;
    }
};

struct Figure {
    double longest = 0, latency = 0;
    bool ok = true;
    QString what;
};

// Runs `edit`, then events until `shown` holds and the undo step is in.
Figure measureEdit(EngineRun& run, const std::function<void()>& edit, const std::function<bool()>& shown) {
    // Events left over from the previous step run here, before the reset below, so they are not
    // charged to this edit.
    pumpFor(50);
    app()->longestNs = 0;
    QElapsedTimer t;
    t.start();
    app()->timed(edit);
    Figure f;
    // shown() comes first, so the clip-by-clip comparison of whole lanes starts only after the
    // edit itself is visible. Time spent comparing adds to the latency but not to the longest
    // hold.
    f.ok = pumpUntil([&] { return shown() && run.showsLiveTimeline(); }, 120000);
    f.latency = ms(t.nsecsElapsed());
    // The history's quiet period ends after the edit; its step is recorded
    // on the GUI thread too.
    pumpFor(EditorViewModel::quietPeriodMs + 100);
    // Once the live timeline equals the last committed one, the undo step is in. The longest hold
    // is read after this wait so that recording the step counts, while the latency was taken
    // before it. Waiting also gives each edit its own step, which the undo figures depend on.
    pumpUntil([&] { return run.editor->timeline() == run.editor->lastCommitted(); }, 2000);
    f.longest = ms(app()->longestNs);
    f.what = app()->longestWhat;
    return f;
}

// Every kind of edit a user makes, each until the preview shows it.
std::vector<std::pair<const char*, Figure>> editFigures(int n, int lanes, bool onGuiThread) {
    EngineRun run(onGuiThread);
    run.editor->setTimeline(textTimeline(n, lanes));
    pumpUntil([&] { return run.engine->rebuildCounter() >= 1 && !run.engine->isRebuilding(); }, 300000);
    pumpFor(400);
    std::vector<std::pair<const char*, Figure>> out;
    // Makes a condition that holds once a build newer than `before` has finished. The counter must
    // be read ahead of the edit; read afterwards, it could already include the build being waited
    // for.
    auto rebuilt = [&run](int64_t before) {
        return [&run, before] { return run.engine->rebuildCounter() > before && !run.engine->isRebuilding(); };
    };
    // Indexes shift as clips are added, removed or split, so each clip is looked up just before
    // its edit and followed by id from then on.
    auto clipAt = [&run](size_t i) { return run.editor->timeline().tracks[0].clips[i].id; };
    const int per = n / lanes;
    const int64_t endFrame = int64_t(per) * 40;
    int64_t c = run.engine->rebuildCounter();
    std::optional<QUuid> added;
    out.emplace_back("add", measureEdit(
                                run,
                                [&] {
                                    // The last clip of the lane ends at endFrame - 10, so the new
                                    // one overlaps nothing. With 1,000 clips per lane it starts at
                                    // frame 40,040, after an end at 39,990.
                                    added = run.editor->addTextClip(QStringLiteral("added"), QStringLiteral("Helvetica"), 48,
                                                                    endFrame + 40, 30);
                                },
                                [&, r = rebuilt(c)] { return r() && added && run.shownClip(*added); }));
    const QUuid middle = clipAt(size_t(per / 2));
    c = run.engine->rebuildCounter();
    out.emplace_back("remove", measureEdit(
                                   run, [&] { run.editor->removeClips({middle}, false); },
                                   [&, r = rebuilt(c)] { return r() && !run.shownClip(middle); }));
    c = run.engine->rebuildCounter();
    const QUuid cut = clipAt(size_t(per / 3));
    out.emplace_back("split", measureEdit(
                                  run,
                                  [&] {
                                      // The clip removed before lay further along the lane, so
                                      // clip per / 3 still starts at 40 x (per / 3). With 100
                                      // clips per lane that is frame 1,320, and a cut at 1,335
                                      // leaves 15 of its 30 frames on the left, under the old id.
                                      run.editor->setPlayheadFrame(int64_t(per / 3) * 40 + 15);
                                      run.editor->splitAtPlayhead();
                                  },
                                  [&, r = rebuilt(c)] {
                                      const auto left = run.shownClip(cut);
                                      return r() && left && left->durationFrames == 15;
                                  }));
    const QUuid moved = clipAt(size_t(per / 5));
    // Five frames fit in the 10-frame gap, so the clip does not reach its neighbour. The target is
    // worked out before the edit, while the clip still has its old start.
    const int64_t movedTo = run.editor->clip(moved)->startFrame + 5;
    c = run.engine->rebuildCounter();
    out.emplace_back("move", measureEdit(
                                 run, [&] { run.editor->moveSelectedClips({moved}, 5, 0); },
                                 [&, r = rebuilt(c)] {
                                     const auto m = run.shownClip(moved);
                                     return r() && m && m->startFrame == movedTo;
                                 }));
    const QUuid trimmed = clipAt(size_t(per / 6));
    c = run.engine->rebuildCounter();
    // Takes 4 frames off the front and 6 off the end: 30 - 4 - 6 = 20, the length the condition
    // waits for.
    out.emplace_back("trim", measureEdit(
                                 run, [&] { run.editor->trimClip(trimmed, 4, -6, false); },
                                 [&, r = rebuilt(c)] {
                                     const auto t = run.shownClip(trimmed);
                                     return r() && t && t->durationFrames == 20;
                                 }));
    const QUuid faded = clipAt(size_t(per / 4));
    // No build is waited for here or for the text: it is enough that the context holds the changed
    // clip, whether or not a rebuild brought it there.
    out.emplace_back("opacity", measureEdit(
                                    run, [&] { run.editor->editClip(faded, [](Clip& x) { x.opacity = 0.4; }); },
                                    [&] {
                                        const auto f = run.shownClip(faded);
                                        return f && f->opacity == 0.4;
                                    }));
    const QUuid retyped = clipAt(size_t(per / 7));
    const QString typed = QStringLiteral("retyped caption");
    out.emplace_back("text", measureEdit(
                                 run,
                                 [&] {
                                     run.editor->editClip(retyped, [&](Clip& x) { x.texts[0].content = typed; });
                                 },
                                 [&] {
                                     const auto t = run.shownClip(retyped);
                                     return t && !t->texts.empty() && t->texts[0].content == typed;
                                 }));
    // Undo the text, then the trim (structural); redo the trim.
    out.emplace_back("undo", measureEdit(
                                 run, [&] { run.editor->undo(); },
                                 [&] {
                                     const auto t = run.shownClip(retyped);
                                     return t && !t->texts.empty() && t->texts[0].content != typed;
                                 }));
    (void)run.editor->undo();  // the opacity
    // The opacity step lies between the text and the trim in the history, so it is undone without
    // being measured. Its effects are waited out here, or they would be charged to the next
    // figure.
    pumpUntil([&] { return run.showsLiveTimeline(); }, 120000);
    pumpFor(EditorViewModel::quietPeriodMs + 100);
    c = run.engine->rebuildCounter();
    out.emplace_back("undo trim", measureEdit(
                                      run, [&] { run.editor->undo(); },
                                      [&, r = rebuilt(c)] {
                                          const auto t = run.shownClip(trimmed);
                                          return r() && t && t->durationFrames == 30;
                                      }));
    c = run.engine->rebuildCounter();
    out.emplace_back("redo trim", measureEdit(
                                      run, [&] { run.editor->redo(); },
                                      [&, r = rebuilt(c)] {
                                          const auto t = run.shownClip(trimmed);
                                          return r() && t && t->durationFrames == 20;
                                      }));
    return out;
}

void engineFigures(const std::vector<int>& sizes) {
    std::printf("\n3. an edit until the preview shows it: longest GUI hold / whole latency (ms)\n");
    std::printf("   reference: the same engine building on the GUI thread; ! = not shown in 120 s\n");
    std::printf("%10s %6s %-10s %22s %22s\n", "N", "lanes", "edit", "now", "GUI-thread build");
    bool met = true;
    for (int n : sizes) {
        for (int lanes : {10, 1}) {
            // Both runs make the same edits in the same order, so entry i of one list belongs
            // beside entry i of the other.
            const auto now = editFigures(n, lanes, false);
            const auto ref = editFigures(n, lanes, true);
            for (size_t i = 0; i < now.size(); ++i) {
                const Figure& a = now[i].second;
                const Figure& b = ref[i].second;
                std::printf("%10d %6d %-10s %10.1f / %8.1f%s %10.1f / %8.1f%s   (longest now: %s)\n", n, lanes,
                            now[i].first, a.longest, a.latency, a.ok ? " " : "!", b.longest, b.latency, b.ok ? " " : "!",
                            qPrintable(a.what));
                // Just the engine's own build path decides the goal, for both lane counts; an edit
                // that never showed fails it however short the hold.
                if (n == 10000 && (a.longest > 16 || !a.ok)) met = false;
            }
            std::fflush(stdout);
        }
    }
    if (std::find(sizes.begin(), sizes.end(), 10000) != sizes.end())
        std::printf("goal (every edit of 10,000 clips shown, GUI held <= 16 ms, 10 lanes and one): %s\n",
                    met ? "met" : "MISSED");
}

void openFigures(const std::vector<int>& sizes) {
    std::printf("\n4. opening a saved project (ms)\n");
    std::printf("%10s %6s %10s %12s %14s %14s\n", "N", "lanes", "read", "plain parse", "longest hold", "until shown");
    // The process id keeps two runs at the same time from overwriting each other's file. One path
    // serves all sizes and is removed after the last.
    const QString path = QDir::tempPath() + QStringLiteral("/morvane-big-timeline-%1.morvane").arg(QCoreApplication::applicationPid());
    for (int n : sizes) {
        for (int lanes : {10, 1}) {
            ProjectFile file;
            file.name = QStringLiteral("Long");
            file.timelines = {textTimeline(n, lanes)};
            file.activeTimelineID = file.timelines.front().id;
            if (!ProjectFileCodec::writeFile(file, path, nullptr)) {
                std::printf("could not write %s\n", qPrintable(path));
                return;
            }
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            const QByteArray bytes = f.readAll();
            // The bytes are already in memory, so this covers parsing alone, while the \"read\"
            // figure also includes getting the file from disk and turning it into a project.
            const double plain = timeMs([&] {
                auto j = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
                (void)j;
            });
            EngineRun run(false);
            // Lets a new engine come to rest before timing, so that its start-up work is not
            // counted as part of opening the project.
            pumpUntil([&] { return run.engine->rebuildCounter() == 0 && !run.engine->isRebuilding(); }, 1000);
            pumpFor(100);
            app()->longestNs = 0;
            QElapsedTimer t;
            t.start();
            double read = 0;
            // Reading, installing and asking for the rebuild form a single hold, so the longest
            // hold printed is at least the read time.
            app()->timed([&] {
                // What File > Open does on the GUI thread: read, install.
                QElapsedTimer r;
                r.start();
                auto opened = ProjectFileCodec::readFile(path, nullptr);
                read = ms(r.nsecsElapsed());
                if (opened) run.editor->installDocument(*opened->activeTimeline());
                run.engine->rebuild();
            });
            const bool ok = pumpUntil([&] { return run.engine->rebuildCounter() >= 1 && !run.engine->isRebuilding(); }, 300000);
            const double shown = ms(t.nsecsElapsed());
            std::printf("%10d %6d %10.1f %12.1f %14.1f %13.1f%s\n", n, lanes, read, plain, ms(app()->longestNs), shown,
                        ok ? " " : "!");
            std::fflush(stdout);
        }
    }
    QFile::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    memory::installAllocatorPolicy();
    // A platform chosen by the user is kept. This must come before the application object, since
    // Qt picks its platform plugin when that is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TimedApp a(argc, argv);
    // The floor of 100 ensures that sizes gets at least one entry, which sizes.back() below needs.
    // Text that is not a number reads as 0 and so becomes 100; a limit of 20,000 runs 100, 1,000
    // and 10,000.
    const int largest = argc > 1 ? std::max(100, std::atoi(argv[1])) : 60000;
    std::vector<int> sizes;
    for (int n : {100, 1000, 10000, 60000})
        if (n <= largest) sizes.push_back(n);
    // Each digit present switches its part on, in any order: \"42\" runs part 2 and then part 4.
    const QString parts = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("1234");
    std::printf("big timelines: N = 100 ... %d clips (text clips, 30 frames each)\n", sizes.back());
    if (parts.contains('1')) trackFigures(sizes);
    if (parts.contains('2')) instructionFigures(sizes);
    if (parts.contains('3')) engineFigures(sizes);
    if (parts.contains('4')) openFigures(sizes);
    return 0;
}
