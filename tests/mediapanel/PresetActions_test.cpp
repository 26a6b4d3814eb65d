// What the media panel's clicks and menu items do to the document.
#include <gtest/gtest.h>

#include "app/support/AppFakes.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "mediapanel/PresetActions.h"
#include "support/PanelFixtures.h"
#include "ui/AppState.h"
#include "ui/TextPresetCatalog.h"

using namespace morvane;
namespace fx = morvane::test::panel;

namespace {

// Gives each test its own application state, so nothing carries over between tests. Members are
// initialised in declaration order, and the initialiser of state reads prompts, so prompts must
// stay declared first.
struct App {
    std::shared_ptr<test::ScriptedPrompts> prompts = std::make_shared<test::ScriptedPrompts>();
    // The options have to be complete before AppState is built, so a lambda fills them in and is
    // called on the spot. The prompts are shared, which lets a test queue answers and read the
    // questions afterwards.
    AppState state{[this] {
        AppState::Options o;
        o.mcpEnabled = false;
        o.prompts = prompts;
        return o;
    }()};
    EditorViewModel& editor() { return state.editorModel(); }
    // Index 0 is the top lane, so a lane added on top moves the others down by one. Ask again by
    // index after such an edit.
    const Track& lane(size_t i) { return editor().timeline().tracks[i]; }
    // Counts over all lanes, so a test can tell that clips are gone without knowing where they
    // were.
    int clipCount() {
        int n = 0;
        for (const Track& t : editor().timeline().tracks) n += int(t.clips.size());
        return n;
    }
};

// Puts a clip of `kind` on lane `lane` at [start, start + duration) and returns its id.
QUuid place(EditorViewModel& e, int lane, int64_t start, int64_t duration) {
    QUuid id;
    // The id is made inside the edit and handed out through the captured variable, so the edit
    // must have run before the return below.
    e.mutateTimeline([&](Timeline& t) {
        // The clip takes its kind from the lane, so a test picks video or audio by the lane index
        // alone.
        Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("c"), t.tracks[size_t(lane)].kind, start, duration);
        id = c.id;
        // The clip is appended directly, with no check here for overlap or order. Callers choose
        // ranges that make sense for their lane.
        t.tracks.mut(size_t(lane)).clips.push_back(c);
    });
    return id;
}

}  // namespace

// A click on a text preset puts its clip at the playhead. The 90 frames are three seconds at 30
// frames per second.
TEST(TextPresetClick, TitleAtFrame45IsNinetyFramesAndSelected) {
    App a;
    a.editor().setPlayheadFrame(45);
    const auto id = PresetActions::addTextPreset(a.editor(), *TextPresetCatalog::find("Title"));
    // Stops the test here when nothing was added, because the next line dereferences the id.
    ASSERT_TRUE(id);
    const Clip* c = a.editor().clip(*id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, "Title");
    EXPECT_EQ(c->startFrame, 45);
    EXPECT_EQ(c->durationFrames, 90);
    ASSERT_EQ(c->texts.size(), 1u);
    EXPECT_EQ(c->texts[0].content, "Title");
    EXPECT_EQ(c->texts[0].fontName, "Helvetica");
    EXPECT_EQ(c->texts[0].fontSize, 96);
    // Comparing whole sets shows that the new clip is selected and that nothing else is.
    EXPECT_EQ(a.editor().selectedClipIDs(), QSet<QUuid>{*id});
}

// Same path as the plain title, but this preset brings its own length: 150 frames, or five seconds
// at 30 frames per second.
TEST(TextPresetClick, CinematicAddsAFiveSecondTitle) {
    App a;
    a.editor().setPlayheadFrame(12);
    const auto id = PresetActions::addTextPreset(a.editor(), *TextPresetCatalog::find("Cinematic"));
    ASSERT_TRUE(id);
    const Clip* c = a.editor().clip(*id);
    ASSERT_NE(c, nullptr);
    // The clip's name joins the preset's name and its text, while the text content further down
    // holds only the words to be drawn.
    EXPECT_EQ(c->name, QString::fromUtf8("Cinematic · YOUR TITLE"));
    EXPECT_EQ(c->startFrame, 12);
    EXPECT_EQ(c->durationFrames, 150);
    ASSERT_EQ(c->texts.size(), 1u);
    EXPECT_EQ(c->texts[0].content, "YOUR TITLE");
    EXPECT_EQ(c->texts[0].fontName, "Anton");
    EXPECT_EQ(c->texts[0].fontSize, 240);
    EXPECT_EQ(a.editor().selectedClipIDs(), QSet<QUuid>{*id});
}

