#pragma once
// The timeline panel's rules, free of widgets: geometry (frame <-> x,
// lane <-> y), ruler ticks, zoom, snapping, lane choice under the pointer,
// cuts and ripple inserts, what a released drag becomes, trim limits, clip
// drawing sizes, the stretch of a waveform a clip plays, the marquee, the
// parting of clips around an insert marker, drop routing and the clip menu's
// targets. The canvas (TimelineCanvas) hit-tests, paints and turns gestures
// into editor calls with these; every rule is checked as a table.
//
// Units: frames are timeline frames (64-bit); x and widths are logical
// pixels, one frame being `ppf` pixels (pixels per frame, always positive);
// lane-area y counts from the top of the first lane, each lane taking its
// height plus the 1-pixel separator. Nothing here fails: bad numbers (a NaN
// zoom or frame rate) give the harmless answer stated per function.

#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "editor/EditorViewModel.h"
#include "model/MediaAsset.h"
#include "model/Timeline.h"

namespace morvane::timeline {

// ---- Layout ----------------------------------------------------------------------

inline constexpr double kHeaderWidth = 148;   // pinned track header column
inline constexpr double kRulerHeight = 28;    // pinned ruler band
inline constexpr double kLaneGap = 1;         // separator between lanes
inline constexpr double kTrailingRoom = 200;  // room past the last frame to drop or drag

// 32 for audio lanes, 40 for video and text lanes.
double laneHeight(Track::Kind kind);
// Lane-area y of each lane's top, plus one last entry: the total height.
std::vector<double> laneTops(const Timeline& timeline);
// The lane holding lane-area y (separators belong to the lane above); -1
// above the first lane or without lanes, the last lane's index + 1 below it.
int laneAtY(const std::vector<double>& tops, double y);
// Lanes width: max(E * ppf + 200, viewportWidth - 148), E the timeline's end frame.
double lanesWidth(int64_t endFrame, double ppf, double viewportWidth);

// A point's x as a frame: x / ppf truncated toward zero, at least 0; with
// `endFrame` also at most that. A NaN gives 0.
int64_t frameAtX(double x, double ppf, std::optional<int64_t> endFrame = std::nullopt);

// ---- Ruler and zoom ------------------------------------------------------------------

// The tick interval in seconds: the first of 0.25, 0.5, 1, 2, 5, 10, 30, 60,
// 120, 300, 600, 1800 whose width ppf * fps * s is more than 60 pixels, else 3600.
double rulerIntervalSeconds(double ppf, double fps);
// Pixels between ticks (ppf * fps * interval); 0 when the frame rate or the
// zoom is not a positive number, and then nothing is drawn.
double rulerTickStep(double ppf, double fps);
// Frame of the label at tick i: floor(i * interval * fps).
int64_t rulerTickFrame(int64_t tickIndex, double intervalSeconds, double fps);

// Slider position of a zoom: log10(ppf) held to [log10(min), log10(max)].
double zoomSliderValue(double ppf, double minZoom, double maxZoom);
// Zoom of a slider position: 10^v.
double zoomFromSlider(double value);
double zoomedIn(double ppf, double maxZoom);   // min(ppf * 1.4, max)
double zoomedOut(double ppf, double minZoom);  // max(ppf / 1.4, min)

// Frame a playhead drag puts the playhead on: start + round(dx / ppf), held to [0, end].
int64_t playheadDragFrame(int64_t startFrame, double dx, double ppf, int64_t endFrame);

// ---- Snapping --------------------------------------------------------------------------

// Drag and trim snapping distance in frames: max(10 / ppf, 3), 100 below 0.1 ppf.
double snapThresholdFrames(double ppf);

// Snap targets: the playhead, 0, every other clip's start and end (lanes and
// clips in order, every lane whatever its kind or flags), then the latest of
// those ends. `excluding` are left out.
std::vector<double> snapTargetFrames(const Timeline& timeline, const QSet<QUuid>& excluding, int64_t playheadFrame);

struct Snap {
    double target = 0;   // the frame snapped to
    int edge = 0;        // index of the moving edge that snapped
};

// Best snap of the moving `edges` (in the order given) over `targets` (in list
// order): the smallest distance within `threshold`; ties go to the earlier
// target, then to the earlier edge. None when nothing is close enough.
std::optional<Snap> bestSnap(std::span<const double> targets, std::span<const double> edges, double threshold);

// The same targets, sorted once (at the press of a drag) so that every pointer
// movement looks up only the targets near each edge; it gives exactly the
// answer of bestSnap() over the list it was built from.
class SnapIndex {
public:
    SnapIndex() = default;
    explicit SnapIndex(std::vector<double> targets);
    std::optional<Snap> best(std::span<const double> edges, double threshold) const;
    size_t size() const { return sorted_.size(); }

private:
    struct Entry {
        double frame;
        uint32_t order;  // place in the original list
    };
    std::vector<Entry> sorted_;
};

// ---- Lanes, cuts and ripple ------------------------------------------------------------

// The lane under a dragged clip's vertical centre after moving `dy` pixels
// from lane `ownIndex`: -1 when more than 8 pixels above the first lane, the
// last lane below the last one; `ownIndex` itself when it is not a lane.
int targetTrackIndex(const Timeline& timeline, int ownIndex, double dy);

// The cut of video lane `lane` nearest `proposed` within `snapDistance` (the
// starts and ends of its clips other than `excluding`; ties to the earlier in
// lane order); none on other lanes.
std::optional<int64_t> nearestCut(const Timeline& timeline, int lane, const std::optional<QUuid>& excluding,
                                  int64_t proposed, int64_t snapDistance);

// Whether a dragged clip released at `proposed` on `lane` ripple-inserts: a
// video clip that is no censor layer, over a video lane with a cut nearby,
// where the plain placement (`resolvedStart`, asked only then) is missing or
// lies more than twice the snap distance away.
bool wantsRippleInsert(const Clip& clip, const Timeline& timeline, int lane, int64_t proposed, int64_t snapDistance,
                       const std::function<std::optional<int64_t>()>& resolvedStart);

// What a released clip drag becomes: the editor operations to try in order;
// the first that succeeds ends the drop (a group move ends it whatever it
// returns).
struct DropStep {
    enum class Op { groupMove, newTopLane, moveToLane, rippleMove, crossLaneMove, place };
    Op op = Op::place;
    int lane = 0;         // target lane (moveToLane, rippleMove, crossLaneMove)
    int64_t start = 0;    // new start (everything but groupMove)
    int64_t delta = 0;    // frames moved (groupMove)
    int laneDelta = 0;    // lanes moved (groupMove)
    friend bool operator==(const DropStep&, const DropStep&) = default;
};
struct DragEnd {
    const Clip* clip = nullptr;   // the dragged clip
    int ownLane = 0;
    int targetLane = 0;           // targetTrackIndex() of the release
    int64_t delta = 0;            // frames moved (snapped start - start, or the rounded translation)
    bool groupDrag = false;       // a group offset was shown
    int selectionCount = 0;
    bool rippleWanted = false;    // wantsRippleInsert() at the target and the new start
};
std::vector<DropStep> planClipDrop(const DragEnd& end);

// Parting offset of a clip around the live insert marker of lane `lane`: +6
// for clips starting at or after its frame, -6 for clips ending at or before
// it, 0 for a clip straddling it, the dragged clip and other lanes.
double partingOffset(const Clip& clip, int lane, const std::optional<EditorViewModel::InsertIndicator>& indicator);

// ---- Trimming --------------------------------------------------------------------------

enum class TrimEdge { leading, trailing };

// What bounds a trim: the clip, whether its source is a still (no end of its
// own), and its asset's length in frames when the asset is in the library.
struct TrimSource {
    bool stillSource = false;
    std::optional<int64_t> assetDuration;
};
// Whether the clip's source is a still: no media, a freeze frame or an image asset.
bool isStillSource(const Clip& clip, const MediaAsset* asset);
// The allowed offset in pixels of a trimmed edge. Trailing: at least one frame
// stays; a source with an end stops at its last frame, counted at the clip's
// speed. Leading: at least one frame stays; the head may grow to frame 0 for
// a still, else only by floor(trimStart / max(speed, 0.1)) frames and not
// before frame 0 (the frames the editor's trim will allow).
double clampTrim(TrimEdge edge, double px, double ppf, const Clip& clip, const TrimSource& source);

// ---- Clip drawing ------------------------------------------------------------------------

struct ClipGeometry {
    double shift = 0;  // left edge relative to the laid-out start
    double width = 8;
};
// The drawn extent of a clip of `durationFrames` with an optional live trim:
// never narrower than 8 pixels; a clip under 8 pixels is widened around its
// true extent.
ClipGeometry clipGeometry(double ppf, int64_t durationFrames, std::optional<std::pair<TrimEdge, double>> trimPreview);

// Index range [lo, hi) of an asset's peaks that a clip plays; none when the
// asset's length is not positive or there are no peaks. An empty range when
// the clip's source starts at or after the asset's end.
struct PeakRange {
    size_t lo = 0;
    size_t hi = 0;
};
std::optional<PeakRange> waveformSlice(size_t peakCount, int64_t assetDuration, const Clip& clip);

// ---- Marquee -------------------------------------------------------------------------------

// The rectangle drawn for a marquee from `start` to `current` (lane
// coordinates of the lane whose top is `laneTop`): never left of frame 0,
// within the lanes vertically (`totalHeight`), at least 1 x 1.
QRectF marqueeRect(QPointF start, QPointF current, double laneTop, double totalHeight);
// Clips a marquee touches: on every lane it touches that is not locked
// (hidden lanes take part), those overlapping its frame span (at least one
// frame wide). Group mates are not added here.
QSet<QUuid> marqueeHits(const Timeline& timeline, QPointF start, QPointF current, double laneTop, double ppf);

// ---- Drops -------------------------------------------------------------------------------------

// The lane a placed item of kind `kind` goes to from the receiving lane
// `fallback`: sound to the receiving audio lane, else the first audio lane;
// pictures to the receiving video lane, else the last video lane; else (and
// with no kind) the receiving lane.
int routedTrackIndex(const Timeline& timeline, std::optional<MediaAsset::Kind> kind, int fallback);

// Whether a library item dropped at `frame` on `lane` ripple-inserts: not a
// sound, a video lane, a clip edge within the snap distance and a clip in the
// way of a plain placement of `durationFrames`.
bool assetDropRipples(const Timeline& timeline, int lane, int64_t frame, int64_t durationFrames, bool isAudio,
                      int64_t snapDistance);

// The clip an effect dropped at `frame` on `lane` goes to: the first clip of
// that lane covering the frame, else the first clip covering it on a video
// lane from the top; none when no clip covers it.
std::optional<QUuid> effectDropTarget(const Timeline& timeline, int lane, int64_t frame);

// ---- Clip menu ---------------------------------------------------------------------------------

// The clips a clip's menu acts on: the selection when it holds the clicked
// clip, else the clicked clip's group (`groupOf`).
QSet<QUuid> clipMenuTargets(const QSet<QUuid>& selection, const QUuid& clicked,
                            const std::function<QSet<QUuid>(const QUuid&)>& groupOf);
// Whether any clip among `targets` (any lane) has a group.
bool anyGrouped(const Timeline& timeline, const QSet<QUuid>& targets);

// The label colours of the clip menu, in menu order.
struct LabelColor {
    const char* name;
    const char* hex;
};
std::span<const LabelColor> clipLabelPalette();

// Text of a clip's speed badge ("2×", "0.5×", "1.25×"); empty at speed 1.
QString speedBadge(double speed);

}  // namespace morvane::timeline
