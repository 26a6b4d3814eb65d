// Which clip the inspector edits, and the field bindings' stale-location rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inspector/ClipBindings.h"
#include "support/InspectorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Lane and clip order matter here: tests below address "mid-a" as lane 1, clip 0 and "low-b" as
// lane 2, clip 1.
std::vector<Lane> threeLanes() {
    return {
        {TrackKind::video, {"top-a", "top-b"}},
        {TrackKind::video, {"mid-a"}},
        {TrackKind::audio, {"low-a", "low-b"}},
    };
}

}  // namespace

// Lane order decides first, then clip order within the lane. With all five clips selected the
// answer is "top-a", the first clip of the first lane, although it was inserted last.
TEST(Designation, TopmostSelectedClipWhateverOrderTheSetWasBuiltIn) {
    InspectorRig rig;
    rig.load(threeLanes());
    struct Case {
        const char* label;
        QStringList selected;
        const char* designated;
    } cases[] = {
        {"one clip", {"low-b"}, "low-b"},
        {"two lanes, lower first", {"low-a", "mid-a"}, "mid-a"},
        {"two lanes, upper first", {"mid-a", "low-a"}, "mid-a"},
        {"same lane, later first", {"top-b", "top-a"}, "top-a"},
        {"all, reversed", {"low-b", "low-a", "mid-a", "top-b", "top-a"}, "top-a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QUuid expected = rig.id(QString::fromLatin1(c.designated));
        // The same set value built three ways: forward, backward, and after a
        // grow-and-shrink that leaves the hash table a different size.
        QSet<QUuid> forward, backward, regrown;
        for (const QString& n : c.selected) forward.insert(rig.id(n));
        for (auto it = c.selected.rbegin(); it != c.selected.rend(); ++it) backward.insert(rig.id(*it));
        std::vector<QUuid> filler(200);
        for (QUuid& f : filler) regrown.insert(f = QUuid::createUuid());
        for (const QString& n : c.selected) regrown.insert(rig.id(n));
        for (const QUuid& f : filler) regrown.remove(f);
        // The sets must be equal as values, so a differing answer below could only come from their
        // iteration order.
        ASSERT_EQ(forward, backward);
        ASSERT_EQ(forward, regrown);
        for (const QSet<QUuid>* set : {&forward, &backward, &regrown}) {
            const auto sel = designateClip(rig.editor().timeline(), *set);
            ASSERT_TRUE(sel.has_value());
            EXPECT_EQ(sel->clipID, expected);
            // The selection must also resolve back to the same clip, which checks its stored
            // location as well as its id.
            EXPECT_EQ(liveClip(rig.editor().timeline(), *sel)->id, expected);
        }
    }
}

TEST(Designation, NothingForAnEmptySetOrIdsNoLaneHolds) {
    InspectorRig rig;
    rig.load(threeLanes());
    EXPECT_FALSE(designateClip(rig.editor().timeline(), {}));
    EXPECT_FALSE(designateClip(rig.editor().timeline(), {QUuid::createUuid()}));
    // A stale id beside a live one: the live one is designated.
    const auto sel = designateClip(rig.editor().timeline(), {QUuid::createUuid(), rig.id("low-a")});
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->clipID, rig.id("low-a"));
}

