// Hostile arguments from an outside client: whatever a call answers, the
// timeline afterwards is one the editor could have made, and a call that
// fails changes nothing.
#include <gtest/gtest.h>

#include <limits>

#include "support/TimelineInvariants.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// Fixture for tests that feed the tools impossible arguments and then inspect the editor itself,
// not just the answer. Tests use call where the tool has to answer, and callSafely where a thrown
// refusal is tolerated or has to be told apart from an answer. expectSound runs after accepted and
// refused calls alike.
class ToolsHostile : public test::ToolFixture {
protected:
    // Reports one non-fatal failure per broken invariant, so a run lists all the faults and still
    // goes on to the remaining cases. The context says which call led there, which matters because
    // the loops reuse one timeline.
    void expectSound(const std::string& context) {
        const auto faults = test::timelineInvariantFaults(ed());
        for (const auto& f : faults) ADD_FAILURE() << context << ": " << f;
    }
    // Turns an ExecutorError into an answer that holds only "threw", with neither "ok" nor
    // "error". Other exception types still escape and fail the test.
    Json callSafely(const char* tool, const Json& args) {
        try {
            return call(tool, args);
        } catch (const MCPToolExecutor::ExecutorError&) {
            return Json{{"threw", true}};
        }
    }
};

const int64_t kMin = std::numeric_limits<int64_t>::min();
// Negating this value still fits in int64_t, so -kMax may be used as an argument below; negating
// kMin would overflow.
const int64_t kMax = std::numeric_limits<int64_t>::max();

