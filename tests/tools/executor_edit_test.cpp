// The executor's entry, the timeline projection and the structural tools:
// project, playhead, history, split, freeze, moves, trims, lanes, canvas and
// placing library assets.

#include <QThread>

#include <cmath>
#include <future>
#include <map>
#include <thread>

#include "support/RawHttp.h"
#include "support/TimelineInvariants.h"
#include "support/ToolFixture.h"
#include "tools/KorrinToolCatalog.h"
#include "tools/OutsideEdit.h"

namespace morvane {
namespace {

using test::ToolFixture;
using Json = nlohmann::json;

// Builds a fixed id from its last group, so that ids can be written out in the expected text. The
// tail must be 12 hex digits; with another length QUuid answers a null id.
QUuid u(const char* tail) { return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(tail)); }

// Adds nothing to ToolFixture beyond a suite name of its own. The tests call the executor mostly
// through call(), and use executeAsJSON directly where the raw text or the calling thread matters.
class ToolsExecutor : public ToolFixture {};

// Compares the get_timeline answer as raw text for a document built by hand, with one lane for
// each case the projection treats differently. Any change in key order, number format or field
// selection shows up here.
TEST_F(ToolsExecutor, GetTimelineGolden) {
    Timeline t;
    t.id = u("0000000000A1");
    t.tracks.clear();

    Track text = Track::make(TrackKind::text, "T1");
    text.id = u("0000000000B0");
    // Made with no media id, since a text clip has no asset behind it. The numbers are start and
    // length, followed by the clip's id.
    Clip title = Clip::make(std::nullopt, "Hello", TrackKind::text, 0, 90, u("0000000000C1"));
    TextOverlay layer = TextOverlay::withContent("Hello");
    layer.positionY = 436.8;
    layer.animation = "fade";
    title.texts.push_back(layer);
    text.clips.push_back(title);

    Track v2 = Track::make(TrackKind::video, "V2");
    v2.id = u("0000000000B1");
    // The clip is of the video kind and has no media. The answer calls it "blur" because it
    // carries masks.
    Clip blur = Clip::make(std::nullopt, "Mosaic", TrackKind::video, 30, 60, u("0000000000C2"));
    BlurRegion r1;
    r1.id = u("0000000000D1");
    r1.style = "pixelate";
    r1.shape = "ellipse";
    r1.positionX = 10;
    r1.positionY = -20;
    // One sample at frame 0 is enough for the region to be reported as tracked.
    r1.trackedPath = BlurRegion::TrackedPath{{0, {1, 2, 3, 4}}};
    BlurRegion r2;
    r2.id = u("0000000000D2");
    r2.width = 100;
    r2.height = 50;
    r2.enabled = false;
    r2.trackedPath = BlurRegion::TrackedPath{};  // present but empty: not tracked
    blur.masks = {r1, r2};
    v2.clips.push_back(blur);

    Track v1 = Track::make(TrackKind::video, "V1");
    v1.id = u("0000000000B2");
    v1.hidden = true;
    v1.locked = true;  // not reported
    // The media id E1 does not appear in the expected text; a clip is reported by name and clip
    // id.
    Clip footage = Clip::make(u("0000000000E1"), "Beach", TrackKind::video, 0, 300, u("0000000000C3"));
    footage.opacity = 0.75;
    // Red keeps its 1, so the tint becomes #ff7f00. Green is 0.5 × 255 = 127.5 cut down to 127, or
    // hex 7f; rounding up would give 80.
    footage.tintG = 0.5;
    footage.tintB = 0;
    // A switched-off effect is still listed with its state, but its parameters are left out.
    footage.effects.push_back(Effect::make("Glitch", false, {{"amount", 0.5}}));
    v1.clips.push_back(footage);

    Track a1 = Track::make(TrackKind::audio, "A1");
    a1.id = u("0000000000B3");
    a1.muted = true;
    a1.solo = true;  // not reported
    // Starts at 10 and lasts 100, so the answer gives an end_frame of 110. The end is derived and
    // not stored.
    Clip song = Clip::make(u("0000000000E2"), "Song", TrackKind::audio, 10, 100, u("0000000000C4"));
    song.volume = 0.5;
    a1.clips.push_back(song);

    // The position in this list becomes the index field, so the order here must match the expected
    // text.
    t.tracks = CowList<Track>{text, v2, v1, a1};
    ed().setTimeline(t);

    // Keys stand in alphabetical order, and real numbers keep a decimal point while frame counts
    // have none. Fields such as texts, regions and fill_color appear only on clips that have them.
    // The duration of 300 comes from the footage on the hidden lane, so hidden lanes count.
    const std::string golden =
        R"({"duration_frames":300,"fps":30.0,"height":1080,"id":"00000000-0000-0000-0000-0000000000A1",)"
        R"("layering":"track index 0 renders on TOP; overlays (blur, stickers, text) must sit on a lower index than the footage they cover",)"
        R"("name":"Main","tracks":[)"
        R"({"clips":[{"duration_frames":90,"effects":[],"end_frame":90,"id":"00000000-0000-0000-0000-0000000000C1","kind":"text",)"
        R"("name":"Hello","opacity":1.0,"start_frame":0,"texts":[{"animation":"fade","content":"Hello","font_size":72.0,)"
        R"("position_x":0.0,"position_y":436.8}],"volume":1.0}],"hidden":false,"id":"00000000-0000-0000-0000-0000000000B0",)"
        R"("index":0,"kind":"text","muted":false,"name":"T1"},)"
        R"({"clips":[{"duration_frames":60,"effects":[],"end_frame":90,"id":"00000000-0000-0000-0000-0000000000C2","kind":"blur",)"
        R"("name":"Mosaic","opacity":1.0,"regions":[{"enabled":true,"height":260.0,"position_x":10.0,"position_y":-20.0,)"
        R"("region_id":"00000000-0000-0000-0000-0000000000D1","shape":"ellipse","style":"pixelate","tracked":true,"width":420.0},)"
        R"({"enabled":false,"height":50.0,"position_x":0.0,"position_y":0.0,"region_id":"00000000-0000-0000-0000-0000000000D2",)"
        R"("shape":"rect","style":"blur","tracked":false,"width":100.0}],"start_frame":30,"volume":1.0}],"hidden":false,)"
        R"("id":"00000000-0000-0000-0000-0000000000B1","index":1,"kind":"video","muted":false,"name":"V2"},)"
        R"({"clips":[{"duration_frames":300,"effects":[{"enabled":false,"type":"Glitch"}],"end_frame":300,"fill_color":"#ff7f00",)"
        R"("id":"00000000-0000-0000-0000-0000000000C3","kind":"video","name":"Beach","opacity":0.75,"start_frame":0,"volume":1.0}],)"
        R"("hidden":true,"id":"00000000-0000-0000-0000-0000000000B2","index":2,"kind":"video","muted":false,"name":"V1"},)"
        R"({"clips":[{"duration_frames":100,"effects":[],"end_frame":110,"id":"00000000-0000-0000-0000-0000000000C4","kind":"audio",)"
        R"("name":"Song","opacity":1.0,"start_frame":10,"volume":0.5}],"hidden":false,"id":"00000000-0000-0000-0000-0000000000B3",)"
        R"("index":3,"kind":"audio","muted":true,"name":"A1"}],"width":1920})";
    // Uses the text itself, because parsing it first would hide differences in key order and
    // number format.
    EXPECT_EQ(exec.executeAsJSON("get_timeline", Json::object()).toStdString(), golden);

    // A timeline without lanes.
    Timeline bare;
    // The default lanes are removed, to show that the answer holds an empty list and a duration of
    // 0 and does not drop the fields.
    bare.tracks.clear();
    ed().setTimeline(bare);
    const Json j = call("get_timeline");
    EXPECT_EQ(j["tracks"], Json::array());
    EXPECT_EQ(j["duration_frames"], 0);
}

// Feeds the same documents to both writers, choosing the strings and numbers on which two writers
// are likeliest to differ. A new field in the projection has to be added to both of them.
TEST_F(ToolsExecutor, DirectTimelineWriterAgreesWithTheGeneralWriter) {
    // get_timeline is written straight from the document for speed; it must
    // match the general projection-and-writer path character for character.
    Timeline t = EditorViewModel::emptyTimeline();
    // Holds the characters that need care in JSON text: quote, backslash, tab, a control
    // character, an accented letter, a dash, an emoji beyond 16 bits and a slash.
    t.name = QString::fromUtf8("Quote \" back\\slash \t tab \x01 ctl \u00e9 \u2014 \U0001F600 / slash");
    t.fps = 29.97;
    Clip c = Clip::make(QUuid::createUuid(), t.name, TrackKind::video, 7, 11);
    // Negative zero, values on both sides of the switch to exponent form, a sum that needs 17
    // digits, the smallest positive double and the largest one.
    const double values[] = {-0.0, 1e-7, 123456789012345.0, 1e21, 0.1 + 0.2, -2.5e-300, 5e-324, 1.7976931348623157e308};
    for (double v : values) {
        c.opacity = v;
        // The negated value goes into the volume, so both signs of each number are written.
        c.volume = -v;
        c.tintR = v;  // out-of-range tints are clamped into the colour text
        TextOverlay layer = TextOverlay::withContent("line\nbreak");
        layer.fontSize = v;
        c.texts = {layer};
        Clip blur = Clip::make(std::nullopt, "B", TrackKind::video, 0, 1);
        BlurRegion r;
        r.positionX = v;
        blur.masks = {r};
        // A fresh copy for each value, so that the lanes replaced below do not pile up in the base
        // document.
        Timeline x = t;
        // The lanes are copy-on-write, and mut() gives the writable lane of this copy without
        // touching the document it was copied from.
        x.tracks.mut(1).clips = CowList<Clip>{c};
        x.tracks.mut(0).clips = CowList<Clip>{blur};
        EXPECT_EQ(MCPToolExecutor::timelineJSON(x), MCPToolExecutor::json(MCPToolExecutor::serialize(x))) << v;
    }
    // JSON has no way to write NaN or infinity. Both writers then answer an empty object and not a
    // partly written document.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Timeline x = t;
        c.opacity = bad;
        x.tracks.mut(1).clips = CowList<Clip>{c};
        EXPECT_EQ(MCPToolExecutor::timelineJSON(x), "{}");
        EXPECT_EQ(MCPToolExecutor::json(MCPToolExecutor::serialize(x)), "{}");
    }
}

