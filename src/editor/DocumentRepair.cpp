#include "editor/DocumentRepair.h"

#include <QSet>

#include <algorithm>
#include <limits>

#include "editor/FreshID.h"
#include "editor/LaneMath.h"

namespace morvane::documentRepair {

namespace {

// Notes about single clips stop after this many; the rest are counted.
constexpr int kNamedClips = 8;

QString quoted(const QString& name) {
    // Names are the user's own; a very long one is cut, not the message.
    const QString shown = name.size() > 80 ? name.left(79) + QChar(0x2026) : name;
    return QChar(0x201C) + shown + QChar(0x201D);
}

QString plural(qsizetype n, const char* one, const char* many) {
    return QString::number(n) + u' ' + QString::fromUtf8(n == 1 ? one : many);
}

// Appends per-clip lines, at most kNamedClips of them, then the count of the rest.
void appendCapped(QStringList& notes, const QStringList& lines, const char* restOne, const char* restMany) {
    for (qsizetype i = 0; i < lines.size() && i < kNamedClips; ++i) notes << lines[i];
    if (lines.size() > kNamedClips) notes << QStringLiteral("And ") + plural(lines.size() - kNamedClips, restOne, restMany);
}

struct Displaced {
    Clip clip;
    QUuid fromLane;  // by id: new lanes move the indices
    bool wrongKind = false;
};

// Whether two lanes treat their clips alike: shown or hidden, heard or
// muted, solo or not, locked or not.
bool sameState(const Track& a, const Track& b) {
    return a.hidden == b.hidden && a.muted == b.muted && a.solo == b.solo && a.locked == b.locked;
}

// The lane a displaced clip goes to. One that overlapped goes under its lane
// (a lane of its kind in the same state, free over its span, else a new one
// in that state right under it), so that wherever the lane's earlier clip
// played it still plays on top, and the moved clip is still shown, heard and
// locked as it was. One on a lane of another kind is placed as the editor
// places a new clip: the first usable lane of its kind from the top that is
// free, else a new lane at the top (at the bottom for sound).
size_t laneFor(Timeline& tl, const Displaced& d) {
    const Clip& c = d.clip;
    const size_t from = size_t(tl.indexOfTrack(d.fromLane));
    const Track source = tl.tracks[from];
    for (size_t i = d.wrongKind ? 0 : from + 1; i < tl.tracks.size(); ++i) {
        const Track& t = tl.tracks[i];
        const bool fits = d.wrongKind ? lanes::isUsable(t, c.kind) : t.kind == c.kind && sameState(t, source);
        if (fits && lanes::isFree(t, c.startFrame, c.durationFrames)) return i;
    }
    Track lane = Track::make(c.kind, lanes::newLaneName(c.kind, tl));
    lane.id = freshID();
    if (!d.wrongKind) {
        lane.hidden = source.hidden;
        lane.muted = source.muted;
        lane.solo = source.solo;
        lane.locked = source.locked;
    }
    const size_t at = !d.wrongKind ? from + 1 : c.kind == Track::Kind::audio ? tl.tracks.size() : 0;
    tl.tracks.insert(at, std::move(lane));
    return at;
}

}  // namespace

Outcome repair(Timeline timeline, std::vector<MediaAsset> library) {
    Outcome out;
    QStringList& notes = out.notes;

    // Library items: the first of each id.
    {
        QSet<QUuid> seen;
        std::vector<MediaAsset> kept;
        kept.reserve(library.size());
        qsizetype dropped = 0;
        for (MediaAsset& a : library) {
            if (seen.contains(a.id)) {
                ++dropped;
                continue;
            }
            seen.insert(a.id);
            kept.push_back(std::move(a));
        }
        library = std::move(kept);
        if (dropped)
            notes << plural(dropped, "library item repeated the id of an earlier item and was left out.",
                            "library items repeated the id of an earlier item and were left out.");
    }

    // Lane and clip ids: one thing each.
    {
        QSet<QUuid> laneIDs, clipIDs;
        qsizetype lanesRenamed = 0, clipsRenamed = 0;
        for (size_t ti = 0; ti < timeline.tracks.size(); ++ti) {
            if (laneIDs.contains(timeline.tracks[ti].id)) {
                timeline.tracks.mut(ti).id = freshID();
                ++lanesRenamed;
            }
            laneIDs.insert(timeline.tracks[ti].id);
            const Track& lane = timeline.tracks[ti];
            for (size_t ci = 0; ci < lane.clips.size(); ++ci) {
                if (clipIDs.contains(timeline.tracks[ti].clips[ci].id)) {
                    Clip& c = timeline.tracks.mut(ti).clips.mut(ci);
                    c.id = freshID();
                    restampNested(c);
                    ++clipsRenamed;
                }
                clipIDs.insert(timeline.tracks[ti].clips[ci].id);
            }
        }
        if (lanesRenamed)
            notes << plural(lanesRenamed, "lane had the id of another lane and was given a new one.",
                            "lanes had the id of another lane and were given new ones.");
        if (clipsRenamed)
            notes << plural(clipsRenamed, "clip had the id of another clip and was given a new one.",
                            "clips had the id of another clip and were given new ones.");
    }

    // Nothing before frame 0: everything later by the same amount.
    {
        int64_t earliest = 0;
        for (const Track& t : timeline.tracks)
            for (const Clip& c : t.clips) earliest = std::min(earliest, c.startFrame);
        if (earliest < 0) {
            const int64_t shift = -earliest;
            lanes::updateClips(timeline, false, [](const Clip&) { return true; },
                               [&](Clip& c) { c.startFrame = frames::add(c.startFrame, shift); });
            notes << QStringLiteral("Every clip was moved %1 later, so that none starts before the beginning of the "
                                    "timeline.")
                         .arg(plural(shift, "frame", "frames"));
        }
    }

    // Each lane keeps the clips of its kind that do not overlap an earlier
    // one; the others move.
    std::vector<Displaced> displaced;
    for (size_t ti = 0; ti < timeline.tracks.size(); ++ti) {
        const Track& lane = timeline.tracks[ti];
        std::vector<size_t> order(lane.clips.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return lane.clips[a].startFrame < lane.clips[b].startFrame; });
        QSet<QUuid> leaving;  // clip ids are unique by now
        int64_t end = std::numeric_limits<int64_t>::min();
        for (size_t i : order) {
            const Clip& c = lane.clips[i];
            if (c.kind != lane.kind) {
                leaving.insert(c.id);
                displaced.push_back({c, lane.id, true});
                continue;
            }
            if (c.startFrame < end && c.durationFrames > 0) {
                leaving.insert(c.id);
                displaced.push_back({c, lane.id, false});
                continue;
            }
            end = std::max(end, lanes::endOf(c));
        }
        if (leaving.isEmpty()) continue;
        timeline.tracks.mut(ti).clips.removeIf([&](const Clip& c) { return leaving.contains(c.id); });
    }
    QStringList moved;
    for (const Displaced& d : displaced) {
        const QString from = timeline.tracks[size_t(timeline.indexOfTrack(d.fromLane))].name;
        const size_t to = laneFor(timeline, d);
        timeline.tracks.mut(to).clips.push_back(d.clip);
        moved << (d.wrongKind ? QStringLiteral("%1 was on %2, a lane of another kind, and was moved to %3.")
                              : QStringLiteral("%1 overlapped another clip on %2 and was moved to %3."))
                     .arg(quoted(d.clip.name), from, timeline.tracks[to].name);
    }
    appendCapped(notes, moved, "more clip was moved.", "more clips were moved.");

    out.changed = !notes.isEmpty();

    // References to media the library does not hold.
    {
        QSet<QUuid> held;
        for (const MediaAsset& a : library) held.insert(a.id);
        QStringList orphans;
        for (const Track& t : timeline.tracks)
            for (const Clip& c : t.clips)
                if (c.mediaID && !held.contains(*c.mediaID))
                    orphans << QStringLiteral("%1 uses media that is not in the project's library, and shows nothing.")
                                   .arg(quoted(c.name));
        appendCapped(notes, orphans, "more clip uses media that is not in the library.",
                     "more clips use media that is not in the library.");
    }

    out.timeline = std::move(timeline);
    out.library = std::move(library);
    return out;
}

}  // namespace morvane::documentRepair
