// Composition editing (insert, empty time, speed, freeze) and rendering
// through a custom compositor: which tracks are named, which source frame
// each gets, and errors reaching the caller.
#include "platform/media/Composition.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/VideoComposition.h"

#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

using namespace morvane::media;
namespace fx = morvane::test::media;

namespace {
MediaTime f30(int64_t n) { return MediaTime(n, 30); }
}  // namespace

TEST(MediaComposition, MapsCompositionTimeThroughSpeedFreezeAndGaps) {
    auto asset = Asset::open(fx::cfrH264());
    Composition comp;
    CompositionTrack* v = comp.addTrack(MediaType::Video);
    EXPECT_EQ(v->trackID(), 1);
    EXPECT_EQ(comp.addTrack(MediaType::Audio)->trackID(), 2);
    EXPECT_EQ(comp.addTrack(MediaType::Video, 2)->trackID(), 3);  // a taken id is not reused
    comp.removeTrack(3);
    comp.removeTrack(2);
    // Frames 0-30: source 1 s .. 3 s at speed 2 (60 frames into 30).
    ASSERT_TRUE(v->insertTimeRange(TimeRange(f30(30), f30(60)), asset, 1, f30(0)).ok());
    v->scaleTimeRange(TimeRange(f30(0), f30(60)), f30(30));
    // Frames 45-105: one frame at 0.5 s held for 60 frames (freeze), after a gap.
    ASSERT_TRUE(v->insertTimeRange(TimeRange(f30(15), f30(1)), asset, 1, f30(45)).ok());
    v->scaleTimeRange(TimeRange(f30(45), f30(1)), f30(60));
    EXPECT_EQ(v->duration(), f30(105));
    EXPECT_EQ(comp.duration(), f30(105));

    struct Case {
        int64_t frame;
        bool media;
        MediaTime source;
    };
    const Case cases[] = {
        {0, true, f30(30)}, {1, true, f30(32)}, {29, true, f30(88)},  // speed 2
        {30, false, {}},    {44, false, {}},                           // the gap
        {45, true, f30(15)}, {80, true, f30(15)}, {104, true, f30(15)},  // held
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const CompositionTrackSegment* seg = v->segmentForTime(f30(c.frame));
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(!seg->isEmpty(), c.media);
        if (c.media) {
            const MediaTime s = seg->sourceTime(f30(c.frame));
            // The held frame maps inside [15/30, 16/30); the rest exactly.
            if (c.frame >= 45) {
                EXPECT_GE(s, f30(15));
                EXPECT_LT(s, f30(16));
            } else {
                EXPECT_EQ(s, c.source);
            }
        }
    }
    EXPECT_EQ(v->segmentForTime(f30(105)), nullptr);

    // Inserting in the middle pushes what follows back; empty time likewise.
    ASSERT_TRUE(v->insertTimeRange(TimeRange(f30(0), f30(10)), asset, 1, f30(30)).ok());
    v->insertEmptyTimeRange(TimeRange(f30(0), f30(5)));
    EXPECT_EQ(v->duration(), f30(120));
    EXPECT_TRUE(v->segmentForTime(f30(2))->isEmpty());
    EXPECT_EQ(v->segmentForTime(f30(35))->sourceTime(f30(35)), f30(0));
    EXPECT_GE(v->segmentForTime(f30(119))->sourceTime(f30(119)), f30(15));

    // Bad requests fail with a reason and change nothing.
    EXPECT_FALSE(v->insertTimeRange(TimeRange(f30(0), f30(10)), asset, 2, f30(0)).ok());  // audio track
    EXPECT_FALSE(v->insertTimeRange(TimeRange(f30(90), f30(10)), asset, 1, f30(0)).ok());  // past the end
    EXPECT_FALSE(v->insertTimeRange(TimeRange(f30(0), f30(10)), Asset::open(QStringLiteral("/no/such.mp4")), 1, f30(0)).ok());
    EXPECT_EQ(v->duration(), f30(120));
    Composition copy = comp;  // deep copy: editing the copy leaves the original
    copy.track(1)->insertEmptyTimeRange(TimeRange(f30(0), f30(30)));
    EXPECT_EQ(comp.duration(), f30(120));
    EXPECT_EQ(copy.duration(), f30(150));
}