// new_project replaces the timeline and empties the history but leaves the media library alone.
// The asset placed first is there to prove the difference.
TEST_F(ToolsExecutor, NewProjectGivesTheEmptyTimelineAndKeepsTheLibrary) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    place(a, 1, 0, 300);
    struct Case {
        Json args;
        const char* name;
    };
    // A name that is not text falls back to the default, but an empty text is a name like any
    // other and is kept.
    const Case cases[] = {{Json::object(), "Untitled Project"}, {{{"name", "Trip"}}, "Trip"}, {{{"name", 42}}, "Untitled Project"},
                          {{{"name", ""}}, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(call("new_project", c.args), (Json{{"name", c.name}, {"ok", true}}));
        // The project list has a single entry, which follows the new name at once.
        EXPECT_EQ(call("get_projects"), (Json{{"projects", Json::array({Json{{"active", true}, {"name", c.name}}})}}));
    }
    const Json t = call("get_timeline");
    EXPECT_EQ(t["fps"], 30.0);
    EXPECT_EQ(t["width"], 1920);
    EXPECT_EQ(t["height"], 1080);
    EXPECT_EQ(t["duration_frames"], 0);
    std::vector<std::pair<std::string, std::string>> lanes;
    for (const Json& tr : t["tracks"]) {
        lanes.emplace_back(tr["name"], tr["kind"]);
        EXPECT_EQ(tr["clips"], Json::array());
    }
    // Lane order is part of the contract: other tests place clips by index and rely on V1 being 1
    // and A1 being 2.
    EXPECT_EQ(lanes, (std::vector<std::pair<std::string, std::string>>{{"V2", "video"}, {"V1", "video"}, {"A1", "audio"}, {"A2", "audio"}}));
    // The clip is gone with the old timeline, yet its asset is still listed.
    EXPECT_EQ(call("get_media")["media"].size(), 1u);
    // There is no way back to the earlier project through undo.
    EXPECT_TRUE(ed().undoStack().empty());
    EXPECT_EQ(call("undo"), (Json{{"ok", true}}));  // empty history: nothing happens
    EXPECT_EQ(call("redo"), (Json{{"ok", true}}));
}

// Tool names are matched character for character, and each name in the catalogue must reach a
// tool. A name added to the catalogue without a handler fails here.
TEST_F(ToolsExecutor, NamesMatchExactlyAndEveryCatalogNameIsATool) {
    for (const char* name : {"Get_Timeline", "get_timeline ", " get_timeline", "", "undo\n", "GET_PROJECTS"}) {
        const QString text = exec.executeAsJSON(QString::fromUtf8(name), Json::object());
        // The answer repeats the name exactly as sent, spaces and line break included, so that the
        // caller can see what was wrong with it.
        EXPECT_EQ(Json::parse(text.toStdString()), (Json{{"error", "unknown_tool"}, {"name", name}})) << name;
    }
    // Calls each tool with no arguments. A result, an ordinary error or an exception about a
    // missing argument will do; the one outcome refused is unknown_tool.
    for (const auto& t : KorrinToolCatalog::all()) {
        try {
            const Json r = Json::parse(exec.executeAsJSON(t.name, Json::object()).toStdString());
            EXPECT_NE(r.value("error", ""), "unknown_tool") << t.name.toStdString();
        } catch (const MCPToolExecutor::ExecutorError&) {
            // a required argument: the name was recognised
        }
    }
}

