// Composition build: lanes to composition tracks, instruction segments, solo
// and hidden rules, speed/freeze mapping, the audio mix and the log lines.
#include "compositing/CompositionBuilder.h"

#include "support/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <map>

using namespace morvane;
using media::MediaTime;
using media::MediaType;
using media::TimeRange;

namespace {

// Library and engine stand-in: media by id with canned tracks and durations.
class FakeSources : public CompositionBuilder::Sources {
public:
    // An image item keeps its default asset, so avAsset() gives the same answer for an image as
    // for an unknown id, and only mediaIsImage() tells the two apart.
    struct Item {
        bool image = false;
        media::AssetPtr asset;
        bool video = true, audio = true;
        MediaTime duration;
    };

    // The placeholder is a silent one-second video, 30 frames at 30 fps. It lives outside `items`,
    // so no media id leads to it and byAsset() has to compare against it separately.
    FakeSources() {
        placeholder.asset = media::Asset::open(QStringLiteral("/fixtures/placeholder.mp4"));
        placeholder.audio = false;
        placeholder.duration = MediaTime(1, 1);
    }

    // The file name carries the current item count, so each added movie opens a path of its own.
    // Timescale 600 divides evenly by 24, 25, 30 and 60, so whole frames at those rates stay
    // exact: one frame at 30 fps is 20 ticks, and 1.5 s is 900 ticks.
    QUuid add(double seconds, bool video = true, bool audio = true) {
        Item it;
        it.asset = media::Asset::open(QStringLiteral("/fixtures/%1.mp4").arg(items.size()));
        it.video = video;
        it.audio = audio;
        it.duration = MediaTime::fromSeconds(seconds, 600);
        const QUuid id = QUuid::createUuid();
        items[id] = it;
        return id;
    }
    QUuid addImage() {
        Item it;
        it.image = true;
        const QUuid id = QUuid::createUuid();
        items[id] = it;
        return id;
    }

    bool mediaIsImage(const QUuid& id) const override {
        auto it = items.find(id);
        return it != items.end() && it->second.image;
    }
    media::AssetPtr avAsset(const QUuid& id) const override {
        auto it = items.find(id);
        return it == items.end() ? nullptr : it->second.asset;
    }
    media::AssetPtr placeholderVideo() override { return placeholderAvailable ? placeholder.asset : nullptr; }
    // Finds an item by asset identity, because the builder asks for tracks and durations by asset
    // and not by media id. The pointer returned refers to a map node or to the placeholder member.
    // Both stay put when further items are added.
    const Item* byAsset(const media::AssetPtr& a) const {
        if (a == placeholder.asset) return &placeholder;
        for (const auto& [id, it] : items)
            if (it.asset == a) return &it;
        return nullptr;
    }
    // Reports at most one track of the wanted type, as long as the item's whole duration. An
    // unknown asset and a type switched off in the item both give an empty list. IDs 1 and 2
    // number the source's own tracks and have nothing to do with the composition track IDs the
    // tests check.
    std::vector<media::AssetTrack> loadTracks(const media::AssetPtr& a, MediaType type) override {
        const Item* it = byAsset(a);
        if (!it) return {};
        const bool has = type == MediaType::Video ? it->video : it->audio;
        if (!has) return {};
        media::AssetTrack t;
        t.trackID = type == MediaType::Video ? 1 : 2;
        t.mediaType = type;
        t.codecName = type == MediaType::Video ? QStringLiteral("h264") : QStringLiteral("aac");
        t.timeRange = TimeRange(MediaTime::zero(), it->duration);
        t.naturalSize = QSize(640, 360);
        t.nominalFrameRate = 30;
        t.sampleRate = 48000;
        t.channelCount = 2;
        return {t};
    }
    MediaTime loadDuration(const media::AssetPtr& a) override {
        const Item* it = byAsset(a);
        return it ? it->duration : MediaTime::zero();
    }
    // Keeps the lines in the order they come, so a test can compare the whole vector and thereby
    // also check that nothing else was logged.
    void log(const QString& line) override { lines.push_back(line); }

    std::map<QUuid, Item> items;
    Item placeholder;
    // Set to false, placeholderVideo() returns null, which leaves text clips with no movie to sit
    // on.
    bool placeholderAvailable = true;
    std::vector<QString> lines;
};

// Start and length are in timeline frames. Text and censor clips pass std::nullopt as their media.
Clip mediaClip(const QString& name, std::optional<QUuid> media, int64_t start, int64_t dur, TrackKind kind = TrackKind::video) {
    return Clip::make(media, name, kind, start, dur);
}

// Clips stay in the order they are given and are not sorted here, which lets a test hand the
// builder a lane that is out of time order.
Track lane(TrackKind kind, const QString& name, std::vector<Clip> clips) {
    Track t = Track::make(kind, name);
    for (Clip& c : clips) t.clips.push_back(std::move(c));
    return t;
}

// The order of the tracks is the lane order from top to bottom, and the composition track IDs
// follow it.
Timeline timelineOf(std::vector<Track> tracks, double fps = 30) {
    Timeline tl;
    tl.fps = fps;
    for (Track& t : tracks) tl.tracks.push_back(std::move(t));
    return tl;
}

struct Seg {
    int64_t start, end;  // frames at R, end -1 = the composition's duration
    std::vector<int32_t> tracks;
};

// Compares times as well as track IDs in their listed order, upper lane first. The size check
// comes first because the loop indexes `got` by the length of `want`. A failed ASSERT leaves only
// this helper, so the calling test carries on with its next check.
void expectSegments(const std::vector<media::VideoCompositionInstruction>& got, const std::vector<Seg>& want,
                    int32_t R, const MediaTime& total) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].timeRange.start, MediaTime(want[i].start, R));
        EXPECT_EQ(got[i].timeRange.end(), want[i].end < 0 ? total : MediaTime(want[i].end, R));
        EXPECT_EQ(got[i].requiredSourceTrackIDs(), want[i].tracks);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

