#include "editor/HistoryFootprint.h"

#include <algorithm>

namespace morvane {

namespace {
// A shared slot of a lane's or timeline's list: the pointer in the list and
// the block beside the element.
constexpr size_t kSlot = 48;
size_t slotOf(const void* p, size_t mask) {
    // Fibonacci hashing of the address (heap blocks are 16-byte aligned).
    const auto v = uint64_t(reinterpret_cast<uintptr_t>(p));
    return size_t((v >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}
}  // namespace

bool FootprintCounter::AddressSet::insert(const void* p) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = slotOf(p, mask);; i = (i + 1) & mask) {
        if (slots_[i] == p) return false;
        if (!slots_[i]) {
            slots_[i] = p;
            ++count_;
            return true;
        }
    }
}

void FootprintCounter::AddressSet::grow() {
    std::vector<const void*> old = std::move(slots_);
    slots_.assign(old.empty() ? 4096 : old.size() * 2, nullptr);
    const size_t mask = slots_.size() - 1;
    for (const void* p : old) {
        if (!p) continue;
        size_t i = slotOf(p, mask);
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = p;
    }
}

size_t FootprintCounter::text(const QString& s) {
    // Literal strings hold no buffer of their own (capacity 0).
    if (s.capacity() == 0) return 0;
    return first(s.constData()) ? size_t(s.capacity()) * sizeof(QChar) + 16 : 0;
}

size_t FootprintCounter::clip(const Clip& c) {
    size_t n = sizeof(Clip) + kSlot;
    n += text(c.name) + text(c.blendMode);
    if (c.labelColor) n += text(*c.labelColor);
    for (const TextOverlay& t : c.texts) {
        n += sizeof(TextOverlay) + text(t.content) + text(t.fontName) + text(t.animation);
        if (t.fontWeight) n += text(*t.fontWeight);
        if (t.effect) n += text(*t.effect);
        if (t.fill) n += text(*t.fill);
    }
    for (const Effect& e : c.effects) n += sizeof(Effect) + text(e.type) + e.params.size() * 64;
    auto regions = [&](const std::vector<BlurRegion>& list) {
        for (const BlurRegion& r : list) {
            n += sizeof(BlurRegion) + text(r.style) + text(r.shape);
            if (r.trackedPath) n += r.trackedPath->size() * (64 + 4 * sizeof(double));
            if (r.pathPoints) n += r.pathPoints->size() * (24 + 2 * sizeof(double));
        }
    };
    regions(c.masks);
    if (c.occluders) regions(*c.occluders);
    return n;
}

size_t FootprintCounter::add(const Timeline& timeline) {
    size_t n = 0;
    for (size_t i = 0; i < timeline.tracks.size(); ++i) {
        if (!first(timeline.tracks.elementIdentity(i))) continue;
        const Track& lane = timeline.tracks[i];
        n += sizeof(Track) + kSlot + text(lane.name);
        const CowList<Clip>& clips = lane.clips;
        n += clips.size() * sizeof(void*) * 2;  // the lane's own list of clip slots
        // The run from either end that a lane walked before holds at the same
        // places was counted with it.
        size_t from = 0, to = clips.size();
        if (auto before = lastLane_.constFind(lane.id); before != lastLane_.cend() && !before->empty()) {
            const CowList<Clip>& b = *before;
            const size_t common = std::min(clips.size(), b.size());
            while (from < common && clips.sharesElement(from, b, from)) ++from;
            while (to > from && clips.size() - to < common - from &&
                   clips.sharesElement(to - 1, b, b.size() - (clips.size() - to) - 1))
                --to;
        }
        for (size_t j = from; j < to; ++j)
            if (first(clips.elementIdentity(j))) n += clip(clips[j]);
        lastLane_.insert(lane.id, clips);
    }
    return n;
}

}  // namespace morvane
