/*
 * Arranges a timeline's lanes as tracks of a media composition, with the instructions for drawing
 * them and the volumes for mixing them. The core build turns the frame rate into a whole
 * timescale, runs the lanes in timeline order through addVideo and addAudio, which collect their
 * results in one BuildState, then cuts the picture into segments. What it needs from the library
 * comes through Sources: read live for buildNow, or copied beforehand for the asynchronous build,
 * whose worker never touches the library. That build must have the placeholder movie before it
 * takes its copy.
 */
#include "compositing/CompositionBuilder.h"

#include "compositing/CompositingLog.h"
#include "compositing/MediaLibrary.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "model/LogText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

namespace morvane {

using media::AssetPtr;
using media::MediaTime;
using media::MediaType;
using media::TimeRange;

// A line per clip and per build: debug level, so a rebuild of a long timeline
// writes nothing unless asked.
void CompositionBuilder::Sources::log(const QString& line) { qCDebug(lcCompositing).noquote() << line; }

// Gives the whole number of frames per second that the build's times count in, or 0 for a rate
// that cannot be used: 29.97 gives 30, 0.5 gives 1 and 0.4 gives 0. The range is checked before
// the cast, because converting a double that does not fit an int32_t is undefined.
int32_t CompositionBuilder::timescaleForFPS(double fps) {
    // NaN would slip through the range test below, since both of its comparisons are false for
    // NaN.
    if (!std::isfinite(fps)) return 0;
    const double r = std::round(fps);  // halves away from zero
    if (r < 1 || r > double(std::numeric_limits<int32_t>::max())) return 0;
    return int32_t(r);
}

// Writes the shortest digits that read back as the same double, whatever the locale. A whole value
// gets a decimal point, so 5 becomes "5.0", while a text with an exponent stays as it is.
QString CompositionBuilder::formatDecimal(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

namespace {

// Guards the factory slot below; code that touches the slot must hold it. Both are function
// statics, so they exist from their first use, whatever the order of static initialisation.
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
media::VideoCompositorFactory& factorySlot() {
    static media::VideoCompositorFactory f;
    return f;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Keeps a speed within 0.1 to 8, so 0 becomes 0.1 and infinity 8. NaN is caught first because min
// and max would hand it through.
double clampedSpeed(double speed) {
    if (std::isnan(speed)) return 1.0;
    return std::min(std::max(speed, 0.1), 8.0);
}

// Indices of a lane's clips by start frame; equal starts keep their lane order.
std::vector<size_t> sortedByStart(const Track& track) {
    std::vector<size_t> out(track.clips.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::stable_sort(out.begin(), out.end(),
                     [&](size_t a, size_t b) { return track.clips[a].startFrame < track.clips[b].startFrame; });
    return out;
}

// The clips a lane gave its track: the lane's own list when every clip went
// in and the lane was already in time order, else the inserted ones shared
// one by one.
CowList<Clip> sharedClips(const Track& track, const std::vector<size_t>& inserted) {
    // With three clips, {0, 1, 2} returns the lane's own list; {0, 2} has a clip missing and {1,
    // 0, 2} is out of lane order, so both build a new list.
    bool whole = inserted.size() == track.clips.size();
    for (size_t i = 0; whole && i < inserted.size(); ++i) whole = inserted[i] == i;
    if (whole) return track.clips;
    CowList<Clip> out;
    out.reserve(inserted.size());
    for (size_t i : inserted) out.pushShared(track.clips, i);
    return out;
}

// Frame 45 at R = 30 is 45/30, or 1.5 seconds.
MediaTime frameTime(int64_t frame, int32_t R) { return MediaTime(frame, R); }

// What the lanes add up to during one build. A lane gets an entry in the lists only if at least
// one of its clips was inserted, so the ids held here belong to tracks still in the composition.
// The two references must outlive the build.
struct BuildState {
    media::Composition& composition;
    CompositionBuilder::Sources& sources;
    int32_t R;
    std::vector<CompositionBuilder::LaneContent> videoStates;
    std::map<int32_t, CowList<Clip>> clipsByTrack;
    std::vector<media::AudioMixInputParameters> audioParams;
};

// Lays one lane's pictures into one composition track, in start order. A clip that cannot be
// placed is passed over and leaves its time empty. The lane's end moves on only after an
// insertion, so a skipped clip does not block the next: of clips at 0–50, 30–60 and 50–80, the
// second is dropped and the third placed.
void addVideo(const Track& track, BuildState& st) {
    media::CompositionTrack* ct = st.composition.addTrack(MediaType::Video);
    if (!ct) return;
    const int32_t trackID = ct->trackID();
    const int32_t R = st.R;
    auto& src = st.sources;

    std::vector<size_t> inserted;
    std::vector<CompositionBuilder::FrameRange> ranges;
    int64_t laneEnd = 0;

    for (size_t index : sortedByStart(track)) {
        const Clip& clip = track.clips[index];
        // Ends are exclusive, so a clip may start on the very frame where the previous one ended.
        // As laneEnd begins at 0, a clip with a negative start is passed over too.
        if (clip.startFrame < laneEnd) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: clip '") + logText(clip.name) + QStringLiteral("' skipped — overlaps prior clip on ") +
                    logText(track.name));
            continue;
        }
        const bool showsImage = clip.mediaID && src.mediaIsImage(*clip.mediaID);
        // These clips have no movie frames of their own; the placeholder movie fills their time on
        // the track. needsPlaceholder repeats these conditions and must change with them.
        const bool placeholderPath =
            clip.kind == TrackKind::text || clip.isBlurLayer() || clip.isOccluderLayer() || showsImage;

        if (placeholderPath) {
            AssetPtr ph = src.placeholderVideo();
            std::vector<media::AssetTrack> phTracks;
            if (ph) phTracks = src.loadTracks(ph, MediaType::Video);
            if (!ph || phTracks.empty()) {
                if (src.wantsLines()) src.log(QStringLiteral("Korrin: clip '") + logText(clip.name) + QStringLiteral("' skipped — no placeholder video"));
                continue;
            }
            const MediaTime P = src.loadDuration(ph);
            const MediaTime at = frameTime(clip.startFrame, R);
            const MediaTime d = frameTime(clip.durationFrames, R);
            // The placeholder may be shorter than the clip, so what there is goes in and is then
            // stretched. For a clip of 150 frames at R = 30 and a placeholder of one second, one
            // second is inserted and scaled to five.
            const MediaTime s = media::minTime(d, P);
            if (!s.isNumeric() || s.value() < 1) continue;
            media::Status ok = ct->insertTimeRange(TimeRange(MediaTime::zero(), s), ph, phTracks.front(), at);
            if (!ok) {
                if (src.wantsLines()) src.log(QStringLiteral("Korrin: placeholder insertTimeRange failed for '") + logText(clip.name) +
                        QStringLiteral("': ") + ok.error().description());
                continue;
            }
            if (s != d) ct->scaleTimeRange(TimeRange(at, s), d);
            inserted.push_back(index);
            // The scaling above makes the clip fill its full length, so the range can come
            // straight from its frames.
            ranges.push_back({clip.startFrame, clip.startFrame + clip.durationFrames});
            laneEnd = clip.startFrame + clip.durationFrames;
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: inserted ") +
                    (clip.kind == TrackKind::text ? QStringLiteral("text") : QStringLiteral("image")) +
                    QStringLiteral(" '") + logText(clip.name) + QStringLiteral("' at ") + QString::number(clip.startFrame) +
                    QStringLiteral("f dur=") + QString::number(clip.durationFrames) + QStringLiteral("f"));
            continue;
        }

        if (!clip.mediaID) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: clip '") + logText(clip.name) + QStringLiteral("' skipped — no mediaID"));
            continue;
        }
        AssetPtr asset = src.avAsset(*clip.mediaID);
        if (!asset) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: clip '") + logText(clip.name) + QStringLiteral("' skipped — no AV asset for ") +
                    uuidText(*clip.mediaID));
            continue;
        }
        std::vector<media::AssetTrack> vTracks = src.loadTracks(asset, MediaType::Video);
        if (vTracks.empty()) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: clip '") + logText(clip.name) + QStringLiteral("' skipped — no source video track"));
            continue;
        }
        const MediaTime A = src.loadDuration(asset);
        const double speed = clampedSpeed(clip.speed);
        const MediaTime trim = frameTime(clip.trimStartFrame, R);
        const MediaTime d = frameTime(clip.durationFrames, R);
        // A freeze takes a single source frame. Otherwise the source needed grows with the speed:
        // 60 timeline frames at speed 2 use up 120 frames of source.
        const MediaTime wanted = clip.isFreeze ? MediaTime(1, R) : d.multipliedByFloat64(speed);
        // No more can be taken than the source holds after the trim. A trim at or past the end
        // leaves zero or less, which the next test turns away.
        const MediaTime s = media::minTime(wanted, A - trim);
        if (!s.isNumeric() || s.value() < 1) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: clip '") + logText(clip.name) + QStringLiteral("' skipped — duration=0 (source=") +
                    CompositionBuilder::formatDecimal(A.seconds()) + QStringLiteral("s)"));
            continue;
        }
        const MediaTime at = frameTime(clip.startFrame, R);
        media::Status ok = ct->insertTimeRange(TimeRange(trim, s), asset, vTracks.front(), at);
        if (!ok) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: insertTimeRange failed for '") + logText(clip.name) + QStringLiteral("': ") +
                    logText(ok.error().description()));
            continue;
        }
        // A freeze is stretched over the whole clip. At speed 1 the inserted piece keeps its own
        // length, so a clip with too little source ends early instead of slowing down: 90 frames
        // wanted with 60 left gives 60. At another speed the piece is fitted to the clip's length.
        const MediaTime target = clip.isFreeze ? d : (speed == 1.0 ? s : d);
        if (s != target) ct->scaleTimeRange(TimeRange(at, s), target);
        inserted.push_back(index);
        // The end follows what was really placed. If a clip at frame 100 got 60 frames, its range
        // ends at 160, and a later clip may start there even if the timeline gave the first one
        // more.
        const int64_t end = clip.startFrame + target.roundedFrames(R);
        ranges.push_back({clip.startFrame, end});
        laneEnd = end;
        if (src.wantsLines()) src.log(QStringLiteral("Korrin: inserted '") + logText(clip.name) + QStringLiteral("' at ") +
                QString::number(clip.startFrame) + QStringLiteral("f dur=") +
                CompositionBuilder::formatDecimal(target.seconds()) + QStringLiteral("s speed=") +
                CompositionBuilder::formatDecimal(speed));
    }

    // A track that received nothing is taken out again, so it shows up neither in the instructions
    // nor among the track ids. The clip list is filed under the track's id, which links the
    // composition's track back to its clips.
    if (!inserted.empty()) {
        st.videoStates.push_back({trackID, std::move(ranges)});
        st.clipsByTrack[trackID] = sharedClips(track, inserted);
    } else {
        st.composition.removeTrack(trackID);
    }
}

