// EditorViewModel: adding media clips, text clips, titles, censor and occluder layers.

#include <QHash>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/LaneMath.h"

namespace morvane {

// Lays the media end to end on one lane, starting at startFrame or at 0 if that is negative. With
// startFrame 100 and durations holding just 30, two items land at [100, 130) and [130, 250). A bad
// index or a locked lane gives an empty list and changes nothing.
QList<QUuid> EditorViewModel::addClips(const QList<QUuid>& mediaIDs, int trackIndex, int64_t startFrame,
                                       const std::optional<std::vector<int64_t>>& durations,
                                       const std::optional<QStringList>& names) {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= timeline_.tracks.size()) return {};
    if (timeline_.tracks[trackIndex].locked) return {};
    int64_t at = std::max<int64_t>(0, startFrame);
    const Track::Kind kind = timeline_.tracks[trackIndex].kind;
    // Has to run before the first clip goes in: autoMatchCanvasIfFresh returns at once when a lane
    // already holds a clip.
    if (kind == Track::Kind::video && !mediaIDs.isEmpty()) autoMatchCanvasIfFresh(mediaIDs.front());

    QList<QUuid> ids;
    for (qsizetype i = 0; i < mediaIDs.size(); ++i) {
        // 120 frames stands in when no durations are given, when the list is shorter than
        // mediaIDs, or when its entry is below 1.
        int64_t d = 120;
        if (durations && static_cast<size_t>(i) < durations->size() && (*durations)[i] >= 1) d = (*durations)[i];
        const QString name = names && i < names->size() ? names->at(i) : QStringLiteral("Clip");
        Clip c = Clip::make(mediaIDs[i], name, kind, at, d);
        // The id is read here because the clip is moved into the lane on the next line.
        ids.push_back(c.id);
        timeline_.tracks.mut(trackIndex).clips.push_back(std::move(c));
        publishTimeline();
        at = frames::add(at, d);
    }
    return ids;
}

// Works from its arguments alone and leaves the timeline as it is, so clips can be built first and
// placed later. fps matters only when no duration is given, which means three seconds. A start of
// -5 becomes 0 and a duration of 0 becomes 1.
Clip EditorViewModel::makeTextClip(double fps, const QString& content, const QString& fontName, double fontSize,
                                  int64_t startFrame, std::optional<int64_t> durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames ? *durationFrames : frames::fromSeconds(fps, 3));
    const int64_t s = std::max<int64_t>(0, startFrame);

    TextOverlay layer;  // white, opaque, centred, no box, no animation, solid fill
    layer.content = content;
    layer.fontName = fontName;
    layer.fontSize = fontSize;

    // There is no media behind a text clip, and its content doubles as the clip's name.
    Clip c = Clip::make(std::nullopt, content, Track::Kind::text, s, d);
    c.texts.push_back(std::move(layer));
    return c;
}

QUuid EditorViewModel::addTextClip(const QString& content, const QString& fontName, double fontSize, int64_t startFrame,
                                   std::optional<int64_t> durationFrames) {
    Clip c = makeTextClip(timeline_.fps, content, fontName, fontSize, startFrame, durationFrames);
    // Asks with the values makeTextClip has clamped, not the raw arguments: for start -10 and
    // duration 0 the span to find room for is [0, 1).
    const int lane = freeTextTrackIndex(c.startFrame, c.durationFrames);
    const QUuid id = c.id;
    timeline_.tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    return id;
}