// Each row builds its own document, and one shared body then applies the same animation. A row
// either expects one target or expects that nothing changes except for one log line.
TEST(AnimationClick, TargetsFollowSelectionThenPlayheadOnVideoLanes) {
    // Lanes of a new timeline: 0 V2, 1 V1, 2 A1, 3 A2; a text lane is added on top when asked.
    struct Case {
        const char* what;
        int64_t playhead;
        // Clip ids are random, so the table cannot hold them. The setup returns the one it
        // expects, or nullopt when no clip should be hit.
        std::function<std::optional<QUuid>(App&)> setUp;  // the expected target
    } cases[] = {
        {"the selection wins over the playhead", 0,
         [](App& a) {
             // This clip covers the playhead at frame 0 and would win by position. The selected
             // one at [100, 130) does not cover it, so only the selection can explain the result.
             place(a.editor(), 1, 0, 30);
             const QUuid sel = place(a.editor(), 1, 100, 30);
             a.editor().setSelectedClipIDs({sel});
             return std::optional<QUuid>(sel);
         }},
        {"the clip's last frame", 29, [](App& a) { return std::optional<QUuid>(place(a.editor(), 1, 0, 30)); }},
        {"one past the end is not", 30,
         [](App& a) {
             // The range is half open: a clip at [0, 30) holds frame 29 but not frame 30.
             place(a.editor(), 1, 0, 30);
             return std::optional<QUuid>();
         }},
        {"a locked lane still counts", 10,
         [](App& a) {
             const QUuid id = place(a.editor(), 1, 0, 30);
             // The lane is locked only after the clip is on it, so the row tests the choice of
             // target and not the placing.
             a.editor().editTrack(1, [](Track& t) { t.locked = true; });
             return std::optional<QUuid>(id);
         }},
        {"a hidden lane still counts", 10,
         [](App& a) {
             // The clip sits on lane 0, the top video lane, and is the only candidate.
             const QUuid id = place(a.editor(), 0, 0, 30);
             a.editor().editTrack(0, [](Track& t) { t.hidden = true; });
             return std::optional<QUuid>(id);
         }},
        {"the lowest lane index wins", 10,
         [](App& a) {
             // Both clips cover frame 10, one at [0, 30) and the other at [5, 35). Lane 0 wins
             // although its clip was placed second and starts later.
             place(a.editor(), 1, 0, 30);
             return std::optional<QUuid>(place(a.editor(), 0, 5, 30));
         }},
        {"audio and text lanes are skipped", 10,
         [](App& a) {
             // Lane 2 is an audio lane. Its clip covers frame 10 and still must not be picked.
             place(a.editor(), 2, 0, 30);
             a.editor().addTextClip("t", "Helvetica", 40, 0);
             // Empties the selection, so that only the playhead rule is left to decide.
             a.editor().setSelectedClipIDs({});
             return std::optional<QUuid>();
         }},
        {"nothing at all", 10, [](App&) { return std::optional<QUuid>(); }},
    };
    // A new App per row keeps the lanes, selection and playhead of one row out of the next.
    for (const auto& c : cases) {
        App a;
        const std::optional<QUuid> expected = c.setUp(a);
        a.editor().setPlayheadFrame(c.playhead);
        // Both snapshots are taken after the setup and the playhead move, so any difference later
        // comes from applyAnimation.
        const Timeline before = a.editor().timeline();
        const QSet<QUuid> selectionBefore = a.editor().selectedClipIDs();
        QStringList log;
        const auto target = PresetActions::applyAnimation(a.editor(), "Slide Left", [&](const QString& l) { log << l; });
        EXPECT_EQ(target, expected) << c.what;
        // The ASSERT lines below leave the whole test, not just this row, since the clip and its
        // first effect are read right after them.
        if (expected) {
            const Clip* clip = a.editor().clip(*expected);
            ASSERT_NE(clip, nullptr) << c.what;
            ASSERT_EQ(clip->effects.size(), 1u) << c.what;
            EXPECT_EQ(clip->effects[0].type, "Slide Left");
            EXPECT_TRUE(clip->effects[0].enabled);
            // The target ends up as the selection also when it was found by the playhead.
            EXPECT_EQ(a.editor().selectedClipIDs(), QSet<QUuid>{*expected}) << c.what;
            EXPECT_TRUE(log.isEmpty()) << c.what;
        } else {
            EXPECT_EQ(a.editor().timeline(), before) << c.what;
            EXPECT_EQ(a.editor().selectedClipIDs(), selectionBefore) << c.what;
            // The whole list is compared, so a second message would fail as well as a missing one.
            EXPECT_EQ(log, QStringList{QString::fromUtf8("Korrin: animation 'Slide Left' not applied — no target clip")})
                << c.what;
        }
    }
}