TEST_F(ToolsHostile, AFailedFreezeFrameLeavesThePlayheadAndShapesNeverOverlap) {
    ed().setPlayheadFrame(0);
    const Json r = call("freeze_frame", {{"frame", kMin}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(ed().playheadFrame(), 0);
    EXPECT_EQ(call("add_shape", {{"shape", "star"}})["ok"], true);
    EXPECT_EQ(call("add_shape", {{"shape", "star"}})["ok"], true);
    expectSound("two stars after a failed freeze");

    // Read afresh, because the successful add_shape calls may have moved the playhead away from 0.
    const int64_t before = ed().playheadFrame();
    EXPECT_EQ(call("freeze_frame", {{"frame", kMax}})["ok"], false);
    EXPECT_EQ(ed().playheadFrame(), before);  // the failed call moved nothing
    // No start frame is given, so the tool picks the place itself; a far-off position left behind
    // by the failed freeze could show up here as an enormous timeline.
    call("add_shape", {{"shape", "circle"}});
    EXPECT_LT(tl().durationFrames(), 100000);  // not 2^40 frames long
    expectSound("a shape after a huge freeze frame");
}

TEST_F(ToolsHostile, ClipPropertiesThatWouldOverlapANeighbourChangeNothing) {
    // Two clips on V1 with a gap: [0, 30) and [40, 70).
    const MediaAsset movie = asset("movie.mp4", MediaAsset::Kind::video, 300);
    const QUuid first = place(movie, 1, 0, 30);
    const QUuid second = place(movie, 1, 40, 30);
    // The expected start and duration hold after the call whether it was accepted or not, so a
    // refused row repeats the state the row before it left.
    struct Case {
        const char* label;
        Json args;
        bool ok;
        int64_t start, duration;  // the first clip afterwards
    };
    // The rows run in order on the same clip. Start 25 with length 30 would end at 55, past 40;
    // length 41 from frame 0 is one frame too long; half speed stretches 30 frames to 60. Start 80
    // lies beyond the neighbour's end at 70. Ranges are half-open, so [10, 40) may touch the clip
    // at 40, while start 35 would reach 65.
    const Case cases[] = {
        {"start onto the neighbour", {{"start_frame", 25}}, false, 0, 30},
        {"duration into the neighbour", {{"duration_frames", 41}}, false, 0, 30},
        {"slowed into the neighbour", {{"speed", 0.5}}, false, 0, 30},
        {"start and duration past the neighbour", {{"start_frame", 80}, {"duration_frames", 5}}, true, 80, 5},
        {"back, ending where the neighbour starts", {{"start_frame", 10}, {"duration_frames", 30}}, true, 10, 30},
        {"a refused edit keeps the other fields", {{"start_frame", 35}, {"opacity", 0.25}}, false, 10, 30},
    };
    for (const Case& c : cases) {
        // The row is const, so the clip id is added to a copy.
        Json args = c.args;
        args["clip_id"] = id(first);
        const Json r = call("set_clip_properties", args);
        EXPECT_EQ(r["ok"], c.ok) << c.label << " " << r.dump();
        // A refusal has to carry a reason; value() with a default makes a missing "error" key fail
        // here instead of throwing.
        if (!c.ok) EXPECT_FALSE(r.value("error", "").empty()) << c.label;
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(clip(first), nullptr);
        EXPECT_EQ(clip(first)->startFrame, c.start) << c.label;
        EXPECT_EQ(clip(first)->durationFrames, c.duration) << c.label;
        // The last row sends a valid opacity of 0.25 along with a bad start. Opacity still at 1.0
        // shows that the edit is refused as a whole, not applied field by field.
        if (!c.ok) EXPECT_EQ(clip(first)->opacity, 1.0) << c.label;
        // Room must not be made by pushing the neighbour away.
        EXPECT_EQ(clip(second)->startFrame, 40) << c.label;
        expectSound(c.label);
    }
}

TEST_F(ToolsHostile, AddClipsOntoAnOccupiedNamedLaneTakesAFreeOne) {
    const MediaAsset movie = asset("movie.mp4", MediaAsset::Kind::video, 60);
    place(movie, 1, 0, 60);  // V1 holds [0, 60)
    const Json r = call("add_clips", {{"media_ids", {id(movie.id)}}, {"track_index", 1}, {"start_frame", 30}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    // Fatal, because the next line indexes the first id.
    ASSERT_EQ(r["added_clip_ids"].size(), 1u);
    // The tool gives way on the lane, not on the time: the clip still starts at the requested
    // frame 30.
    EXPECT_EQ(clip(r["added_clip_ids"][0])->startFrame, 30);
    EXPECT_EQ(tl().tracks[1].clips.size(), 1u) << "the named lane is taken over the span";
    expectSound("a clip added onto an occupied lane");
    // A named lane that is free over the span is used as named.
    const Json free = call("add_clips", {{"media_ids", {id(movie.id)}}, {"track_index", 1}, {"start_frame", 60}});
    ASSERT_EQ(free["added_clip_ids"].size(), 1u);
    // Frame 60 is the first one outside [0, 60), so the second clip fits right behind the first on
    // the named lane.
    EXPECT_EQ(tl().tracks[1].clips.size(), 2u);
    expectSound("a clip added after the lane's last clip");
}

TEST_F(ToolsHostile, MovesThatWouldOverlapAClipChangeNothing) {
    // V1: a [0, 30), b [40, 70), c [100, 130).
    const MediaAsset movie = asset("movie.mp4", MediaAsset::Kind::video, 300);
    const QUuid a = place(movie, 1, 0, 30), b = place(movie, 1, 40, 30), c = place(movie, 1, 100, 30);
    struct Case {
        const char* label;
        std::vector<QUuid> ids;
        int64_t delta;
        bool ok;
        int64_t a, b, c;  // starts afterwards
    };
    // Each row starts from what the last accepted one left. Moving b by 40 gives [80, 110), which
    // hits c at 100; a by 45 gives [45, 75), which hits b. Moving b by 30 gives [70, 100), which
    // only touches c. In the block move b becomes [75, 105), over c's old start but not its new
    // one at 105, so moved clips have to be compared at their new places. Finally 5 - 50 is
    // floored to 0.
    const Case cases[] = {
        {"onto the next clip", {b}, 40, false, 0, 40, 100},
        {"two clips floored onto frame 0 together", {b, c}, -1000, false, 0, 40, 100},
        {"the first clip past the second", {a}, 45, false, 0, 40, 100},
        {"up to touching the next clip", {b}, 30, true, 0, 70, 100},
        {"a block keeping its gaps", {a, b, c}, 5, true, 5, 75, 105},
        {"back to the start, floored", {a}, -50, true, 0, 75, 105},
    };
    for (const Case& k : cases) {
        Json ids = Json::array();
        for (const QUuid& u : k.ids) ids.push_back(id(u));
        const Json r = call("move_clips", {{"clip_ids", ids}, {"delta_frames", k.delta}});
        EXPECT_EQ(r["ok"], k.ok) << k.label << " " << r.dump();
        if (!k.ok) EXPECT_FALSE(r.value("error", "").empty()) << k.label;
        // All three starts are checked in every row, so a refused move that had already shifted
        // some of its clips is caught.
        EXPECT_EQ(clip(a)->startFrame, k.a) << k.label;
        EXPECT_EQ(clip(b)->startFrame, k.b) << k.label;
        EXPECT_EQ(clip(c)->startFrame, k.c) << k.label;
        expectSound(k.label);
    }
}

// A frame number or length no timeline could hold is refused by name, with
// nothing changed, instead of being cut down to a clip 1,160 years long.
TEST_F(ToolsHostile, FrameArgumentsBeyondADayAtTheHighestRateAreRefusedByName) {
    const MediaAsset movie = asset("movie.mp4", MediaAsset::Kind::video, 300);
    const std::string clipID = id(place(movie, 1, 0, 60));
    // 24 * 3600 * 240 is 20,736,000 frames. The value itself is allowed; one frame more, in either
    // direction, is not.
    const int64_t limit = 24 * 3600 * 240;
    // The last field is the argument the error text has to mention.
    struct Case {
        const char* tool;
        Json args;
        const char* named;
    };
    const Json huge = kMax;
    // Some rows sit one frame outside the limit and others far out. Numbers also arrive as
    // strings, as doubles and as an unsigned 64-bit value, since JSON from a client can carry any
    // of these. The captions row has its bad number nested inside a list entry.
    const Case cases[] = {
        {"add_text", {{"text", "x"}, {"duration_frames", huge}}, "duration_frames"},
        {"add_text", {{"text", "x"}, {"start_frame", -limit - 1}}, "start_frame"},
        {"add_cinematic_title", {{"text", "x"}, {"duration_frames", limit + 1}}, "duration_frames"},
        {"add_captions", {{"captions", {{{"text", "a"}, {"start_frame", huge}}}}}, "start_frame"},
        {"add_shape", {{"shape", "star"}, {"duration_frames", huge}}, "duration_frames"},
        {"add_blur", {{"start_frame", huge}}, "start_frame"},
        {"add_occluder", {{"as_clip", true}, {"duration_frames", huge}}, "duration_frames"},
        {"add_clips", {{"media_ids", {id(movie.id)}}, {"start_frame", huge}}, "start_frame"},
        {"move_clips", {{"clip_ids", {clipID}}, {"delta_frames", huge}}, "delta_frames"},
        {"move_clip_to_track", {{"clip_id", clipID}, {"track_index", 0}, {"start_frame", huge}}, "start_frame"},
        {"set_clip_properties", {{"clip_id", clipID}, {"duration_frames", huge}}, "duration_frames"},
        {"trim_clip", {{"clip_id", clipID}, {"right_delta_frames", -kMax}}, "right_delta_frames"},
        {"trim_clip", {{"clip_id", clipID}, {"keep_to_frame", limit + 1}}, "keep_to_frame"},
        {"freeze_frame", {{"frame", 10}, {"duration_frames", huge}}, "duration_frames"},
        {"set_playhead", {{"frame", "9223372036854775807"}}, "frame"},
        // Beyond what a 64-bit frame number holds: refused too, not taken as absent.
        {"add_text", {{"text", "x"}, {"duration_frames", 1e300}}, "duration_frames"},
        {"add_shape", {{"shape", "star"}, {"duration_frames", std::numeric_limits<uint64_t>::max()}}, "duration_frames"},
        {"move_clips", {{"clip_ids", {clipID}}, {"delta_frames", -1e19}}, "delta_frames"},
        {"add_text", {{"text", "x"}, {"start_frame", "99999999999999999999"}}, "start_frame"},
        {"set_playhead", {{"frame", 1e300}}, "frame"},
    };
    // A playhead that is not at 0 also reveals a failed call that resets it.
    ed().setPlayheadFrame(12);
    for (const Case& c : cases) {
        // Copied anew for each row, so a change is blamed on the call that made it.
        const Timeline before = tl();
        const Json r = callSafely(c.tool, c.args);
        // The default of true makes an answer without "ok" fail, including the marker callSafely
        // returns for an exception: these tools have to answer, not throw.
        EXPECT_EQ(r.value("ok", true), false) << c.tool << " " << r.dump();
        const std::string error = r.value("error", "");
        EXPECT_NE(error.find(c.named), std::string::npos) << c.tool << ": " << error;
        // The message has to contain 20736000, so that the client learns the bound it broke.
        EXPECT_NE(error.find(std::to_string(limit)), std::string::npos) << c.tool << ": " << error;
        EXPECT_EQ(tl(), before) << c.tool << " changed the timeline";
        EXPECT_EQ(ed().playheadFrame(), 12) << c.tool;
    }
    // A day at the highest frame rate is still taken.
    const Json atLimit = call("add_text", {{"text", "long"}, {"duration_frames", limit}});
    // Together with the limit + 1 rows above, this pins the bound from both sides.
    EXPECT_EQ(atLimit["ok"], true) << atLimit.dump();
    expectSound("a text a day long");
}

TEST_F(ToolsHostile, EveryCallOfTheTableKeepsTheTimelineSound) {
    call("add_text", {{"text", "Title"}});
    call("add_shape", {{"shape", "heart"}});
    const Json timeline = call("get_timeline");
    std::string someClip;
    // The loops keep the last clip id they meet; which clip it is does not matter.
    for (const auto& track : timeline["tracks"])
        for (const auto& clip : track["clips"]) someClip = clip["id"].get<std::string>();
    ASSERT_FALSE(someClip.empty());
    // Besides the integer extremes, these are doubles far outside the 64-bit range, text one above
    // kMax, text that is not a number, text too large for a double, and a plain fraction.
    const std::vector<Json> hugeNumbers = {kMin, kMax, -1, 1e300, -1e300, "9223372036854775808", "-nan", "1e999", 0.5};
    const char* frameTools[] = {"set_playhead", "split_clips", "freeze_frame"};
    for (const char* tool : frameTools)
        for (const Json& v : hugeNumbers) {
            // The answer is ignored on purpose, as accepting or refusing are both fine here. The
            // timeline is not reset between calls, so damage from one call would carry into the
            // next.
            callSafely(tool, {{"frame", v}});
            expectSound(std::string(tool) + " " + v.dump());
        }
    for (const Json& v : hugeNumbers) {
        callSafely("move_clips", {{"clip_ids", {someClip}}, {"delta_frames", v}});
        expectSound("move_clips " + v.dump());
        callSafely("trim_clip", {{"clip_id", someClip}, {"edge", "end"}, {"delta_frames", v}});
        expectSound("trim_clip end " + v.dump());
        callSafely("trim_clip", {{"clip_id", someClip}, {"edge", "start"}, {"delta_frames", v}});
        expectSound("trim_clip start " + v.dump());
        // The same value goes in as start and length, so an end computed by adding the two would
        // overflow for kMax.
        callSafely("add_text", {{"text", "x"}, {"start_frame", v}, {"duration_frames", v}});
        expectSound("add_text " + v.dump());
        callSafely("set_clip_properties", {{"clip_id", someClip}, {"speed", v}, {"start_frame", v}});
        expectSound("set_clip_properties " + v.dump());
        callSafely("add_shape", {{"shape", "star"}, {"start_frame", v}, {"duration_frames", v}});
        expectSound("add_shape " + v.dump());
    }
    // Values of the wrong JSON type altogether, as opposed to numbers out of range.
    for (const Json& junk : {Json(nullptr), Json::array(), Json::object(), Json("zzz"), Json(true)}) {
        for (const char* tool : {"split_clips", "freeze_frame", "move_clips", "remove_clips", "trim_clip", "add_clips",
                                 "set_clip_properties", "add_text", "add_shape", "set_timeline_format"}) {
            // Every tool gets the same full set of keys, so whichever of them it reads holds junk.
            callSafely(tool, {{"frame", junk}, {"clip_id", junk}, {"clip_ids", junk}, {"delta_frames", junk},
                              {"start_frame", junk}, {"duration_frames", junk}, {"width", junk}, {"height", junk}});
            expectSound(std::string(tool) + " with " + junk.dump());
        }
    }
}

}  // namespace
}  // namespace morvane