namespace {

// A lane's clips as ordered spans [start, end), for many "is it free here"
// questions in a row. A lane whose clips overlap one another, or has one
// without length, is answered by looking at every clip instead.
class LaneSpans {
public:
    // Fills the map, which sorts the spans by start, then compares each start with the end before
    // it. [0, 50) and [50, 80) only touch and stay exact; [0, 50) and [40, 80) overlap, so the
    // lane falls back to the slow answer.
    explicit LaneSpans(const Track& t) {
        for (const Clip& c : t.clips) {
            const int64_t e = lanes::endOf(c);
            // The emplace fails when two clips share a start, which is an overlap the map could
            // not hold.
            if (e <= c.startFrame || !spans_.emplace(c.startFrame, e).second) {
                exact_ = false;
                return;
            }
        }
        int64_t end = std::numeric_limits<int64_t>::min();
        for (const auto& [s, e] : spans_) {
            if (s < end) {
                exact_ = false;
                return;
            }
            end = e;
        }
    }
    // t must be the lane these spans were built from, in its present state, because the fallback
    // reads its clips directly.
    bool isFree(const Track& t, int64_t s, int64_t d) const {
        if (!exact_) return lanes::isFree(t, s, d);
        // Only the last span starting before the end can reach into [s, s + d).
        auto it = spans_.lower_bound(frames::add(s, d));
        // With spans [0, 50) and [100, 150), asking for s = 60, d = 40 finds the span at 100 and
        // steps back to [0, 50); 50 <= 60, so it is free. Asking for s = 40, d = 20 steps back to
        // the same span, and 50 > 40 means taken. At begin() no span starts before the requested
        // end.
        if (it == spans_.begin()) return true;
        --it;
        return it->second <= s;
    }
    // Does not test for overlap with its neighbours: addTextClips passes a span it has just found
    // free, or one on a new, empty lane. An empty span or a repeated start switches to the slow
    // path for good.
    void add(int64_t s, int64_t e) {
        if (exact_ && (e <= s || !spans_.emplace(s, e).second)) exact_ = false;
    }

private:
    // Start frame to end frame, end exclusive.
    std::map<int64_t, int64_t> spans_;
    // Once false it stays false, and spans_ is no longer consulted.
    bool exact_ = true;
};

}  // namespace

// Searches the text lanes from the last index up and adds a lane at index 0 when none has room.
// Clips placed earlier in the batch count as taken: two clips over [0, 90) with one empty lane
// give the first that lane and the second a new one. The timeline is published once, after the
// whole batch, and the last clip ends up selected.
QList<QUuid> EditorViewModel::addTextClips(std::vector<Clip> clips) {
    QList<QUuid> ids;
    if (clips.empty()) return ids;
    // Keyed by id because inserting a lane at index 0 shifts the indices of the others, while
    // their ids stay.
    QHash<QUuid, std::shared_ptr<LaneSpans>> spans;  // by lane id, made on first need
    auto& tracks = timeline_.tracks;
    for (Clip& c : clips) {
        const int64_t s = c.startFrame, d = c.durationFrames;
        int lane = -1;
        // The test comes before the decrement, so index 0 is still visited and the unsigned
        // counter is never used after wrapping.
        for (size_t i = tracks.size(); i-- > 0;) {
            const Track& t = tracks[i];
            if (!lanes::isUsable(t, Track::Kind::text)) continue;
            auto& index = spans[t.id];
            if (!index) index = std::make_shared<LaneSpans>(t);
            if (index->isFree(t, s, d)) {
                lane = static_cast<int>(i);
                break;
            }
        }
        if (lane < 0) {
            tracks.insert(0, Track::make(Track::Kind::text, lanes::newLaneName(Track::Kind::text, timeline_)));
            lane = 0;
        }
        const QUuid laneID = tracks[size_t(lane)].id;
        auto& index = spans[laneID];
        // The spans must be built before the clip joins the lane. Built afterwards they would
        // already contain it, and the add below would fail on the repeated start and lose the fast
        // path.
        if (!index) index = std::make_shared<LaneSpans>(tracks[size_t(lane)]);
        // Keeps the spans in step with the lane for the clips still to come, and reads c before it
        // is moved away.
        index->add(s, lanes::endOf(c));
        ids.push_back(c.id);
        tracks.mut(size_t(lane)).clips.push_back(std::move(c));
    }
    publishTimeline();
    // The early return for an empty batch guarantees that there is a last id.
    setSelectedClipIDs({ids.back()});
    return ids;
}