// The clip ends at frame 300, which is the highest position allowed. The answer gives the frame
// that was really set, not the one asked for.
TEST_F(ToolsExecutor, SetPlayheadClampsToTheTimeline) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    place(a, 1, 0, 300);
    struct Case {
        Json args;
        int64_t frame;
    };
    // Shows how integers are read. A real number such as 45.7 is cut to 45, and text must be plain
    // digits: "120" works, while "12.0", "1e2" and " 12" count as absent. An absent frame means 0.
    const Case cases[] = {
        {{{"frame", 99999}}, 300}, {{{"frame", -5}}, 0},     {Json::object(), 0},        {{{"frame", "120"}}, 120},
        {{{"frame", 45.7}}, 45},   {{{"frame", "12.0"}}, 0}, {{{"frame", "1e2"}}, 0},    {{{"frame", " 12"}}, 0},
        {{{"frame", true}}, 0},    {{{"frame", 300}}, 300},
    };
    for (const Case& c : cases) {
        // Starts from 77, so that a result of 0 proves the playhead was moved and not left where
        // it was.
        ed().setPlayheadFrame(77);
        EXPECT_EQ(call("set_playhead", c.args), (Json{{"frame", c.frame}, {"ok", true}})) << c.args.dump();
        EXPECT_EQ(ed().playheadFrame(), c.frame);
    }
}

// A missing required argument is reported by an exception that names it, before the document is
// touched. A value of the wrong type counts as missing, which most of these cases use.
TEST_F(ToolsExecutor, MissingRequiredArgumentsThrowBeforeAnyChange) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    const QUuid c = place(a, 1, 0, 300);
    const std::string cid = id(c);
    struct Case {
        const char* tool;
        Json args;
        // The name carried by the exception. Tools that need two values name both, even when just
        // one is absent.
        const char* missing;
    };
    // Note the near misses: clip_ids does not stand in for clip_id, a colour must be text and not
    // a number, and "7e2" is not a whole number. For captions, a list that is not made up of
    // objects reports "captions", while objects without usable text report "captions[].text".
    const Case cases[] = {
        {"set_track_state", Json::object(), "track_index"},
        {"set_track_state", {{"track_index", "one"}, {"muted", true}}, "track_index"},
        {"set_timeline_format", {{"width", 1280}}, "width / height"},
        {"set_timeline_format", {{"width", 1280}, {"height", "7e2"}}, "width / height"},
        {"set_clip_properties", {{"clip_id", "not-a-uuid"}, {"opacity", 0.5}}, "clip_id"},
        {"set_clip_properties", {{"clip_ids", Json::array({cid})}, {"opacity", 0.5}}, "clip_id"},
        {"trim_clip", {{"left_delta_frames", 10}}, "clip_id"},
        {"move_clip_to_track", {{"clip_id", cid}}, "clip_id / track_index"},
        {"move_clip_to_track", {{"track_index", 0}}, "clip_id / track_index"},
        {"set_clip_color", {{"clip_id", cid}}, "clip_id / color"},
        {"set_clip_color", {{"clip_id", cid}, {"color", 0xff0000}}, "clip_id / color"},
        {"apply_effect", {{"clip_id", cid}}, "clip_id / effect_type"},
        {"apply_effect", {{"effect_type", "Blur"}}, "clip_id / effect_type"},
        {"remove_effect", {{"clip_id", cid}}, "effect_type"},
        {"add_shape", {{"shape", 3}}, "shape"},
        {"add_text", {{"text", ""}}, "text"},
        {"add_text", {{"text", 5}}, "text"},
        {"set_text_properties", {{"clip_id", 12}, {"text", "x"}}, "clip_id"},
        {"add_captions", {{"captions", Json::array()}}, "captions"},
        {"add_captions", {{"captions", "hello"}}, "captions"},
        {"add_captions", {{"captions", Json::array({"hello"})}}, "captions"},
        {"add_captions", {{"captions", Json::array({"hello", Json{{"text", "world"}}})}}, "captions"},  // not all objects
        {"add_captions", {{"captions", Json::array({Json{{"text", ""}}, Json{{"start_frame", 3}}})}}, "captions[].text"},
        {"search_media", {{"query", 5}}, "query"},
    };
    for (const Case& k : cases) {
        const Timeline before = tl();
        EXPECT_EQ(missing(k.tool, k.args), k.missing) << k.tool << " " << k.args.dump();
        // Comparing the whole timeline catches a tool that edits first and checks its arguments
        // later.
        EXPECT_EQ(tl(), before) << k.tool;
    }
}

// Runs the structural tools one after another on a single lane. Each step works on what the one
// before left behind, so the order of the calls matters.
TEST_F(ToolsExecutor, SplitFreezeMoveAndRemove) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    const QUuid c = place(a, 1, 0, 300);

    // The 300-frame clip becomes two, meeting at frame 120.
    EXPECT_EQ(call("split_clips", {{"frame", 120}}), (Json{{"at_frame", 120}, {"ok", true}}));
    EXPECT_EQ(tl().tracks[1].clips.size(), 2u);
    // Beyond the timeline: the playhead goes there unclamped, nothing splits.
    EXPECT_EQ(call("split_clips", {{"frame", 5000}}), (Json{{"at_frame", 5000}, {"ok", true}}));
    EXPECT_EQ(tl().tracks[1].clips.size(), 2u);

    // No clip lies at frame 4000, so nothing can be frozen. split_clips, in contrast, answers ok
    // even when it splits nothing.
    EXPECT_EQ(call("freeze_frame", {{"frame", 4000}}), (Json{{"at_frame", 4000}, {"ok", false}}));
    EXPECT_EQ(call("freeze_frame", {{"frame", 60}, {"duration_frames", 15}}), (Json{{"at_frame", 60}, {"ok", true}}));
    // A freeze elsewhere on the timeline does not count for another frame.
    EXPECT_EQ(call("freeze_frame", {{"frame", 4000}}), (Json{{"at_frame", 4000}, {"ok", false}}));

    // The clip after the first one. Its start is used further down to tell whether a removal
    // closed the gap.
    const QUuid other = tl().tracks[1].clips[1].id;
    const QUuid third = tl().tracks[1].clips[2].id, last = tl().tracks[1].clips.back().id;
    ed().setPlayheadFrame(0);
    // Two readable ids and one malformed entry: both readable ones move (the
    // last two clips, so that nothing lands on another clip).
    const Json moved = call("move_clips", {{"clip_ids", Json::array({id(third), "zzz", id(last)})}, {"delta_frames", 10}});
    // The count covers the clips that moved, so the malformed entry shows up as a lower number and
    // not as an error.
    EXPECT_EQ(moved, (Json{{"moved", 2}, {"ok", true}}));
    // A single id as text is not a list, so nothing moves. The call is still ok, and a caller has
    // to read the count.
    EXPECT_EQ(call("move_clips", {{"clip_ids", id(c)}, {"delta_frames", 10}}), (Json{{"moved", 0}, {"ok", true}}));
    // Without delta_frames there is no distance to move by, and the count is 0.
    EXPECT_EQ(call("move_clips", {{"clip_ids", Json::array({id(c)})}}), (Json{{"moved", 0}, {"ok", true}}));

    // ripple given as text is not a boolean: no ripple.
    const int64_t laterStart = clip(other)->startFrame;
    EXPECT_EQ(call("remove_clips", {{"clip_ids", Json::array({id(c)})}, {"ripple", "true"}}), (Json{{"ok", true}, {"removed", 1}}));
    EXPECT_EQ(clip(other)->startFrame, laterStart);
    // An unknown id is not an error either; it simply does not add to the count.
    EXPECT_EQ(call("remove_clips", {{"clip_ids", Json::array({id(QUuid::createUuid())})}}), (Json{{"ok", true}, {"removed", 0}}));
}

