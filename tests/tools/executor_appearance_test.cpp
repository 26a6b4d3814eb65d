// The appearance tools: text, titles, captions, stickers, tint, effects,
// censor regions, occluders, and the media-library and export queries.

#include <QFile>
#include <QUrl>

#include <cmath>

#include "model/fonts/FontCatalog.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using test::ToolFixture;
using Json = nlohmann::json;

// Each test runs tools by name through call(). Where a tool edits, the test reads the JSON answer
// and then looks the returned id up in the document with clip(), so an answer that claims success
// without the matching edit fails. State a case needs beforehand is set directly, through ed() for
// the document, playhead and selection, and through host for the library and the export state.
class ToolsAppearance : public ToolFixture {
protected:
    const TextOverlay& firstText(const Json& clipID) { return clip(clipID)->texts.front(); }
};

// Calls add_text once per case on a fresh project, then hands the new clip and its first text
// layer to the case's check. Optional arguments that are unknown or out of range never fail the
// call: they fall back, are clamped or are stored as given, and the loop expects ok to be true
// throughout.
TEST_F(ToolsAppearance, AddTextTable) {
    struct Case {
        const char* label;
        Json args;
        // Receives the clip as well as the layer because timing, name and the subject switches
        // live on the clip, while font, position, fill and effect live on the layer.
        std::function<void(const Clip&, const TextOverlay&)> check;
    };
    const Case cases[] = {
        {"defaults", {{"text", "Hello"}}, [](const Clip& c, const TextOverlay& t) {
             EXPECT_EQ(c.startFrame, 15);  // the playhead
             // 90 frames are three seconds at the 30 fps of a new project.
             EXPECT_EQ(c.durationFrames, 90);
             EXPECT_EQ(t.fontName, "Helvetica");
             EXPECT_EQ(t.fontSize, 72);
             // No animation is stored as the word "none", whereas no effect is an empty optional.
             // The two must not be tested the same way.
             EXPECT_EQ(t.animation, "none");
             EXPECT_FALSE(t.effect.has_value());
             EXPECT_EQ(c.name, "Hello");
         }},
        {"align wins over position", {{"text", "Hello"}, {"align", "bottom-right"}, {"position_x", 10}},
         [](const Clip&, const TextOverlay& t) {
             // Alignment works from an estimated text width: 5 characters × 72 × 0.55 = 198. With
             // half the canvas at 960 and a margin of 60, the centre lies at 960 - 60 - 99 = 801.
             // The position_x of 10 is dropped.
             EXPECT_DOUBLE_EQ(t.positionX, 801);
             // Positive y points up, so the bottom is negative. Half of one line is 72 × 1.2 / 2 =
             // 43.2, and 540 - 60 - 43.2 = 436.8.
             EXPECT_DOUBLE_EQ(t.positionY, -436.8);
         }},
        {"align with capitals and underscore", {{"text", "Hello"}, {"align", "Top_Left"}}, [](const Clip&, const TextOverlay& t) {
             // "Top_Left" is read like "top-left", so the result mirrors the bottom-right case in
             // both signs.
             EXPECT_DOUBLE_EQ(t.positionX, -801);
             EXPECT_DOUBLE_EQ(t.positionY, 436.8);
         }},
        {"center ignores positions", {{"text", "Hello"}, {"align", "center"}, {"position_x", 300}},
         [](const Clip&, const TextOverlay& t) { EXPECT_EQ(t.positionX, 0); }},
        {"positions", {{"text", "Hi"}, {"position_x", -5}, {"position_y", "7.5"}}, [](const Clip&, const TextOverlay& t) {
             EXPECT_EQ(t.positionX, -5);
             // A number given as text is accepted here: "7.5" arrives as 7.5.
             EXPECT_EQ(t.positionY, 7.5);
         }},
        {"unknown animation and effect", {{"text", "Hi"}, {"animation", "zoom"}, {"effect", "sparkle"}},
         [](const Clip&, const TextOverlay& t) {
             // An unknown name is replaced without an error, so a caller learns of it only by
             // reading the clip back.
             EXPECT_EQ(t.animation, "none");
             EXPECT_FALSE(t.effect.has_value());
         }},
        {"known animation and effect", {{"text", "Hi"}, {"animation", "typewriter"}, {"effect", "glow"}},
         [](const Clip&, const TextOverlay& t) {
             EXPECT_EQ(t.animation, "typewriter");
             EXPECT_EQ(t.effect, "glow");
         }},
        {"effect none leaves none", {{"text", "Hi"}, {"effect", "none"}}, [](const Clip&, const TextOverlay& t) {
             // "none" is turned into an empty optional and is not stored as an effect name.
             EXPECT_FALSE(t.effect.has_value());
         }},
        {"case-sensitive vocabularies", {{"text", "Hi"}, {"animation", "Fade"}, {"effect", "Glow"}},
         [](const Clip&, const TextOverlay& t) {
             // "fade" in lower case is a known animation, which add_captions uses, so it is the
             // capital letter alone that makes this one fall back.
             EXPECT_EQ(t.animation, "none");
             EXPECT_FALSE(t.effect.has_value());
         }},
        {"solid fill ignores the backdrop", {{"text", "Hi"}, {"fill", "solid"}, {"backdrop_opacity", 0.5}},
         [](const Clip&, const TextOverlay& t) {
             // A solid fill is represented by the absence of a fill. The backdrop opacity of 0.5
             // is discarded with it instead of lingering on the layer.
             EXPECT_FALSE(t.fill.has_value());
             EXPECT_FALSE(t.fillBackdropOpacity.has_value());
         }},
        {"backdrop alone is clamped", {{"text", "Hi"}, {"backdrop_opacity", 1.7}}, [](const Clip&, const TextOverlay& t) {
             // Without a fill argument the backdrop is still stored, clamped from 1.7 to 1.0.
             // Compare the case above, where naming "solid" drops it.
             EXPECT_FALSE(t.fill.has_value());
             EXPECT_EQ(t.fillBackdropOpacity, 1.0);
         }},
        {"video fill", {{"text", "Hi"}, {"fill", "video"}, {"backdrop_opacity", -1}}, [](const Clip&, const TextOverlay& t) {
             EXPECT_EQ(t.fill, "video");
             // The lower bound of the same clamp: -1 becomes 0.0.
             EXPECT_EQ(t.fillBackdropOpacity, 0.0);
         }},
        {"weight stored unchanged", {{"text", "Hi"}, {"font_weight", "ultra"}}, [](const Clip&, const TextOverlay& t) {
             // Unlike animation and effect, the weight is not checked against a list of names.
             EXPECT_EQ(t.fontWeight, "ultra");
         }},
        {"behind the subject", {{"text", "Hi"}, {"behind_subject", true}}, [](const Clip& c, const TextOverlay&) {
             EXPECT_EQ(c.behindSubject, true);
             // behind_subject switches on the AI mask together with the layering. add_occluder
             // sets the same flag to false, since it brings a region of its own.
             EXPECT_EQ(c.subjectUseAI, true);
             EXPECT_EQ(c.name, "Hi");  // renamed after its text by the last layer edit
         }},
        {"start, length, font", {{"text", "Hi"}, {"start_frame", "40"}, {"duration_frames", 12}, {"font_name", "Oswald"}, {"font_size", 30}},
         [](const Clip& c, const TextOverlay& t) {
             // The start frame was sent as the text "40" and is read as a number.
             EXPECT_EQ(c.startFrame, 40);
             EXPECT_EQ(c.durationFrames, 12);
             EXPECT_EQ(t.fontName, "Oswald");
             EXPECT_EQ(t.fontSize, 30);
         }},
        {"absurd font size is capped", {{"text", "Hi"}, {"font_size", 1e12}}, [](const Clip&, const TextOverlay& t) {
             EXPECT_EQ(t.fontSize, MCPToolExecutor::kMaxFontSize);
         }},
    };
    // The playhead is set after new_project, so that a case without start_frame begins at 15
    // whatever the case before it did.
    for (const Case& k : cases) {
        call("new_project");
        ed().setPlayheadFrame(15);
        const Json r = call("add_text", k.args);
        // Stops here on a refusal, because such an answer need not hold a clip_id for the lookup
        // that follows.
        ASSERT_EQ(r["ok"], true) << k.label;
        const Clip* c = clip(r["clip_id"]);
        ASSERT_NE(c, nullptr) << k.label;
        EXPECT_EQ(c->kind, TrackKind::text);
        // The new clip replaces the selection, so a following tool that works on the selection
        // acts on it.
        EXPECT_EQ(ed().selectedClipIDs(), QSet<QUuid>{c->id});
        // The expectations inside the check functions print no label of their own; the trace names
        // the failing case for them.
        SCOPED_TRACE(k.label);
        k.check(*c, c->texts.front());
    }
}