// Adds an ordinary text clip in upper case, then styles it through a series of edits that look it
// up by id.
std::optional<QUuid> EditorViewModel::addCinematicTitle(const QString& content, const QString& fontName, double fontSize,
                                                        int64_t startFrame, std::optional<int64_t> durationFrames) {
    // Five seconds here, so the default of three in makeTextClip does not apply; its minimum of
    // one frame still does.
    const int64_t d = durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 5);
    const QString title = content.toUpper();
    const QUuid id = addTextClip(title, fontName, fontSize, startFrame, d);
    const auto firstLayer = [&](const std::function<void(TextOverlay&)>& fn) {
        editClip(id, [&](Clip& c) {
            if (!c.texts.empty()) fn(c.texts.front());
        });
    };
    firstLayer([](TextOverlay& t) { t.fill = QStringLiteral("video"); });
    firstLayer([](TextOverlay& t) { t.fillBackdropOpacity = 1.0; });
    firstLayer([](TextOverlay& t) { t.effect = QStringLiteral("cinematic"); });
    firstLayer([](TextOverlay& t) { t.animation = QStringLiteral("fade"); });
    firstLayer([](TextOverlay& t) { t.animationDuration = 0.8; });
    // Replaces the name makeTextClip took from the content.
    editClip(id, [&](Clip& c) { c.name = QStringLiteral("Cinematic \u00B7 ") + title; });
    return id;
}

std::optional<QUuid> EditorViewModel::addBehindTextClip(const QString& content, int64_t startFrame) {
    // Passing no duration leaves the length to makeTextClip, which uses three seconds.
    const QUuid id = addTextClip(content, QStringLiteral("Helvetica"), 140, startFrame, std::nullopt);
    editClip(id, [](Clip& c) { c.behindSubject = true; });
    editClip(id, [](Clip& c) { c.subjectUseAI = true; });
    editClip(id, [](Clip& c) { c.name = QStringLiteral("Behind Text"); });
    return id;
}

// The result is a video clip without media that carries one region in masks. The lane is looked up
// with the clamped start and length, the same span the clip then occupies.
std::optional<QUuid> EditorViewModel::addBlurClip(const QString& style, const QString& shape, int64_t startFrame,
                                                  std::optional<int64_t> durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 3));
    const int64_t s = std::max<int64_t>(0, startFrame);
    const int lane = overlayVideoTrackIndex(s, d);

    BlurRegion region;  // intensity 0.6, 420 x 260 at the centre, enabled
    region.style = style;
    region.shape = shape;

    // The style is stored in the region as given; here it just picks the name, and a value other
    // than the two tested is called Blur.
    const QString name = style == QLatin1String("black")      ? QStringLiteral("Black Box")
                         : style == QLatin1String("pixelate") ? QStringLiteral("Mosaic")
                                                              : QStringLiteral("Blur");
    Clip c = Clip::make(std::nullopt, name, Track::Kind::video, s, d);
    c.masks.push_back(std::move(region));
    const QUuid id = c.id;
    timeline_.tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    return id;
}

// Placed like a blur clip, but its region goes into occluders rather than masks.
std::optional<QUuid> EditorViewModel::addOccluderClip(int64_t startFrame, std::optional<int64_t> durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 3));
    const int64_t s = std::max<int64_t>(0, startFrame);
    const int lane = overlayVideoTrackIndex(s, d);

    BlurRegion region;
    region.width = 700;
    region.height = 500;
    region.edgeAware = true;

    Clip c = Clip::make(std::nullopt, QStringLiteral("Behind Subject"), Track::Kind::video, s, d);
    c.occluders = std::vector<BlurRegion>{std::move(region)};
    // The opposite of addBehindTextClip, which turns this flag on; here the clip brings its own
    // region.
    c.subjectUseAI = false;
    const QUuid id = c.id;
    timeline_.tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    return id;
}

}  // namespace morvane
