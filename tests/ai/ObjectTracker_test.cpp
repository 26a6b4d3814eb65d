// Region tracking: geometry as tables, the face-mode decisions over a
// scripted detector and tracker, and the real tracker on a moving patch.
#include <gtest/gtest.h>

#include "ai/ObjectTracker.h"
#include "platform/vision/Tracking.h"
#include "support/AiMedia.h"
#include "support/MotionClips.h"

#include <QImage>

#include <deque>

using namespace morvane;
using OT = ObjectTracker;

namespace {

// Fills in the picture and canvas sizes and the frame rate; the region, source range and mode keep
// their defaults until the caller sets them.
OT::Config canvasOfVideo(double vw, double vh, double rw, double rh)
{
    OT::Config c;
    c.videoWidth = vw;
    c.videoHeight = vh;
    c.renderWidth = rw;
    c.renderHeight = rh;
    c.fps = 30;
    return c;
}

// The whole of the moving patch's clip at `url`, tracked from the patch's
// first place.
OT::Config patchRun(const test::ai::MovingPatch& m, const QString& url)
{
    OT::Config c = canvasOfVideo(m.width, m.height, m.width, m.height);
    c.url = url;
    // The patch's place is in pixels from the top left with y down, the config's in canvas pixels
    // from the centre with y up, hence the flipped subtraction for y. The keyframe checks of the
    // moving patch undo this same mapping.
    c.startX = m.from.x() - m.width / 2.0;
    c.startY = m.height / 2.0 - m.from.y();
    c.regionWidth = m.patch;
    c.regionHeight = m.patch;
    c.sourceEndSec = m.seconds;
    return c;
}

}  // namespace

TEST(ObjectTrackerGeometry, CanvasAndPictureSpaces)
{
    // A 1920x1080 picture letterboxed on a 1080x1920 canvas: shown 1080x607.5
    // with 656.25 px bars above and below.
    OT::Config c = canvasOfVideo(1920, 1080, 1080, 1920);
    c.startX = 0;
    c.startY = 0;
    c.regionWidth = 108;
    c.regionHeight = 60.75;
    const QRectF box = OT::startBox(c);
    // The region sits at the canvas centre, which is the picture's centre too; 108 of 1080 px and
    // 60.75 of 607.5 px are both 0.1.
    EXPECT_NEAR(box.center().x(), 0.5, 1e-12);
    EXPECT_NEAR(box.center().y(), 0.5, 1e-12);
    EXPECT_NEAR(box.width(), 0.1, 1e-12);
    EXPECT_NEAR(box.height(), 0.1, 1e-12);
    const auto back = OT::toCanvas(QRectF(0.45, 0.05, 0.1, 0.1), c);
    EXPECT_NEAR(back[0], 0, 1e-9);
    EXPECT_NEAR(back[1], 0.1 * 607.5 + 656.25 - 960, 1e-9);
    EXPECT_NEAR(back[2], 108, 1e-9);
    EXPECT_NEAR(back[3], 60.75, 1e-9);

    // The key is the offset plus t × fps / speed, rounded with halves going up: 1 s at speed 2 is
    // frame 15, 0.05 s is 1.5 and becomes 2, 1/60 s is 0.5 and becomes 1. Speed 0 must not divide
    // by zero; it gives 300, the same as a speed of 0.1 would.
    struct KeyRow {
        double t, speed;
        int64_t offset, key;
    } keys[] = {{0, 1, 10, 10}, {1, 1, 10, 40}, {1, 2, 0, 15}, {1, 0, 0, 300}, {0.05, 1, 0, 2}, {1.0 / 60, 1, 0, 1}};
    for (const KeyRow& k : keys) {
        OT::Config kc = c;
        kc.speed = k.speed;
        kc.localFrameOffset = k.offset;
        EXPECT_EQ(OT::keyFor(k.t, kc), k.key) << k.t << " at speed " << k.speed;
    }

    const QRectF blended = OT::blend(QRectF(0, 0, 1, 1), QRectF(1, 1, 2, 2));
    // The second box weighs 0.55 and the first 0.45: x goes from 0 to 0.55, and the width from 1
    // to 0.45 + 2 × 0.55 = 1.55.
    EXPECT_NEAR(blended.x(), 0.55, 1e-12);
    EXPECT_NEAR(blended.width(), 1.55, 1e-12);
}