// The selection is an unordered set, so which of the two clips is hit is left open. The test fixes
// only that it is one of them.
TEST(AnimationClick, TwoSelectedClipsGetOneEffectAndOneStaysSelected) {
    App a;
    const QUuid x = place(a.editor(), 0, 0, 30), y = place(a.editor(), 1, 0, 30);
    a.editor().setSelectedClipIDs({x, y});
    const auto target = PresetActions::applyAnimation(a.editor(), "Pulse");
    ASSERT_TRUE(target);
    EXPECT_TRUE(*target == x || *target == y);
    // A sum of 1 means that one clip has the effect and the other has none.
    EXPECT_EQ(a.editor().clip(x)->effects.size() + a.editor().clip(y)->effects.size(), 1u);
    EXPECT_EQ(a.editor().selectedClipIDs(), QSet<QUuid>{*target});
}

// No playhead is set here, so the clip is expected at the start frame of a new document.
TEST(BlurClick, AtFrameZeroTheEditorsDefaultsApply) {
    App a;
    const auto id = PresetActions::addBlurPreset(a.editor(), BlurRegionStyle::pixelate, "ellipse");
    ASSERT_TRUE(id);
    const Clip* c = a.editor().clip(*id);
    ASSERT_NE(c, nullptr);
    // The clip is named after the style alone, even though the shape is an ellipse.
    EXPECT_EQ(c->name, "Mosaic");
    EXPECT_EQ(c->startFrame, 0);
    EXPECT_EQ(c->durationFrames, 90);
    ASSERT_EQ(c->masks.size(), 1u);
    EXPECT_EQ(c->masks[0].style, "pixelate");
    EXPECT_EQ(c->masks[0].shape, "ellipse");
    EXPECT_EQ(a.editor().selectedClipIDs(), QSet<QUuid>{*id});
}

