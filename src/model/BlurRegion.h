#pragma once
// One area of the picture: a censor region (Clip::masks) or an occluder
// region (Clip::occluders). Positions and sizes are pixels of the rendered
// frame from its centre, +y up. A region may follow a tracked path of
// keyframes; resolved() gives the region in effect at one clip-local frame.

#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "model/BlurRegionStyle.h"

namespace morvane {

struct BlurRegion {
    // Clip-local frame (0 = the clip's first frame) to x, y, w, h.
    using TrackedPath = std::map<int64_t, std::vector<double>>;
    // Points [x, y] relative to the region's centre, +y up.
    using PathPoints = std::vector<std::vector<double>>;

    QUuid id = QUuid::createUuid();
    QString style = QStringLiteral("blur");   // a BlurRegionStyle raw string
    QString shape = QStringLiteral("rect");   // "rect", "ellipse" or "stroke"
    double intensity = 0.6;
    double positionX = 0;
    double positionY = 0;
    double width = 420;
    double height = 260;
    bool enabled = true;
    std::optional<TrackedPath> trackedPath;
    std::optional<bool> edgeAware;
    std::optional<bool> edgeInvert;
    std::optional<QString> segmentMode;       // "shape", "ai", "brighter", "darker"
    std::optional<double> occludeOpacity;     // absent counts as 1
    std::optional<PathPoints> pathPoints;

    bool operator==(const BlurRegion&) const = default;

    // The region in effect at clip-local frame `localFrame`: the tracked
    // path's keyframe there, the first or last keyframe outside the path's
    // span, or the linear blend of the two neighbouring keyframes. Only a
    // value list of exactly four numbers moves the region; any other length
    // (or no path) leaves it unchanged. Never fails.
    BlurRegion resolved(int64_t localFrame) const;

    // Whether object tracking gave the region keyframes: a tracked path that
    // is present and not empty.
    bool isTracked() const { return trackedPath.has_value() && !trackedPath->empty(); }

    // How an occluder mask is made: the stored mode, or when absent
    // "brighter" (edgeAware and edgeInvert), "darker" (edgeAware only) or
    // "shape".
    QString effectiveSegmentMode() const;

    // The style as a case; a string naming no style counts as blur.
    BlurRegionStyle styleCase() const { return fromRawValue<BlurRegionStyle>(style).value_or(BlurRegionStyle::blur); }
};

}  // namespace morvane