// The title tool is a preset over a text clip: it upper-cases the text and fixes font, size,
// length, fill and effect. The answer and the stored layer are both compared, since the answer
// repeats some of these values.
TEST_F(ToolsAppearance, CinematicTitle) {
    // Empty and absent text give the same error answer. add_text differs: there an empty text
    // counts as a missing argument and throws.
    EXPECT_EQ(call("add_cinematic_title", {{"text", ""}}), (Json{{"error", "text is required"}, {"ok", false}}));
    EXPECT_EQ(call("add_cinematic_title", Json::object()), (Json{{"error", "text is required"}, {"ok", false}}));
    Json r = call("add_cinematic_title", {{"text", "saigon"}});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["fill"], "video");
    EXPECT_EQ(r["effect"], "cinematic");
    EXPECT_EQ(r["hint"], "Letters show the footage below on a black card; zooms through at the end. Tweak with set_text_properties.");
    const Clip* c = clip(r["clip_id"]);
    // The upper-casing is done on the stored content itself, not merely when drawing.
    EXPECT_EQ(c->texts[0].content, "SAIGON");
    EXPECT_EQ(c->texts[0].fontName, "Anton");
    EXPECT_EQ(c->texts[0].fontSize, 240);
    EXPECT_EQ(c->durationFrames, 150);
    EXPECT_EQ(c->texts[0].fill, "video");
    EXPECT_EQ(c->texts[0].effect, "cinematic");

    r = call("add_cinematic_title", {{"text", "saigon"}, {"backdrop_opacity", 1.5}});
    // The clip is looked up afresh after the second call, which made another clip and changed the
    // document the earlier pointer led into.
    c = clip(r["clip_id"]);
    EXPECT_EQ(c->texts[0].fillBackdropOpacity, 1.0);
    // The clip takes its name from the upper-cased content, not from the text as it was sent.
    EXPECT_EQ(c->name, "SAIGON");
}