TEST(ObjectTrackerGeometry, StartRegionsOutsideThePicture)
{
    // Positions are region centres on the canvas. The bar row covers y 750 to 850 while the shown
    // picture ends at 303.75; the last row starts at x 1050, past the picture's edge at 960.
    struct Row {
        const char* label;
        double rw, rh, x, y, w, h;
        bool outside;
    } rows[] = {
        {"inside the letterbox bar", 1080, 1920, 0, 800, 200, 100, true},
        {"9 px on a 1920 picture", 1920, 1080, 0, 0, 9, 100, true},
        {"10 px is tracked", 1920, 1080, 0, 0, 10, 100, false},
        {"partly outside is cut", 1920, 1080, 950, 0, 100, 100, false},
        {"wholly right of the picture", 1920, 1080, 1100, 0, 100, 100, true},
    };
    const QString clip = test::ai::renderMovingPatch("patch-small", {});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        OT::Config c = canvasOfVideo(1920, 1080, r.rw, r.rh);
        c.url = clip;
        c.startX = r.x;
        c.startY = r.y;
        c.regionWidth = r.w;
        c.regionHeight = r.h;
        c.sourceEndSec = 0.2;
        // Both outcomes are checked against the row: a return fails the outside rows, a throw
        // fails the others.
        try {
            const auto keys = OT::track(c);
            EXPECT_FALSE(r.outside);
            ASSERT_FALSE(keys.empty());
            if (std::string(r.label) == "partly outside is cut") {
                // The region spans x 900 to 1000 and the picture ends at 960, so 60 of its 100 px
                // are left. Element 2 of a keyframe is the width.
                EXPECT_NEAR(keys.begin()->second[2], 10 + 50, 2.0) << "the first keyframe is the cut box";
            }
        } catch (const OT::TrackError& e) {
            EXPECT_TRUE(r.outside) << e.what();
            EXPECT_EQ(e.kind(), OT::TrackError::regionOutsideVideo);
            EXPECT_STREQ(e.what(), "the censor region sits outside the video frame");
        }
    }
}

TEST(ObjectTrackerFaces, NearestFaceTable)
{
    const QRectF current(0.4, 0.4, 0.1, 0.1);   // centre (0.45, 0.45); radius max(0.16, 0.28) = 0.28
    const QRectF near(0.42, 0.40, 0.08, 0.08);
    const QRectF nearer(0.41, 0.40, 0.08, 0.08);
    const QRectF far(0.80, 0.80, 0.08, 0.08);
    EXPECT_FALSE(OT::nearestFace({}, current, 0));
    EXPECT_FALSE(OT::nearestFace({far}, current, 0)) << "beyond the radius";
    // The far face's centre (0.84, 0.84) is about 0.55 from the current one, well past the 0.28
    // allowed with no misses.
    EXPECT_TRUE(OT::nearestFace({far}, current, 10)) << "the radius grows with missed frames";
    // The centres lie 0.55, 0.014 and 0.01 away. The nearest comes last, so taking the first face,
    // or the first one within the radius, would fail here.
    const auto padded = OT::nearestFace({far, near, nearer}, current, 0);
    ASSERT_TRUE(padded);
    // The nearer face, padded: 1.5 wide, 1.75 high, raised 0.12 face heights.
    EXPECT_NEAR(padded->width(), 0.12, 1e-12);
    EXPECT_NEAR(padded->height(), 0.14, 1e-12);
    EXPECT_NEAR(padded->center().x(), nearer.center().x(), 1e-12);
    EXPECT_NEAR(padded->center().y(), nearer.center().y() + 0.12 * 0.08, 1e-12);
}

