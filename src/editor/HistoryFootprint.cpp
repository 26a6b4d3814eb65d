#include "editor/HistoryFootprint.h"

#include <QSet>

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

namespace {
// The run [from, to) of `list` between the elements it shares with `before`
// at the same places counted from either end.
template <typename T>
LaneLineups::Run sharedEnds(const CowList<T>& list, const CowList<T>& before) {
    size_t from = 0, to = list.size();
    const size_t common = std::min(list.size(), before.size());
    while (from < common && list.sharesElement(from, before, from)) ++from;
    while (to > from && list.size() - to < common - from &&
           list.sharesElement(to - 1, before, before.size() - (list.size() - to) - 1))
        --to;
    return {from, to};
}
}  // namespace

size_t FootprintCounter::add(const Timeline& timeline) {
    size_t n = 0;
    const CowList<Track>& tracks = timeline.tracks;
    // The lanes the timeline walked last holds at the same places from
    // either end were walked (or known) with it.
    LaneLineups::Run lanes{0, tracks.size()};
    if (!lastTracks_.empty() && !tracks.empty()) lanes = sharedEnds(tracks, lastTracks_);
    lastTracks_ = tracks;
    for (size_t i = lanes.from; i < lanes.to; ++i) {
        if (!first(tracks.elementIdentity(i))) continue;
        const Track& lane = tracks[i];
        n += sizeof(Track) + kSlot + text(lane.name);
        const CowList<Clip>& clips = lane.clips;
        n += clips.size() * sizeof(void*) * 2;  // the lane's own list of clip slots
        // The run from either end that a lane walked before holds at the same
        // places was counted with it.
        LaneLineups::Run run{0, clips.size()};
        if (auto before = lastLane_.constFind(lane.id); before != lastLane_.cend() && !before->empty() && !clips.empty())
            run = lineUp(clips, *before);
        for (size_t j = run.from; j < run.to; ++j)
            if (first(clips.elementIdentity(j))) n += clip(clips[j]);
        lastLane_.insert(lane.id, clips);
    }
    return n;
}

LaneLineups::Run FootprintCounter::lineUp(const CowList<Clip>& clips, const CowList<Clip>& before) {
    if (lineups_)
        if (const auto known = lineups_->find(clips, before)) return *known;
    const LaneLineups::Run run = sharedEnds(clips, before);
    if (lineups_) lineups_->remember(clips, before, run);
    return run;
}

std::optional<LaneLineups::Run> LaneLineups::find(const CowList<Clip>& clips, const CowList<Clip>& before) {
    const auto it = entries_.find(clips.storageIdentity());
    // The entry holds its lists, so an equal address is the same list, unwritten.
    if (it == entries_.end() || !it->before.sharesStorageWith(before)) return std::nullopt;
    it->used = true;
    return it->run;
}

void LaneLineups::remember(const CowList<Clip>& clips, const CowList<Clip>& before, Run run) {
    entries_.insert(clips.storageIdentity(), Entry{clips, before, run, true});
}

void LaneLineups::keepUsed() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->used) {
            it = entries_.erase(it);
        } else {
            it->used = false;
            ++it;
        }
    }
}

void LaneLineups::forget(const Timeline& timeline) {
    if (entries_.isEmpty()) return;
    QSet<const void*> lanes;
    for (const Track& t : timeline.tracks)
        if (const void* p = t.clips.storageIdentity()) lanes.insert(p);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (lanes.contains(it.key()) || lanes.contains(it->before.storageIdentity())) it = entries_.erase(it);
        else ++it;
    }
}

}  // namespace morvane
