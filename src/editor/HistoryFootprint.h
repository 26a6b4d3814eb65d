#pragma once
// HistoryFootprint: how many bytes timelines hold, counting what they share
// once. Snapshots of the undo history share every lane, clip and text
// buffer they did not change, so a step costs what it alone holds: a step
// that added a megabyte of text costs that megabyte (twice over in UTF-16),
// a step that moved one clip costs one clip.
//
// The counter walks lanes, clips and their strings; an object it has seen
// (by address) is not counted again. A changed lane is lined up with the last
// lane of the same id it walked: the clips both hold at the same place from
// either end are known already and passed over, so one edit in a lane of
// ten thousand clips costs pointer comparisons, not ten thousand lookups. Sizes are estimates of the heap blocks
// (object sizes plus string and list payloads), not allocator-exact.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QHash>
#include <QUuid>

#include "model/Timeline.h"

namespace morvane {

class FootprintCounter {
public:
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

    AddressSet seen_;
    QHash<QUuid, CowList<Clip>> lastLane_;  // by lane id, the clips last walked
};

}  // namespace morvane
