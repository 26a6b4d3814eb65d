// track_object and track_occluder with a scripted tracker: which clip,
// region and footage a call picks, the tracker's input, the keyframes as
// written, and every refusal.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/FakeAIServices.h"
#include "support/RawHttp.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;
using Keyframes = AIServices::Keyframes;

// Fixture for the scripted tests. The host and the fixture share one fake, so a test can swap the
// tracker after SetUp and read back what the tool handed over.
class TrackingToolsTest : public test::ToolFixture {
protected:
    // The default tracker answers from its own input, so a test can predict the written keys. With
    // an offset of 20, for example, it returns keys 20 and 25.
    void SetUp() override {
        host.setAIServices(fake);
        fake->tracker = [](const AIServices::TrackingConfig& c) {
            // Two keys: the start box where it was handed over, then 10 px right.
            return Keyframes{{c.localFrameOffset, {c.startX, c.startY, c.regionWidth, c.regionHeight}},
                             {c.localFrameOffset + 5, {c.startX + 10, c.startY, c.regionWidth, c.regionHeight}}};
        };
    }
    // Registers a 600 frame, 1920 x 1080 asset whose path is derived from its name. The path
    // reaches the tracker, so tests tell from it which footage was picked.
    MediaAsset video(const char* name) {
        MediaAsset a;
        a.name = QString::fromUtf8(name);
        a.kind = MediaAsset::Kind::video;
        a.durationFrames = 600;
        a.naturalWidth = 1920;
        a.naturalHeight = 1080;
        a.url = QUrl::fromLocalFile(QStringLiteral("/media/%1.mp4").arg(a.name));
        host.addAsset(a);
        return a;
    }
    // A failed add is reported with EXPECT and yields a null id, because ASSERT macros return
    // without a value and so can't be used in a function that returns one.
    QUuid blur(int64_t start, int64_t frames) {
        const auto id = ed().addBlurClip(QStringLiteral("blur"), QStringLiteral("rect"), start, frames);
        EXPECT_TRUE(id.has_value());
        return id.value_or(QUuid());
    }
    // Index of the track that holds the clip, or -1 when no track does. A smaller index is a
    // higher lane.
    int laneOf(const QUuid& id) {
        for (std::size_t i = 0; i < tl().tracks.size(); ++i)
            for (const Clip& c : tl().tracks[i].clips)
                if (c.id == id) return int(i);
        return -1;
    }
    // Returns the recorded calls by value, oldest first, so back() is the latest call. Keep a copy
    // of an element, not a reference, beyond the statement that asks for it.
    std::vector<AIServices::TrackingConfig> tracked() { return fake->calls().tracking; }

    std::shared_ptr<test::FakeAIServices> fake = std::make_shared<test::FakeAIServices>();
};

