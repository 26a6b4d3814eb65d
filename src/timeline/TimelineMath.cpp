/*
 * Computes the timeline's geometry and editing decisions from a Timeline, a zoom in pixels per
 * frame and pointer positions, without changing the timeline. Positions in pixels become lanes and
 * frames, which the snapping, ripple, trim and drop rules then judge; the caller carries out the
 * result. Lanes are numbered from the top, clip spans include their start frame but not their end,
 * and a lane index is checked before it is used. Many guards are written as `!(x > 0)` so that NaN
 * fails them too.
 */
#include "timeline/TimelineMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "editor/FrameMath.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane::timeline {

namespace {

// Negative indices occur in normal use, since targetTrackIndex gives -1 for a point above the
// lanes, so they are turned away before the unsigned comparison.
bool validLane(const Timeline& tl, int lane) { return lane >= 0 && size_t(lane) < tl.tracks.size(); }

}  // namespace

// ---- Layout ----------------------------------------------------------------------

double laneHeight(Track::Kind kind) {
    return kind == Track::Kind::audio ? KorrinTheme::Metrics::trackHeightAudio : KorrinTheme::Metrics::trackHeightVideo;
}

// Holds one entry more than there are lanes: the last is where a further lane would begin, which
// gives laneAtY the lower bound of the last lane. An empty timeline yields just {0}.
std::vector<double> laneTops(const Timeline& timeline) {
    std::vector<double> tops;
    tops.reserve(timeline.tracks.size() + 1);
    double y = 0;
    for (const Track& t : timeline.tracks) {
        tops.push_back(y);
        y += laneHeight(t.kind) + kLaneGap;
    }
    tops.push_back(y);
    return tops;
}

// Finds the first top beyond y and steps back one, so a point exactly on a top belongs to that
// lane and the gap below a lane counts as part of it. With tops {0, 50, 100}, y = 50 gives lane 1.
// At y = 100 or more the result is 2, one past the last lane, so callers must check it before
// indexing.
int laneAtY(const std::vector<double>& tops, double y) {
    if (tops.size() < 2 || std::isnan(y) || y < 0) return -1;
    const auto it = std::upper_bound(tops.begin(), tops.end(), y);
    return int(it - tops.begin()) - 1;
}

// The lanes fill at least the viewport beside the header, even when the content is short.
double lanesWidth(int64_t endFrame, double ppf, double viewportWidth) {
    return std::max(double(endFrame) * ppf + kTrailingRoom, viewportWidth - kHeaderWidth);
}

// Gives the frame whose pixels contain x, not the nearest one: x = 25 at 10 pixels per frame is
// frame 2. The end is inclusive, so the result may equal endFrame, and a negative end counts as 0.
int64_t frameAtX(double x, double ppf, std::optional<int64_t> endFrame) {
    if (!(ppf > 0) || std::isnan(x)) return 0;
    int64_t f = std::max<int64_t>(0, frames::truncate(x / ppf));
    if (endFrame) f = std::min(f, std::max<int64_t>(0, *endFrame));
    return f;
}

// ---- Ruler and zoom ------------------------------------------------------------------

double rulerIntervalSeconds(double ppf, double fps) {
    static constexpr std::array<double, 12> kCandidates{0.25, 0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600, 1800};
    const double perSecond = ppf * fps;
    // Takes the first interval whose ticks lie more than 60 pixels apart. At 2 pixels per frame
    // and 30 fps a second is 60 pixels wide, so 1 s just fails and 2 s is chosen. When no
    // candidate is wide enough the interval is an hour.
    for (double s : kCandidates)
        if (perSecond * s > 60) return s;
    return 3600;
}

double rulerTickStep(double ppf, double fps) {
    const double perSecond = ppf * fps;
    // Zero means there is no usable spacing, so a caller must not advance a drawing loop by it.
    if (!(perSecond > 0) || !std::isfinite(perSecond)) return 0;
    return perSecond * rulerIntervalSeconds(ppf, fps);
}

// Each tick is worked out from its index rather than from the tick before, so rounding does not
// pile up. With 0.25 s at 30 fps, tick 3 falls at 22.5 and is cut to frame 22.
int64_t rulerTickFrame(int64_t tickIndex, double intervalSeconds, double fps) {
    return frames::truncate(double(tickIndex) * intervalSeconds * fps);
}