namespace {

// Scripted face detector and region tracker, answering by frame number.
struct Script {
    std::map<int, std::vector<QRectF>> faces;
    std::map<int, vision::TrackResult> tracked;   // absent: lost
    // The frame last read. The source in `runScript` advances it before handing a frame out, so it
    // starts at -1 and the maps above are keyed from 0.
    int frame = -1;
    int starts = 0;
};

// Holds the script by reference, so the script must outlive the run. A frame without an entry is a
// frame without faces.
class ScriptedFaces : public vision::FaceDetector {
public:
    explicit ScriptedFaces(Script& s) : s_(s) {}
    std::vector<QRectF> detect(const QImage&) override
    {
        auto it = s_.faces.find(s_.frame);
        return it == s_.faces.end() ? std::vector<QRectF>{} : it->second;
    }

private:
    Script& s_;
};

class ScriptedTracker : public vision::RegionTracker {
public:
    explicit ScriptedTracker(Script& s) : s_(s) {}
    // Accepts any region without looking at it; the boxes come from the script alone.
    bool start(const QImage&, const QRectF&) override
    {
        ++s_.starts;
        return true;
    }
    std::optional<vision::TrackResult> update(const QImage&) override
    {
        auto it = s_.tracked.find(s_.frame);
        if (it == s_.tracked.end())
            return std::nullopt;
        return it->second;
    }

private:
    Script& s_;
};

// Runs the real decisions with no video. Picture and canvas are both 100 × 100, so a canvas pixel
// is 0.01 of the picture, and at 30 fps the keys equal the frame numbers. A script serves one run,
// as its frame counter is not reset.
OT::Keyframes runScript(Script& s, int frames, bool faces)
{
    OT::Config c = canvasOfVideo(100, 100, 100, 100);
    c.preferFaces = faces;
    c.sourceEndSec = frames / 30.0;
    OT::Options opt;
    opt.makeFaceDetector = [&] { return std::make_unique<ScriptedFaces>(s); };
    opt.makeTracker = [&] { return std::make_unique<ScriptedTracker>(s); };
    // One picture serves all frames, since the scripted detector and tracker ignore the pixels.
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    return OT::run(c, QRectF(0.4, 0.4, 0.2, 0.2), [&](double& t, QImage& f) {
        // Once this returns false the counter equals `frames`; a lower value after the run shows
        // that reading stopped early.
        if (++s.frame >= frames)
            return false;
        t = s.frame / 30.0;
        f = image;
        return true;
    }, opt);
}

QRectF faceAt(double x, double y) { return QRectF(x, y, 0.1, 0.1); }

}  // namespace

TEST(ObjectTrackerFaces, MissedFramesDecideBlending)
{
    // A face at frame 0, then `gap` frames with nothing, then the face
    // elsewhere: after four misses it is taken where it is.
    for (int gap : {3, 4}) {
        SCOPED_TRACE(gap);
        Script s;
        s.faces[0] = {faceAt(0.45, 0.44)};
        s.faces[gap + 1] = {faceAt(0.60, 0.44)};
        const auto keys = runScript(s, gap + 2, true);
        ASSERT_TRUE(keys.count(gap + 1));
        const double padded = 0.60 + 0.05;    // centre of the new padded face box, x
        // Keyframes count from the canvas centre; adding 50 and dividing by 100 gives the
        // picture's 0 to 1 again.
        const double x = (keys.at(gap + 1)[0] + 50) / 100;
        // With three misses the old centre still pulls: 0.45 × 0.50 + 0.55 × 0.65 = 0.5825,
        // clearly under 0.64. With four the new 0.65 stands unmixed.
        if (gap > 3)
            EXPECT_NEAR(x, padded, 1e-9) << "no blending after four misses";
        else
            EXPECT_LT(x, padded - 0.01) << "still blended after three";
        for (int f = 1; f <= gap; ++f)
            EXPECT_FALSE(keys.count(f)) << "no keyframe where nothing was found";
    }
}