// Order of choice for the blur clip: a clip_id that names one, then the selection, then the clip
// under the playhead (upper lane first), then the first in lane order.
TEST_F(TrackingToolsTest, TrackObjectPicksTheBlurClipAndItsFootage) {
    const MediaAsset lower = video("lower");
    const QUuid v1 = place(lower, 1, 0, 300);
    const QUuid b1 = blur(0, 100);
    const QUuid b2 = blur(50, 100);
    // The clips cover frames 0 to 99 and 50 to 149. They overlap on 50 to 99, so they need
    // separate lanes, and the upper-lane case relies on that.
    ASSERT_NE(laneOf(b1), laneOf(b2));
    const QUuid upperOfTwo = laneOf(b1) < laneOf(b2) ? b1 : b2;

    struct Case {
        const char* label;
        std::function<void()> arrange;
        Json args;
        QUuid expected;
    };
    // The rows run in order and share the editor, so a row that doesn't set the selection inherits
    // it. The last three rely on the fourth having cleared b2. Frame 20 lies in b1 alone, 70 in
    // both, and 250 past both.
    const Case cases[] = {
        {"playhead over one", [&] { ed().setSelectedClipIDs({}); ed().setPlayheadFrame(20); }, Json::object(), b1},
        {"playhead over two: the upper lane", [&] { ed().setPlayheadFrame(70); }, Json::object(), upperOfTwo},
        {"selection before playhead", [&] { ed().setSelectedClipIDs({b2}); ed().setPlayheadFrame(20); }, Json::object(), b2},
        {"a plain video clip_id is ignored", [&] { ed().setSelectedClipIDs({}); ed().setPlayheadFrame(20); },
         {{"clip_id", id(v1)}}, b1},
        {"clip_id wins", [&] { ed().setPlayheadFrame(20); }, {{"clip_id", id(b2)}}, b2},
        {"nothing under the playhead: the first in lane order", [&] { ed().setPlayheadFrame(250); }, Json::object(),
         upperOfTwo},
    };
    for (const Case& c : cases) {
        c.arrange();
        const Json r = call("track_object", c.args);
        ASSERT_EQ(r["ok"], true) << c.label << r.dump();
        EXPECT_TRUE(clip(c.expected)->masks.front().isTracked()) << c.label;
        EXPECT_EQ(tracked().back().path, QStringLiteral("/media/lower.mp4")) << c.label;
        // Clears the path again, since b1, b2 and the upper clip are expected more than once. A
        // path left from an earlier row would let isTracked() pass for a call that chose the wrong
        // clip.
        ed().editClip(c.expected, [](Clip& k) { k.masks.front().trackedPath.reset(); });
    }
}