// The slider works in powers of ten, so equal slider steps change the zoom by equal factors. A
// zoom of 0 has the logarithm minus infinity and lands on the low end; a negative one gives NaN
// and is sent there explicitly, as NaN would not clamp.
double zoomSliderValue(double ppf, double minZoom, double maxZoom) {
    const double lo = std::log10(minZoom);
    const double hi = std::log10(maxZoom);
    const double v = std::log10(ppf);
    if (std::isnan(v)) return lo;
    return std::min(std::max(v, lo), hi);
}

double zoomFromSlider(double value) { return std::pow(10.0, value); }
// Zooming in and out use the same factor, so one step undoes the other unless a limit cut it
// short.
double zoomedIn(double ppf, double maxZoom) { return std::min(ppf * 1.4, maxZoom); }
double zoomedOut(double ppf, double minZoom) { return std::max(ppf / 1.4, minZoom); }

// dx is the whole distance since the drag began, applied to the starting frame, so repeated calls
// do not add up rounding. The lower bound is applied last, so a negative endFrame still gives 0.
int64_t playheadDragFrame(int64_t startFrame, double dx, double ppf, int64_t endFrame) {
    const int64_t d = ppf > 0 ? frames::roundHalfAway(dx / ppf) : 0;
    const int64_t f = frames::add(startFrame, d);
    return std::max<int64_t>(std::min(f, endFrame), 0);
}

// ---- Snapping --------------------------------------------------------------------------

double snapThresholdFrames(double ppf) {
    // The reach is 10 pixels expressed in frames, but at least 3 frames so snapping still works
    // when zoomed in. At 2 pixels per frame it is 5 frames; at 10 it would be 1 and becomes 3.
    // Below 0.1 it stays at 100, the value 10 / 0.1 gives, so there is no jump.
    if (!(ppf >= 0.1)) return 100;
    return std::max(10.0 / ppf, 3.0);
}

// The order matters: bestSnap and SnapIndex settle equal distances in favour of the earlier
// target, so the playhead wins over frame 0 and both win over clip edges. Excluded clips, such as
// those being dragged, count neither as edges nor towards the latest end.
std::vector<double> snapTargetFrames(const Timeline& timeline, const QSet<QUuid>& excluding, int64_t playheadFrame) {
    std::vector<double> targets{double(playheadFrame), 0.0};
    std::optional<int64_t> latest;
    for (const Track& t : timeline.tracks)
        for (const Clip& c : t.clips) {
            if (excluding.contains(c.id)) continue;
            targets.push_back(double(c.startFrame));
            targets.push_back(double(c.endFrame()));
            latest = std::max(latest.value_or(c.endFrame()), c.endFrame());
        }
    if (latest) targets.push_back(double(*latest));
    return targets;
}

// Compares each target with each edge and records which edge matched. The threshold is inclusive.
// The strict `<` keeps the first of equal matches, by target and then by edge, and NaN values fail
// both comparisons.
std::optional<Snap> bestSnap(std::span<const double> targets, std::span<const double> edges, double threshold) {
    std::optional<Snap> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (double c : targets)
        for (size_t j = 0; j < edges.size(); ++j) {
            const double d = std::fabs(edges[j] - c);
            if (d <= threshold && d < bestDistance) {
                bestDistance = d;
                best = Snap{c, int(j)};
            }
        }
    return best;
}

// Sorting would lose the order in which targets were given, so each keeps its original index for
// breaking ties. NaN is left out because it has no consistent place in a sort.
SnapIndex::SnapIndex(std::vector<double> targets) {
    sorted_.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        if (!std::isnan(targets[i])) sorted_.push_back({targets[i], uint32_t(i)});
    std::sort(sorted_.begin(), sorted_.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.frame, a.order) < std::tie(b.frame, b.order); });
}