// Lays one lane's sound into an audio track, for audio lanes and for the sound of video lanes,
// with the same overlap, trim and speed rules as addVideo. A silenced lane is still inserted and
// has its volume set to zero, so muting does not take its clips out of the composition.
void addAudio(const Track& track, BuildState& st, bool silenced) {
    media::CompositionTrack* ct = st.composition.addTrack(MediaType::Audio);
    if (!ct) return;
    const int32_t trackID = ct->trackID();
    const int32_t R = st.R;
    auto& src = st.sources;

    // Points into the lane's clip list, which stays unchanged throughout this call.
    std::vector<const Clip*> inserted;
    int64_t laneEnd = 0;
    for (size_t index : sortedByStart(track)) {
        const Clip* cp = &track.clips[index];
        const Clip& clip = *cp;
        if (clip.startFrame < laneEnd) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: audio clip '") + logText(clip.name) + QStringLiteral("' skipped — overlaps prior on ") +
                    logText(track.name));
            continue;
        }
        // Passed over before laneEnd moves, so a freeze does not hold back the sound of a later
        // clip. Media without an audio track is likewise skipped without a log line.
        if (clip.isFreeze || !clip.mediaID) continue;
        AssetPtr asset = src.avAsset(*clip.mediaID);
        if (!asset) continue;
        std::vector<media::AssetTrack> aTracks = src.loadTracks(asset, MediaType::Audio);
        if (aTracks.empty()) continue;
        const double speed = clampedSpeed(clip.speed);
        const MediaTime at = frameTime(clip.startFrame, R);
        const MediaTime d = frameTime(clip.durationFrames, R);
        const MediaTime wanted = d.multipliedByFloat64(speed);
        const MediaTime A = src.loadDuration(asset);
        const MediaTime trim = frameTime(clip.trimStartFrame, R);
        const MediaTime s = media::minTime(wanted, A - trim);
        if (!s.isNumeric() || s.value() < 1) continue;
        media::Status ok = ct->insertTimeRange(TimeRange(trim, s), asset, aTracks.front(), at);
        if (!ok) {
            if (src.wantsLines()) src.log(QStringLiteral("Korrin: audio insertTimeRange failed for '") + logText(clip.name) + QStringLiteral("': ") +
                    logText(ok.error().description()));
            continue;
        }
        // At speed 1 the sound keeps the length inserted, short source or not; otherwise it is
        // scaled to the clip's length, as the picture is.
        MediaTime placed = s;
        if (speed != 1.0) {
            ct->scaleTimeRange(TimeRange(at, s), d);
            placed = d;
        }
        inserted.push_back(cp);
        laneEnd = clip.startFrame + placed.roundedFrames(R);
    }

    if (inserted.empty()) {
        st.composition.removeTrack(trackID);
        return;
    }
    media::AudioMixInputParameters params(trackID);
    if (silenced) {
        params.setVolume(0.0f, MediaTime::zero());
    } else {
        // The clip's own level is set over its whole length first, then the fades are set at its
        // two ends, rising from silence to that level and falling back from it.
        for (const Clip* cp : inserted) {
            const Clip& c = *cp;
            const MediaTime s = frameTime(c.startFrame, R);
            const MediaTime d = frameTime(c.durationFrames, R);
            const float v = float(c.volume);
            params.setVolume(v, s);
            params.setVolumeRamp(v, v, TimeRange(s, d));
            // The fade in is cut to the clip's length and the fade out to what remains, so the two
            // cannot overlap. A clip of 40 frames with a fade in of 30 and a fade out of 20 rises
            // over 30 and falls over the last 10. A fade of less than one frame is left out.
            const int64_t fi = std::min(c.durationFrames, c.fadeInFrames);
            if (fi >= 1) params.setVolumeRamp(0.0f, v, TimeRange(s, frameTime(fi, R)));
            const int64_t fo = std::min(c.durationFrames - fi, c.fadeOutFrames);
            if (fo >= 1)
                params.setVolumeRamp(v, 0.0f,
                                     TimeRange(frameTime(c.startFrame + c.durationFrames - fo, R), frameTime(fo, R)));
        }
    }
    st.audioParams.push_back(std::move(params));
}

}  // namespace