// Each case edits a text clip "Hello" that starts with the shadow effect. The loop then checks the
// answer, the case's own expectation, and that the clip's name equals its content. Values that
// cannot be used leave the old ones in place and the answer still says ok.
TEST_F(ToolsAppearance, SetTextPropertiesTable) {
    struct Case {
        const char* label;
        Json args;
        std::function<void(const Clip&, const TextOverlay&)> check;
    };
    // The box cases pin the threshold for wrapping. Widths of 0 and 16 clear the box and leave the
    // text unwrapped, while 16.5 is stored as it stands.
    const Case cases[] = {
        {"box 16 clears wrapping", {{"box_width", 16}}, [](const Clip&, const TextOverlay& t) { EXPECT_FALSE(t.boxWidth.has_value()); }},
        {"box 16.5 wraps", {{"box_width", 16.5}}, [](const Clip&, const TextOverlay& t) { EXPECT_EQ(t.boxWidth, 16.5); }},
        {"box 0 clears", {{"box_width", 0}}, [](const Clip&, const TextOverlay& t) { EXPECT_FALSE(t.boxWidth.has_value()); }},
        {"absurd box is capped", {{"box_width", 1e300}}, [](const Clip&, const TextOverlay& t) {
             EXPECT_EQ(t.boxWidth, MCPToolExecutor::kMaxRegionSize);
         }},
        {"colour alone turns the label on", {{"background_color", "#102030"}}, [](const Clip&, const TextOverlay& t) {
             // Hex 10 is 16, and channels are stored as fractions of 255, so red becomes 16 / 255,
             // about 0.063.
             EXPECT_DOUBLE_EQ(*t.bgColorR, 16 / 255.0);
             // A colour without an opacity would stay invisible, so the label gets 0.82 by itself.
             EXPECT_EQ(t.bgOpacity, 0.82);
         }},
        {"colour with opacity 0 stays off", {{"background_color", "#102030"}, {"background_opacity", 0}},
         [](const Clip&, const TextOverlay& t) {
             EXPECT_TRUE(t.bgColorR.has_value());
             // An opacity sent along with the colour wins over the automatic 0.82, even when it is
             // 0. The colour is kept all the same, ready for the label to be turned on later.
             EXPECT_EQ(t.bgOpacity, 0.0);
         }},
        {"invalid colours ignored", {{"background_color", "navy"}, {"color", "#12"}}, [](const Clip&, const TextOverlay& t) {
             // "navy" is not a hex colour and "#12" has too few digits. Both are skipped without
             // an error, and the text colour keeps its red channel of 1.
             EXPECT_FALSE(t.bgColorR.has_value());
             EXPECT_EQ(t.colorR, 1);
         }},
        {"text colour", {{"color", "00ff00"}}, [](const Clip&, const TextOverlay& t) {
             // The leading # may be left out.
             EXPECT_EQ(t.colorR, 0);
             EXPECT_EQ(t.colorG, 1);
         }},
        {"effect none clears", {{"effect", "none"}}, [](const Clip&, const TextOverlay& t) { EXPECT_FALSE(t.effect.has_value()); }},
        {"unknown effect kept", {{"effect", "sparkle"}}, [](const Clip&, const TextOverlay& t) { EXPECT_EQ(t.effect, "shadow"); }},
        {"fill Video changes nothing", {{"fill", "Video"}}, [](const Clip&, const TextOverlay& t) { EXPECT_FALSE(t.fill.has_value()); }},
        {"fill video then solid", {{"fill", "video"}, {"backdrop_opacity", 2}}, [](const Clip&, const TextOverlay& t) {
             EXPECT_EQ(t.fill, "video");
             // The opacity of 2 is clamped to 1.0, as in add_text.
             EXPECT_EQ(t.fillBackdropOpacity, 1.0);
         }},
        {"opacity clamped", {{"opacity", -3}}, [](const Clip&, const TextOverlay& t) { EXPECT_EQ(t.opacity, 0); }},
        {"empty text ignored", {{"text", ""}}, [](const Clip& c, const TextOverlay& t) {
             // Empty text is ignored, so a text layer cannot be blanked through this tool.
             EXPECT_EQ(t.content, "Hello");
             EXPECT_EQ(c.name, "Hello");
         }},
        {"align from the new text and size", {{"text", "Hi"}, {"font_size", 100}, {"align", "right"}},
         [](const Clip& c, const TextOverlay& t) {
             // The alignment must be worked out after the new text and size are applied. "Hi" at
             // 100 is 2 × 100 × 0.55 = 110 wide, which gives 960 - 60 - 55 = 845; the old "Hello"
             // at 72 would give 801.
             EXPECT_DOUBLE_EQ(t.positionX, 960 - 60 - 2 * 100 * 0.55 / 2);
             EXPECT_EQ(c.name, "Hi");
         }},
    };
    for (const Case& k : cases) {
        call("new_project");
        // The shadow effect gives the "none" case something to clear and the unknown-effect case
        // something to keep.
        const Json added = call("add_text", {{"text", "Hello"}, {"effect", "shadow"}});
        const QUuid cid = QUuid::fromString(QString::fromStdString(added["clip_id"].get<std::string>()));
        // Tries to give the clip a name that differs from its content. After the tool call the two
        // must agree again, also in cases such as box_width that send no text.
        ed().editClip(cid, [](Clip& c) { c.name = "Title"; });
        Json args = k.args;
        args["clip_id"] = added["clip_id"];
        EXPECT_EQ(call("set_text_properties", args), (Json{{"ok", true}})) << k.label;
        SCOPED_TRACE(k.label);
        const Clip* c = clip(cid);
        k.check(*c, c->texts.front());
        EXPECT_EQ(c->name, c->texts.front().content);  // a text clip is named after its first text
    }
    // A footage clip carrying a layer keeps its name; a clip without layers answers false.
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    const QUuid footage = place(a, 1, 0, 300);
    // The footage has no text layer to edit, so the answer is false, without an error text.
    EXPECT_EQ(call("set_text_properties", {{"clip_id", id(footage)}, {"text", "x"}}), (Json{{"ok", false}}));
    // The layer is added directly to the document, so the clip is now footage from the library
    // that happens to carry a text.
    ed().editClip(footage, [](Clip& c) { c.texts.push_back(TextOverlay::withContent("Caption")); });
    EXPECT_EQ(call("set_text_properties", {{"clip_id", id(footage)}, {"text", "New"}}), (Json{{"ok", true}}));
    EXPECT_EQ(clip(footage)->name, "Beach");
    EXPECT_EQ(clip(footage)->texts[0].content, "New");
}

