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

class ToolsHostile : public test::ToolFixture {
protected:
    void expectSound(const std::string& context) {
        const auto faults = test::timelineInvariantFaults(ed());
        for (const auto& f : faults) ADD_FAILURE() << context << ": " << f;
    }
    Json callSafely(const char* tool, const Json& args) {
        try {
            return call(tool, args);
        } catch (const MCPToolExecutor::ExecutorError&) {
            return Json{{"threw", true}};
        }
    }
};

const int64_t kMin = std::numeric_limits<int64_t>::min();
const int64_t kMax = std::numeric_limits<int64_t>::max();

TEST_F(ToolsHostile, AFailedFreezeFrameLeavesThePlayheadAndShapesNeverOverlap) {
    ed().setPlayheadFrame(0);
    const Json r = call("freeze_frame", {{"frame", kMin}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(ed().playheadFrame(), 0);
    EXPECT_EQ(call("add_shape", {{"shape", "star"}})["ok"], true);
    EXPECT_EQ(call("add_shape", {{"shape", "star"}})["ok"], true);
    expectSound("two stars after a failed freeze");

    const int64_t before = ed().playheadFrame();
    EXPECT_EQ(call("freeze_frame", {{"frame", kMax}})["ok"], false);
    EXPECT_EQ(ed().playheadFrame(), before);  // the failed call moved nothing
    call("add_shape", {{"shape", "circle"}});
    EXPECT_LT(tl().durationFrames(), 100000);  // not 2^40 frames long
    expectSound("a shape after a huge freeze frame");
}

TEST_F(ToolsHostile, EveryCallOfTheTableKeepsTheTimelineSound) {
    call("add_text", {{"text", "Title"}});
    call("add_shape", {{"shape", "heart"}});
    const Json timeline = call("get_timeline");
    std::string someClip;
    for (const auto& track : timeline["tracks"])
        for (const auto& clip : track["clips"]) someClip = clip["id"].get<std::string>();
    ASSERT_FALSE(someClip.empty());
    const std::vector<Json> hugeNumbers = {kMin, kMax, -1, 1e300, -1e300, "9223372036854775808", "-nan", "1e999", 0.5};
    const char* frameTools[] = {"set_playhead", "split_clips", "freeze_frame"};
    for (const char* tool : frameTools)
        for (const Json& v : hugeNumbers) {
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
        callSafely("add_text", {{"text", "x"}, {"start_frame", v}, {"duration_frames", v}});
        expectSound("add_text " + v.dump());
        callSafely("set_clip_properties", {{"clip_id", someClip}, {"speed", v}, {"start_frame", v}});
        expectSound("set_clip_properties " + v.dump());
        callSafely("add_shape", {{"shape", "star"}, {"start_frame", v}, {"duration_frames", v}});
        expectSound("add_shape " + v.dump());
    }
    for (const Json& junk : {Json(nullptr), Json::array(), Json::object(), Json("zzz"), Json(true)}) {
        for (const char* tool : {"split_clips", "freeze_frame", "move_clips", "remove_clips", "trim_clip", "add_clips",
                                 "set_clip_properties", "add_text", "add_shape", "set_timeline_format"}) {
            callSafely(tool, {{"frame", junk}, {"clip_id", junk}, {"clip_ids", junk}, {"delta_frames", junk},
                              {"start_frame", junk}, {"duration_frames", junk}, {"width", junk}, {"height", junk}});
            expectSound(std::string(tool) + " with " + junk.dump());
        }
    }
}

}  // namespace
}  // namespace morvane