// Sets the factory that later builds hand to their video compositions. An empty one brings back
// the default, since compositorFactory tests the slot.
void CompositionBuilder::setCompositorFactory(media::VideoCompositorFactory factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

media::VideoCompositorFactory CompositionBuilder::compositorFactory() {
    {
        // The factory is copied out under the lock, and the lock is released before the default is
        // asked for.
        std::lock_guard lock(factoryMutex());
        if (factorySlot()) return factorySlot();
    }
    // The frame compositor over the preview's shared context slot.
    return KorrinVideoCompositor::previewFactory();
}

// Cuts the time from zero to the total at each edge of a lane's content, so the set of lanes
// showing something is constant within a segment. With lane A at 0–100 and lane B at 40–60, the
// cuts 0, 40, 60 and 100 give three segments: A, then A and B, then A. Segments come out in time
// order without gaps, and their layers follow the order of the lanes.
std::vector<media::VideoCompositionInstruction> CompositionBuilder::buildSegmentedInstructions(
    const std::vector<LaneContent>& lanes, int32_t fps, const MediaTime& totalDuration) {
    const int64_t total = totalDuration.roundedFrames(fps);
    // At least one frame, so there are two different cuts and hence one segment to consider.
    const int64_t last = total >= 2 ? total : 1;
    std::vector<int64_t> b{0, last};
    // Each lane's content as ordered, disjoint spans: a segment is active on
    // a lane when it meets one of them, found by a cursor that only moves on.
    std::vector<std::vector<FrameRange>> spans(lanes.size());
    for (size_t li = 0; li < lanes.size(); ++li) {
        std::vector<FrameRange> rs;
        rs.reserve(lanes[li].contentRanges.size());
        // Edges are held within the total, since content may reach past it. An empty range still
        // adds its cuts but makes no span.
        for (const FrameRange& r : lanes[li].contentRanges) {
            b.push_back(std::min(std::max(r.start, int64_t(0)), last));
            b.push_back(std::min(r.end, last));
            if (r.start < r.end) rs.push_back(r);
        }
        std::sort(rs.begin(), rs.end(), [](const FrameRange& x, const FrameRange& y) { return x.start < y.start; });
        // Joins ranges that overlap or touch: 0–50 and 50–80 become the span 0–80. The cut at 50
        // remains, having been noted before the joining.
        for (const FrameRange& r : rs) {
            if (!spans[li].empty() && r.start <= spans[li].back().end)
                spans[li].back().end = std::max(spans[li].back().end, r.end);
            else
                spans[li].push_back(r);
        }
    }
    // Sorting has to come first, because unique removes only neighbouring duplicates.
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    std::vector<size_t> cursor(lanes.size(), 0);
    std::vector<media::VideoCompositionInstruction> out;
    out.reserve(b.size());
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        const int64_t a = b[i], e = b[i + 1];
        const MediaTime start(a, fps);
        // The last segment ends at the exact total, not at its rounded frame. A total of 100.4
        // frames rounds to 100, and the remaining 0.4 would otherwise have no instruction.
        const MediaTime end = (i + 2 == b.size()) ? totalDuration : MediaTime(e, fps);
        // A total of zero makes the one segment end where it starts, and it is dropped.
        if (!(end > start)) continue;
        media::VideoCompositionInstruction ins;
        ins.timeRange = TimeRange(start, end - start);
        for (size_t li = 0; li < lanes.size(); ++li) {
            const std::vector<FrameRange>& rs = spans[li];
            // Segments move forward in time, so a span that ended by the start of this one cannot
            // meet a later one. The cursor therefore never goes back, and each lane's spans are
            // walked once.
            size_t& c = cursor[li];
            while (c < rs.size() && rs[c].end <= a) ++c;
            if (c < rs.size() && rs[c].start < e) ins.layerInstructions.push_back({lanes[li].trackID});
        }
        // In a stretch where no lane has content, the instruction names all the lanes, so it does
        // not go out with an empty layer list.
        if (ins.layerInstructions.empty())
            for (const LaneContent& lane : lanes) ins.layerInstructions.push_back({lane.trackID});
        out.push_back(std::move(ins));
    }
    return out;
}