// Checks the timing, size and position that add_captions derives from the footage beneath. The
// expected numbers come from the size of the footage as it appears in the canvas, not from the
// canvas alone.
TEST_F(ToolsAppearance, AddCaptionsLaysCaptionsOverTheVisibleFootage) {
    const MediaAsset wide = asset("Wide", MediaAsset::Kind::video, 3000);
    place(wide, 1, 0, 3000);
    ed().setPlayheadFrame(100);
    // The five entries cover a short line, a line that must wrap, an explicit start and length, a
    // caption that follows it, and an entry without text.
    Json r = call("add_captions", {{"captions", Json::array({Json{{"text", std::string(20, 'a')}}, Json{{"text", std::string(100, 'b')}},
                                                             Json{{"text", "c"}, {"start_frame", 400}, {"duration_frames", 10}},
                                                             Json{{"text", "d"}}, Json{{"nothing", 1}}})}});
    ASSERT_EQ(r["ok"], true);
    // The entry without text is skipped; it does not fail the call as long as another entry has
    // one.
    ASSERT_EQ(r["caption_clip_ids"].size(), 4u);
    const Clip* c0 = clip(r["caption_clip_ids"][0]);
    const Clip* c1 = clip(r["caption_clip_ids"][1]);
    const Clip* c2 = clip(r["caption_clip_ids"][2]);
    const Clip* c3 = clip(r["caption_clip_ids"][3]);
    EXPECT_EQ(c0->startFrame, 100);
    EXPECT_EQ(c0->durationFrames, 75);
    // A caption without a start begins where the one before it ends: 100 + 75 = 175.
    EXPECT_EQ(c1->startFrame, 175);
    EXPECT_EQ(c2->startFrame, 400);
    // The explicit start of 400 moves the running position too, so the next caption begins at 400
    // + 10 = 410.
    EXPECT_EQ(c3->startFrame, 410);
    const TextOverlay& t0 = c0->texts[0];
    EXPECT_EQ(t0.fontSize, 48);
    // The box takes 90 % of the width of the footage: 1920 × 0.9 = 1728.
    EXPECT_DOUBLE_EQ(*t0.boxWidth, 1728);
    EXPECT_DOUBLE_EQ(t0.positionX, 0);
    // 20 characters × 48 × 0.55 = 528 fit on one line. Half its height is 48 × 1.2 / 2 = 28.8 and
    // the bottom margin is 4.5 % of 1080, or 48.6, so y is -(540 - 48.6 - 28.8) = -462.6.
    EXPECT_NEAR(t0.positionY, -462.6, 1e-9);
    // 100 characters need 2640 of width against a box of 1728, hence two lines. Half their height
    // is 57.6, and the block moves up to -(540 - 48.6 - 57.6) = -433.8, so its lower edge stays on
    // the same margin.
    EXPECT_NEAR(c1->texts[0].positionY, -433.8, 1e-9);
    EXPECT_EQ(t0.animation, "fade");
    EXPECT_EQ(t0.animationDuration, 0.3);
    EXPECT_EQ(t0.effect, "shadow");

    // A 9:16 clip in a 16:9 canvas: smaller, narrower captions.
    call("new_project");
    call("set_timeline_format", {{"width", 1920}, {"height", 1080}});
    const MediaAsset tall = asset("Phone", MediaAsset::Kind::video, 3000, 1080, 1920);
    place(tall, 1, 0, 3000);
    // Puts a lane on top that is hidden and empty. The footage is still found on the lane below
    // it, and the captions are sized from that.
    ed().mutateTimeline([](Timeline& t) { t.tracks.insert(0, Track::make(TrackKind::video, "V3")); });
    ed().editTrack(0, [](Track& t) { t.hidden = true; });
    r = call("add_captions", {{"captions", Json::array({Json{{"text", std::string(30, 'x')}}})}, {"font_size", 60}});
    const TextOverlay& t = clip(r["caption_clip_ids"][0])->texts[0];
    // The requested size shrinks with the 9:16 footage: 60 × 9 / 16 = 33.75.
    EXPECT_DOUBLE_EQ(t.fontSize, 33.75);
    // Fitted into a height of 1080 the footage is 607.5 wide, and 90 % of that is 546.75.
    EXPECT_DOUBLE_EQ(*t.boxWidth, 546.75);
    // 30 characters × 33.75 × 0.55 come to about 556.9, just over the box, so there are two lines
    // with a half height of 40.5: 540 - 48.6 - 40.5 = 450.9.
    EXPECT_NEAR(t.positionY, -450.9, 1e-9);

    // The floor of 22 and the whole canvas without footage.
    call("new_project");
    r = call("add_captions", {{"captions", Json::array({Json{{"text", "hi"}}})}, {"font_size", 10}});
    EXPECT_EQ(clip(r["caption_clip_ids"][0])->texts[0].fontSize, 22);
}