TEST(ObjectTrackerFaces, FallbackTrackerBridgesWithoutCountingMisses)
{
    Script s;
    s.faces[0] = {faceAt(0.45, 0.44)};
    // No face on frame 1, so the tracker's box makes the keyframe, its 0.5 being above the limit
    // that frame 2 just fails to pass.
    s.tracked[1] = {QRectF(0.41, 0.41, 0.15, 0.17), 0.5f};
    s.tracked[2] = {QRectF(0.41, 0.41, 0.15, 0.17), 0.25f};   // not above 0.25: missed
    s.faces[3] = {faceAt(0.46, 0.44), faceAt(0.9, 0.9)};
    const auto keys = runScript(s, 4, true);
    EXPECT_TRUE(keys.count(1));
    EXPECT_FALSE(keys.count(2));
    EXPECT_TRUE(keys.count(3)) << "the near face continues the track, the far one is ignored";
    // The near face's centre is at 51 px. Had the far one at 95 been taken, even the blended
    // centre would be about 74.
    EXPECT_LT(keys.at(3)[0] + 50, 70);
}

TEST(ObjectTrackerObjects, StopsWhenTheObjectIsLost)
{
    Script s;
    // Frame 0 has no answer scripted and is still not a loss: in object mode the first frame
    // starts the tracker and updates begin with frame 1.
    s.tracked[1] = {QRectF(0.42, 0.4, 0.2, 0.2), 0.9f};
    s.tracked[2] = {QRectF(0.44, 0.4, 0.2, 0.2), 0.2f};   // not above 0.2: lost
    // A confident answer after the loss, to show that the object is not picked up again.
    s.tracked[3] = {QRectF(0.46, 0.4, 0.2, 0.2), 0.9f};
    const auto keys = runScript(s, 5, false);
    EXPECT_EQ(keys.size(), 2u) << "the start and frame 1 (frame 0 replaces the start key)";
    EXPECT_TRUE(keys.count(0));
    EXPECT_TRUE(keys.count(1));
    EXPECT_EQ(s.frame, 2) << "reading stopped at the lost frame";
}

TEST(ObjectTrackerObjects, FollowsAMovingPatchWithinAFewPixels)
{
    test::ai::MovingPatch m;
    const QString clip = test::ai::renderMovingPatch("patch", m);
    ASSERT_FALSE(clip.isEmpty());
    for (vision::TrackerKind kind : {vision::TrackerKind::CSRT, vision::TrackerKind::KCF}) {
        SCOPED_TRACE(kind == vision::TrackerKind::CSRT ? "CSRT" : "KCF");
        const OT::Config c = patchRun(m, clip);
        OT::Options opt;
        opt.makeTracker = [kind] { return vision::makeRegionTracker(kind); };
        const auto keys = OT::track(c, opt);
        const int last = int(m.seconds * m.fps) - 1;
        ASSERT_TRUE(keys.count(last)) << "tracked to the end, " << keys.size() << " keys";
        // The 55 % blend trails a steady motion by about 0.8 of a frame's step.
        const QPointF truth = m.centreAt(last) - m.velocity * 0.82;
        const auto& k = keys.at(last);
        EXPECT_NEAR(k[0] + m.width / 2.0, truth.x(), 4.0);
        EXPECT_NEAR(m.height / 2.0 - k[1], truth.y(), 4.0);
        EXPECT_NEAR(k[2], m.patch, 8.0);
    }
}