// Gives the same answer as bestSnap while visiting only the targets near each edge. For targets
// {100, 90}, edge 95 and threshold 5, both lie 5 away; 90 is met first in sorted order, but 100
// wins through its lower original index.
std::optional<Snap> SnapIndex::best(std::span<const double> edges, double threshold) const {
    std::optional<Snap> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    uint32_t bestOrder = 0;
    size_t bestEdge = 0;
    // A little slack on the search window; the exact test below decides.
    const double slack = 1e-9 * (1 + std::fabs(threshold));
    for (size_t j = 0; j < edges.size(); ++j) {
        const double e = edges[j];
        if (std::isnan(e)) continue;
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), e - threshold - slack,
                                   [](const Entry& a, double v) { return a.frame < v; });
        for (; it != sorted_.end() && it->frame <= e + threshold + slack; ++it) {
            const double d = std::fabs(e - it->frame);
            if (!(d <= threshold)) continue;
            // Distance, target order and edge index are compared as one key, which makes the
            // result independent of the order of the loops here. The infinite starting distance
            // lets the first match in.
            if (std::tie(d, it->order, j) < std::tie(bestDistance, bestOrder, bestEdge)) {
                bestDistance = d;
                bestOrder = it->order;
                bestEdge = j;
                best = Snap{it->frame, int(j)};
            }
        }
    }
    return best;
}

// ---- Lanes, cuts and ripple ------------------------------------------------------------

int targetTrackIndex(const Timeline& timeline, int ownIndex, double dy) {
    if (!validLane(timeline, ownIndex)) return ownIndex;
    double y = 0;
    for (int i = 0; i < ownIndex; ++i) y += laneHeight(timeline.tracks[size_t(i)].kind) + kLaneGap;
    // The dragged clip is judged by the middle of its own lane moved by dy, not by the pointer. Up
    // to 8 pixels above the top still counts as lane 0; further up gives -1, which planClipDrop
    // reads as a wish for a new top lane. Below the last lane the result stays on the last one.
    y += laneHeight(timeline.tracks[size_t(ownIndex)].kind) / 2 + dy;
    if (y < -8) return -1;
    double bottom = 0;
    for (size_t i = 0; i < timeline.tracks.size(); ++i) {
        bottom += laneHeight(timeline.tracks[i].kind) + kLaneGap;
        if (bottom > y) return int(i);
    }
    return int(timeline.tracks.size()) - 1;
}

// Only video lanes offer cuts. A cut exactly snapDistance away still counts, and of two equally
// near cuts the one met first is kept.
std::optional<int64_t> nearestCut(const Timeline& timeline, int lane, const std::optional<QUuid>& excluding,
                                  int64_t proposed, int64_t snapDistance) {
    if (!validLane(timeline, lane)) return std::nullopt;
    const Track& track = timeline.tracks[size_t(lane)];
    if (track.kind != Track::Kind::video) return std::nullopt;
    std::optional<int64_t> best;
    int64_t bestDistance = 0;
    const auto consider = [&](int64_t cut) {
        const int64_t d = frames::distance(cut, proposed);
        if (d > snapDistance) return;
        if (!best || d < bestDistance) {
            best = cut;
            bestDistance = d;
        }
    };
    for (const Clip& c : track.clips) {
        if (excluding && c.id == *excluding) continue;
        consider(c.startFrame);
        consider(c.endFrame());
    }
    return best;
}

// Ripple is wanted when the clip is dropped near a cut but an ordinary placement would fail or end
// up too far off. The callback is called only after the other tests pass, and an empty one counts
// as no placement. With a snap distance of 5, a resolved start 10 frames away is accepted, while
// 11 asks for a ripple.
bool wantsRippleInsert(const Clip& clip, const Timeline& timeline, int lane, int64_t proposed, int64_t snapDistance,
                       const std::function<std::optional<int64_t>()>& resolvedStart) {
    if (clip.kind != Track::Kind::video || clip.isBlurLayer()) return false;
    if (!validLane(timeline, lane) || timeline.tracks[size_t(lane)].kind != Track::Kind::video) return false;
    if (!nearestCut(timeline, lane, clip.id, proposed, snapDistance)) return false;
    const std::optional<int64_t> r = resolvedStart ? resolvedStart() : std::nullopt;
    if (!r) return true;
    return frames::distance(*r, proposed) > frames::mul(2, snapDistance);
}

