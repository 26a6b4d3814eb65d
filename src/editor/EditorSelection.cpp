// EditorViewModel: selection, groups, colour labels and the clip clipboard.

#include <algorithm>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/FreshID.h"
#include "editor/LaneMath.h"

namespace morvane {

void EditorViewModel::selectAll() {
    QSet<QUuid> ids;
    for (const Track& t : timeline_.tracks) {
        if (t.locked) continue;
        for (const Clip& c : t.clips) ids.insert(c.id);
    }
    setSelectedClipIDs(std::move(ids));
}

// The ids are copied into a list first, because removeClips changes selectedClipIDs_ itself.
void EditorViewModel::deleteSelected() {
    if (selectedClipIDs_.isEmpty()) return;
    removeClips(QList<QUuid>(selectedClipIDs_.begin(), selectedClipIDs_.end()), false);
    setSelectedClipIDs({});
}

// Gives the listed clips one fresh group id, replacing any group they were in. Clips on locked
// lanes are included.
void EditorViewModel::groupClips(const QSet<QUuid>& ids) {
    if (ids.size() < 2) return;
    const QUuid group = freshID();
    mutateTimeline([&](Timeline& tl) {
        lanes::updateClips(
            tl, false, [&](const Clip& c) { return ids.contains(c.id); }, [&](Clip& c) { c.groupID = group; });
    });
    setSelectedClipIDs(ids);
}

// Dissolves whole groups: one listed member is enough for all clips of its group to lose the id.
// The groups are collected beforehand, since the second pass clears the very ids they are read
// from.
void EditorViewModel::ungroupClips(const QSet<QUuid>& ids) {
    QSet<QUuid> groups;
    for (const Track& t : timeline_.tracks)
        for (const Clip& c : t.clips)
            if (c.groupID && ids.contains(c.id)) groups.insert(*c.groupID);
    if (groups.isEmpty()) return;
    mutateTimeline([&](Timeline& tl) {
        lanes::updateClips(
            tl, false, [&](const Clip& c) { return c.groupID && groups.contains(*c.groupID); },
            [](Clip& c) { c.groupID.reset(); });
    });
}

// Clips that already have the colour are filtered out, so they are not written to. An empty colour
// removes the label.
void EditorViewModel::setLabelColor(const std::optional<QString>& color, const QSet<QUuid>& ids) {
    mutateTimeline([&](Timeline& tl) {
        lanes::updateClips(
            tl, false, [&](const Clip& c) { return ids.contains(c.id) && c.labelColor != color; },
            [&](Clip& c) { c.labelColor = color; });
    });
}

// Returns just the id itself when the clip is unknown or has no group.
QSet<QUuid> EditorViewModel::selectionExpandingGroup(const QUuid& id) const {
    const Clip* c = clip(id);
    if (!c || !c->groupID) return {id};
    const QUuid group = *c->groupID;
    QSet<QUuid> out;
    for (const Track& t : timeline_.tracks)
        for (const Clip& other : t.clips)
            if (other.groupID == group) out.insert(other.id);
    return out;
}

// Collects the groups touched by ids, then adds all their members. If a and b share a group and x
// has none, {a, x} becomes {a, b, x}.
QSet<QUuid> EditorViewModel::expandingGroups(const QSet<QUuid>& ids) const {
    QSet<QUuid> groups;
    for (const Track& t : timeline_.tracks)
        for (const Clip& c : t.clips)
            if (c.groupID && ids.contains(c.id)) groups.insert(*c.groupID);
    if (groups.isEmpty()) return ids;
    QSet<QUuid> out = ids;
    for (const Track& t : timeline_.tracks)
        for (const Clip& c : t.clips)
            if (c.groupID && groups.contains(*c.groupID)) out.insert(c.id);
    return out;
}

// Stores each clip with its lane's id and kind, which pasting uses to choose a lane. If no
// selected clip is found, the previous clipboard stays.
void EditorViewModel::copySelected() {
    if (selectedClipIDs_.isEmpty()) return;
    std::vector<ClipboardEntry> entries;
    for (const Track& t : timeline_.tracks)
        for (const Clip& c : t.clips)
            if (selectedClipIDs_.contains(c.id)) entries.push_back(ClipboardEntry{t.id, t.kind, c});
    if (!entries.empty()) clipClipboard_ = std::move(entries);
}

// Pastes the clipboard so that its earliest clip lands on the playhead and the others keep their
// distance: starts 100 and 130 with the playhead at 40 become 40 and 70. The pasted clips become
// the selection.
QList<QUuid> EditorViewModel::pasteAtPlayhead() {
    if (clipClipboard_.empty()) return {};
    const int64_t p = playheadFrame_;
    int64_t earliest = clipClipboard_.front().clip.startFrame;
    for (const ClipboardEntry& e : clipClipboard_) earliest = std::min(earliest, e.clip.startFrame);

    std::map<QUuid, QUuid> groupMap;  // copied group -> this paste's group
    QList<QUuid> pasted;
    for (const ClipboardEntry& entry : clipClipboard_) {
        Clip c = entry.clip;
        c.id = freshID();
        c.startFrame = std::max<int64_t>(0, frames::add(frames::sub(c.startFrame, earliest), p));
        if (c.groupID) {
            auto it = groupMap.find(*c.groupID);
            // The first clip of a copied group creates the new group id and later ones reuse it,
            // so the copies stay grouped together but apart from the originals and from other
            // pastes.
            if (it == groupMap.end()) it = groupMap.emplace(*c.groupID, freshID()).first;
            c.groupID = it->second;
        }
        restampNested(c);
        // Chosen after the previous clips were added, so those count as occupied space. The index
        // is used at once, because the next call may insert a lane at the top.
        const int lane = pasteTrackIndex(entry.trackID, entry.kind, c);
        const QUuid id = c.id;
        timeline_.tracks.mut(lane).clips.push_back(std::move(c));
        publishTimeline();
        pasted.push_back(id);
    }
    setSelectedClipIDs(QSet<QUuid>(pasted.begin(), pasted.end()));
    return pasted;
}

// Lane for a pasted clip: the lane it was copied from, else the first lane of
// its kind from the top, when unlocked and free over the clip's span (hidden
// lanes count); else a new lane (audio at the bottom, others at the top).
int EditorViewModel::pasteTrackIndex(const QUuid& trackID, Track::Kind kind, const Clip& clip) {
    const auto fits = [&](const Track& t) {
        return t.kind == kind && !t.locked && lanes::isFree(t, clip.startFrame, clip.durationFrames);
    };
    // The lane is looked up by id, as its index may have changed since copying; a negative result
    // falls through to the search.
    const qsizetype source = timeline_.indexOfTrack(trackID);
    if (source >= 0 && fits(timeline_.tracks[source])) return static_cast<int>(source);
    for (size_t i = 0; i < timeline_.tracks.size(); ++i)
        if (fits(timeline_.tracks[i])) return static_cast<int>(i);
    if (kind == Track::Kind::audio) {
        timeline_.tracks.push_back(Track::make(kind, lanes::newLaneName(kind, timeline_)));
        publishTimeline();
        return static_cast<int>(timeline_.tracks.size()) - 1;
    }
    return insertTopLane(kind);
}

}  // namespace morvane