// The picture is made after addShape returns and the clip is placed later still. Each row
// therefore checks the lane and the frame as they are at the moment of placing.
TEST(ShapeClick, PlacesTheStickerOnAFreeLaneAtTheLaterPlayhead) {
    struct Case {
        const char* what;
        std::function<void(App&)> setUp;
        int expectedLane;      // in the timeline after placing
        size_t expectedLanes;  // lane count after placing
    } cases[] = {
        {"the top lane free", [](App&) {}, 0, 4},
        {"the top lane taken: V1", [](App& a) { place(a.editor(), 0, 0, 400); }, 1, 4},
        {"both video lanes taken: a new top lane",
         [](App& a) {
             // A clip at [0, 400) covers the whole range the sticker needs, frames 60 to 209, so
             // the lane does not count as free.
             place(a.editor(), 0, 0, 400);
             place(a.editor(), 1, 0, 400);
         },
         0, 5},
    };
    for (const auto& c : cases) {
        App a;
        c.setUp(a);
        a.editor().setPlayheadFrame(10);
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // a clip. A single optional could not tell "still waiting" from "nothing placed".
        std::optional<std::optional<QUuid>> placed;
        PresetActions::addShape(a.state, ShapePreset::roundedSquare, [&](std::optional<QUuid> id) { placed = id; });
        // The playhead moves while the picture is made: the later one counts.
        a.editor().setPlayheadFrame(60);
        // The wait keeps the event loop running, which the callback may need in order to arrive.
        ASSERT_TRUE(fx::waitUntil([&] { return placed.has_value(); })) << c.what;
        ASSERT_TRUE(placed->has_value()) << c.what;
        const QUuid id = **placed;
        ASSERT_EQ(a.editor().timeline().tracks.size(), c.expectedLanes) << c.what;
        const Track& lane = a.lane(size_t(c.expectedLane));
        // Searching only the expected lane by id makes a sticker that landed elsewhere fail at the
        // next check.
        const auto it = std::find_if(lane.clips.begin(), lane.clips.end(), [&](const Clip& k) { return k.id == id; });
        ASSERT_NE(it, lane.clips.end()) << c.what;
        EXPECT_EQ(it->startFrame, 60) << c.what;
        EXPECT_EQ(it->durationFrames, 150) << c.what;
        EXPECT_EQ(it->scale, 0.4) << c.what;
        EXPECT_EQ(it->name, "Rounded") << c.what;
        EXPECT_EQ(a.editor().selectedClipIDs(), QSet<QUuid>{id}) << c.what;
        ASSERT_EQ(a.state.library().assets().size(), 1u);
        EXPECT_EQ(a.state.library().assets()[0].name, "Rounded");
        // Ties the clip to the library item that the same click added.
        EXPECT_EQ(it->mediaID, a.state.library().assets()[0].id);
    }
}

TEST(ShapeClick, EveryClickAddsAnItemButOnePicture) {
    App a;
    int done = 0;
    // All three clicks are sent before the first wait, so requests that overlap must share the
    // picture too.
    for (int i = 0; i < 3; ++i) PresetActions::addShape(a.state, ShapePreset::star, [&](std::optional<QUuid>) { ++done; });
    ASSERT_TRUE(fx::waitUntil([&] { return done == 3; }));
    const auto& assets = a.state.library().assets();
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_NE(assets[0].id, assets[1].id);
    // Separate items with the same url: the library grows with each click while the picture file
    // is reused.
    EXPECT_EQ(assets[0].url, assets[1].url);
    EXPECT_EQ(assets[1].url, assets[2].url);
}

TEST(ShapeClick, LockedVideoLanesGetANewTopLane) {
    App a;
    // Every video lane locked: the editor adds a new top lane, which is free.
    a.editor().editTrack(0, [](Track& t) { t.locked = true; });
    a.editor().editTrack(1, [](Track& t) { t.locked = true; });
    std::optional<std::optional<QUuid>> placed;
    PresetActions::addShape(a.state, ShapePreset::heart, [&](std::optional<QUuid> id) { placed = id; });
    ASSERT_TRUE(fx::waitUntil([&] { return placed.has_value(); }));
    ASSERT_TRUE(placed->has_value());
    // Lane 0 is now the added one. The two locked lanes have moved from 0 and 1 to 1 and 2, which
    // the last check relies on.
    EXPECT_FALSE(a.lane(0).locked);
    EXPECT_EQ(a.lane(0).clips.size(), 1u);

    EXPECT_EQ(a.lane(0).clips[0].id, **placed);
    EXPECT_TRUE(a.lane(1).locked && a.lane(2).locked);
}