// Gives nothing when the frame rate is unusable or when the composition ends up without a
// duration, as for an empty timeline. The pictures and the mix are filled in separately, so a
// timeline with sound alone has no video composition. It runs on the caller's thread and reads
// media through the given sources alone.
std::optional<CompositionBuilder::Output> CompositionBuilder::build(const Timeline& timeline, Sources& sources) {
    const int32_t R = timescaleForFPS(timeline.fps);
    if (R <= 0) {
        sources.log(QStringLiteral("Korrin: composition build skipped — unusable frame rate ") +
                    formatDecimal(timeline.fps));
        return std::nullopt;
    }
    auto composition = std::make_shared<media::Composition>();
    BuildState st{*composition, sources, R, {}, {}, {}};

    // An audio lane that is both solo and muted does not start solo mode. Once started, the mode
    // also silences the sound of video lanes that are not solo themselves.
    bool soloMode = false;
    for (const Track& t : timeline.tracks)
        if (t.kind == TrackKind::audio && t.solo && !t.muted) soloMode = true;

    // Lanes are added in timeline order, which becomes the order of the layers and of the track
    // ids in the output. Hiding differs by kind: a hidden audio lane is inserted silent, while a
    // hidden video or text lane adds nothing, not even its sound.
    for (const Track& t : timeline.tracks) {
        switch (t.kind) {
        case TrackKind::audio:
            addAudio(t, st, t.muted || t.hidden || (soloMode && !t.solo));
            break;
        case TrackKind::video:
            if (t.hidden) break;
            addVideo(t, st);
            addAudio(t, st, t.muted || (soloMode && !t.solo));
            break;
        case TrackKind::text:
            if (t.hidden) break;
            addVideo(t, st);
            break;
        }
    }

    // Read after the lanes are in, because tracks and clips that failed were dropped on the way.
    const MediaTime duration = composition->duration();
    if (!duration.isNumeric() || duration.value() < 1) return std::nullopt;

    Output out;
    out.composition = composition;
    if (!st.videoStates.empty()) {
        auto vc = std::make_shared<media::VideoComposition>();
        vc->frameDuration = MediaTime(1, R);
        vc->renderSize = QSizeF(double(timeline.width), double(timeline.height));
        vc->instructions = buildSegmentedInstructions(st.videoStates, R, duration);
        vc->customCompositor = compositorFactory();
        out.videoComposition = vc;
    }
    if (!st.audioParams.empty()) {
        auto mix = std::make_shared<media::AudioMix>();
        mix->inputParameters = std::move(st.audioParams);
        out.audioMix = mix;
    }
    for (const LaneContent& s : st.videoStates) out.videoTrackIDs.push_back(s.trackID);
    out.clipsByTrack = std::move(st.clipsByTrack);
    return out;
}