struct SegmentCase {
    const char* name;
    std::vector<CompositionBuilder::LaneContent> lanes;
    // The running time is given apart from the lanes, so it can end before the last content, after
    // it, or between two frames.
    MediaTime total;
    std::vector<Seg> want;
};

// Calls the segmentation directly with track IDs and frame ranges, so no sources are involved.
// Each start or end of content opens a new instruction: 0-60 on lane 1 and 30-90 on lane 3 cut at
// 30 and 60 and give three. Where no lane has content, all lanes are listed instead of none. In
// the case with longer audio, 2407/600 s is 120.35 frames, so the last end cannot be written as a
// whole frame.
TEST(CompositionSegments, CutsRunningTimeAtEveryBoundary) {
    const std::vector<SegmentCase> cases = {
        {"one lane 0-90", {{1, {{0, 90}}}}, MediaTime(90, 30), {{0, -1, {1}}}},
        {"overlap of two lanes", {{1, {{0, 60}}}, {3, {{30, 90}}}}, MediaTime(90, 30),
         {{0, 30, {1}}, {30, 60, {1, 3}}, {60, -1, {3}}}},
        {"gap names the lane", {{1, {{0, 30}, {60, 90}}}}, MediaTime(90, 30),
         {{0, 30, {1}}, {30, 60, {1}}, {60, -1, {1}}}},
        {"gap with two lanes names both", {{1, {{0, 30}}}, {2, {{60, 90}}}}, MediaTime(90, 30),
         {{0, 30, {1}}, {30, 60, {1, 2}}, {60, -1, {2}}}},
        // Sound runs past the pictures: the tail names every lane and ends at
        // the exact duration, not at a rounded frame.
        {"audio longer than video", {{1, {{0, 30}}}, {2, {{0, 60}}}}, MediaTime(2407, 600),
         {{0, 30, {1, 2}}, {30, 60, {2}}, {60, -1, {1, 2}}}},
        // A content end past the duration is clamped to the last frame.
        {"range past the end", {{1, {{0, 120}}}}, MediaTime(60, 30), {{0, -1, {1}}}},
        // Less than a frame of running time still gives one instruction.
        {"tiny duration", {{1, {{0, 1}}}}, MediaTime(1, 600), {{0, -1, {1}}}},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectSegments(CompositionBuilder::buildSegmentedInstructions(c.lanes, 30, c.total), c.want, 30, c.total);
    }
}