// A binding keeps the location it was made with and does not search for its clip again. In the
// second and third cases "mid-a" still exists elsewhere in the document, yet reads must give the
// fallback and writes must be dropped.
TEST(StaleBinding, ReadsTheFallbackAndWritesNothingWhateverMovedUnderIt) {
    struct Case {
        const char* label;
        // Changes the document after the binding for "mid-a" was made.
        std::function<void(InspectorRig&)> change;
    } cases[] = {
        {"clip deleted", [](InspectorRig& r) { r.editor().mutateTimeline([](Timeline& t) { t.tracks.mut(1).clips.erase(0); }); }},
        {"lane above deleted: indices now name another clip",
         [](InspectorRig& r) { r.editor().mutateTimeline([](Timeline& t) { t.tracks.erase(0); }); }},
        {"earlier clip inserted in the lane: index names the neighbour",
         [](InspectorRig& r) {
             r.editor().mutateTimeline([](Timeline& t) {
                 t.tracks.mut(1).clips.insert(0, Clip::make(QUuid::createUuid(), "new", TrackKind::video, 100, 10));
             });
         }},
        {"whole timeline replaced: another clip stands at the same place", [](InspectorRig& r) {
             Timeline t = r.editor().timeline();
             t.tracks.mut(1).clips.set(0, Clip::make(QUuid::createUuid(), "other", TrackKind::video, 0, 30));
             r.editor().setTimeline(t);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        InspectorRig rig;
        rig.load(threeLanes());
        // These values differ from the fallback's (0.4 against 1.0, "screen" against "normal", 7
        // against 0), so a read that still reached the clip would show.
        rig.editor().editClip(rig.id("mid-a"), [](Clip& clip) {
            clip.opacity = 0.4;
            clip.flipH = true;
            clip.blendMode = "screen";
            clip.fadeInFrames = 7;
        });
        const ClipSelection sel = *designateClip(rig.editor().timeline(), {rig.id("mid-a")});
        auto opacity = bind(rig.editor(), sel, &Clip::opacity);
        auto flip = bindBool(rig.editor(), sel, &Clip::flipH);
        auto blend = bindString(rig.editor(), sel, &Clip::blendMode);
        auto fade = bindInt(rig.editor(), sel, &Clip::fadeInFrames);
        auto point = bindPoint(rig.editor(), sel, &Clip::positionX, &Clip::positionY);
        // Shows that the binding was live before the change, so the fallback reads below result
        // from the change.
        ASSERT_DOUBLE_EQ(opacity.get(), 0.4);

        c.change(rig);
        // Taken after the change, so the later comparison sees only what the stale writes did.
        const Timeline before = rig.editor().timeline();
        EXPECT_DOUBLE_EQ(opacity.get(), 1.0);
        EXPECT_FALSE(flip.get());
        EXPECT_EQ(blend.get(), "normal");
        EXPECT_DOUBLE_EQ(fade.get(), 0.0);
        EXPECT_EQ(point.get(), QPointF(0, 0));
        opacity.set(0.9);
        flip.set(true);
        blend.set("add");
        fade.set(12);
        point.set({5, 6});
        EXPECT_EQ(rig.editor().timeline(), before) << "a stale binding wrote into the document";
        EXPECT_FALSE(editSelectedClip(rig.editor(), sel, [](Clip& c) { c.rotation = 45; }));
    }
}

// The id belongs to a real clip, and each index in turn is negative or too large, so the refusal
// has to come from checking the location before it is used.
TEST(StaleBinding, OutOfRangeAndNegativeIndicesReadFallbackAndWriteNothing) {
    InspectorRig rig;
    rig.load(threeLanes());
    const QUuid id = rig.id("top-a");
    for (ClipSelection sel : {ClipSelection{-1, 0, id}, ClipSelection{0, -1, id}, ClipSelection{9, 0, id},
                              ClipSelection{0, 9, id}}) {
        const Timeline before = rig.editor().timeline();
        auto scale = bind(rig.editor(), sel, &Clip::scale);
        EXPECT_DOUBLE_EQ(scale.get(), 1.0);
        scale.set(3);
        EXPECT_EQ(rig.editor().timeline(), before);
    }
}

TEST(LiveBinding, WritesExactlyOneFieldOfOneClipAsOneChange) {
    InspectorRig rig;
    rig.load(threeLanes());
    const ClipSelection sel = *designateClip(rig.editor().timeline(), {rig.id("low-b")});
    // The expected document is a copy edited by hand. Comparing whole timelines also catches a
    // write that touches another field or clip.
    Timeline expected = rig.editor().timeline();
    expected.tracks.mut(2).clips.mut(1).cropLeft = 0.3;
    int changes = 0;
    QObject::connect(&rig.editor(), &EditorViewModel::timelineChanged, [&] { ++changes; });
    bind(rig.editor(), sel, &Clip::cropLeft).set(0.3);
    EXPECT_EQ(rig.editor().timeline(), expected);
    EXPECT_EQ(changes, 1);
}

// The lane's lock does not hold back a binding: the rotation is stored as usual.
TEST(LiveBinding, LockedLanesAreEditedLikeAnyOther) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"locked"}, true}});
    const ClipSelection sel = *designateClip(rig.editor().timeline(), {rig.id("locked")});
    bind(rig.editor(), sel, &Clip::rotation).set(30);
    EXPECT_DOUBLE_EQ(rig.clip("locked").rotation, 30);
}