namespace {

// A tracker that always finds the region where it started and asks the
// run to stop at its `stopAt`-th frame.
class StoppingTracker : public vision::RegionTracker {
public:
    // The stop source and the counter are the test's own, held by reference, because the run owns
    // the tracker and the test reads the counter afterwards.
    StoppingTracker(std::stop_source& stop, int stopAt, int& updates) : stop_(stop), stopAt_(stopAt), updates_(updates) {}
    bool start(const QImage&, const QRectF& box) override
    {
        box_ = box;
        return true;
    }
    std::optional<vision::TrackResult> update(const QImage&) override
    {
        // The count is raised before it is compared, so the first update is 1 and a `stopAt` of 0
        // never matches.
        if (++updates_ == stopAt_)
            stop_.request_stop();
        // A confidence of 0.9 keeps the region from counting as lost, so an early end can only be
        // the stop's doing.
        return vision::TrackResult{box_, 0.9f};
    }

private:
    std::stop_source& stop_;
    int stopAt_;
    int& updates_;
    QRectF box_;
};

// Sees no face, so face mode has to turn to the tracker, whose update count then shows whether
// frames were still being worked on.
class NoFaces : public vision::FaceDetector {
public:
    std::vector<QRectF> detect(const QImage&) override { return {}; }
};

}  // namespace

TEST(ObjectTrackerObjects, AStopEndsTheTrackBeforeTheNextFrame)
{
    test::ai::MovingPatch m;
    const QString clip = test::ai::renderMovingPatch("patch", m);
    ASSERT_FALSE(clip.isEmpty());
    const int frames = int(m.seconds * m.fps);
    // Keeps the clip far longer than the third frame, or a run that ignored the stop might pass
    // unnoticed.
    ASSERT_GT(frames, 20);
    struct Case {
        const char* label;
        bool faces;
        int stopAt;  // 0: stopped before the call
    } cases[] = {{"object mode, stopped at the third frame", false, 3},
                 {"object mode, stopped before it starts", false, 0},
                 {"face mode, stopped before it starts", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OT::Config cfg = patchRun(m, clip);
        cfg.preferFaces = c.faces;
        std::stop_source stop;
        if (c.stopAt == 0)
            stop.request_stop();
        int updates = 0;
        OT::Options opt;
        opt.stop = stop.get_token();
        opt.makeTracker = [&] { return std::make_unique<StoppingTracker>(stop, c.stopAt, updates); };
        opt.makeFaceDetector = [] { return std::make_unique<NoFaces>(); };
        const auto keys = OT::track(cfg, opt);
        // The stop asked for during the third update must prevent a fourth.
        EXPECT_EQ(updates, c.stopAt) << "no frame is read once the stop is asked";
        // At most the start key and one key per update; whether the frame that asked for the stop
        // still gets its key is left open.
        EXPECT_LE(keys.size(), size_t(c.stopAt) + 1);
    }
}

TEST(ObjectTrackerObjects, BadFiles)
{
    const QString audioOnly = test::ai::ffmpegMedia("tone-only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    OT::Config c = canvasOfVideo(640, 360, 640, 360);
    c.regionWidth = 64;
    c.regionHeight = 64;
    c.sourceEndSec = 6;
    c.url = audioOnly;
    try {
        OT::track(c);
        ADD_FAILURE();
    } catch (const OT::TrackError& e) {
        EXPECT_EQ(e.kind(), OT::TrackError::noVideoTrack);
    }
    // With `+faststart` the index sits at the front of the file, so the first half still opens as
    // a video and the failure comes while reading frames.
    const QString cut = test::ai::truncatedCopy(test::ai::ffmpegMedia(
        "gop-faststart.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:d=6", "-c:v", "libx264", "-pix_fmt",
                              "yuv420p", "-movflags", "+faststart"}), 0.5);
    c.url = cut;
    c.videoWidth = 320;
    c.videoHeight = 180;
    c.renderWidth = 320;
    c.renderHeight = 180;
    // Object mode ends at a lost region and might never reach the cut.
    c.preferFaces = true;   // reads to the end
    try {
        OT::track(c);
        ADD_FAILURE() << "a cut-off file read as fine";
    } catch (const OT::TrackError& e) {
        EXPECT_EQ(e.kind(), OT::TrackError::trackingFailed) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("tracking failed: ", 0), 0u);
    }
}
