/*
 * Walks every lane of the timeline and collects a readable message for each broken rule instead of
 * stopping at the first, so a failing test shows the whole damage. Ids are gathered in one set
 * across all lanes, while overlaps are judged lane by lane. It only reads the editor.
 */
#pragma once
// What no sequence of tool calls may break, whatever their arguments: the
// rules the editor itself keeps. An empty answer means the editor state is
// one the editor could have made.

#include <QSet>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/EditorViewModel.h"
#include "model/Timeline.h"

namespace morvane::test {

// The cast comes before the shift because shifting a plain int by 40 would be undefined.
inline constexpr int64_t kFrameClamp = int64_t(1) << 40;

inline std::vector<std::string> timelineInvariantFaults(const EditorViewModel& editor) {
    std::vector<std::string> faults;
    const Timeline& tl = editor.timeline();
    QSet<QUuid> ids;
    for (const Track& track : tl.tracks) {
        // Tracks and clips share the set, so a clip that reuses a track's id is reported too.
        if (ids.contains(track.id)) faults.push_back("track id used twice");
        ids.insert(track.id);
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const Clip& c : track.clips) {
            const std::string where = track.name.toStdString() + "/" + c.name.toStdString();
            if (ids.contains(c.id)) faults.push_back("clip id used twice: " + where);
            ids.insert(c.id);
            if (c.startFrame < 0) faults.push_back("clip starts before frame 0: " + where);
            if (c.durationFrames < 1) faults.push_back("clip shorter than one frame: " + where);
            if (c.startFrame > kFrameClamp || c.durationFrames > kFrameClamp)
                faults.push_back("clip beyond the frame clamp: " + where);
            spans.emplace_back(c.startFrame, c.startFrame + c.durationFrames);
        }
        // Once sorted by start, comparing neighbours is enough to find an overlap. Clips that
        // touch, such as 0 to 30 and 30 to 60, are fine.
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            if (spans[i].first < spans[i - 1].second)
                faults.push_back("overlapping clips on lane " + track.name.toStdString());
    }
    const int64_t p = editor.playheadFrame();
    if (p < 0 || p > std::max<int64_t>(tl.durationFrames(), kFrameClamp)) faults.push_back("playhead out of range");
    return faults;
}

}  // namespace morvane::test