TEST(InsertAtPlayhead, UsesTheItemsLengthNameAndAFreeLaneOfItsKind) {
    App a;
    const auto sound = fx::importNow(a.state.library(), fx::tone(2));
    const auto movie = fx::importNow(a.state.library(), fx::video(4));
    ASSERT_TRUE(sound && movie);
    a.editor().setPlayheadFrame(90);
    // The busy clip spans [0, 500), so frame 90 lies inside it and the movie must go to another
    // video lane.
    const QUuid busy = place(a.editor(), 1, 0, 500);  // V1 is taken at the playhead

    const auto s = PresetActions::insertAtPlayhead(a.state, sound->id);
    ASSERT_TRUE(s);
    const auto m = PresetActions::insertAtPlayhead(a.state, movie->id);
    ASSERT_TRUE(m);
    // The lanes are searched by id, because the test does not fix which lane each item lands on.
    for (const Track& t : a.editor().timeline().tracks)
        for (const Clip& c : t.clips) {
            if (c.id == *s) {
                EXPECT_EQ(t.kind, Track::Kind::audio);
                EXPECT_EQ(c.kind, Track::Kind::audio);
                EXPECT_EQ(c.durationFrames, sound->durationFrames);
                EXPECT_EQ(c.name, sound->name);
                EXPECT_EQ(c.startFrame, 90);
            }
            if (c.id == *m) {
                EXPECT_EQ(t.kind, Track::Kind::video);
                // The busy clip was the first on its lane, so finding it at the front would mean
                // the movie had landed there.
                EXPECT_NE(t.clips.front().id, busy);  // not stacked over the taken lane
                EXPECT_EQ(c.durationFrames, movie->durationFrames);
                EXPECT_EQ(c.name, movie->name);
            }
        }
    // An item that is gone adds nothing.
    EXPECT_FALSE(PresetActions::insertAtPlayhead(a.state, QUuid::createUuid()));
}

TEST(RemoveAsset, AsksOnlyWhenClipsUseTheItem) {
    App a;
    const auto used = fx::importNow(a.state.library(), fx::picture("used.png"));
    const auto unused = fx::importNow(a.state.library(), fx::picture("unused.png"));
    ASSERT_TRUE(used && unused);
    // Three separate starts give three clips of one item, which is the number the question has to
    // show.
    for (int64_t start : {0, 200, 400}) a.editor().addClips({used->id}, 1, start);
    a.state.setSelectedAssetID(used->id);

    // "No": nothing changes.
    EXPECT_FALSE(a.state.requestRemoveAsset(used->id));
    // No answer has been queued yet, and the scripted prompts then answer no.
    ASSERT_EQ(a.prompts->confirmations.size(), 1);
    // The recorded entry joins the question and the label of its button with " | ".
    EXPECT_EQ(a.prompts->confirmations[0], QString::fromUtf8("Remove “used.png” and its 3 clips? This can't be undone. | Remove"));
    EXPECT_EQ(a.clipCount(), 3);
    EXPECT_EQ(a.state.library().assets().size(), 2u);
    EXPECT_EQ(a.state.selectedAssetID(), used->id);

    // "Remove": the clips and the item go, and the selection with them.
    a.prompts->confirmAnswers.push_back(true);
    EXPECT_TRUE(a.state.requestRemoveAsset(used->id));
    EXPECT_EQ(a.clipCount(), 0);
    EXPECT_EQ(a.state.library().assets().size(), 1u);
    EXPECT_EQ(a.state.selectedAssetID(), std::nullopt);

    // An unused item goes at once, unasked.
    EXPECT_TRUE(a.state.requestRemoveAsset(unused->id));
    // Still the two questions about the used item, the refused one and the accepted one.
    EXPECT_EQ(a.prompts->confirmations.size(), 2);  // not asked again
    EXPECT_TRUE(a.state.library().assets().empty());
}

TEST(RemoveAsset, OneClipIsSingular) {
    App a;
    const auto item = fx::importNow(a.state.library(), fx::picture("single.png"));
    ASSERT_TRUE(item);
    a.editor().addClips({item->id}, 1, 0);
    // The return value does not matter here. The call is made only for the question it records.
    a.state.requestRemoveAsset(item->id);
    ASSERT_EQ(a.prompts->confirmations.size(), 1);
    EXPECT_TRUE(a.prompts->confirmations[0].startsWith(QString::fromUtf8("Remove “single.png” and its 1 clip?")));
}