// add_shape renders the shape to an image, adds that to the library and places a tinted clip above
// the footage. The test covers the spelling of names, the layering, bad values and a failing
// render.
TEST_F(ToolsAppearance, AddShape) {
    const MediaAsset footage = asset("Beach", MediaAsset::Kind::video, 300);
    place(footage, 1, 0, 300);
    ed().setPlayheadFrame(30);
    // Case, spaces, hyphens and underscores do not matter, and a few everyday words such as
    // "donut" and "box" stand for a shape under another name.
    const std::pair<const char*, const char*> names[] = {
        {"Rounded Square", "Rounded"}, {"rounded-square", "Rounded"}, {"ROUNDED_SQUARE", "Rounded"}, {"rounded", "Rounded"},
        {"donut", "Ring"}, {"box", "Square"}, {"heart", "Heart"}};
    for (const auto& [shape, label] : names) {
        const Json r = call("add_shape", {{"shape", shape}});
        ASSERT_EQ(r["ok"], true) << shape;
        const Clip* c = clip(r["clip_id"]);
        EXPECT_EQ(c->name, label);
        EXPECT_EQ(c->startFrame, 30);
        EXPECT_EQ(c->durationFrames, 90);
        // The default tint is white, which is why a green channel of 1 later shows that no colour
        // was applied.
        EXPECT_EQ(c->tintR, 1);
        EXPECT_EQ(ed().selectedClipIDs(), QSet<QUuid>{c->id});
        const auto loc = tl().locateClip(c->id);
        // Above the footage: a lower lane index than the footage lane.
        int footageLane = -1;
        // The footage lane is searched by clip name, because adding a shape may insert lanes above
        // it and shift the index it was placed at.
        for (std::size_t i = 0; i < tl().tracks.size(); ++i)
            for (const Clip& x : tl().tracks[i].clips)
                if (x.name == "Beach") footageLane = int(i);
        EXPECT_LT(int(loc->track), footageLane) << shape;
        // The clip refers to an ordinary library asset whose image file must really exist on disk.
        const auto a = host.mediaAsset(*c->mediaID);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->kind, MediaAsset::Kind::image);
        EXPECT_TRUE(QFile::exists(a->url->toLocalFile()));
    }
    // The error lists the accepted names, so that a caller can correct itself without another
    // query.
    const Json bad = call("add_shape", {{"shape", "hexagon"}});
    EXPECT_EQ(bad, (Json{{"error", "unknown shape 'hexagon'"},
                         {"ok", false},
                         {"valid_shapes", {"square", "roundedSquare", "circle", "ring", "triangle", "star", "heart", "arrowRight"}}}));

    Json r = call("add_shape", {{"shape", "star"}, {"scale", 0}, {"color", "red"}, {"position_x", 760}, {"duration_frames", 10}});
    const Clip* c = clip(r["clip_id"]);
    // A scale of 0 would make the shape vanish, so it is raised to 0.01.
    EXPECT_EQ(c->scale, 0.01);
    // "red" is not in hex form and is ignored, leaving the tint white. The valid #ff0000 below
    // does bring green down to 0.
    EXPECT_EQ(c->tintG, 1);
    EXPECT_EQ(c->positionX, 760);
    EXPECT_EQ(c->durationFrames, 10);
    r = call("add_shape", {{"shape", "star"}, {"color", "#ff0000"}});
    EXPECT_EQ(clip(r["clip_id"])->tintG, 0);

    // The count is taken before the failing render, to show that a failure leaves no half-made
    // asset in the library.
    const std::size_t assets = host.mediaAssets().size();
    host.setShapeRenderingWorks(false);
    EXPECT_EQ(call("add_shape", {{"shape", "star"}}), (Json{{"error", "shape render failed"}, {"ok", false}}));
    EXPECT_EQ(host.mediaAssets().size(), assets);
}

// Covers the clip tint, then applying and removing effects on two clips. The later removal counts
// depend on the exact effects applied before them, so adding or dropping an apply_effect call
// changes the numbers further down.
TEST_F(ToolsAppearance, ClipColourAndEffects) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    const QUuid c = place(a, 1, 0, 300);
    const QUuid d = place(a, 0, 0, 300);
    for (const char* colour : {"#00FF00", "00ff00", "  #00ff00 "}) {
        EXPECT_EQ(call("set_clip_color", {{"clip_id", id(c)}, {"color", colour}}), (Json{{"ok", true}}));
        EXPECT_EQ(clip(c)->tintG, 1);
        EXPECT_EQ(clip(c)->tintR, 0);
    }
    // The short three-digit form is an error here, whereas add_shape and set_clip_properties
    // silently skip a colour they cannot read.
    EXPECT_EQ(call("set_clip_color", {{"clip_id", id(c)}, {"color", "#0f0"}}), (Json{{"error", "color must be #RRGGBB"}, {"ok", false}}));
    // A well-formed id that names no clip answers false without an error text.
    EXPECT_EQ(call("set_clip_color", {{"clip_id", id(QUuid::createUuid())}, {"color", "#000000"}}), (Json{{"ok", false}}));

    // Gives defaults for one effect type and none for the others, so the parameters checked below
    // can be traced to either the defaults or the call.
    ed().effectDefaultsProvider = [](const QString& type) -> std::map<QString, double> {
        if (type == "Film Grain") return {{"intensity", 0.5}, {"size", 1}};
        return {};
    };
    // The type is matched without regard to case and answered in its proper spelling. Among the
    // parameters, "x" is not a number and is left out, while "2" is text that can be read as one.
    Json r = call("apply_effect", {{"clip_id", id(c)}, {"effect_type", "film grain"}, {"params", {{"intensity", 0.8}, {"label", "x"}, {"extra", "2"}}}});
    EXPECT_EQ(r, (Json{{"applied", "Film Grain"}, {"ok", true}}));
    const Effect& e = clip(c)->effects.back();
    EXPECT_EQ(e.type, "Film Grain");
    // The call's values are laid over the defaults: intensity 0.5 becomes 0.8, size 1 remains from
    // the defaults, and extra is added although the defaults do not know it.
    EXPECT_EQ(e.params, (Effect::Params{{"intensity", 0.8}, {"size", 1}, {"extra", 2}}));
    // Parameters that are not an object are ignored and the effect is still applied.
    call("apply_effect", {{"clip_id", id(c)}, {"effect_type", "Vignette"}, {"params", "loud"}});
    call("apply_effect", {{"clip_id", id(c)}, {"effect_type", "vignette"}});
    // The space in the name may be missing too. That this became a Zoom Blur shows in the removal
    // count below.
    call("apply_effect", {{"clip_id", id(d)}, {"effect_type", "zoomblur"}});
    call("apply_effect", {{"clip_id", id(c)}, {"effect_type", "Zoom Blur"}});
    // Film Grain, Vignette twice and Zoom Blur: applying a type again adds a second effect and
    // does not replace the first.
    EXPECT_EQ(clip(c)->effects.size(), 4u);

    r = call("apply_effect", {{"clip_id", id(c)}, {"effect_type", "sparkle"}});
    EXPECT_EQ(r["error"], "unknown effect_type 'sparkle'");
    EXPECT_EQ(r["valid_types"].size(), 30u);
    // Pins one entry by position, so a reordered list is noticed and not just a changed length.
    EXPECT_EQ(r["valid_types"][12], "Spin Jitter");
    // The type is resolved before the clip, so the answer names the effect although no clip
    // received it.
    EXPECT_EQ(call("apply_effect", {{"clip_id", id(QUuid::createUuid())}, {"effect_type", "Blur"}, {"params", {{"radius", 3}}}}),
              (Json{{"applied", "Blur"}, {"ok", false}}));

    // An unreadable clip_id must not turn into "every clip".
    const Timeline before = tl();
    EXPECT_EQ(call("remove_effect", {{"effect_type", "all"}, {"clip_id", "c1"}})["ok"], false);
    EXPECT_EQ(call("remove_effect", {{"effect_type", "all"}, {"clip_id", 7}})["ok"], false);
    EXPECT_EQ(call("remove_effect", {{"effect_type", "all"}, {"clip_id", ""}})["ok"], false);
    // Compares the entire timeline, because a wrongly widened removal could also have touched the
    // other clip.
    EXPECT_EQ(tl(), before);
    // Without a clip_id the removal covers the whole timeline: one Zoom Blur on each of the two
    // clips.
    EXPECT_EQ(call("remove_effect", {{"effect_type", "zoom blur"}}), (Json{{"ok", true}, {"removed_count", 2}}));
    EXPECT_EQ(call("remove_effect", {{"effect_type", "Glitch"}}), (Json{{"ok", false}, {"removed_count", 0}}));
    // The two vignettes sit on the other clip and must not be counted or removed.
    EXPECT_EQ(call("remove_effect", {{"effect_type", "vignette"}, {"clip_id", id(d)}}), (Json{{"ok", false}, {"removed_count", 0}}));
    // A null clip_id counts as not given. What is left by now is Film Grain and two Vignettes,
    // hence 3.
    EXPECT_EQ(call("remove_effect", {{"effect_type", "ALL"}, {"clip_id", nullptr}}), (Json{{"ok", true}, {"removed_count", 3}}));
    EXPECT_TRUE(clip(c)->effects.empty());
}