// Lists the moves for a finished drag, with lane-changing steps ahead of the plain placement on
// the clip's own lane. A group drag of several clips yields a single step. A clip released on its
// own lane with no movement and no ripple wanted yields an empty list.
std::vector<DropStep> planClipDrop(const DragEnd& end) {
    using Op = DropStep::Op;
    std::vector<DropStep> steps;
    if (end.groupDrag && end.selectionCount > 1) {
        // A target above the top is treated as lane 0, so a clip from lane 2 dragged there shifts
        // the group by -2 lanes.
        steps.push_back({Op::groupMove, 0, 0, end.delta, std::max(end.targetLane, 0) - end.ownLane});
        return steps;
    }
    const int64_t clipStart = end.clip ? end.clip->startFrame : 0;
    const int64_t start = std::max<int64_t>(0, frames::add(clipStart, end.delta));
    // Above the top, audio clips get no new-lane step, and a clip already on lane 0 has no step to
    // move it there.
    if (end.targetLane < 0) {
        if (end.clip && end.clip->kind != Track::Kind::audio) steps.push_back({Op::newTopLane, 0, start, 0, 0});
        if (end.ownLane != 0) steps.push_back({Op::moveToLane, 0, start, 0, 0});
    } else {
        if (end.rippleWanted) steps.push_back({Op::rippleMove, end.targetLane, start, 0, 0});
        if (end.targetLane != end.ownLane) steps.push_back({Op::crossLaneMove, end.targetLane, start, 0, 0});
    }
    if (end.delta != 0) steps.push_back({Op::place, end.ownLane, start, 0, 0});
    return steps;
}

// Neighbours of an insert point move 6 pixels apart to show the gap. A clip that spans the point
// stays put, as does the excluded one.
double partingOffset(const Clip& clip, int lane, const std::optional<EditorViewModel::InsertIndicator>& indicator) {
    if (!indicator || indicator->trackIndex != lane || clip.id == indicator->excluding) return 0;
    const int64_t f = indicator->frame;
    if (clip.startFrame >= f) return 6;
    if (clip.endFrame() <= f) return -6;
    return 0;
}

// ---- Trimming --------------------------------------------------------------------------

bool isStillSource(const Clip& clip, const MediaAsset* asset) {
    // A clip without media, or a freeze frame, has no source length to run out of. A clip with
    // media whose asset is unknown is not treated as still.
    if (!clip.mediaID || clip.isFreeze) return true;
    return asset && asset->kind == MediaAsset::Kind::image;
}

// Limits a trim drag, in pixels, so that at least one frame remains and the edge stays within the
// source. For the trailing edge, a 10-frame clip at 4 pixels per frame can shrink by 36 pixels at
// most.
double clampTrim(TrimEdge edge, double px, double ppf, const Clip& clip, const TrimSource& source) {
    if (std::isnan(px)) px = 0;
    const double dur = double(clip.durationFrames);
    if (edge == TrimEdge::trailing) {
        const double r = std::max(px, ppf * (1 - dur));
        if (source.stillSource || !clip.mediaID || !source.assetDuration) return r;
        const double a = double(*source.assetDuration);
        if (a <= 0) return r;
        const double speed = std::isnan(clip.speed) ? 0.1 : std::max(clip.speed, 0.1);
        // Source frames left after the trim start are divided by speed to give timeline frames.
        // With 100 source frames, trim start 20, speed 2 and duration 30, that leaves 80 / 2 - 30
        // = 10 frames of growth. The floor of 0 means a clip already longer than its source is not
        // forced to shrink.
        const double upper = ppf * std::max((a - double(clip.trimStartFrame)) / speed - dur, 0.0);
        return std::min(upper, r);
    }
    // The leading edge can move left only as far as timeline frame 0 and, for moving media, as far
    // as the head room before the trim start.
    const int64_t lowest = source.stillSource
                               ? -clip.startFrame
                               : -std::min(frames::headRoomFrames(clip.trimStartFrame, clip.speed), clip.startFrame);
    return std::min(ppf * (dur - 1), std::max(px, ppf * double(lowest)));
}

// ---- Clip drawing ------------------------------------------------------------------------

