/*
 * Works out where a region lies at one frame and which segment mode an occluder uses. resolved()
 * picks or blends a keyframe's value list, then copies the region with the new position and size;
 * the stored region is not changed.
 */
#include "model/BlurRegion.h"

#include <algorithm>

namespace morvane {

BlurRegion BlurRegion::resolved(int64_t f) const {
    if (!trackedPath || trackedPath->empty()) return *this;
    const TrackedPath& path = *trackedPath;  // std::map: keys already ascending

    std::vector<double> blended;
    const std::vector<double>* v = nullptr;
    auto exact = path.find(f);
    if (exact != path.end()) {
        v = &exact->second;
    } else if (f < path.begin()->first) {
        v = &path.begin()->second;
    } else if (f > path.rbegin()->first) {
        v = &path.rbegin()->second;
    } else {
        // f lies strictly between the first and last keys here, so upper_bound finds a key and
        // std::prev has one to step back to.
        auto next = path.upper_bound(f);  // smallest key above f
        auto prev = std::prev(next);      // greatest key below f
        // Differences in 128 bits so that keys far apart cannot overflow.
        const double t = static_cast<double>(static_cast<__int128>(f) - prev->first) /
                         static_cast<double>(static_cast<__int128>(next->first) - prev->first);
        const std::vector<double>& a = prev->second;
        const std::vector<double>& b = next->second;
        const size_t n = std::min(a.size(), b.size());
        blended.resize(n);
        // With keys 10 and 20 and f at 15, t is 0.5, so 100 and 200 blend to 150.
        for (size_t i = 0; i < n; ++i) blended[i] = a[i] + (b[i] - a[i]) * t;
        v = &blended;
    }
    if (v->size() != 4) return *this;
    BlurRegion out = *this;
    out.positionX = (*v)[0];
    out.positionY = (*v)[1];
    out.width = (*v)[2];
    out.height = (*v)[3];
    return out;
}

QString BlurRegion::effectiveSegmentMode() const {
    if (segmentMode) return *segmentMode;
    if (edgeAware.value_or(false)) return edgeInvert.value_or(false) ? QStringLiteral("brighter") : QStringLiteral("darker");
    return QStringLiteral("shape");
}

}  // namespace morvane