TEST(CompositionBuild, LanesSoloAndHiddenDecideTracksAndVolumes) {
    FakeSources src;
    const QUuid m = src.add(10);
    struct LaneLayout {
        TrackKind kind;
        bool muted = false, solo = false, hidden = false;
    };
    // One row describes the lanes from top to bottom and what the audio mix must hold. A visible
    // video lane adds an entry for its sound as well, so `silenced` can be as long as `lanes` even
    // where some of them are video.
    struct Case {
        const char* name;
        std::vector<LaneLayout> lanes;
        // per audio mix entry, in order: true = silenced (only volume 0 at zero)
        std::vector<bool> silenced;
        size_t videoTracks;
    };
    // Taken together, the rows say that solo mode needs an audio lane that is soloed and not
    // muted. Once it is on, a lane without the solo flag is silenced, including the sound of a
    // video lane. A soloed video lane stays audible then but does not start the mode. Hiding
    // removes a video lane completely, while a hidden audio lane keeps its track at volume 0.
    const std::vector<Case> cases = {
        {"video lane: picture then sound", {{TrackKind::video}}, {false}, 1},
        {"hidden video lane gives nothing", {{TrackKind::video, false, false, true}, {TrackKind::audio}}, {false}, 0},
        {"muted audio lane is silenced", {{TrackKind::audio, true}}, {true}, 0},
        {"hidden audio lane is silenced even when soloed", {{TrackKind::audio, false, true, true}}, {true}, 0},
        {"solo audio silences the others, video included",
         {{TrackKind::video}, {TrackKind::audio, false, true}, {TrackKind::audio}}, {true, false, true}, 1},
        {"soloed video lane keeps its sound in solo mode",
         {{TrackKind::video, false, true}, {TrackKind::audio, false, true}}, {false, false}, 1},
        {"muted solo lane does not switch solo mode on",
         {{TrackKind::audio, true, true}, {TrackKind::audio}}, {true, false}, 0},
        {"video solo alone does not switch solo mode on", {{TrackKind::video, false, true}, {TrackKind::audio}},
         {false, false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Track> tracks;
        int n = 0;
        // Each lane gets the same clip at 0-30 of the same media, so differences in the result can
        // come only from the kind and the flags.
        for (const LaneLayout& s : c.lanes) {
            Track t = lane(s.kind, QStringLiteral("L%1").arg(++n), {mediaClip("c", m, 0, 30, s.kind)});
            t.muted = s.muted;
            t.solo = s.solo;
            t.hidden = s.hidden;
            tracks.push_back(t);
        }
        auto out = CompositionBuilder::build(timelineOf(tracks), src);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->videoTrackIDs.size(), c.videoTracks);
        EXPECT_EQ(out->videoComposition != nullptr, c.videoTracks > 0);
        ASSERT_TRUE(out->audioMix);
        ASSERT_EQ(out->audioMix->inputParameters.size(), c.silenced.size());
        // A silenced track has a single setting, volume 0 from time zero, which covers whatever
        // lies on it. An audible one has at least two for its clip: the volume set at the clip's
        // start and a ramp over its length.
        for (size_t i = 0; i < c.silenced.size(); ++i) {
            const auto& settings = out->audioMix->inputParameters[i].settings();
            if (c.silenced[i]) {
                ASSERT_EQ(settings.size(), 1u) << i;
                EXPECT_FALSE(settings[0].isRamp);
                EXPECT_EQ(settings[0].startVolume, 0.0f);
                EXPECT_EQ(settings[0].range.start, MediaTime::zero());
            } else {
                EXPECT_GE(settings.size(), 2u) << i;
                EXPECT_EQ(settings[0].startVolume, 1.0f) << i;
            }
        }
        // Silenced lanes keep their clips in the composition.
        EXPECT_EQ(out->composition->tracksWithMediaType(MediaType::Audio).size(), c.silenced.size());
    }
}

// Covers three ways to end up empty: no lanes, only hidden lanes, and lanes without clips. The
// empty log shows that clips on hidden lanes are not even reported as skipped.
TEST(CompositionBuild, NothingInsertedGivesNone) {
    FakeSources src;
    const QUuid m = src.add(10);
    Track hidden = lane(TrackKind::video, "V1", {mediaClip("a", m, 0, 30)});
    hidden.hidden = true;
    Track hiddenText = lane(TrackKind::text, "T1", {mediaClip("t", std::nullopt, 0, 30, TrackKind::text)});
    hiddenText.hidden = true;
    EXPECT_FALSE(CompositionBuilder::build(timelineOf({}), src));
    EXPECT_FALSE(CompositionBuilder::build(timelineOf({hidden, hiddenText}), src));
    EXPECT_FALSE(CompositionBuilder::build(timelineOf({lane(TrackKind::video, "V1", {}), lane(TrackKind::audio, "A1", {})}), src));
    EXPECT_TRUE(src.lines.empty());
}

// A video lane takes two IDs, picture then sound, before it is known whether the sound track will
// receive anything. Dropping the unused one leaves a hole in the numbering and the later tracks
// keep their IDs, so code using these IDs must not expect them to be consecutive.
TEST(CompositionBuild, TrackIdsFollowLaneOrderAndEmptyTracksAreRemoved) {
    FakeSources src;
    const QUuid av = src.add(10);
    const QUuid silentVideo = src.add(10, true, false);
    // Lanes top to bottom: text, video with sound, video without sound, audio.
    Timeline tl = timelineOf({lane(TrackKind::text, "T1", {mediaClip("title", std::nullopt, 0, 30, TrackKind::text)}),
                              lane(TrackKind::video, "V2", {mediaClip("a", av, 0, 60)}),
                              lane(TrackKind::video, "V1", {mediaClip("b", silentVideo, 0, 60)}),
                              lane(TrackKind::audio, "A1", {mediaClip("s", av, 0, 60, TrackKind::audio)})});
    auto out = CompositionBuilder::build(tl, src);
    ASSERT_TRUE(out);
    // T1 video 1; V2 video 2 + audio 3; V1 video 4 (its audio track 5 is
    // removed again); A1 audio 6.
    EXPECT_EQ(out->videoTrackIDs, (std::vector<int32_t>{1, 2, 4}));
    std::vector<int32_t> audioIDs;
    for (const auto* t : out->composition->tracksWithMediaType(MediaType::Audio)) audioIDs.push_back(t->trackID());
    EXPECT_EQ(audioIDs, (std::vector<int32_t>{3, 6}));
    // The map is keyed by composition track ID and holds picture tracks only, so the audio lane's
    // clip has no entry in it.
    ASSERT_EQ(out->clipsByTrack.size(), 3u);
    EXPECT_EQ(out->clipsByTrack.at(1).front().name, "title");
    EXPECT_EQ(out->clipsByTrack.at(4).front().name, "b");
    EXPECT_EQ(out->videoComposition->frameDuration, MediaTime(1, 30));
    EXPECT_EQ(out->videoComposition->renderSize, QSizeF(1920, 1080));
}

// The duration comes from the clip, 60 frames or 2 s, and not from the 5 s source. With no picture
// track there is nothing to compose, so the video composition is null while the audio mix is still
// made.
TEST(CompositionBuild, AudioOnlyTimelineHasNoVideoComposition) {
    FakeSources src;
    const QUuid m = src.add(5, false, true);
    auto out = CompositionBuilder::build(timelineOf({lane(TrackKind::audio, "A1", {mediaClip("s", m, 0, 60, TrackKind::audio)})}), src);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->videoComposition);
    EXPECT_TRUE(out->clipsByTrack.empty());
    EXPECT_TRUE(out->videoTrackIDs.empty());
    ASSERT_TRUE(out->audioMix);
    EXPECT_EQ(out->composition->duration(), MediaTime(60, 30));
}