namespace {

struct Recorded {
    MediaTime time;
    std::vector<int32_t> ids;
    std::map<int32_t, MediaTime> sourceTimes;
    std::map<int32_t, QSize> sizes;
};

class RecordingCompositor : public VideoCompositor {
public:
    std::mutex mutex;
    std::vector<Recorded> seen;
    bool fail = false;
    RenderResult render(const VideoCompositionRequest& r) override {
        Recorded rec{r.compositionTime(), r.sourceTrackIDs(), {}, {}};
        for (int32_t id : r.sourceTrackIDs())
            if (const VideoFrame* f = r.sourceFrame(id)) {
                rec.sourceTimes[id] = f->presentationTime;
                rec.sizes[id] = f->image.size();
            }
        {
            std::lock_guard lock(mutex);
            seen.push_back(rec);
        }
        if (fail) return RenderResult::failure(MediaError::make(-7, QStringLiteral("compositor says no")));
        QImage out = r.newOutputImage();
        if (const VideoFrame* f = r.sourceFrame(r.sourceTrackIDs().back())) out = f->image.scaled(out.size());
        return RenderResult::frame(out);
    }
};

}  // namespace

TEST(MediaVideoComposition, HandsTheCompositorTheNamedTracksSourceFrames) {
    auto cfr = Asset::open(fx::cfrH264());
    auto rotated = Asset::open(fx::rotatedClip());
    auto comp = std::make_shared<Composition>();
    CompositionTrack* top = comp->addTrack(MediaType::Video);
    CompositionTrack* low = comp->addTrack(MediaType::Video);
    // Top: rotated clip 0-0.5 s at frames 0-15. Lower: cfr at speed 0.5 over frames 0-60.
    ASSERT_TRUE(top->insertTimeRange(TimeRange(f30(0), f30(15)), rotated, 1, f30(0)).ok());
    ASSERT_TRUE(low->insertTimeRange(TimeRange(f30(30), f30(30)), cfr, 1, f30(0)).ok());
    low->scaleTimeRange(TimeRange(f30(0), f30(30)), f30(60));

    auto vc = std::make_shared<VideoComposition>();
    vc->frameDuration = f30(1);
    vc->renderSize = QSizeF(320, 240);
    vc->instructions.push_back({TimeRange(f30(0), f30(20)), {{top->trackID()}, {low->trackID()}}});
    vc->instructions.push_back({TimeRange(f30(20), f30(45)), {{low->trackID()}}});
    auto compositor = std::make_shared<RecordingCompositor>();
    vc->customCompositor = [compositor] { return compositor; };

    ImageGenerator gen(comp, vc);
    struct Case {
        int64_t frame;
        std::vector<int32_t> ids;
        std::map<int32_t, MediaTime> sources;  // expected presentation times
    };
    const Case cases[] = {
        {0, {1, 2}, {{1, f30(0)}, {2, f30(30)}}},
        {9, {1, 2}, {{1, f30(9)}, {2, f30(34)}}},   // 30 + 9/2 -> the frame at 34/30
        {20, {2}, {{2, f30(40)}}},
        {59, {2}, {{2, f30(59)}}},                  // past the last instruction: the last one applies
        {3, {1, 2}, {{1, f30(3)}, {2, f30(31)}}},   // backwards again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        auto r = gen.copyImage(f30(c.frame));
        ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
        EXPECT_EQ(r->image.size(), QSize(320, 240));
        const Recorded rec = compositor->seen.back();
        EXPECT_EQ(rec.time, f30(c.frame));
        EXPECT_EQ(rec.ids, c.ids);
        for (const auto& [id, t] : c.sources) {
            ASSERT_TRUE(rec.sourceTimes.count(id)) << id;
            EXPECT_NEAR(rec.sourceTimes.at(id).seconds(), t.seconds(), 1e-6) << id;
        }
        if (rec.sizes.count(1)) EXPECT_EQ(rec.sizes.at(1), QSize(240, 320));  // rotated presents upright
    }
    // The lower layer's composed output equals the reference decode of its source frame.
    const fx::ReferenceFrames& ref = fx::referenceFrames(fx::cfrH264());
    auto r = gen.copyImage(f30(20));
    ASSERT_TRUE(r.ok());
    EXPECT_GE(fx::psnr(r->image, ref.images[size_t(ref.indexAt(40.0 / 30))]), 45.0);

    // A named track with no media at that time (the top clip ended at frame
    // 15) is named but has no source frame.
    ASSERT_TRUE(gen.copyImage(f30(17)).ok());
    EXPECT_EQ(compositor->seen.back().ids, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(compositor->seen.back().sourceTimes.count(1), 0u);
    EXPECT_EQ(compositor->seen.back().sourceTimes.count(2), 1u);

    // The compositor's error reaches the caller; past the end is an error too.
    compositor->fail = true;
    auto failed = gen.copyImage(f30(5));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().description(), QStringLiteral("compositor says no"));
    EXPECT_EQ(failed.error().code, -7);
    EXPECT_FALSE(gen.copyImage(f30(60)).ok());
}

