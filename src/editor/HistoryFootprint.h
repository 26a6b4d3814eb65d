#pragma once
// HistoryFootprint: how many bytes timelines hold, counting what they share
// once. Snapshots of the undo history share every lane, clip and text
// buffer they did not change, so a step costs what it alone holds: a step
// that added a megabyte of text costs that megabyte (twice over in UTF-16),
// a step that moved one clip costs one clip.
//
// The counter walks lanes, clips and their strings; an object it has seen
// (by address) is not counted again. A timeline's lanes are lined up with
// those of the timeline walked before it, and the lanes both hold at the same
// places from either end are passed over. A changed lane is lined up with the last
// lane of the same id it walked: the clips both hold at the same place from
// either end are known already and passed over, so one edit in a lane of
// ten thousand clips costs pointer comparisons, not ten thousand lookups.
// Where that line-up was found is kept between counts (LaneLineups): the
// history counted again after one more step lines its older steps up as the
// count before did, and looks each of them up instead of comparing ten
// thousand clips per step. Sizes are estimates of the heap blocks (object
// sizes plus string and list payloads), not allocator-exact.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QHash>
#include <QUuid>

#include "model/Timeline.h"

namespace morvane {

// Where lanes walked one after the other differ, remembered from one count
// to the next: for a lane's clips and the clips of the lane it was lined up
// with, the run [from, to) between what both hold at the same places from
// either end. An entry holds both lists, so neither is written in place (a
// write clones a list another copy holds) nor freed and its address reused
// while it is remembered. A count keeps only the entries it used
// (keepUsed); the history forgets a snapshot's entries when it lets the
// snapshot go, so nothing it dropped stays alive here. GUI thread.
class LaneLineups {
public:
    struct Run {
        size_t from = 0, to = 0;
    };
    // The run remembered for `clips` lined up with `before`, if any.
    std::optional<Run> find(const CowList<Clip>& clips, const CowList<Clip>& before);
    void remember(const CowList<Clip>& clips, const CowList<Clip>& before, Run run);
    // Drops every entry the counts since the last call did not use.
    void keepUsed();
    // Drops every entry holding a lane of `timeline`.
    void forget(const Timeline& timeline);
    void clear() { entries_.clear(); }
    size_t size() const { return size_t(entries_.size()); }

private:
    struct Entry {
        CowList<Clip> clips, before;
        Run run;
        bool used = false;
    };
    QHash<const void*, Entry> entries_;  // by the storage of `clips`
};

class FootprintCounter {
public:
    // `lineups`, when given, is consulted and filled for every changed lane.
    explicit FootprintCounter(LaneLineups* lineups = nullptr) : lineups_(lineups) {}

    // Bytes of `timeline` not already counted by earlier calls.
    size_t add(const Timeline& timeline);

private:
    // The addresses seen so far: open addressing in one flat table, so a
    // walk over ten thousand clips and their strings allocates a few times
    // instead of once per address.
    class AddressSet {
    public:
        // True when `p` was not in the set (it is now).
        bool insert(const void* p);

    private:
        void grow();
        std::vector<const void*> slots_;
        size_t count_ = 0;
    };

    bool first(const void* p) { return p && seen_.insert(p); }
    size_t text(const QString& s);
    size_t clip(const Clip& c);

    LaneLineups::Run lineUp(const CowList<Clip>& clips, const CowList<Clip>& before);

    LaneLineups* lineups_;
    AddressSet seen_;
    QHash<QUuid, CowList<Clip>> lastLane_;  // by lane id, the clips last walked
    CowList<Track> lastTracks_;             // the lanes of the timeline last walked
};

}  // namespace morvane