// ---------------------------------------------------------------------------

struct VideoCase {
    // The clip under test is fixed at start 30 and length 90, that is 3 s at 30 fps. A row varies
    // only the source length, trim, speed and freeze flag.
    const char* name;
    double sourceSeconds;
    int64_t trim;
    double speed;
    bool freeze;
    // expected
    MediaTime sourceDuration;  // taken from the source
    MediaTime placed;          // length on the composition track
    int64_t rangeEnd;          // content range end (start is 30)
    QString line;
};

// The source time wanted is the clip length times the speed, with the speed held to 0.1-8: 3 s at
// speed 20 takes 3 x 8 = 24 s. When the source is too short, the outcome depends on the speed. At
// speed 1 the clip is shortened: 4 s less a 60-frame trim leaves 2 s, and the content ends at 30 +
// 60 = 90. At speed 2 the 4 s available are stretched over the full 3 s, while the log line still
// names speed 2.0.
TEST(CompositionVideoLane, SpeedFreezeAndShortSources) {
    const std::vector<VideoCase> cases = {
        {"speed 1", 10, 0, 1, false, MediaTime(90, 30), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=1.0"},
        {"speed 2 takes 6 s into 3 s", 10, 0, 2, false, MediaTime(6, 1), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=2.0"},
        {"speed 0.5 stretches 1.5 s", 10, 0, 0.5, false, MediaTime::fromSeconds(1.5, 600), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=0.5"},
        {"speed 20 is used as 8", 100, 0, 20, false, MediaTime(24, 1), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=8.0"},
        {"speed 0.01 is used as 0.1", 10, 0, 0.01, false, MediaTime::fromSeconds(0.3, 600), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=0.1"},
        {"speed 1, 2 s left after the trim", 4, 60, 1, false, MediaTime(2, 1), MediaTime(2, 1), 90,
         "Korrin: inserted 'c' at 30f dur=2.0s speed=1.0"},
        {"speed 2, short source plays slower", 4, 0, 2, false, MediaTime(4, 1), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=2.0"},
        {"freeze holds one frame", 10, 45, 1, true, MediaTime(1, 30), MediaTime(90, 30), 120,
         "Korrin: inserted 'c' at 30f dur=3.0s speed=1.0"},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSources src;
        const QUuid m = src.add(c.sourceSeconds, true, false);
        Clip clip = mediaClip("c", m, 30, 90);
        clip.trimStartFrame = c.trim;
        clip.speed = c.speed;
        clip.isFreeze = c.freeze;
        // A text lane below spanning 0-150 shows where this clip's content
        // range ends in the segmentation.
        Track below = lane(TrackKind::text, "T1", {mediaClip("t", std::nullopt, 0, 150, TrackKind::text)});
        auto out = CompositionBuilder::build(timelineOf({lane(TrackKind::video, "V1", {clip}), below}), src);
        ASSERT_TRUE(out);
        const media::CompositionTrack* t = out->composition->track(out->videoTrackIDs.at(0));
        ASSERT_TRUE(t);
        std::vector<const media::CompositionTrackSegment*> media;
        // The clip starts at frame 30, so the track opens with an empty segment for that gap. Only
        // segments with media are kept for the checks.
        for (const auto& s : t->segments())
            if (!s.isEmpty()) media.push_back(&s);
        ASSERT_EQ(media.size(), 1u);
        EXPECT_EQ(media[0]->source.start, MediaTime(c.trim, 30));
        EXPECT_EQ(media[0]->source.duration, c.sourceDuration);
        EXPECT_EQ(media[0]->target.start, MediaTime(1, 1));
        EXPECT_EQ(media[0]->target.duration, c.placed);
        ASSERT_GE(src.lines.size(), 1u);
        EXPECT_EQ(src.lines[0], c.line);
        const int32_t top = out->videoTrackIDs[0], low = out->videoTrackIDs[1];
        // The text lane runs 0-150, so the cuts fall where the video clip begins and ends. The
        // shortened case must cut at 90 and not at the clip's nominal end of 120, or the
        // compositor would be told to expect a picture that is not there.
        expectSegments(out->videoComposition->instructions,
                       {{0, 30, {low}}, {30, c.rangeEnd, {top, low}}, {c.rangeEnd, -1, {low}}}, 30,
                       out->composition->duration());
        // The track ends with its clip and is not padded to the length of the composition.
        EXPECT_EQ(t->duration(), MediaTime(1, 1) + c.placed);
    }
}

// In time order the clips run neg, a, b2, b, nomedia, missing, after, voice, late, pic, blur, occ,
// and the log must follow that order. Only an inserted clip moves the end of the lane: `missing`
// claims 110-120 but fails, so `after` at 115 still goes in.
TEST(CompositionVideoLane, SkippedClipsAndTheirLogLines) {
    FakeSources src;
    const QUuid av = src.add(10);
    const QUuid audioOnly = src.add(10, false, true);
    const QUuid image = src.addImage();
    const QUuid unknown = QUuid::createUuid();

    Clip overlapped = mediaClip("b", av, 30, 60);
    Clip sameStart = mediaClip("b2", av, 0, 10);
    // The occupied part of a lane starts at frame 0, so a start of -5 counts as an overlap
    // although no clip comes before it.
    Clip negative = mediaClip("neg", av, -5, 10);
    Clip noMedia = mediaClip("nomedia", std::nullopt, 100, 10);
    Clip noAsset = mediaClip("missing", unknown, 110, 10);
    Clip soundOnly = mediaClip("voice", audioOnly, 120, 10);
    Clip trimmedAway = mediaClip("late", av, 130, 10);
    trimmedAway.trimStartFrame = 300;  // the 10 s source ends at frame 300
    Clip still = mediaClip("pic", image, 140, 10);
    // A clip without media is normally skipped with "no mediaID". One that carries masks or
    // occluders has something to show without footage, so it is placed on the placeholder movie
    // and logged as an image.
    Clip censor = mediaClip("blur", std::nullopt, 150, 10);
    censor.masks.push_back(BlurRegion());
    Clip occluder = mediaClip("occ", std::nullopt, 160, 10);
    occluder.occluders = std::vector<BlurRegion>{BlurRegion()};
    // Listed out of time order: the builder sorts by start, keeping list order on ties.
    Track v = lane(TrackKind::video, "V1",
                   {mediaClip("a", av, 0, 60), sameStart, overlapped, negative, noMedia, noAsset, soundOnly,
                    trimmedAway, still, censor, occluder});
    // Later clip overlapping a failed one is still inserted.
    Clip afterFailed = mediaClip("after", av, 115, 5);
    v.clips.push_back(afterFailed);

    auto out = CompositionBuilder::build(timelineOf({v}), src);
    ASSERT_TRUE(out);
    // The log prints media IDs in upper case and without braces, so the expected text is built the
    // same way.
    const QString missing = unknown.toString(QUuid::WithoutBraces).toUpper();
    const std::vector<QString> want = {
        "Korrin: clip 'neg' skipped — overlaps prior clip on V1",
        "Korrin: inserted 'a' at 0f dur=2.0s speed=1.0",
        "Korrin: clip 'b2' skipped — overlaps prior clip on V1",
        "Korrin: clip 'b' skipped — overlaps prior clip on V1",
        "Korrin: clip 'nomedia' skipped — no mediaID",
        "Korrin: clip 'missing' skipped — no AV asset for " + missing,
        "Korrin: inserted 'after' at 115f dur=0.16666666666666666s speed=1.0",
        "Korrin: clip 'voice' skipped — no source video track",
        "Korrin: clip 'late' skipped — duration=0 (source=10.0s)",
        "Korrin: inserted image 'pic' at 140f dur=10f",
        "Korrin: inserted image 'blur' at 150f dur=10f",
        "Korrin: inserted image 'occ' at 160f dur=10f",
    };
    std::vector<QString> videoLines, audioLines;
    // Picture lines and sound lines are separated by their prefix, so the test fixes the order
    // within each pass but not how the two passes follow one another.
    for (const QString& l : src.lines) (l.startsWith("Korrin: audio") ? audioLines : videoLines).push_back(l);
    EXPECT_EQ(videoLines, want);
    // The lane's sound pass sees the same overlaps; everything else it skips silently.
    EXPECT_EQ(audioLines, (std::vector<QString>{"Korrin: audio clip 'neg' skipped — overlaps prior on V1",
                                                "Korrin: audio clip 'b2' skipped — overlaps prior on V1",
                                                "Korrin: audio clip 'b' skipped — overlaps prior on V1"}));
    // Only inserted clips are listed for the track, in time order. `after` was appended to the
    // lane last but comes second here.
    std::vector<QString> names;
    for (const Clip& c : out->clipsByTrack.at(out->videoTrackIDs.at(0))) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<QString>{"a", "after", "pic", "blur", "occ"}));
}

namespace {
struct Captured {
    QtMsgType type;
    QString category, text;
};
// A Qt message handler is a plain function with no user data, so the list it writes to must be
// reachable through a global. While this is null, captured messages are dropped.
std::vector<Captured>* g_captured = nullptr;
void capture(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
    if (g_captured) g_captured->push_back({type, QString::fromLatin1(ctx.category), text});
}
// The builder's lines through the default sink, the system log.
struct SystemLogSources : FakeSources {
    // Records the line first and then passes it to the default sink. `lines` therefore shows what
    // the builder reported, and the captured messages show what got through the category filter.
    void log(const QString& line) override {
        FakeSources::log(line);
        CompositionBuilder::Sources::log(line);
    }
};
}  // namespace

// A rebuild writes a line per clip: at debug level in "morvane.compositing",
// so nothing reaches the log unless those lines are asked for, and never
// more than 80 characters of a clip's name (a text clip's name is its text).
TEST(CompositionVideoLane, LinesPerClipAreDebugAndQuoteLittleOfTheText) {
    const QString text(1000, QLatin1Char('x'));
    SystemLogSources src;
    src.placeholder.duration = MediaTime(1, 1);
    const Timeline tl = timelineOf({lane(TrackKind::text, "T1", {mediaClip(text, std::nullopt, 0, 12, TrackKind::text)})});
    // This list is local while the handler reaches it through the global pointer, so the handler
    // has to be put back and the pointer cleared before the test ends.
    std::vector<Captured> seen;
    g_captured = &seen;
    const QtMessageHandler before = qInstallMessageHandler(capture);
    ASSERT_TRUE(CompositionBuilder::build(tl, src));
    EXPECT_TRUE(seen.empty()) << "nothing by default, got " << (seen.empty() ? "" : seen[0].text.toStdString());
    // Switches on debug output for this one category. The timeline and sources are the same as in
    // the first build, so the message that now appears is due to the rule alone.
    QLoggingCategory::setFilterRules(QStringLiteral("morvane.compositing.debug=true"));
    ASSERT_TRUE(CompositionBuilder::build(tl, src));
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(before);
    g_captured = nullptr;
    const QString line = "Korrin: inserted text '" + QString(80, QLatin1Char('x')) + QChar(0x2026) + "' at 0f dur=12f";
    // Two builds reported the line, so `src.lines` has it twice, but only the second ran with
    // debug output on and one message was captured. The name in it is cut to 80 characters with an
    // ellipsis behind them.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, QtDebugMsg);
    EXPECT_EQ(seen[0].category, "morvane.compositing");
    EXPECT_EQ(seen[0].text, line);
    EXPECT_EQ(src.lines, (std::vector<QString>{line, line}));
}

// The placeholder has 30 frames. A 12-frame text needs fewer, so its first 12 are used at normal
// speed. A 90-frame text needs more, so all 30 are stretched to three times their length.
TEST(CompositionVideoLane, PlaceholderCutOrStretchedAndMissingPlaceholder) {
    FakeSources src;
    src.placeholder.duration = MediaTime(1, 1);  // 30 frames at 30 fps
    Track t = lane(TrackKind::text, "T1",
                   {mediaClip("short", std::nullopt, 0, 12, TrackKind::text),
                    mediaClip("long", std::nullopt, 12, 90, TrackKind::text)});
    auto out = CompositionBuilder::build(timelineOf({t}), src);
    ASSERT_TRUE(out);
    const auto& segs = out->composition->track(out->videoTrackIDs[0])->segments();
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].source.duration, MediaTime(12, 30));  // cut, unscaled
    EXPECT_EQ(segs[0].target.duration, MediaTime(12, 30));
    EXPECT_EQ(segs[1].source.duration, MediaTime(1, 1));    // the whole placeholder ...
    EXPECT_EQ(segs[1].target.duration, MediaTime(90, 30));  // ... stretched
    EXPECT_EQ(src.lines, (std::vector<QString>{"Korrin: inserted text 'short' at 0f dur=12f",
                                               "Korrin: inserted text 'long' at 12f dur=90f"}));

    // Without a placeholder both clips fail, each with its own line, and a timeline where nothing
    // was inserted gives no output.
    FakeSources none;
    none.placeholderAvailable = false;
    EXPECT_FALSE(CompositionBuilder::build(timelineOf({t}), none));
    EXPECT_EQ(none.lines, (std::vector<QString>{"Korrin: clip 'short' skipped — no placeholder video",
                                                "Korrin: clip 'long' skipped — no placeholder video"}));
}

// Frames are counted on the rate rounded to a whole number, with 24.5 going up to 25. A clip from
// R with length 2R then spans exactly 1 s to 3 s at any of these rates, where 90 frames at a true
// 29.97 would last slightly longer than 3 s.
TEST(CompositionBuild, FractionalRatesBuildOnTheRoundedTimescale) {
    for (auto [fps, R] : std::vector<std::pair<double, int32_t>>{{29.97, 30}, {23.976, 24}, {59.94, 60}, {24.5, 25}}) {
        SCOPED_TRACE(fps);
        FakeSources src;
        const QUuid m = src.add(100);
        auto out = CompositionBuilder::build(timelineOf({lane(TrackKind::video, "V1", {mediaClip("a", m, R, 2 * R)})}, fps), src);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->videoComposition->frameDuration, MediaTime(1, R));
        EXPECT_EQ(out->composition->duration(), MediaTime(3, 1));
        // Checks the timescale itself, so that the segment starts are known to be counted in whole
        // frames at R.
        for (const auto& ins : out->videoComposition->instructions) EXPECT_EQ(ins.timeRange.start.timescale(), R);
    }
}

// ---------------------------------------------------------------------------

TEST(CompositionAudio, VolumeAndFadeRamps) {
    // For a plain volume setting only `from` and `start` are compared. `to` and `duration` matter
    // for ramps alone.
    struct Ramp {
        bool isRamp;
        float from, to;
        MediaTime start, duration;
    };
    struct Case {
        const char* name;
        int64_t start, dur, fadeIn, fadeOut;
        double volume;
        std::vector<Ramp> want;
    };
    // The order is fixed: the volume at the clip's start, a flat ramp over the whole clip, then
    // the fades on top of it. Fade-in is limited to the clip length and fade-out to what is left:
    // with 20 frames and 15 + 15 asked, the fade-out gets 5 and starts at 15. With a fade-in of 50
    // nothing is left, so no fade-out ramp is written. A volume of 1.5 is passed on without being
    // cut to 1.
    const std::vector<Case> cases = {
        {"worked example", 30, 90, 15, 30, 0.8,
         {{false, 0.8f, 0.8f, MediaTime(30, 30), MediaTime::zero()},
          {true, 0.8f, 0.8f, MediaTime(30, 30), MediaTime(90, 30)},
          {true, 0.0f, 0.8f, MediaTime(30, 30), MediaTime(15, 30)},
          {true, 0.8f, 0.0f, MediaTime(90, 30), MediaTime(30, 30)}}},
        {"fade-out limited by fade-in", 0, 20, 15, 15, 1.0,
         {{false, 1, 1, MediaTime(0, 30), MediaTime::zero()},
          {true, 1, 1, MediaTime(0, 30), MediaTime(20, 30)},
          {true, 0, 1, MediaTime(0, 30), MediaTime(15, 30)},
          {true, 1, 0, MediaTime(15, 30), MediaTime(5, 30)}}},
        {"fade-in longer than the clip", 0, 20, 50, 10, 1.5,
         {{false, 1.5f, 1.5f, MediaTime(0, 30), MediaTime::zero()},
          {true, 1.5f, 1.5f, MediaTime(0, 30), MediaTime(20, 30)},
          {true, 0, 1.5f, MediaTime(0, 30), MediaTime(20, 30)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSources src;
        const QUuid m = src.add(100, false, true);
        Clip clip = mediaClip("s", m, c.start, c.dur, TrackKind::audio);
        clip.fadeInFrames = c.fadeIn;
        clip.fadeOutFrames = c.fadeOut;
        clip.volume = c.volume;
        auto out = CompositionBuilder::build(timelineOf({lane(TrackKind::audio, "A1", {clip})}), src);
        ASSERT_TRUE(out && out->audioMix);
        const auto& got = out->audioMix->inputParameters.at(0).settings();
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].isRamp, c.want[i].isRamp);
            EXPECT_FLOAT_EQ(got[i].startVolume, c.want[i].from);
            if (got[i].isRamp) {
                EXPECT_FLOAT_EQ(got[i].endVolume, c.want[i].to);
                EXPECT_EQ(got[i].range.duration, c.want[i].duration);
            }
            EXPECT_EQ(got[i].range.start, c.want[i].start);
        }
    }
}

// Sound follows the rules of the picture lane for short sources: `a` asks for 90 frames but has
// 120 - 60 = 60 left and ends at 60. The overlap test uses this real end, so `b` fits at 60, and
// `c` at 70 collides with `b`, which runs to 90.
TEST(CompositionAudio, InsertionSkipsAndLaneEnd) {
    FakeSources src;
    const QUuid m = src.add(4);  // 4 s of sound and picture
    const QUuid silent = src.add(10, true, false);
    const QUuid image = src.addImage();
    Clip a = mediaClip("a", m, 0, 90, TrackKind::audio);
    a.trimStartFrame = 60;                                          // 2 s left: placed unscaled
    Clip b = mediaClip("b", m, 60, 30, TrackKind::audio);           // starts at the shortened end: accepted
    Clip c = mediaClip("c", m, 70, 30, TrackKind::audio);           // overlaps b
    Clip frozen = mediaClip("f", m, 200, 30, TrackKind::audio);
    frozen.isFreeze = true;
    Clip fast = mediaClip("x", m, 300, 45, TrackKind::audio);
    fast.speed = 2;  // 3 s of sound squeezed into 1.5 s
    Clip mute = mediaClip("m", silent, 400, 30, TrackKind::audio);
    Clip pic = mediaClip("p", image, 500, 30, TrackKind::audio);
    Clip nothing = mediaClip("n", std::nullopt, 600, 30, TrackKind::audio);
    auto out = CompositionBuilder::build(timelineOf({lane(TrackKind::audio, "A1", {a, b, c, frozen, fast, mute, pic, nothing})}), src);
    ASSERT_TRUE(out);
    // The frozen clip, the one without a sound track, the image and the one without media are also
    // left out, but no line is written for them. Only the overlap is reported.
    EXPECT_EQ(src.lines, (std::vector<QString>{"Korrin: audio clip 'c' skipped — overlaps prior on A1"}));
    const auto* t = out->composition->tracksWithMediaType(MediaType::Audio).at(0);
    std::vector<std::pair<MediaTime, MediaTime>> placed;
    for (const auto& s : t->segments())
        if (!s.isEmpty()) placed.push_back({s.target.start, s.target.duration});
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0], std::make_pair(MediaTime(0, 30), MediaTime(2, 1)));
    EXPECT_EQ(placed[1], std::make_pair(MediaTime(60, 30), MediaTime(30, 30)));
    EXPECT_EQ(placed[2], std::make_pair(MediaTime(300, 30), MediaTime(45, 30)));
    // The ramps of the shortened clip still cover its 90 frames.
    const auto& settings = out->audioMix->inputParameters.at(0).settings();
    // Setting 0 is the volume at the start of `a` and setting 1 its flat ramp, which is as long as
    // the clip on the timeline and not the 60 frames of sound placed.
    EXPECT_EQ(settings.at(1).range.duration, MediaTime(90, 30));
}