// Halves go outward, so 2.5 becomes 3 and -2.5 becomes -3; negative results are stored, not
// clamped. NaN, infinities and values beyond int64_t leave the field as it was. The starting value
// 4 is no accepted case's result, so a refused write can't be mistaken for a stored one.
TEST(IntBinding, RoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
    struct Case {
        double written;
        int64_t stored;  // the field's value afterwards (it starts at 4)
    } cases[] = {
        {2.5, 3}, {2.49, 2}, {0.5, 1}, {-2.5, -3}, {-0.4, 0}, {7, 7},
        {std::nan(""), 4}, {std::numeric_limits<double>::infinity(), 4}, {-std::numeric_limits<double>::infinity(), 4},
        {1e19, 4}, {-1e19, 4}, {9223372036854775807.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // A fresh rig for each case keeps one case's stored value from becoming the next one's
        // starting point.
        InspectorRig rig;
        rig.load({{TrackKind::audio, {"a"}}});
        rig.editor().editClip(rig.id("a"), [](Clip& clip) { clip.fadeOutFrames = 4; });
        const ClipSelection sel = *designateClip(rig.editor().timeline(), {rig.id("a")});
        auto fade = bindInt(rig.editor(), sel, &Clip::fadeOutFrames);
        fade.set(c.written);
        EXPECT_EQ(rig.clip("a").fadeOutFrames, c.stored);
        EXPECT_DOUBLE_EQ(fade.get(), static_cast<double>(c.stored));
    }
}

// Listeners see an intermediate state: after the first change x is already 0.2 while y is still
// 0.0. Both changes nevertheless form one undo step, so a single undo returns both coordinates to
// 0.
TEST(PointBinding, WritesXThenYAsTwoChangesThatUndoTogether) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"v"}}});
    const ClipSelection sel = *designateClip(rig.editor().timeline(), {rig.id("v")});
    std::vector<std::pair<double, double>> seen;
    QObject::connect(&rig.editor(), &EditorViewModel::timelineChanged, [&] {
        seen.emplace_back(rig.clip("v").midtonesX, rig.clip("v").midtonesY);
    });
    bindPoint(rig.editor(), sel, &Clip::midtonesX, &Clip::midtonesY).set({0.2, -0.3});
    ASSERT_EQ(seen.size(), 2u);
    // Exact comparison works because the values are stored without arithmetic.
    EXPECT_EQ(seen[0], std::make_pair(0.2, 0.0));
    EXPECT_EQ(seen[1], std::make_pair(0.2, -0.3));
    rig.settle();
    rig.editor().undo();
    EXPECT_DOUBLE_EQ(rig.clip("v").midtonesX, 0);
    EXPECT_DOUBLE_EQ(rig.clip("v").midtonesY, 0);
}

// Equal addresses show that each call returns the same object. Its plain values are what a stale
// binding displays, so changing a default here changes what those reads give, such as "normal" for
// the blend mode.
TEST(BindingFallback, IsOneUnchangingPlainClip) {
    const Clip& a = Clip::bindingFallback();
    EXPECT_EQ(&a, &Clip::bindingFallback());
    EXPECT_FALSE(a.mediaID);
    EXPECT_EQ(a.durationFrames, 1);
    EXPECT_DOUBLE_EQ(a.speed, 1);
    EXPECT_DOUBLE_EQ(a.volume, 1);
    EXPECT_EQ(a.blendMode, "normal");
    EXPECT_DOUBLE_EQ(a.curve1, 0.25);
    EXPECT_DOUBLE_EQ(a.curve3, 0.75);
    EXPECT_TRUE(a.effects.empty() && a.masks.empty() && a.texts.empty());
    EXPECT_FALSE(a.occluders || a.groupID || a.labelColor || a.subjectOnTop);
}