// Follows the censor layers through their life: creation with defaults, choosing a layer when none
// is named, editing a region with clamping, and refusing ids that name no such layer.
TEST_F(ToolsAppearance, BlurClipsAndRegions) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    const QUuid footage = place(a, 1, 0, 300);
    EXPECT_EQ(call("set_blur_region", Json::object()), (Json{{"error", "no blur clip found \u2014 add_blur first"}, {"ok", false}}));

    ed().setPlayheadFrame(20);
    Json r = call("add_blur");
    const Clip* b1 = clip(r["clip_id"]);
    EXPECT_EQ(b1->name, "Blur");
    EXPECT_EQ(b1->startFrame, 20);
    EXPECT_EQ(b1->durationFrames, 90);
    ASSERT_EQ(b1->masks.size(), 1u);
    EXPECT_EQ(b1->masks[0].width, 420);
    EXPECT_EQ(b1->masks[0].style, "blur");
    EXPECT_EQ(b1->masks[0].shape, "rect");
    // Keeps the id and not the pointer, since the calls that follow edit the document.
    const QUuid blur1 = b1->id;
    r = call("add_blur", {{"style", "pixelate"}, {"shape", "ellipse"}, {"start_frame", 200}});
    const QUuid blur2 = clip(r["clip_id"])->id;
    EXPECT_EQ(clip(blur2)->name, "Mosaic");
    r = call("add_blur", {{"style", "sepia"}, {"start_frame", 500}});
    EXPECT_EQ(clip(r["clip_id"])->name, "Blur");
    // add_blur stores an unknown style as given, with the plain name "Blur". set_blur_region is
    // stricter and skips styles it does not know.
    EXPECT_EQ(clip(r["clip_id"])->masks[0].style, "sepia");
    const QUuid blur3 = clip(r["clip_id"])->id;

    // Target choice: selection, then the playhead, then the first layer.
    ed().setSelectedClipIDs({blur2});
    ed().setPlayheadFrame(30);
    r = call("set_blur_region", Json::object());
    EXPECT_EQ(r["clip_id"], id(blur2));
    EXPECT_EQ(r["region_id"], id(clip(blur2)->masks[0].id));
    ed().setSelectedClipIDs({});
    EXPECT_EQ(call("set_blur_region", Json::object())["clip_id"], id(blur1));
    // Frame 520 lies in the third blur, which starts at 500.
    ed().setPlayheadFrame(520);
    EXPECT_EQ(call("set_blur_region", Json::object())["clip_id"], id(blur3));
    // No blur reaches frame 5000, which forces the last resort.
    ed().setPlayheadFrame(5000);
    EXPECT_EQ(call("set_blur_region", Json::object())["clip_id"], id(blur1));

    r = call("set_blur_region", {{"clip_id", id(blur1)}, {"width", 4}, {"height", "30"}, {"intensity", 1.5}, {"style", "mosaic"},
                                 {"shape", "circle"}, {"position_x", -100}, {"enabled", false}});
    EXPECT_EQ(r["ok"], true);
    const BlurRegion& m = clip(blur1)->masks[0];
    // 4 is raised to the minimum of 10, so that a region stays large enough to find again.
    EXPECT_EQ(m.width, 10);
    EXPECT_EQ(m.height, 30);
    EXPECT_EQ(m.intensity, 1);
    // "mosaic" and "circle" are not names this tool knows, so style and shape keep their old
    // values while the other arguments in the same call take effect.
    EXPECT_EQ(m.style, "blur");
    EXPECT_EQ(m.shape, "rect");
    EXPECT_EQ(m.positionX, -100);
    EXPECT_FALSE(m.enabled);
    call("set_blur_region", {{"clip_id", id(blur1)}, {"intensity", -1}, {"style", "black"}, {"shape", "ellipse"}});
    EXPECT_EQ(clip(blur1)->masks[0].intensity, 0);
    call("set_blur_region", {{"clip_id", id(blur1)}, {"width", 1e300}});
    EXPECT_EQ(clip(blur1)->masks[0].width, MCPToolExecutor::kMaxRegionSize);
    // A call that sends only a width leaves the style set by the call before it.
    EXPECT_EQ(clip(blur1)->masks[0].style, "black");

    // Tracking kept unless cleared; an unknown region id edits the first region.
    ed().editClip(blur1, [](Clip& c) { c.masks[0].trackedPath = BlurRegion::TrackedPath{{0, {1, 2, 3, 4}}}; });
    call("set_blur_region", {{"clip_id", id(blur1)}, {"clear_tracking", false}});
    EXPECT_TRUE(clip(blur1)->masks[0].trackedPath.has_value());
    r = call("set_blur_region", {{"clip_id", id(blur1)}, {"clear_tracking", true}, {"region_id", id(QUuid::createUuid())}});
    // The answer names the region that was really edited, so a caller that sent a stale region id
    // can notice.
    EXPECT_EQ(r["region_id"], id(clip(blur1)->masks[0].id));
    EXPECT_FALSE(clip(blur1)->masks[0].trackedPath.has_value());

    // A clip_id that names no censor layer edits nothing.
    const Timeline before = tl();
    // Four ways of naming no censor layer: footage, an unknown id, malformed text and a number.
    // None may fall back to the automatic choice used when clip_id is absent.
    for (const Json& bad : {Json(id(footage)), Json(id(QUuid::createUuid())), Json("blur-1"), Json(3)}) {
        const Json answer = call("set_blur_region", {{"clip_id", bad}, {"width", 99}});
        EXPECT_EQ(answer["ok"], false) << bad.dump();
        EXPECT_TRUE(answer.contains("error"));
    }
    EXPECT_EQ(tl(), before);
    EXPECT_EQ(call("get_timeline")["tracks"][0]["clips"][0]["kind"], "blur");
}