ClipGeometry clipGeometry(double ppf, int64_t durationFrames, std::optional<std::pair<TrimEdge, double>> trimPreview) {
    // Returns the shift of the left edge and the drawn width. At 2 pixels per frame, 50 frames are
    // 100 pixels; a leading preview of 20 gives shift 20 and width 80, while a trailing one of
    // -200 is held at -92, leaving 8 pixels.
    const double base = ppf * double(durationFrames);
    const double room = base - 8;
    const double lead = trimPreview && trimPreview->first == TrimEdge::leading ? trimPreview->second : 0;
    const double trail = trimPreview && trimPreview->first == TrimEdge::trailing ? trimPreview->second : 0;
    const double s = std::min(room, lead);
    return {s, std::max(base - s + std::max(trail, -room), 8.0)};
}

// Maps the clip's part of the source onto peak indices. With 1000 peaks over 200 frames, trim
// start 50, duration 100 and speed 1, the range is 250 to 750. Speed multiplies the duration
// because a faster clip uses up more source.
std::optional<PeakRange> waveformSlice(size_t peakCount, int64_t assetDuration, const Clip& clip) {
    if (peakCount == 0 || assetDuration <= 0) return std::nullopt;
    const double n = double(peakCount);
    const double d = double(assetDuration);
    double startFraction = double(clip.trimStartFrame) / d;
    if (std::isnan(startFraction)) startFraction = 0;
    startFraction = std::clamp(startFraction, 0.0, 1.0);
    const size_t lo = std::min(peakCount, size_t(startFraction * n));
    double endFraction = std::min((clip.speed * double(clip.durationFrames) + double(clip.trimStartFrame)) / d, 1.0);
    // Converting NaN or a negative value to size_t is undefined, so both become 0 first.
    if (std::isnan(endFraction) || endFraction < 0) endFraction = 0;
    size_t hi = size_t(endFraction * n);
    // Even a very short clip gets one peak, except when it starts at the very end of the source,
    // where the range is empty.
    hi = std::min(std::max(hi, lo + 1), peakCount);
    return PeakRange{lo, std::max(lo, hi)};
}

// ---- Marquee -------------------------------------------------------------------------------

QRectF marqueeRect(QPointF s, QPointF c, double laneTop, double totalHeight) {
    // The y values are relative to the lane where the drag began, so laneTop is added to them but
    // not to x. The width and height of at least 1 keep a straight drag visible.
    const double left = std::max(0.0, std::min(s.x(), c.x()));
    const double right = std::max(s.x(), c.x());
    const double upper = std::max(0.0, std::min(std::min(s.y(), c.y()) + laneTop, totalHeight));
    const double lower = std::max(0.0, std::min(std::max(s.y(), c.y()) + laneTop, totalHeight));
    return {left, upper, std::max(right - left, 1.0), std::max(lower - upper, 1.0)};
}

// The frame span is at least one frame wide, so a drag without width still hits the clip under it.
// Clips must overlap the span, and lanes need only be touched; a marquee lying wholly in the gap
// between lanes hits nothing. Locked lanes are passed over.
QSet<QUuid> marqueeHits(const Timeline& timeline, QPointF s, QPointF c, double laneTop, double ppf) {
    const int64_t f0 = frameAtX(std::min(s.x(), c.x()), ppf);
    const int64_t f1 = std::max(ppf > 0 ? frames::truncate(std::max(s.x(), c.x()) / ppf) : 0, f0 + 1);
    const double y0 = std::min(s.y(), c.y()) + laneTop;
    const double y1 = std::max(s.y(), c.y()) + laneTop;
    QSet<QUuid> hits;
    double t = 0;
    for (const Track& track : timeline.tracks) {
        const double h = laneHeight(track.kind);
        if (y0 <= t + h && t <= y1 && !track.locked)
            for (const Clip& clip : track.clips)
                if (clip.startFrame < f1 && clip.endFrame() > f0) hits.insert(clip.id);
        t += h + kLaneGap;
    }
    return hits;
}

// ---- Drops -------------------------------------------------------------------------------------