TEST(MediaVideoComposition, BrokenSourcesStillComposeEveryFrame) {
    // A clip cut short on disk (its header still promises 2 s): frames past
    // the intact part come as the last good frame or black, never as a failed
    // frame or a crash.
    auto broken = Asset::open(fx::truncatedMp4());
    auto comp = std::make_shared<Composition>();
    CompositionTrack* t = comp->addTrack(MediaType::Video);
    AssetTrack info;
    info.trackID = 1;
    info.mediaType = MediaType::Video;
    info.naturalSize = QSize(320, 240);
    info.timeRange = TimeRange(MediaTime::zero(), MediaTime(2, 1));
    ASSERT_TRUE(t->insertTimeRange(TimeRange(MediaTime::zero(), MediaTime(2, 1)), broken, info, MediaTime::zero()).ok());
    auto vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*comp));
    vc->renderSize = QSizeF(320, 240);
    vc->frameDuration = MediaTime(1, 30);
    ImageGenerator gen(comp, vc);
    for (int n = 0; n < 60; n += 4) {
        auto r = gen.copyImage(MediaTime(n, 30));
        ASSERT_TRUE(r.ok()) << n << ": " << r.error().description().toStdString();
        EXPECT_EQ(r->image.size(), QSize(320, 240));
        // Past the intact part: the last good picture, not black.
        if (n > 0) EXPECT_GT(r->image.pixel(160, 120) & 0xffffff, 0u) << n;
    }
}