// Whole numbers keep one decimal, and other values get the shortest digits that read back as the
// same double, so 1/3 has sixteen digits and 0.1 stays 0.1.
TEST(CompositionBuild, DecimalsInLogLines) {
    const std::vector<std::pair<double, const char*>> cases = {
        {3.0, "3.0"}, {0.5, "0.5"}, {2.5, "2.5"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {10.0, "10.0"},
        {0.06666666666666667, "0.06666666666666667"}, {0.0, "0.0"}};
    for (auto [v, text] : cases) EXPECT_EQ(CompositionBuilder::formatDecimal(v), QString::fromLatin1(text)) << v;
}

// ---------------------------------------------------------------------------
// Over the media library with real files.

#include "compositing/MediaLibrary.h"

TEST(CompositionBuild, OverTheLibraryWithRealMedia) {
    namespace fx = morvane::test::library;
    MediaLibrary lib;
    std::vector<MediaAsset> items;
    for (const QString& path : {fx::videoWithSound(), fx::pngImage(), fx::toneWav(1.0)}) {
        ASSERT_FALSE(path.isEmpty());
        // The callback writes into this local variable by reference, so the wait below must finish
        // within the same turn of the loop. The items also end up in the order of the paths, which
        // the names movie, picture and tone rely on.
        std::optional<MediaLibrary::ImportResult> r;
        lib.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& res) { r = res; });
        ASSERT_TRUE(fx::waitUntil([&] { return r.has_value(); }, 20000));
        ASSERT_TRUE(r->ok()) << r->error.toStdString();
        items.push_back(*r->asset);
    }
    const MediaAsset &movie = items[0], &picture = items[1], &tone = items[2];
    Timeline tl = timelineOf({lane(TrackKind::text, "T1", {mediaClip("title", std::nullopt, 0, 15, TrackKind::text)}),
                              lane(TrackKind::video, "V1", {mediaClip("m", movie.id, 0, 60), mediaClip("p", picture.id, 60, 30)}),
                              lane(TrackKind::audio, "A1", {mediaClip("t", tone.id, 0, 30, TrackKind::audio)})});
    QObject context;
    // The outer optional tells whether the callback has run, the inner one whether the build
    // produced anything. A single level could not tell "still waiting" from "nothing to build".
    std::optional<std::optional<CompositionBuilder::Output>> result;
    CompositionBuilder::build(tl, lib, &context, [&](std::optional<CompositionBuilder::Output> out) { result = std::move(out); });
    ASSERT_TRUE(fx::waitUntil([&] { return result.has_value(); }, 30000));
    ASSERT_TRUE(result->has_value());
    const CompositionBuilder::Output& out = **result;
    ASSERT_TRUE(lib.placeholderVideo());
    // The title lane takes ID 1 and the video lane takes 2 for its picture and 3 for its sound,
    // which leaves 4 for the audio lane.
    EXPECT_EQ(out.videoTrackIDs, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(out.composition->duration(), MediaTime(90, 30));
    // The picture sits on the placeholder movie, the footage on its file.
    const auto& segs = out.composition->track(2)->segments();
    // The movie clip ends at 60, where the picture clip begins, so the track has two segments and
    // no empty one between them.
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].asset, lib.avAsset(movie.id));
    EXPECT_EQ(segs[1].asset, lib.placeholderVideo());
    EXPECT_EQ(segs[1].target, TimeRange(MediaTime(60, 30), MediaTime(30, 30)));
    // Sound: the movie's lane (track 3) and the audio lane (track 4).
    ASSERT_TRUE(out.audioMix);
    ASSERT_EQ(out.audioMix->inputParameters.size(), 2u);
    EXPECT_EQ(out.audioMix->inputParameters[0].trackID, 3);
    EXPECT_EQ(out.audioMix->inputParameters[1].trackID, 4);
    ASSERT_TRUE(out.videoComposition);
    EXPECT_TRUE(bool(out.videoComposition->customCompositor));
    // The last two instructions name the same track but stay separate, because the change of clip
    // at frame 60 is a boundary too. Neighbouring segments with equal track lists are not merged.
    expectSegments(out.videoComposition->instructions, {{0, 15, {1, 2}}, {15, 60, {2}}, {60, -1, {2}}}, 30,
                   out.composition->duration());

    // The same build again, synchronously, with everything loaded.
    auto again = CompositionBuilder::buildNow(tl, lib);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->composition->duration(), out.composition->duration());

    // Without a context object the answer still comes.
    std::optional<std::optional<CompositionBuilder::Output>> free;
    CompositionBuilder::build(tl, lib, nullptr, [&](std::optional<CompositionBuilder::Output> o) { free = std::move(o); });
    ASSERT_TRUE(fx::waitUntil([&] { return free.has_value(); }, 30000));
    ASSERT_TRUE(free->has_value());
    EXPECT_EQ((*free)->videoTrackIDs, out.videoTrackIDs);
}