int routedTrackIndex(const Timeline& timeline, std::optional<MediaAsset::Kind> kind, int fallback) {
    if (!kind) return fallback;
    const bool sound = *kind == MediaAsset::Kind::audio;
    const Track::Kind wanted = sound ? Track::Kind::audio : Track::Kind::video;
    // The receiving lane wins when it already has the right kind. Otherwise sound takes the
    // topmost audio lane and pictures the lowest video lane: with lanes video, video, audio,
    // audio, a picture dropped on lane 3 goes to lane 1. If there is no such lane the fallback
    // returns, whatever its kind.
    if (validLane(timeline, fallback) && timeline.tracks[size_t(fallback)].kind == wanted) return fallback;
    const int n = int(timeline.tracks.size());
    if (sound) {
        for (int i = 0; i < n; ++i)
            if (timeline.tracks[size_t(i)].kind == wanted) return i;
    } else {
        for (int i = n - 1; i >= 0; --i)
            if (timeline.tracks[size_t(i)].kind == wanted) return i;
    }
    return fallback;
}

bool assetDropRipples(const Timeline& timeline, int lane, int64_t frame, int64_t durationFrames, bool isAudio,
                      int64_t snapDistance) {
    if (isAudio || !validLane(timeline, lane)) return false;
    const Track& track = timeline.tracks[size_t(lane)];
    if (track.kind != Track::Kind::video) return false;
    const int64_t end = frames::add(frame, durationFrames);
    bool nearCut = false;
    bool inTheWay = false;
    for (const Clip& c : track.clips) {
        if (frames::distance(c.startFrame, frame) <= snapDistance || frames::distance(c.endFrame(), frame) <= snapDistance)
            nearCut = true;
        if (c.startFrame < end && c.endFrame() > frame) inTheWay = true;
    }
    // The cut and the collision may come from different clips. With a clip over frames 0 to 100
    // and a snap distance of 5, a drop at 98 is near its end and overlaps it, so it ripples; at
    // 100 it only touches, so it needs no ripple.
    return nearCut && inTheWay;
}

// The receiving lane is searched whatever its kind, but the second pass looks only at video lanes,
// from the top down.
std::optional<QUuid> effectDropTarget(const Timeline& timeline, int lane, int64_t frame) {
    if (validLane(timeline, lane))
        for (const Clip& c : timeline.tracks[size_t(lane)].clips)
            if (c.covers(frame)) return c.id;
    for (const Track& t : timeline.tracks) {
        if (t.kind != Track::Kind::video) continue;
        for (const Clip& c : t.clips)
            if (c.covers(frame)) return c.id;
    }
    return std::nullopt;
}

// ---- Clip menu ---------------------------------------------------------------------------------

QSet<QUuid> clipMenuTargets(const QSet<QUuid>& selection, const QUuid& clicked,
                            const std::function<QSet<QUuid>(const QUuid&)>& groupOf) {
    // A click inside the selection acts on the whole selection; a click outside it acts on the
    // clicked clip's group and leaves the selection out.
    if (selection.contains(clicked)) return selection;
    return groupOf ? groupOf(clicked) : QSet<QUuid>{clicked};
}

bool anyGrouped(const Timeline& timeline, const QSet<QUuid>& targets) {
    for (const Track& t : timeline.tracks)
        for (const Clip& c : t.clips)
            if (c.groupID && targets.contains(c.id)) return true;
    return false;
}

std::span<const LabelColor> clipLabelPalette() {
    // Static storage keeps the returned span valid after the function ends.
    static constexpr std::array<LabelColor, 8> kPalette{{
        {"Red", "E5484D"},
        {"Orange", "F76B15"},
        {"Yellow", "FFC53D"},
        {"Green", "46A758"},
        {"Teal", "12A594"},
        {"Blue", "3E63DD"},
        {"Purple", "8E4EC6"},
        {"Pink", "D6409F"},
    }};
    return kPalette;
}

QString speedBadge(double speed) {
    // Normal speed shows no badge. The %g format drops trailing zeros, so 2.0 reads 2× and 1.5
    // reads 1.5×.
    if (speed == 1) return {};
    return QString::asprintf("%g", speed) + QChar(0x00D7);
}

}  // namespace morvane::timeline