// Covers both forms of add_occluder: a region added to a footage clip, and a layer clip of its own
// that carries the region.
TEST_F(ToolsAppearance, Occluders) {
    const MediaAsset a = asset("Beach", MediaAsset::Kind::video, 300);
    EXPECT_EQ(call("add_occluder"), (Json{{"error", "no media clip found"}, {"ok", false}}));
    const QUuid c = place(a, 1, 0, 300);
    // Without a clip_id the footage clip is found by the tool. "Ellipse" with a capital is unknown
    // and becomes the default rectangle, while the lower-case word below works.
    Json r = call("add_occluder", {{"shape", "Ellipse"}});
    EXPECT_EQ(r["clip_id"], id(c));
    // The list of occluders is optional on a clip and comes into being with the first region.
    ASSERT_EQ(clip(c)->occluders->size(), 1u);
    const BlurRegion& o = clip(c)->occluders->front();
    EXPECT_EQ(r["region_id"], id(o.id));
    EXPECT_EQ(o.shape, "rect");
    EXPECT_EQ(o.width, 500);
    EXPECT_EQ(o.height, 400);
    EXPECT_EQ(o.segmentMode, "ai");
    EXPECT_EQ(o.edgeAware, true);
    EXPECT_EQ(o.edgeInvert, false);
    EXPECT_FALSE(o.occludeOpacity.has_value());
    EXPECT_FALSE(o.trackedPath.has_value());
    EXPECT_EQ(clip(c)->subjectOnTop, true);
    // The region does the masking here, so whole-subject AI is switched off although the region's
    // own mode is "ai".
    EXPECT_EQ(clip(c)->subjectUseAI, false);

    call("add_occluder", {{"clip_id", id(c)}, {"shape", "ellipse"}, {"width", 10}, {"opacity", 0.4}, {"mask_mode", "darker"}, {"edge_aware", "no"}});
    // A second call adds a region to the clip and keeps the first.
    ASSERT_EQ(clip(c)->occluders->size(), 2u);
    EXPECT_EQ(clip(c)->occluders->back().shape, "ellipse");
    EXPECT_EQ(clip(c)->occluders->back().occludeOpacity, 0.4);
    EXPECT_EQ(clip(c)->occluders->back().segmentMode, "darker");
    // "no" is text and not a boolean, so the default of true stands.
    EXPECT_EQ(clip(c)->occluders->back().edgeAware, true);

    // A freeze frame named explicitly is refused, not swapped for another clip.
    ed().setPlayheadFrame(100);
    call("freeze_frame", {{"frame", 100}});
    QUuid freeze;
    for (const Track& t : tl().tracks)
        for (const Clip& x : t.clips)
            if (x.isFreeze) freeze = x.id;
    // Without a freeze clip the refusal below would merely test an unknown id.
    ASSERT_FALSE(freeze.isNull());
    const Timeline before = tl();
    EXPECT_EQ(call("add_occluder", {{"clip_id", id(freeze)}})["ok"], false);
    EXPECT_EQ(tl(), before);

    // The clip form places a layer of its own: a clip_id is not read there.
    r = call("add_occluder", {{"as_clip", true}, {"start_frame", 10}, {"clip_id", "not-an-id"}});
    ASSERT_EQ(r["ok"], true);
    const Clip* layer = clip(r["clip_id"]);
    EXPECT_EQ(layer->name, "Behind Subject");
    // The layer is recognised by what it carries, not by its name.
    EXPECT_TRUE(layer->isOccluderLayer());
    ASSERT_EQ(layer->occluders->size(), 1u);
    EXPECT_EQ(r["region_id"], id(layer->occluders->front().id));
    EXPECT_EQ(layer->occluders->front().width, 500);
    EXPECT_EQ(layer->subjectUseAI, false);
}