// Each case starts with a clip at frame 10, 100 frames long, at normal speed. Unusable values are
// ignored and extreme ones are mostly limited, and the answer is ok either way.
TEST_F(ToolsExecutor, SetClipPropertiesTable) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    struct Case {
        const char* label;
        Json args;
        std::function<void(const Clip&)> check;
    };
    // Speed is applied after the duration, whatever the order in the call: 200 frames at speed 2
    // end up as 100. The other way round the clip would stay at 200. Lower limits keep a clip
    // usable: speed 0.1, duration 1, start 0, scale 0.01.
    const Case cases[] = {
        {"speed 20 is clamped to 16 then 8", {{"speed", 20}}, [](const Clip& c) {
             // 20 passes two limits in turn, and the tighter one of 8 decides.
             EXPECT_EQ(c.speed, 8);
             EXPECT_EQ(c.durationFrames, 13);  // round(100 / 8)
         }},
        {"speed 0.05 gives 0.1", {{"speed", 0.05}}, [](const Clip& c) { EXPECT_DOUBLE_EQ(c.speed, 0.1); }},
        {"speed 0 gives 0.1", {{"speed", 0}}, [](const Clip& c) { EXPECT_DOUBLE_EQ(c.speed, 0.1); }},
        {"duration then speed", {{"duration_frames", 200}, {"speed", 2}}, [](const Clip& c) { EXPECT_EQ(c.durationFrames, 100); }},
        {"duration 0 gives 1", {{"duration_frames", 0}}, [](const Clip& c) { EXPECT_EQ(c.durationFrames, 1); }},
        {"start -5 gives 0", {{"start_frame", -5}}, [](const Clip& c) { EXPECT_EQ(c.startFrame, 0); }},
        {"scale 0 gives 0.01", {{"scale", 0}}, [](const Clip& c) { EXPECT_DOUBLE_EQ(c.scale, 0.01); }},
        {"scale -2 gives 0.01", {{"scale", -2}}, [](const Clip& c) { EXPECT_DOUBLE_EQ(c.scale, 0.01); }},
        {"absurd scale is capped", {{"scale", 1e9}}, [](const Clip& c) { EXPECT_DOUBLE_EQ(c.scale, MCPToolExecutor::kMaxScale); }},
        {"opacity and volume unclamped", {{"opacity", 1.5}, {"volume", "2.5"}}, [](const Clip& c) {
             // Opacity is stored as sent, here 1.5. set_text_properties differs, as it clamps the
             // opacity of a text layer.
             EXPECT_EQ(c.opacity, 1.5);
             EXPECT_EQ(c.volume, 2.5);
         }},
        {"transform", {{"position_x", 10}, {"position_y", "-20.5"}, {"rotation", 45}, {"flip_h", true}, {"flip_v", 1}},
         [](const Clip& c) {
             EXPECT_EQ(c.positionX, 10);
             // Sent as text. Real numbers may be given as text with a sign and a decimal point.
             EXPECT_EQ(c.positionY, -20.5);
             EXPECT_EQ(c.rotation, 45);
             EXPECT_TRUE(c.flipH);
             EXPECT_FALSE(c.flipV);  // 1 is not a boolean
         }},
        {"tint", {{"color", " #00FF00 "}}, [](const Clip& c) {
             // Spaces around the colour are dropped before it is read.
             EXPECT_EQ(c.tintR, 0);
             EXPECT_EQ(c.tintG, 1);
             EXPECT_EQ(c.tintB, 0);
         }},
        {"colour name ignored", {{"color", "red"}}, [](const Clip& c) { EXPECT_EQ(c.tintG, 1); }},
        {"subject switches", {{"text_behind_subject", true}, {"subject_use_ai", false}}, [](const Clip& c) {
             // The two switches are independent here, so the subject layering can be on with AI
             // off.
             EXPECT_EQ(c.subjectOnTop, true);
             EXPECT_EQ(c.subjectUseAI, false);
         }},
        {"nothing given", Json::object(), [](const Clip& c) { EXPECT_EQ(c.durationFrames, 100); }},
    };
    for (const Case& k : cases) {
        call("new_project");
        const QUuid c = place(a, 1, 10, 100);
        ed().editTrack(1, [](Track& t) { t.locked = true; });  // property edits ignore locks
        Json args = k.args;
        // The id is added here because the clip is made anew for each case.
        args["clip_id"] = id(c);
        EXPECT_EQ(call("set_clip_properties", args), (Json{{"ok", true}})) << k.label;
        k.check(*clip(c));
    }
    // The id is well formed, so the argument is not missing. The clip does not exist, and the
    // answer is a plain false.
    EXPECT_EQ(call("set_clip_properties", {{"clip_id", id(QUuid::createUuid())}, {"opacity", 0.5}}), (Json{{"ok", false}}));
}