namespace {

// The editing model written plainly: every operation walks the whole list.
// The track's binary searches must give the very same segments.
struct PlainTrack {
    struct Seg {
        bool media = false;
        TimeRange source, target;
    };
    std::vector<Seg> segs;
    MediaTime end() const { return segs.empty() ? MediaTime::zero() : segs.back().target.end(); }
    void splitAt(const MediaTime& t) {
        for (size_t i = 0; i < segs.size(); ++i) {
            Seg& s = segs[i];
            if (!(t > s.target.start && t < s.target.end())) continue;
            const MediaTime at = s.media ? mapTime(t, s.target, s.source) : MediaTime::zero();
            Seg second = s;
            second.target = TimeRange::fromStartEnd(t, s.target.end());
            s.target = TimeRange::fromStartEnd(s.target.start, t);
            if (s.media) {
                second.source = TimeRange::fromStartEnd(at, s.source.end());
                s.source = TimeRange::fromStartEnd(s.source.start, at);
            }
            segs.insert(segs.begin() + long(i) + 1, second);
            return;
        }
    }
    void shiftFrom(const MediaTime& at, const MediaTime& by) {
        for (Seg& s : segs)
            if (s.target.start >= at) s.target.start = s.target.start + by;
    }
    void insert(const TimeRange& src, const MediaTime& at) {
        if (at > end()) segs.push_back({false, {}, TimeRange::fromStartEnd(end(), at)});
        else splitAt(at);
        shiftFrom(at, src.duration);
        auto pos = std::find_if(segs.begin(), segs.end(), [&](const Seg& s) { return s.target.start > at; });
        segs.insert(pos, Seg{true, src, TimeRange(at, src.duration)});
    }
    void insertEmpty(const TimeRange& r) {
        if (r.start >= end()) {
            if (r.start > end()) segs.push_back({false, {}, TimeRange::fromStartEnd(end(), r.start)});
            segs.push_back({false, {}, r});
            return;
        }
        splitAt(r.start);
        shiftFrom(r.start, r.duration);
        auto pos = std::find_if(segs.begin(), segs.end(), [&](const Seg& s) { return s.target.start > r.start; });
        segs.insert(pos, Seg{false, {}, r});
    }
    void remove(const TimeRange& r) {
        splitAt(r.start);
        splitAt(r.end());
        std::vector<Seg> kept;
        for (Seg s : segs) {
            if (s.target.start >= r.start && s.target.end() <= r.end()) continue;
            if (s.target.start >= r.end()) s.target.start = s.target.start - r.duration;
            kept.push_back(s);
        }
        segs = kept;
    }
    void scale(const TimeRange& r, const MediaTime& to) {
        if (r.duration == to) return;
        splitAt(r.start);
        splitAt(r.end());
        for (Seg& s : segs) {
            if (s.target.start >= r.start && s.target.end() <= r.end())
                s.target = TimeRange::fromStartEnd(mapTime(s.target.start, r, TimeRange(r.start, to)),
                                                   mapTime(s.target.end(), r, TimeRange(r.start, to)));
            else if (s.target.start >= r.end())
                s.target.start = s.target.start + (to - r.duration);
        }
    }
};

}  // namespace

// Seeded runs of inserts, empty time, removals and speed changes anywhere in
// the track (at its end, inside segments, on their edges, past the end).
TEST(MediaComposition, EditsInsideTheTrackMatchThePlainModel) {
    AssetTrack source;
    source.trackID = 1;
    source.mediaType = MediaType::Video;
    source.timeRange = TimeRange(f30(0), f30(300));
    const AssetPtr asset = Asset::open(QStringLiteral("/nonexistent/source.mp4"));
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        auto pick = [](int n) { return std::rand() % n; };
        CompositionTrack track(1, MediaType::Video);
        PlainTrack plain;
        for (int step = 0; step < 60; ++step) {
            const int64_t end = plain.end().roundedFrames(30);
            const MediaTime at = f30(pick(int(end) + 20));
            const MediaTime len = f30(1 + pick(20));
            switch (pick(4)) {
                case 0: {
                    const TimeRange src(f30(pick(200)), len);
                    ASSERT_TRUE(track.insertTimeRange(src, asset, source, at).ok());
                    plain.insert(src, at);
                    break;
                }
                case 1:
                    track.insertEmptyTimeRange(TimeRange(at, len));
                    plain.insertEmpty(TimeRange(at, len));
                    break;
                case 2:
                    track.removeTimeRange(TimeRange(at, len));
                    plain.remove(TimeRange(at, len));
                    break;
                case 3: {
                    const MediaTime to = f30(1 + pick(40));
                    track.scaleTimeRange(TimeRange(at, len), to);
                    plain.scale(TimeRange(at, len), to);
                    break;
                }
            }
            const auto& segs = track.segments();
            ASSERT_EQ(segs.size(), plain.segs.size()) << "step " << step;
            for (size_t i = 0; i < segs.size(); ++i) {
                ASSERT_EQ(segs[i].target, plain.segs[i].target) << "step " << step << " segment " << i;
                ASSERT_EQ(!segs[i].isEmpty(), plain.segs[i].media) << "step " << step << " segment " << i;
                if (plain.segs[i].media) ASSERT_EQ(segs[i].source, plain.segs[i].source) << "step " << step;
            }
        }
    }
}