// Checks the library listing, the search and the export status. The order in which the four assets
// are made matters, since results are expected in library order.
TEST_F(ToolsAppearance, MediaQueriesAndExportStatus) {
    const MediaAsset song = asset("Nhạc nền", MediaAsset::Kind::audio, 900, 0, 0);
    const MediaAsset beachSong = asset("Beach Waves", MediaAsset::Kind::audio, 900, 0, 0);
    const MediaAsset beachPic = asset("beach.jpg", MediaAsset::Kind::image, 90, 4000, 3000);
    const MediaAsset clipV = asset("ẢNH Đẹp video", MediaAsset::Kind::video, 300);
    // Index 2 is the third asset made. The whole object is compared, so an added field shows up
    // here.
    EXPECT_EQ(call("get_media")["media"][2], (Json{{"duration_frames", 90}, {"height", 3000}, {"id", id(beachPic.id)},
                                                   {"kind", "image"}, {"name", "beach.jpg"}, {"width", 4000}}));
    struct Case {
        Json args;
        std::vector<QUuid> expected;
    };
    // Each word of a query must match the name or a word for the kind: "music beach" leaves one
    // song, and "nhạc" finds both. Accents and case are folded, so "dep" finds "Đẹp". The kind
    // filter is exact: "Video" with a capital is no known kind and filters nothing.
    const Case cases[] = {
        {{{"query", "nhạc"}}, {song.id, beachSong.id}},
        {{{"query", "music beach"}}, {beachSong.id}},
        {{{"query", "beach"}, {"kind", "image"}}, {beachPic.id}},
        {{{"query", "beach"}, {"kind", "Video"}}, {beachSong.id, beachPic.id}},
        {{{"query", "  "}}, {song.id, beachSong.id, beachPic.id, clipV.id}},
        {{{"query", "bài hát"}}, {song.id, beachSong.id}},
        {{{"query", "dep"}}, {clipV.id}},
        {{{"query", "NỀN"}}, {song.id}},
    };
    for (const Case& c : cases) {
        const Json r = call("search_media", c.args);
        std::vector<QUuid> got;
        for (const Json& a : r["results"]) got.push_back(QUuid::fromString(QString::fromStdString(a["id"].get<std::string>())));
        // The vectors are compared with their order, not as sets.
        EXPECT_EQ(got, c.expected) << c.args.dump();
        EXPECT_FALSE(r.contains("hint"));
    }
    const Json none = call("search_media", {{"query", "zebra"}});
    // When nothing matches, the results stay empty and the library goes into a separate field, so
    // that it cannot be mistaken for hits.
    EXPECT_EQ(none["results"], Json::array());
    EXPECT_EQ(none["hint"], "no name/kind match \u2014 full library listed below");
    EXPECT_EQ(none["media"].size(), 4u);

    // Progress present means an export is running. The status text is reported on its own, and its
    // field is left out when there is none.
    struct ExportCase {
        std::optional<double> progress;
        std::optional<QString> status;
        Json expected;
    };
    // Progress is rounded to two places, with halves going up: 0.45678 gives 0.46 and 0.125 gives
    // 0.13.
    const ExportCase exports[] = {
        {std::nullopt, std::nullopt, {{"running", false}}},
        {0.45678, std::nullopt, {{"cancel", "call export_project with {\"cancel\": true} to stop this export"}, {"progress", 0.46}, {"running", true}}},
        {0.125, std::nullopt, {{"cancel", "call export_project with {\"cancel\": true} to stop this export"}, {"progress", 0.13}, {"running", true}}},
        {std::nullopt, QString("Exported a.mp4"), {{"running", false}, {"status", "Exported a.mp4"}}},
    };
    for (const ExportCase& e : exports) {
        // The state is planted in the host, so no real export has to run.
        host.setExportState(e.progress, e.status);
        EXPECT_EQ(call("get_export_status"), e.expected);
    }
}

// The set of system fonts differs between machines, so the test checks the form and order of the
// list and not its contents.
TEST_F(ToolsAppearance, ListFontsAnswersTheFontCatalogue) {
    const Json r = call("list_fonts");
    ASSERT_TRUE(r["fonts"].is_array());
    EXPECT_EQ(QString::fromStdString(r["note"].get<std::string>()), FontCatalog::mcpNote());
    // Becomes true at the first system font; a bundled font after that breaks the order.
    bool systemSeen = false;
    for (const Json& f : r["fonts"]) {
        EXPECT_TRUE(f["font_name"].is_string());
        const std::string source = f["source"];
        EXPECT_TRUE(source == "bundled" || source == "system");
        if (source == "system") systemSeen = true;
        else EXPECT_FALSE(systemSeen) << "bundled fonts come first";
    }
}

TEST_F(ToolsAppearance, AnalysisImportRenderAndExportToolsAnswerAClearErrorOnAnEmptyProject) {
    // Each of these tools needs something an empty project or a bad path cannot give, and each
    // must say so in its own words.
    const std::pair<const char*, const char*> cases[] = {
        {"remove_silence", "no clip with media found (import a video/audio clip first)"},
        {"auto_captions", "no clip with media found (import a video/audio clip first)"},
        {"analyze_subject",
         "no text-behind-subject clip with AI masks found \u2014 enable the feature (AI or an AI-mode region) first"},
        {"track_occluder", "no manual region found \u2014 enable Text Behind Subject and add a region first"},
        {"track_object", "need a blur clip over real video footage \u2014 add one from the Blur tab first"},
        {"import_media", "file not found: /tmp/x-missing-for-tools.mp4"},
        {"inspect_timeline", "timeline is empty"},
        {"export_project", "path must end in .mp4/.mov and live under Videos, Desktop or Documents"},
    };
    const Timeline before = tl();
    for (const auto& [name, error] : cases) {
        // All tools receive the same arguments, each picking out the ones it reads. The clip_id is
        // well formed but names nothing, and the import path does not exist.
        const Json r = call(name, {{"clip_id", id(QUuid::createUuid())},
                                   {"url", "/tmp/x-missing-for-tools.mp4"},
                                   {"path", "/tmp/x.mp4"},
                                   {"target_language", "en"}});
        EXPECT_EQ(r["ok"], false) << name;
        EXPECT_EQ(r["error"], error) << name;
    }
    // One comparison after the loop is enough, because a change made by one of the calls would
    // still show.
    EXPECT_EQ(tl(), before);
}

}  // namespace
}  // namespace morvane