// trim_clip takes either a range to keep, in timeline frames, or a shift for each edge. The answer
// reports the resulting timing, so a caller sees where limits were applied.
TEST_F(ToolsExecutor, TrimClipTable) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 1000);
    struct Case {
        const char* label;
        Json args;
        // Traced by hand: keeping 90 to 200 leaves 110 frames, and closing the gap slides them
        // back to the old start, 30 to 140. Shifts of 10 and -20 give 40 to 310, or 270 frames. A
        // range that reaches too far is cut to the clip, but one wholly outside is an error that
        // names the allowed frames.
        Json expected;
    };
    // The clip: start 30, 300 frames (ends at 330), trim start 0.
    const Case cases[] = {
        {"keep range", {{"keep_from_frame", 90}, {"keep_to_frame", 200}},
         {{"duration_frames", 110}, {"end_frame", 200}, {"ok", true}, {"start_frame", 90}}},
        {"keep range and close the gap", {{"keep_from_frame", 90}, {"keep_to_frame", 200}, {"close_gap", true}},
         {{"duration_frames", 110}, {"end_frame", 140}, {"ok", true}, {"start_frame", 30}}},
        {"only keep_to", {{"keep_to_frame", 100}}, {{"duration_frames", 70}, {"end_frame", 100}, {"ok", true}, {"start_frame", 30}}},
        {"range partly outside", {{"keep_from_frame", 0}, {"keep_to_frame", 5000}},
         {{"duration_frames", 300}, {"end_frame", 330}, {"ok", true}, {"start_frame", 30}}},
        {"range before the clip", {{"keep_from_frame", 0}, {"keep_to_frame", 20}},
         {{"error", "keep range must lie inside the clip (frames 30\u2013330) and be at least 1 frame"}, {"ok", false}}},
        {"deltas", {{"left_delta_frames", 10}, {"right_delta_frames", -20}},
         {{"duration_frames", 270}, {"end_frame", 310}, {"ok", true}, {"start_frame", 40}}},
        {"close_gap as text is false", {{"left_delta_frames", 10}, {"close_gap", "true"}},
         {{"duration_frames", 290}, {"end_frame", 330}, {"ok", true}, {"start_frame", 40}}},
    };
    // A new project for each case, so the clip is back at 30 to 330 and the cases do not build on
    // each other.
    for (const Case& k : cases) {
        call("new_project");
        const QUuid c = place(a, 1, 30, 300);
        Json args = k.args;
        args["clip_id"] = id(c);
        EXPECT_EQ(call("trim_clip", args), k.expected) << k.label;
    }
    call("new_project");
    const QUuid c = place(a, 1, 30, 300);
    ed().editTrack(1, [](Track& t) { t.locked = true; });
    // On a locked lane the trim is refused. The answer still gives the timing, which is unchanged.
    // set_clip_properties, by contrast, ignores the lock.
    EXPECT_EQ(call("trim_clip", {{"clip_id", id(c)}, {"left_delta_frames", 10}}),
              (Json{{"duration_frames", 300}, {"end_frame", 330}, {"ok", false}, {"start_frame", 30}}));
    EXPECT_EQ(call("trim_clip", {{"clip_id", id(QUuid::createUuid())}}), (Json{{"error", "clip not found"}, {"ok", false}}));
}