// ---------------------------------------------------------------------------
// Over the media library.

namespace {

// Answers straight from the library, on the thread that builds. It holds a plain reference, so it
// must not outlive the library; buildNow keeps it for one call.
class LibrarySources final : public CompositionBuilder::Sources {
public:
    explicit LibrarySources(MediaLibrary& lib) : m_lib(lib) {}
    bool mediaIsImage(const QUuid& id) const override {
        const MediaAsset* a = m_lib.asset(id);
        return a && a->kind == MediaAsset::Kind::image;
    }
    AssetPtr avAsset(const QUuid& id) const override { return m_lib.avAsset(id); }
    AssetPtr placeholderVideo() override { return m_lib.placeholderVideo(); }
    bool wantsLines() const override { return lcCompositing().isDebugEnabled(); }
    // A failed load counts as having no tracks, so the clip is skipped and the build goes on.
    std::vector<media::AssetTrack> loadTracks(const AssetPtr& asset, MediaType type) override {
        auto r = asset->loadTracks(type);
        return r ? *r : std::vector<media::AssetTrack>{};
    }
    // A failed or non-numeric duration becomes zero, which leaves no source to insert, and the
    // clip is skipped.
    MediaTime loadDuration(const AssetPtr& asset) override {
        auto r = asset->loadDuration();
        return (r && r->isNumeric()) ? *r : MediaTime::zero();
    }

private:
    MediaLibrary& m_lib;
};

// Tells whether a visible lane holds a clip that addVideo would fill with the placeholder movie.
// Audio lanes and hidden ones are left out because addVideo is not run for them. If this test
// missed a case, the build could start without the movie and drop those clips.
bool needsPlaceholder(const Timeline& tl, const MediaLibrary& lib) {
    for (const Track& t : tl.tracks) {
        if (t.hidden || t.kind == TrackKind::audio) continue;
        for (const Clip& c : t.clips) {
            if (c.kind == TrackKind::text || c.isBlurLayer() || c.isOccluderLayer()) return true;
            if (c.mediaID) {
                const MediaAsset* a = lib.asset(*c.mediaID);
                if (a && a->kind == MediaAsset::Kind::image) return true;
            }
        }
    }
    return false;
}

// What a build reads of the library, taken on the GUI thread for a build on a
// worker: per media id of the timeline, whether it is a picture and its
// opened asset, and the placeholder movie. Assets probe themselves on
// whatever thread asks.
class SnapshotSources final : public CompositionBuilder::Sources {
public:
    // Media used by several clips is looked up once. The placeholder is taken at this moment too,
    // so one that becomes ready later is not seen by this build.
    SnapshotSources(const Timeline& tl, const MediaLibrary& lib) : m_placeholder(lib.placeholderVideo()) {
        for (const Track& t : tl.tracks)
            for (const Clip& c : t.clips) {
                if (!c.mediaID || m_seen.contains(*c.mediaID)) continue;
                const QUuid id = *c.mediaID;
                m_seen.insert(id);
                const MediaAsset* a = lib.asset(id);
                if (a && a->kind == MediaAsset::Kind::image) m_images.insert(id);
                if (AssetPtr av = lib.avAsset(id)) m_av.insert(id, std::move(av));
            }
    }
    bool mediaIsImage(const QUuid& id) const override { return m_images.contains(id); }
    // Null for media that had no asset when the copy was made, which the build takes as a reason
    // to skip the clip.
    AssetPtr avAsset(const QUuid& id) const override { return m_av.value(id); }
    AssetPtr placeholderVideo() override { return m_placeholder; }
    std::vector<media::AssetTrack> loadTracks(const AssetPtr& asset, MediaType type) override {
        auto r = asset->loadTracks(type);
        return r ? *r : std::vector<media::AssetTrack>{};
    }
    MediaTime loadDuration(const AssetPtr& asset) override {
        auto r = asset->loadDuration();
        return (r && r->isNumeric()) ? *r : MediaTime::zero();
    }
    bool wantsLines() const override { return lcCompositing().isDebugEnabled(); }

private:
    QSet<QUuid> m_seen;
    QSet<QUuid> m_images;
    QHash<QUuid, AssetPtr> m_av;
    AssetPtr m_placeholder;
};

// The thread builds run on: one at a time, in the order asked, beside the
// library's probe pool.
QThreadPool& buildPool() {
    // The pool is deliberately left undeleted: its destructor would wait for a running build while
    // the program exits.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        p->setObjectName(QStringLiteral("morvane.build"));
        return p;
    }();
    return *pool;
}

}  // namespace

