#pragma once
// Small builders for editor tests: lanes written as names and frame spans,
// an editor on a manual clock, and readers that turn lanes back into spans.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"

namespace morvane::test {

using Span = std::pair<int64_t, int64_t>;  // [start, end)
using Spans = std::vector<Span>;

// One lane: its kind follows the name's first letter (V, A or T).
struct LaneLayout {
    QString name;
    Spans clips;
    bool locked = false;
    bool hidden = false;
};

// A timeline at 30 fps, 1920 x 1080, with the given lanes from the top. Clips
// on video and audio lanes carry a media id; text clips hold one text layer.
Timeline makeTimeline(const std::vector<LaneLayout>& lanes);

// A clip of the lane kind at [start, start + duration).
Clip makeClip(Track::Kind kind, int64_t start, int64_t duration);

// The clips of a lane as spans, in list order.
Spans spansOf(const Track& lane);
// Lane names from the top.
QStringList laneNames(const Timeline& tl);
// Every nested id (texts, masks, occluders, effects) of a clip.
std::vector<QUuid> nestedIDs(const Clip& c);
// Gives a clip two text layers, one censor region, one occluder and two effects.
void addNestedEntries(Clip& c);

// An editor whose undo debounce runs on a manual clock.
struct Rig {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::unique_ptr<EditorViewModel> editor = std::make_unique<EditorViewModel>(clock);

    EditorViewModel* operator->() { return editor.get(); }
    EditorViewModel& operator*() { return *editor; }
    // Installs a document and lets the history settle on it.
    void load(const Timeline& tl);
    // Lets the quiet period pass.
    void settle() { clock->advance(EditorViewModel::quietPeriodMs + 50); }
    const Track& lane(size_t i) const { return editor->timeline().tracks[i]; }
    const Clip& clipAt(size_t laneIndex, size_t clipIndex) const { return lane(laneIndex).clips[clipIndex]; }
};

}  // namespace morvane::test