// Text clips A 0-30, B 30-60 and C 60-90 on one lane, and a 150-frame movie
// placed whole on a lane of its own: a trim never leaves two clips over each
// other (refused as set_clip_properties refuses such a timing) and never
// grows a clip past its source.
TEST_F(ToolsExecutor, TrimClipKeepsTheLaneFreeAndTheClipWithinItsSource) {
    // 150 frames of source, placed whole, so neither edge has anything left to grow into at first.
    const MediaAsset movie = asset("Beach", MediaAsset::Kind::video, 150);
    const char* overlap = "the new timing would overlap another clip on the clip's lane";
    struct Step {
        char clip;  // 'A', 'B', 'C' or 'M' (the movie)
        Json args;
        // A refused step lists the old timing together with the error, so the expected object also
        // shows that nothing moved.
        Json expected;
    };
    // The steps of one case run on the same document. The last case needs that, as it grows a clip
    // that an earlier step has cut.
    struct Case {
        const char* label;
        std::vector<Step> steps;
    };
    // B with its head at 10 would run into A, and with its tail at 85 into C, so both are refused.
    // C has nothing after it and grows to 115. A head cut of 100 leaves B a single frame, moved
    // back to 30. The movie cut to 50 to 100 can regain 50 frames on each side and no more:
    // growing by 200 stops at 150, and by 80 to the left at 0.
    const Case cases[] = {
        {"head over A", {{'B', {{"left_delta_frames", -20}},
                          {{"duration_frames", 30}, {"end_frame", 60}, {"error", overlap}, {"ok", false}, {"start_frame", 30}}}}},
        {"tail over C", {{'B', {{"right_delta_frames", 25}},
                          {{"duration_frames", 30}, {"end_frame", 60}, {"error", overlap}, {"ok", false}, {"start_frame", 30}}}}},
        {"tail of the last clip", {{'C', {{"right_delta_frames", 25}},
                                    {{"duration_frames", 55}, {"end_frame", 115}, {"ok", true}, {"start_frame", 60}}}}},
        {"head cut past the clip, gap closed",
         {{'B', {{"left_delta_frames", 100}, {"close_gap", true}},
           {{"duration_frames", 1}, {"end_frame", 31}, {"ok", true}, {"start_frame", 30}}}}},
        {"movie grown past its source", {{'M', {{"right_delta_frames", 100}},
                                          {{"duration_frames", 150}, {"end_frame", 150}, {"ok", true}, {"start_frame", 0}}}}},
        {"movie cut, then grown to its end and no further",
         {{'M', {{"keep_from_frame", 50}, {"keep_to_frame", 100}},
           {{"duration_frames", 50}, {"end_frame", 100}, {"ok", true}, {"start_frame", 50}}},
          {'M', {{"right_delta_frames", 200}}, {{"duration_frames", 100}, {"end_frame", 150}, {"ok", true}, {"start_frame", 50}}},
          {'M', {{"left_delta_frames", -80}}, {{"duration_frames", 150}, {"end_frame", 150}, {"ok", true}, {"start_frame", 0}}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        call("new_project");
        std::map<char, QUuid> ids;
        // Makes the three text clips back to back and keeps their ids under the letters used in
        // the steps.
        for (const auto& [name, start] : {std::pair{'A', 0}, {'B', 30}, {'C', 60}})
            ids[name] = QUuid::fromString(QString::fromStdString(
                call("add_text", {{"text", std::string(1, name)}, {"start_frame", start}, {"duration_frames", 30}})
                    .value("clip_id", "")));
        ids['M'] = place(movie, 1, 0, 150);
        // The overlap cases prove something only if the text clips share a lane, so this is
        // checked before the steps run.
        ASSERT_EQ(ed().findClip(ids['A'])->track, ed().findClip(ids['C'])->track);
        for (const Step& step : k.steps) {
            Json args = step.args;
            args["clip_id"] = id(ids[step.clip]);
            EXPECT_EQ(call("trim_clip", args), step.expected);
            // Checked after each step, refused ones included, since a refusal must not leave the
            // document half changed either.
            EXPECT_EQ(test::timelineInvariantFaults(ed()), std::vector<std::string>{});
        }
    }
}

// Covers moves to an existing lane, to a new lane and to lanes of the wrong kind. A refused move
// must leave no trace, neither a moved clip nor an extra lane.
TEST_F(ToolsExecutor, MoveClipToTrack) {
    const MediaAsset v = asset("Beach", MediaAsset::Kind::video, 300);
    const MediaAsset s = asset("Song", MediaAsset::Kind::audio, 300);
    const QUuid c = place(v, 1, 0, 100);
    const QUuid song = place(s, 2, 0, 100);
    const std::size_t lanes = tl().tracks.size();

    EXPECT_EQ(call("move_clip_to_track", {{"clip_id", id(c)}, {"track_index", 2}}), (Json{{"ok", false}}));  // video to audio
    // A refusal must not have made a lane for the clip on the way.
    EXPECT_EQ(tl().tracks.size(), lanes);
    EXPECT_EQ(call("move_clip_to_track", {{"clip_id", id(c)}, {"track_index", 0}, {"start_frame", 50}}), (Json{{"ok", true}}));
    EXPECT_EQ(clip(c)->startFrame, 50);
    // Any negative index makes a new top lane.
    EXPECT_EQ(call("move_clip_to_track", {{"clip_id", id(c)}, {"track_index", -2}}), (Json{{"ok", true}}));
    // The new lane is at index 0 and holds just the moved clip. The other lanes shift down by one,
    // so indices used earlier no longer fit.
    EXPECT_EQ(tl().tracks[0].clips.size(), 1u);
    EXPECT_EQ(tl().tracks[0].clips[0].id, c);
    EXPECT_EQ(tl().tracks[0].kind, TrackKind::video);
    // An audio clip never lands on a new video lane; like every refused move
    // the answer carries no error text.
    const Timeline before = tl();
    EXPECT_EQ(call("move_clip_to_track", {{"clip_id", id(song)}, {"track_index", -1}}), (Json{{"ok", false}}));
    EXPECT_EQ(tl(), before);
    // An unknown clip does get an error text, which tells it apart from a move that was refused.
    EXPECT_EQ(call("move_clip_to_track", {{"clip_id", id(QUuid::createUuid())}, {"track_index", 0}}),
              (Json{{"error", "clip not found"}, {"ok", false}}));
}

// The first half sets lane switches by index, the second sets the canvas size and its limits.
TEST_F(ToolsExecutor, TrackStateAndCanvasFormat) {
    // A fresh project has four lanes, 0 to 3, so 4 is the first index past the end.
    EXPECT_EQ(call("set_track_state", {{"track_index", 4}, {"muted", true}}), (Json{{"error", "no track at index 4"}, {"ok", false}}));
    EXPECT_EQ(call("set_track_state", {{"track_index", -1}}), (Json{{"error", "no track at index -1"}, {"ok", false}}));
    // The index is checked even when no switch is sent along.
    EXPECT_EQ(call("set_track_state", {{"track_index", 9}}), (Json{{"error", "no track at index 9"}, {"ok", false}}));
    // The index may be text, but the switches must be real booleans: hidden given as 1 is skipped
    // while muted and locked are set.
    EXPECT_EQ(call("set_track_state", {{"track_index", "2"}, {"muted", true}, {"hidden", 1}, {"locked", true}}), (Json{{"ok", true}}));
    EXPECT_TRUE(tl().tracks[2].muted);
    EXPECT_FALSE(tl().tracks[2].hidden);
    EXPECT_TRUE(tl().tracks[2].locked);
    // With a valid index and nothing to change the call still succeeds.
    EXPECT_EQ(call("set_track_state", {{"track_index", 2}}), (Json{{"ok", true}}));

    struct Case {
        // Held as JSON and not as integers, so that text and fractions can be sent as well.
        Json w, h;
        bool ok;
    };
    // Both limits are included: 64 and 7680 pass, 63 and 7681 do not. One bad side refuses the
    // whole format.
    const Case cases[] = {{64, 7680, true}, {7680, 64, true}, {63, 1080, false}, {1920, 7681, false}, {"1080", 1920.9, true}};
    for (const Case& c : cases) {
        // Resets the canvas, so that a refused case can be seen to leave the width at 1920.
        ed().setAspectRatio(1920, 1080);
        const Json r = call("set_timeline_format", {{"width", c.w}, {"height", c.h}});
        if (c.ok) {
            EXPECT_EQ(r["ok"], true);
            // Compares with the answer and not with the arguments, because the arguments may be
            // text or fractions.
            EXPECT_EQ(tl().width, r["width"].get<int64_t>());
            EXPECT_EQ(tl().height, r["height"].get<int64_t>());
            EXPECT_EQ(tl().formatChosenByUser, true);
        } else {
            EXPECT_EQ(r, (Json{{"error", "width/height must be 64\u20267680"}, {"ok", false}}));
            EXPECT_EQ(tl().width, 1920);
        }
    }
}

// Assets are laid one after another from the playhead or start_frame. The parts below cover
// unknown ids, a lane of the wrong kind, locked audio lanes and unusable arguments.
TEST_F(ToolsExecutor, AddClipsPlacesAssetsBackToBack) {
    const MediaAsset v1 = asset("One", MediaAsset::Kind::video, 100);
    const MediaAsset v2 = asset("Two", MediaAsset::Kind::image, 90);
    const MediaAsset s = asset("Song", MediaAsset::Kind::audio, 50);
    // A well-formed id that is in no library entry.
    const QUuid ghost = QUuid::createUuid();
    ed().setPlayheadFrame(40);

    Json r = call("add_clips", {{"media_ids", Json::array({id(v1.id), id(ghost), id(v2.id)})}});
    EXPECT_EQ(r["ok"], true);
    // The unknown id is reported while the other two are placed, so one bad id does not spoil the
    // call.
    EXPECT_EQ(r["unknown_media_ids"], Json::array({id(ghost)}));
    ASSERT_EQ(r["added_clip_ids"].size(), 2u);
    const Clip* first = clip(r["added_clip_ids"][0]);
    const Clip* second = clip(r["added_clip_ids"][1]);
    EXPECT_EQ(first->startFrame, 40);
    EXPECT_EQ(second->startFrame, 140);  // the unknown id did not move the cursor
    EXPECT_EQ(first->name, "One");
    EXPECT_EQ(tl().tracks[0].clips.size(), 2u);  // default preference: the top lane

    // A text lane index is ignored for footage.
    call("new_project");
    // The text lane goes in at index 0, which makes the given track_index point at a lane that
    // cannot hold footage.
    ed().mutateTimeline([](Timeline& t) { t.tracks.insert(0, Track::make(TrackKind::text, "T1")); });
    r = call("add_clips", {{"media_ids", Json::array({id(v1.id)})}, {"track_index", 0}, {"start_frame", 0}});
    EXPECT_EQ(tl().tracks[0].clips.size(), 0u);
    EXPECT_EQ(clip(r["added_clip_ids"][0])->kind, TrackKind::video);

    // Audio with every audio lane locked: a new lane A3 at the bottom.
    call("new_project");
    // Indices 2 and 3 are A1 and A2, the audio lanes of a fresh project.
    ed().editTrack(2, [](Track& t) { t.locked = true; });
    ed().editTrack(3, [](Track& t) { t.locked = true; });
    r = call("add_clips", {{"media_ids", Json::array({id(s.id)})}});
    EXPECT_EQ(r["ok"], true);
    ASSERT_EQ(tl().tracks.size(), 5u);
    EXPECT_EQ(tl().tracks[4].name, "A3");
    EXPECT_EQ(tl().tracks[4].clips.size(), 1u);

    // With nothing placed the answer is not ok. The list of unknown ids appears here but is left
    // out below, where no id was read at all.
    EXPECT_EQ(call("add_clips", {{"media_ids", Json::array({id(ghost)})}}),
              (Json{{"added_clip_ids", Json::array()}, {"ok", false}, {"unknown_media_ids", Json::array({id(ghost)})}}));
    EXPECT_EQ(call("add_clips", Json::object()), (Json{{"added_clip_ids", Json::array()}, {"ok", false}}));
    // A single id as text is not accepted in place of a list.
    EXPECT_EQ(call("add_clips", {{"media_ids", id(v1.id)}}), (Json{{"added_clip_ids", Json::array()}, {"ok", false}}));
}

// Sound lands where it will play: never over another clip of its lane.
// The fresh timeline's lanes are V2, V1, A1, A2 (indices 0 to 3).
TEST_F(ToolsExecutor, AddClipsPutsSoundOnAFreeAudioLane) {
    // The song is 50 frames long and goes in at 100, so the span that must be free is 100 to 150.
    const MediaAsset song = asset("Song", MediaAsset::Kind::audio, 50);
    const MediaAsset other = asset("Other", MediaAsset::Kind::audio, 400);
    struct Case {
        const char* label;
        std::optional<int> trackIndex;
        // Runs after new_project and before the call, to fill, lock or hide lanes. It refers to
        // objects of this test and must not outlive it.
        std::function<void()> setup;
        // The index after the call. It can be 4, one past the fresh lanes, when a lane had to be
        // added at the bottom.
        size_t lane;
        const char* laneName;
    } cases[] = {
        {"empty lanes: the first audio lane", std::nullopt, [] {}, 2, "A1"},
        {"the first is busy over the span: the next", std::nullopt,
         [&] { place(other, 2, 0, 400); }, 3, "A2"},
        {"a clip that only touches the span's end leaves the lane free", std::nullopt,
         [&] { place(other, 2, 150, 100); }, 2, "A1"},
        {"the named lane when it is free", 3, [] {}, 3, "A2"},
        {"the named lane busy: the first free one", 3, [&] { place(other, 3, 0, 400); }, 2, "A1"},
        {"a named video lane: the first free audio lane", 1, [] {}, 2, "A1"},
        {"a hidden lane still plays its sound", std::nullopt,
         [&] { ed().editTrack(2, [](Track& t) { t.hidden = true; }); }, 2, "A1"},
        {"busy and locked lanes: a new bottom lane", 2,
         [&] {
             place(other, 2, 0, 400);
             // With A1 busy and A2 locked, neither lane can take the song. The named lane 2 is no
             // exception.
             ed().editTrack(3, [](Track& t) { t.locked = true; });
         },
         4, "A3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        call("new_project");
        c.setup();
        Json args = {{"media_ids", Json::array({id(song.id)})}, {"start_frame", 100}};
        // Left out when the case names no lane, as opposed to sending a null.
        if (c.trackIndex) args["track_index"] = *c.trackIndex;
        const Json r = call("add_clips", args);
        ASSERT_EQ(r["added_clip_ids"].size(), 1u);
        ASSERT_TRUE(clip(r["added_clip_ids"][0]));
        const QUuid added = clip(r["added_clip_ids"][0])->id;
        // Guards the index below, which would lie past the end if no lane was added when one was
        // expected.
        ASSERT_LT(c.lane, tl().tracks.size());
        const Track& lane = tl().tracks[c.lane];
        EXPECT_EQ(lane.name, c.laneName);
        // Searched by id, because the lane may also hold a clip put there by the setup.
        EXPECT_TRUE(std::any_of(lane.clips.begin(), lane.clips.end(), [&](const Clip& k) { return k.id == added; }));
        // Ends are exclusive: two clips overlap when each starts before the other ends. The clip
        // placed at 150 therefore only touches the song, as 150 < 150 is false.
        for (const Clip& k : lane.clips)
            if (k.id != added) EXPECT_FALSE(k.startFrame < 150 && 100 < k.endFrame()) << "overlaps " << k.name.toStdString();
    }
}

// One tool call may make several edits inside, here three properties, but the user must be able to
// take it back with a single undo.
TEST_F(ToolsExecutor, ToolEditsBecomeOneUndoStep) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    const QUuid c = place(a, 1, 0, 300);
    // Lets the quiet period after placing the clip run out. Without it the placing and the tool
    // call would merge into one step, and undo would remove the clip as well.
    clock->advance(400);
    const Timeline before = tl();
    call("set_clip_properties", {{"clip_id", id(c)}, {"opacity", 0.5}, {"position_x", 30}, {"speed", 2}});
    EXPECT_NE(tl(), before);
    EXPECT_EQ(call("undo"), (Json{{"ok", true}}));
    EXPECT_EQ(tl(), before);
    EXPECT_EQ(call("redo"), (Json{{"ok", true}}));
    EXPECT_EQ(clip(c)->opacity, 0.5);
}

// Four threads make 25 moves each at the same time. The sum of the answers and the final position
// must both come to 100, and each change must be signalled on the GUI thread.
TEST_F(ToolsExecutor, CallsFromOtherThreadsEditOnTheGuiThread) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 3000);
    const QUuid c = place(a, 1, 0, 3000);
    std::vector<QThread*> editThreads;
    // Connected without a context object, so the function runs directly in the thread that emits
    // the signal. That is what makes the recorded thread meaningful.
    QObject::connect(&ed(), &EditorViewModel::timelineChanged, [&] { editThreads.push_back(QThread::currentThread()); });
    // The workers wait for the GUI thread to carry out their calls, so they must be started from
    // elsewhere. Waiting for them on the GUI thread itself would block both sides.
    const int moved = test::offMain([&] {
        int total = 0;
        std::vector<std::future<int>> workers;
        for (int w = 0; w < 4; ++w)
            workers.push_back(std::async(std::launch::async, [&] {
                // Counted per worker and added up at the end, so the test shares no counter
                // between threads.
                int n = 0;
                for (int i = 0; i < 25; ++i) {
                    const QString r = exec.executeAsJSON("move_clips", Json{{"clip_ids", Json::array({id(c)})}, {"delta_frames", 1}});
                    n += Json::parse(r.toStdString())["moved"].get<int>();
                }
                return n;
            }));
        // get() waits for the worker to finish, so the references the workers captured stay valid
        // for as long as they run.
        for (auto& f : workers) total += f.get();
        return total;
    });
    EXPECT_EQ(moved, 100);
    EXPECT_EQ(clip(c)->startFrame, 100);  // no edit was lost to a race
    // With no signal recorded the loop below would pass without checking anything.
    ASSERT_FALSE(editThreads.empty());
    for (QThread* t : editThreads) EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

// add_captions reads the timeline in one hop to the GUI thread, makes its
// captions on the caller's thread and places them in a later hop. A clip
// another client or the user puts where the captions go in between is not
// run over: the captions take the lanes that are free when they are placed,
// and the whole add stays one undo step.
TEST_F(ToolsExecutor, CaptionsPlacedAfterAnEditInBetweenOverlapNothing) {
    // Makes the text lane in advance and fills it only from frame 5000 to 5030. The captions and
    // the clip added in between then compete for the same free space.
    const QUuid far = ed().addTextClip("far", "Helvetica", 40, 5000, 30);  // lane T1, free at the start
    // Ends the step that added this clip, so that the undo at the end leaves it in place.
    clock->advance(400);
    ed().setPlayheadFrame(0);

    // Runs the edit right after the first hop, before any later one: posted
    // while the first is delivered, it is queued ahead of the next.
    struct BetweenHops : QObject {
        std::function<void()> edit;
        // The filter acts once, on the first hop. Without this it would also react to the queued
        // edit and to the later hops.
        bool armed = true;
        bool eventFilter(QObject* to, QEvent* e) override {
            // An application filter also sees events meant for other objects, so the receiver is
            // checked. A MetaCall event is a queued call about to be delivered.
            if (armed && to == QCoreApplication::instance() && e->type() == QEvent::MetaCall) {
                armed = false;
                // Queued and not called at once: the filter runs before the hop is delivered, so a
                // direct call would edit before the captions tool has read the timeline.
                QMetaObject::invokeMethod(QCoreApplication::instance(), edit, Qt::QueuedConnection);
            }
            // Returning false lets the event go on. Returning true would swallow the hop and the
            // caller would wait without end.
            return false;
        }
    } between;
    QUuid user;
    // Frames 10 to 40, in the middle of the first caption, 0 to 75, and clear of the second, 75 to
    // 150.
    between.edit = [&] { user = ed().addTextClip("user", "Helvetica", 40, 10, 30); };
    QCoreApplication::instance()->installEventFilter(&between);
    const Json captions = Json::array({Json{{"text", "one"}, {"duration_frames", 75}},
                                       Json{{"text", "two"}, {"duration_frames", 75}}});
    // Called off the main thread, since that is when the work is split into hops and an edit can
    // slip in between them.
    const Json r = Json::parse(
        test::offMain([&] { return exec.executeAsJSON("add_captions", Json{{"captions", captions}}); }).toStdString());
    // Removed before the remaining calls, which are meant to run undisturbed.
    QCoreApplication::instance()->removeEventFilter(&between);

    // If the filter never fired, the test would pass for the wrong reason or fail on the lanes
    // with a misleading message.
    ASSERT_FALSE(user.isNull()) << "the edit in between ran";
    ASSERT_EQ(r["caption_clip_ids"].size(), 2u);
    EXPECT_EQ(test::timelineInvariantFaults(ed()), std::vector<std::string>{});
    // The user's clip took the free lane first; the first caption went over it,
    // the second (from frame 75) back onto the lowest lane.
    const auto laneOf = [&](const QUuid& id) -> std::string {
        for (const Track& t : tl().tracks)
            for (const Clip& k : t.clips)
                if (k.id == id) return t.name.toStdString();
        // An id that is not found gives an empty name, which matches none of the expected lanes.
        return "";
    };
    EXPECT_EQ(laneOf(user), "T1");
    EXPECT_EQ(laneOf(clip(r["caption_clip_ids"][0])->id), "T2");
    EXPECT_EQ(laneOf(clip(r["caption_clip_ids"][1])->id), "T1");
    EXPECT_EQ(clip(r["caption_clip_ids"][1])->startFrame, 75);

    // Closes the current step before the undo, so the undo takes back the finished step as a
    // whole.
    clock->advance(400);
    EXPECT_EQ(call("undo"), (Json{{"ok", true}}));
    // The clip made before the quiet period survives, which shows that the undo went back exactly
    // one step.
    EXPECT_TRUE(clip(far));
    EXPECT_FALSE(clip(r["caption_clip_ids"][0]) || clip(r["caption_clip_ids"][1]) || clip(user))
        << "the edit in between and the captions were one quiet period: one step";
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// A call hopped from another thread runs as an outside edit (the views catch
// up on a later turn); a call made on the GUI thread does not.
TEST_F(ToolsExecutor, OnlyCallsFromOtherThreadsRunAsOutsideEdits) {
    // Long enough that three moves of one frame are ordinary edits, with nothing else in the way.
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 3000);
    const QUuid c = place(a, 1, 0, 3000);
    std::vector<bool> outside;
    // Samples the flag while the change is being signalled, the moment at which views would ask
    // for it.
    QObject::connect(&ed(), &EditorViewModel::timelineChanged, [&] { outside.push_back(outsideEdit::running()); });
    const Json move{{"clip_ids", Json::array({id(c)})}, {"delta_frames", 1}};
    // The GUI thread comes first and again last, so a flag left standing by the call from the
    // other thread would show in the third case.
    const struct {
        const char* from;
        bool otherThread;
    } cases[] = {{"the GUI thread", false}, {"a connection thread", true}, {"the GUI thread again", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.from);
        // Emptied for each case, so that the single entry expected below belongs to this call.
        outside.clear();
        if (k.otherThread)
            test::offMain([&] { return exec.executeAsJSON("move_clips", move); });
        else
            exec.executeAsJSON("move_clips", move);
        // One move gives one change signal. The size is asserted before the first entry is read.
        ASSERT_EQ(outside.size(), 1u);
        EXPECT_EQ(outside[0], k.otherThread);
        EXPECT_FALSE(outsideEdit::running()) << "the scope ends with the call";
    }
}

}  // namespace
}  // namespace morvane
