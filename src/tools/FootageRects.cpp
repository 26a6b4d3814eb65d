/*
 * Finds the rectangle that footage occupies at a given frame, using an index per visible video
 * track that is built once in the constructor and only read afterwards. at() asks clipAt() lane by
 * lane, and the first lane whose clip is a known video or image decides. Lanes point into
 * timeline_, so its tracks and clips must not change after construction.
 */
#include "tools/FootageRects.h"

#include "tools/CaptionLayout.h"

#include <limits>

namespace morvane {

FootageRects::FootageRects(Timeline timeline, std::vector<MediaAsset> assets) : timeline_(std::move(timeline)) {
    for (MediaAsset& a : assets)
        if (!assets_.contains(a.id)) assets_.insert(a.id, std::move(a));
    canvas_ = QSizeF(double(timeline_.width), double(timeline_.height));
    // Goes from the last track to the first, which fixes the order in which at() asks the lanes.
    for (size_t i = timeline_.tracks.size(); i-- > 0;) {
        const Track& t = timeline_.tracks[i];
        if (t.kind != TrackKind::video || t.hidden) continue;
        Lane lane;
        lane.track = &t;
        for (const Clip& c : t.clips) {
            if (!c.mediaID) continue;
            // An empty clip or a second clip with the same start rules out the binary search; the
            // lane then falls back to the linear walk in clipAt().
            if (c.endFrame() <= c.startFrame || !lane.byStart.emplace(c.startFrame, &c).second) {
                lane.ordered = false;
                break;
            }
        }
        int64_t end = std::numeric_limits<int64_t>::min();
        for (const auto& [start, clip] : lane.byStart) {
            if (!lane.ordered) break;
            // Clips that merely touch stay ordered: after one ending at 50, a start of 50 passes
            // and 49 does not.
            if (start < end) lane.ordered = false;
            end = clip->endFrame();
        }
        if (!lane.ordered) lane.byStart.clear();
        lanes_.push_back(std::move(lane));
    }
}

const Clip* FootageRects::clipAt(const Lane& lane, int64_t frame) const {
    if (!lane.ordered) {
        // Clips over one another: the first in the lane's order, as ever.
        for (const Clip& c : lane.track->clips)
            if (c.mediaID && c.covers(frame)) return &c;
        return nullptr;
    }
    // Without overlaps only the last clip starting at or before the frame can cover it. With
    // starts 0, 50 and 80, frame 60 finds 80 and steps back to 50.
    auto it = lane.byStart.upper_bound(frame);
    if (it == lane.byStart.begin()) return nullptr;
    --it;
    return it->second->covers(frame) ? it->second : nullptr;
}

QRectF FootageRects::at(int64_t frame) const {
    for (const Lane& lane : lanes_) {
        const Clip* hit = clipAt(lane, frame);
        if (!hit) continue;
        auto known = assets_.constFind(*hit->mediaID);
        const MediaAsset* asset = known == assets_.cend() ? nullptr : &*known;
        // A clip with an unknown asset or one of another kind does not end the search; the next
        // lane is asked.
        if (asset && (asset->kind == MediaAsset::Kind::video || asset->kind == MediaAsset::Kind::image))
            return CaptionLayout::footageRect(canvas_, QSizeF(double(asset->naturalWidth), double(asset->naturalHeight)),
                                              hit);
    }
    return QRectF(0, 0, canvas_.width(), canvas_.height());
}

}  // namespace morvane