// Checks how footage is chosen by overlap and how the shared frames become seconds of the source.
// With the blur clip on 20 to 99, `a` meets it on 20 to 39 (20 frames) and `b` on 40 to 99 (60
// frames), so `b` wins although it lies on the lower lane.
TEST_F(TrackingToolsTest, FootageIsTheVideoSharingMostFramesAndItsTimeRange) {
    const MediaAsset a = video("a"), b = video("b");
    MediaAsset still = asset("still", MediaAsset::Kind::image, 90);
    // Lane 0 of V2/V1: `a` shares 40 frames with the blur clip, `b` on V1 60.
    place(a, 0, 0, 40);
    const QUuid under = place(b, 1, 40, 200);
    // Speed and trim are set so that timeline frames and source frames differ. A range computed
    // without either of them would miss the expected seconds below.
    ed().editClip(under, [](Clip& c) {
        c.speed = 2;
        c.trimStartFrame = 30;
    });
    const QUuid censor = blur(20, 80);  // frames 20...99
    const Json r = call("track_object", {{"clip_id", id(censor)}, {"mode", "OBJECT"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Copied on purpose: tracked() returns a temporary vector, and a reference into it would
    // dangle after this line.
    const auto cfg = tracked().back();
    EXPECT_EQ(cfg.path, QStringLiteral("/media/b.mp4"));
    EXPECT_FALSE(cfg.preferFaces);
    // Offsets count from the start of the blur clip, not of the timeline: footage at 40 minus blur
    // clip at 20 gives 20.
    EXPECT_EQ(cfg.localFrameOffset, 20);                   // the footage starts 20 frames into the blur clip
    EXPECT_DOUBLE_EQ(cfg.sourceStartSec, 1.0);             // its trim, 30 frames
    // Works out to 150 source frames at 30 fps, so the range ends at 5.0 s and is 4 s long for 2 s
    // of timeline.
    EXPECT_DOUBLE_EQ(cfg.sourceEndSec, (2.0 * 60 + 30) / 30);  // 60 shared frames at speed 2
    // The reply reports the first and last key as written, here the offset 20 and the scripted key
    // 5 frames later, not the whole range that was searched.
    EXPECT_EQ(r["from_local_frame"], 20);
    EXPECT_EQ(r["to_local_frame"], 25);
    EXPECT_EQ(r["keyframes"], 2);

    // Modes: only the word "object" in any case selects object mode.
    for (const Json& mode : {Json("object"), Json("Object"), Json("objekt"), Json(1), Json("face")}) {
        call("track_object", {{"clip_id", id(censor)}, {"mode", mode}});
        // is_string() has to come first: get<std::string>() throws on the number 1. The expression
        // is false for "object" and "Object" and true for the other three, so an unknown word or a
        // wrong type falls back to preferring faces.
        EXPECT_EQ(tracked().back().preferFaces, !(mode.is_string() && mode.get<std::string>() != "objekt" &&
                                                  mode.get<std::string>() != "face"))
            << mode.dump();
    }

    // Freeze frames, stills and sound are never footage.
    ed().reset();
    // This clip comes from a video asset and differs from usable footage by its freeze flag alone,
    // so a check of the asset kind would not be enough to rule it out.
    const QUuid frozen = place(a, 1, 0, 100);
    ed().editClip(frozen, [](Clip& c) { c.isFreeze = true; });
    place(still, 0, 0, 100);
    blur(0, 50);
    // A copy taken after the whole setup. Comparing complete timelines also catches side effects
    // outside the blur clip.
    const Timeline before = tl();
    EXPECT_EQ(call("track_object"),
              (Json{{"error", "need a blur clip over real video footage \u2014 add one from the Blur tab first"}, {"ok", false}}));
    EXPECT_EQ(tl(), before);
}

// Going in, a canvas position becomes (position - clip position) / scale and a size is divided by
// scale. Coming back, the tracker's values are multiplied by scale and the clip position is added.
TEST_F(TrackingToolsTest, RegionsFollowTheFootageClipsPicture) {
    // A 1920 x 1080 canvas; the footage shown at half size, its centre at
    // (480, 270) from the canvas centre. A region over the picture's centre
    // is the fitted picture's centre for the tracker, twice as large.
    const MediaAsset a = video("a");
    const QUuid footage = place(a, 1, 0, 100);
    const QUuid censor = blur(0, 100);
    // The region stays the same for both rows and just the footage changes, so any difference in
    // the tracker's input comes from the footage's transform.
    ed().editClip(censor, [](Clip& c) {
        c.masks.front().positionX = 480;
        c.masks.front().positionY = 270;
        c.masks.front().width = 100;
        c.masks.front().height = 50;
    });
    struct Case {
        const char* label;
        double scale, px, py;
        double trackerX, trackerY, trackerW;
    } cases[] = {
        {"untransformed keeps the numbers", 1, 0, 0, 480, 270, 100},
        {"scaled and moved", 0.5, 480, 270, 0, 0, 200},
    };
    // Second row traced: x is (480 - 480) / 0.5 = 0 and the width 100 / 0.5 = 200. On the way
    // back, key 5 is 10 * 0.5 + 480 = 485.
    for (const Case& c : cases) {
        ed().editClip(footage, [&](Clip& k) {
            k.scale = c.scale;
            k.positionX = c.px;
            k.positionY = c.py;
        });
        ASSERT_EQ(call("track_object")["ok"], true) << c.label;
        const auto cfg = tracked().back();
        EXPECT_NEAR(cfg.startX, c.trackerX, 1e-9) << c.label;
        EXPECT_NEAR(cfg.startY, c.trackerY, 1e-9) << c.label;
        EXPECT_NEAR(cfg.regionWidth, c.trackerW, 1e-9) << c.label;
        // The keys come back onto the clip's picture: key 5 is 10 tracker
        // pixels right, which is 10 x scale canvas pixels.
        const auto& path = *clip(censor)->masks.front().trackedPath;
        // Fatal, because at() throws on a missing key. Both clips start at frame 0, so the offset
        // is 0 and the keys are 0 and 5.
        ASSERT_EQ(path.size(), 2u) << c.label;
        EXPECT_NEAR(path.at(0)[0], 480, 1e-9) << c.label;
        EXPECT_NEAR(path.at(0)[1], 270, 1e-9) << c.label;
        EXPECT_NEAR(path.at(0)[2], 100, 1e-9) << c.label;
        EXPECT_NEAR(path.at(5)[0], 480 + 10 * c.scale, 1e-9) << c.label;
    }
}

// Each refusal has to leave an existing path as it was, so the region starts out tracked. On an
// untracked region, a path cleared by mistake would go unnoticed.
TEST_F(TrackingToolsTest, RefusalsWriteNothing) {
    const MediaAsset a = video("a");
    const QUuid footage = place(a, 1, 0, 100);
    const QUuid censor = blur(0, 100);
    const BlurRegion::TrackedPath old = {{0, {1, 2, 3, 4}}, {99, {5, 6, 7, 8}}};
    ed().editClip(censor, [&](Clip& c) { c.masks.front().trackedPath = old; });

    const struct {
        const char* label;
        std::function<Keyframes(const AIServices::TrackingConfig&)> tracker;
        Json expected;
    } cases[] = {
        {"one keyframe", [](const auto&) { return Keyframes{{0, {0, 0, 10, 10}}}; },
         {{"error", "could not follow the object (too few tracked frames) \u2014 reposition the region tighter around it and retry"},
          {"ok", false}}},
        {"tracker failure", [](const auto&) -> Keyframes { throw AIServices::Error("the censor region sits outside the video frame"); },
         {{"error", "the censor region sits outside the video frame"}, {"ok", false}}},
        {"clip deleted meanwhile",
         [&](const auto& c) {
             // The tracker runs off the main thread while the timeline belongs to the main one, so
             // the removal hops there. onMain wants a QString back, hence the empty one.
             MCPToolExecutor::onMain([&] {
                 ed().removeClips({censor}, false);
                 return QString();
             });
             // Two keys are enough to pass the "too few" check, so the refusal can come only from
             // the missing clip.
             return Keyframes{{0, {0, 0, 1, 1}}, {1, {0, 0, 1, 1}}};
         },
         {{"error", "region disappeared during tracking"}, {"ok", false}}},
    };
    // The deleting row has to stay last: it removes the blur clip that the rows before it track.
    for (const auto& c : cases) {
        fake->tracker = c.tracker;
        EXPECT_EQ(call("track_object"), c.expected) << c.label;
        // After the deleting row the clip lookup gives null, and there is no path left to compare.
        if (const Clip* k = clip(censor)) EXPECT_EQ(*k->masks.front().trackedPath, old) << c.label;
    }
    (void)footage;
}

// Quitting or closing the panel stops a call while the tracker works: the
// call answers at once and the region keeps the path it had.
TEST_F(TrackingToolsTest, AStopDuringTheTrackAnswersAtOnceAndWritesNothing) {
    const MediaAsset footage = video("footage");
    place(footage, 1, 0, 300);
    const QUuid censor = blur(0, 100);
    const BlurRegion::TrackedPath old{{0, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}}};
    ed().editClip(censor, [&](Clip& c) { c.masks.front().trackedPath = old; });
    const Json stopped = {{"cancelled", true}, {"error", "tracking stopped"}, {"ok", false}};
    // Three keys would be a valid result. The second row uses them to show that a stop wins even
    // when the tracker returns something that could be written.
    const Keyframes found{{0, {0, 0, 9, 9}}, {1, {0, 0, 9, 9}}, {2, {0, 0, 9, 9}}};

    struct Case {
        const char* label;
        // The tracker, told when it has started; it returns or throws once the stop is asked.
        std::function<Keyframes(std::stop_token)> tracker;
    } cases[] = {
        {"a tracker that throws on the stop",
         [](std::stop_token stop) -> Keyframes {
             while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
             // The cancelled kind marks this as a stop and not a failure, which the reply shows as
             // "cancelled": true.
             throw AIServices::Error(AIServices::kTrackingStopped, AIServices::Error::Kind::cancelled);
         }},
        {"a tracker that hands back what it has",
         [&](std::stop_token stop) {
             while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
             return found;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new source for each row, since a stop request can't be taken back.
        std::stop_source stop;
        // Set on the tracker's thread and read on this one, so it has to be atomic.
        std::atomic<bool> started{false};
        // Captures locals by reference. That holds because the reply is collected before the
        // iteration ends, and the future of std::async also waits in its destructor.
        fake->stoppableTracker = [&](const AIServices::TrackingConfig&, std::stop_token token) {
            started = true;
            return c.tracker(token);
        };
        // The async policy is required. A deferred call would never report ready to wait_for, and
        // the loop below would spin forever.
        auto reply = std::async(std::launch::async, [&] {
            return exec.executeAsJSON("track_object", Json{{"clip_id", id(censor)}}, stop.get_token());
        });
        // The call's reads hop to this thread; serve them until the tracker runs.
        while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Requested only once the tracker has started, so the stop lands in the middle of the
        // track and not before it.
        stop.request_stop();
        // Keeps serving events while waiting. Blocking in get() here could deadlock with a call
        // that is itself waiting for this thread.
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(Json::parse(reply.get().toStdString()), stopped);
        EXPECT_EQ(*clip(censor)->masks.front().trackedPath, old);
    }

    // A call stopped before it starts never reaches the tracker.
    const size_t calls = tracked().size();
    std::stop_source early;
    early.request_stop();
    // The stop is checked before the target is looked up or the tracker called: the same reply
    // comes back, and the call count stays where it was.
    const QString r = test::offMain([&] { return exec.executeAsJSON("track_object", Json::object(), early.get_token()); });
    EXPECT_EQ(Json::parse(r.toStdString()), stopped);
    EXPECT_EQ(tracked().size(), calls);
}

// Goes from no region at all, through a region on a still, to two regions on a video, of which
// only the named one may change.
TEST_F(TrackingToolsTest, TrackOccluderTargetsAndReplacesThePath) {
    EXPECT_EQ(call("track_occluder"),
              (Json{{"error", "no manual region found \u2014 enable Text Behind Subject and add a region first"}, {"ok", false}}));
    const MediaAsset a = video("a");
    MediaAsset still = asset("still", MediaAsset::Kind::image, 90);
    const QUuid picture = place(still, 0, 0, 90);
    // Adding a region to an image is allowed; tracking it is what fails, for lack of video
    // footage.
    ASSERT_EQ(call("add_occluder", {{"clip_id", id(picture)}})["ok"], true);
    EXPECT_EQ(call("track_occluder")["ok"], false) << "an image is no footage";

    const QUuid movie = place(a, 1, 0, 120);
    const Json added = call("add_occluder", {{"clip_id", id(movie)}, {"position_x", 12}});
    // The two regions differ in position_x, 12 and 34, so the tracker's startX shows which of them
    // was used.
    const Json second = call("add_occluder", {{"clip_id", id(movie)}, {"position_x", 34}});
    const QUuid secondRegion = QUuid::fromString(QString::fromStdString(second["region_id"].get<std::string>()));
    // Key 500 lies beyond the 120 frame clip and is not among the scripted keys. It would survive
    // only if new keys were merged into the old path.
    ed().editClip(movie, [&](Clip& c) { c.occluders->back().trackedPath = BlurRegion::TrackedPath{{500, {0, 0, 1, 1}}}; });
    // The call below names a region but no clip. The still has a region too, so the selection
    // points to the movie.
    ed().setSelectedClipIDs({movie});
    const Json r = call("track_occluder", {{"region_id", second["region_id"]}, {"mode", "face"}});
    EXPECT_EQ(r, (Json{{"keyframes", 2}, {"ok", true}}));
    EXPECT_DOUBLE_EQ(tracked().back().startX, 34);
    EXPECT_TRUE(tracked().back().preferFaces);
    const BlurRegion& region = clip(movie)->occluders->back();
    ASSERT_EQ(region.id, secondRegion);
    EXPECT_EQ(region.trackedPath->size(), 2u) << "the old key 500 is gone";
    EXPECT_FALSE(region.trackedPath->count(500));
    // The sibling region on the same clip has to stay untracked.
    EXPECT_FALSE(clip(movie)->occluders->front().isTracked());
    (void)added;
}

}  // namespace
}  // namespace morvane