// Builds at once on the calling thread and does not ask for the placeholder movie to be made.
// While the library has none, text, picture, blur and occluder clips are left out.
std::optional<CompositionBuilder::Output> CompositionBuilder::buildNow(const Timeline& timeline, MediaLibrary& library) {
    LibrarySources sources(library);
    return build(timeline, sources);
}

// Works in three stages: wait for the placeholder if the timeline needs it, copy the library's
// part, then build on the pool and post the answer to the application object's thread. The
// timeline is captured by value, so later edits do not reach a build under way. The context is
// checked before the copy and again before the answer, as it may vanish in between.
void CompositionBuilder::build(const Timeline& timeline, MediaLibrary& library, QObject* context,
                               std::function<void(std::optional<Output>)> done) {
    // A null context means "always call"; a given one that is gone drops the call.
    QPointer<QObject> ctx(context);
    // A QPointer is null both for no context and for one since destroyed; this flag tells the two
    // apart.
    const bool hadContext = context != nullptr;
    // Making the placeholder can take a while, and the library may be gone by the time finish
    // runs; the caller then gets an empty answer.
    QPointer<MediaLibrary> lib(&library);
    auto finish = [timeline, lib, ctx, hadContext, done]() {
        if (hadContext && !ctx) return;
        if (!lib) {
            done(std::nullopt);
            return;
        }
        // The library's part is read here; the probes and the arranging run
        // on the build thread, and the answer comes back to this thread.
        auto sources = std::make_shared<SnapshotSources>(timeline, *lib);
        // The context pointer passes through the worker without being read there; it is tested
        // back on the application's thread.
        buildPool().start([timeline, sources, ctx, hadContext, done]() {
            auto out = std::make_shared<std::optional<Output>>(build(timeline, *sources));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [out, ctx, hadContext, done]() {
                    if (hadContext && !ctx) return;
                    done(std::move(*out));
                },
                Qt::QueuedConnection);
        });
    };
    // The callback ignores the movie it is handed, because finish reads it from the library again.
    // If there is still none, the build goes on without the clips that need it.
    if (needsPlaceholder(timeline, library) && !library.placeholderVideo())
        library.ensurePlaceholderVideo(context, [finish](media::AssetPtr) { finish(); });
    else
        finish();
}

}  // namespace morvane
