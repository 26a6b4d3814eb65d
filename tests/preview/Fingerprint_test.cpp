// The structural fingerprint: which edits change the structure the player
// plays (and so rebuild the composition) and which only change how frames
// are drawn (and so only refresh the compositor context).
#include <gtest/gtest.h>

#include "preview/PlaybackEngine.h"
#include "support/PreviewFixtures.h"

#include <functional>

using namespace morvane;
using morvane::test::Lane;

namespace {

// Writes an id the way the fingerprint does, without braces and in upper case, so the expected
// texts in ReadsExactly can be put together from the timeline's own ids.
QString up(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// One video lane with a 120-frame clip at 0 and an empty audio lane.
Timeline base() { return test::timelineOf({{"V1", {{0, 120}}}, {"A1", {}}}); }

// Reaches the first clip of the first lane for writing, going through mut() at both levels. The
// timeline must already have that lane and clip, as base() does.
Clip& clip0(Timeline& tl) { return tl.tracks.mut(0).clips.mut(0); }

// One row of the classification: the edit is applied to a copy of base(), and structural is the
// answer expected from both the fingerprint and sameStructure.
struct Case {
    const char* name;
    // Must leave the timeline unequal to base(). Setting a field to the value it already has trips
    // the ASSERT_NE in the loop.
    std::function<void(Timeline&)> edit;
    bool structural;
};

// Built once, on the first call, and returned by reference. The lambdas run later, once per row,
// and count on base()'s layout: lane 0 is video with one clip, lane 1 is audio and empty.
const std::vector<Case>& cases() {
    // Some rows come in pairs that mark a boundary. Volume is written with four decimals, so
    // 1.0001 reads "1.0001" and differs from the base's "1.0000", while 1.00001 rounds to "1.0000"
    // and is no change. Subject on top set to true is a change, but going from absent to false is
    // not, since both are written as 0. The trim start is part of the text and the trim end is
    // not.
    static const std::vector<Case> table = {
        // Structure: timing, media, sound levels, speed, lane flags, canvas.
        {"start", [](Timeline& t) { clip0(t).startFrame = 10; }, true},
        {"duration", [](Timeline& t) { clip0(t).durationFrames = 90; }, true},
        {"trim start", [](Timeline& t) { clip0(t).trimStartFrame = 5; }, true},
        {"media", [](Timeline& t) { clip0(t).mediaID = QUuid::createUuid(); }, true},
        {"media removed", [](Timeline& t) { clip0(t).mediaID.reset(); }, true},
        {"fade in", [](Timeline& t) { clip0(t).fadeInFrames = 15; }, true},
        {"fade out", [](Timeline& t) { clip0(t).fadeOutFrames = 15; }, true},
        {"volume at four decimals", [](Timeline& t) { clip0(t).volume = 1.0001; }, true},
        {"speed", [](Timeline& t) { clip0(t).speed = 2; }, true},
        {"freeze", [](Timeline& t) { clip0(t).isFreeze = true; }, true},
        {"subject on top", [](Timeline& t) { clip0(t).subjectOnTop = true; }, true},
        {"lane muted", [](Timeline& t) { t.tracks.mut(1).muted = true; }, true},
        {"lane hidden", [](Timeline& t) { t.tracks.mut(0).hidden = true; }, true},
        {"lane solo", [](Timeline& t) { t.tracks.mut(0).solo = true; }, true},
        {"lane kind", [](Timeline& t) { t.tracks.mut(1).kind = Track::Kind::text; }, true},
        {"lanes reordered", [](Timeline& t) { t.tracks.move(1, 0); }, true},
        {"lane added", [](Timeline& t) { t.tracks.push_back(Track::make(Track::Kind::video, "V2")); }, true},
        {"clip added", [](Timeline& t) { t.tracks.mut(1).clips.push_back(Clip::make(QUuid::createUuid(), "a", Track::Kind::audio, 0, 30)); }, true},
        {"frame rate", [](Timeline& t) { t.fps = 29.97; }, true},
        {"canvas width", [](Timeline& t) { t.width = 1080; }, true},
        {"canvas height", [](Timeline& t) { t.height = 1920; }, true},
        // Appearance only.
        {"position", [](Timeline& t) { clip0(t).positionX = 40; clip0(t).positionY = -8; }, false},
        {"scale and rotation", [](Timeline& t) { clip0(t).scale = 2; clip0(t).rotation = 30; clip0(t).flipH = true; }, false},
        {"opacity", [](Timeline& t) { clip0(t).opacity = 0.5; }, false},
        {"crop", [](Timeline& t) { clip0(t).cropLeft = 0.1; }, false},
        {"tint and grading", [](Timeline& t) { clip0(t).tintR = 0.5; clip0(t).midtonesX = 0.2; clip0(t).curve2 = 0.6; }, false},
        {"blend mode", [](Timeline& t) { clip0(t).blendMode = "screen"; }, false},
        {"pan and audio switches", [](Timeline& t) { clip0(t).pan = -1; clip0(t).denoise = true; }, false},
        {"effects", [](Timeline& t) { clip0(t).effects.push_back(Effect{}); }, false},
        {"texts", [](Timeline& t) { clip0(t).texts.push_back(TextOverlay{}); }, false},
        {"masks and occluders", [](Timeline& t) { clip0(t).masks.push_back(BlurRegion{}); clip0(t).occluders = std::vector<BlurRegion>{BlurRegion{}}; }, false},
        {"group and label", [](Timeline& t) { clip0(t).groupID = QUuid::createUuid(); clip0(t).labelColor = "FF0000"; }, false},
        {"behind subject and AI switch", [](Timeline& t) { clip0(t).behindSubject = true; clip0(t).subjectUseAI = true; }, false},
        {"subject on top absent to false", [](Timeline& t) { clip0(t).subjectOnTop = false; }, false},
        {"volume below four decimals", [](Timeline& t) { clip0(t).volume = 1.00001; }, false},
        {"trim end", [](Timeline& t) { clip0(t).trimEndFrame = 7; }, false},
        {"clip name", [](Timeline& t) { clip0(t).name = "Renamed"; }, false},
        {"lane name and lock", [](Timeline& t) { t.tracks.mut(0).name = "Main"; t.tracks.mut(0).locked = true; }, false},
        {"timeline name and format flag", [](Timeline& t) { t.name = "Other"; t.formatChosenByUser = true; }, false},
    };
    return table;
}

}  // namespace

TEST(PreviewFingerprint, EveryEditIsClassified) {
    // The reference timeline and its fingerprint are taken once. Ids are part of the text, so a
    // second base() could not be relied on to match.
    const Timeline before = base();
    const QString fp = PlaybackEngine::structuralFingerprint(before);
    for (const Case& c : cases()) {
        // A fresh copy for each row keeps edits from piling up, so a difference can be traced to
        // that row's edit alone.
        Timeline after = before;
        c.edit(after);
        // Without this check, an edit that did nothing would pass as an appearance change, because
        // an unchanged timeline has an unchanged fingerprint.
        ASSERT_NE(after, before) << c.name << ": the edit changed nothing";
        // Both sides are booleans: whether the text changed, and whether it should have. A missed
        // rebuild and a needless one therefore both fail.
        EXPECT_EQ(PlaybackEngine::structuralFingerprint(after) != fp, c.structural)
            << c.name << (c.structural ? " should change the structure" : " should leave the structure alone");
        // The engine also compares two timelines directly. That answer has to agree with the
        // fingerprint for the same edit, so a field added to one must be added to the other.
        EXPECT_EQ(!PlaybackEngine::sameStructure(after, before), c.structural) << c.name << ": the engine's comparison";
        // Swapping the arguments catches a comparison that looks at a field or list on one side
        // only.
        EXPECT_EQ(!PlaybackEngine::sameStructure(before, after), c.structural) << c.name << ": either way round";
    }
}

// A clip without media is drawn by what it carries: censor regions make it a
// blur layer, occluder regions a layer cut out around the subject, neither
// nothing at all. Which of these it is decides how it is built, so a change
// of that role is structural; more or fewer regions of the same role are not.
TEST(PreviewFingerprint, AChangeOfAGeneratedClipsRoleIsStructural) {
    // Adds a clip without media to base(). It starts at frame 200, clear of the first clip, which
    // ends at 120, and lands at index 1 of lane 0. The callback runs before the clip is pushed, so
    // it shapes the copy that goes in.
    const auto withGenerated = [](const std::function<void(Clip&)>& setUp) {
        Timeline tl = base();
        Clip c = Clip::make(std::nullopt, "Generated", Track::Kind::video, 200, 30);
        setUp(c);
        tl.tracks.mut(0).clips.push_back(c);
        return tl;
    };
    // Assigns a new list holding one region, so the list need not exist beforehand. The blur
    // helper below appends instead and leaves any occluders in place.
    const auto occluder = [](Clip& c) { c.occluders = std::vector<BlurRegion>{BlurRegion{}}; };
    const auto blur = [](Clip& c) { c.masks.push_back(BlurRegion{}); };
    // Both callbacks work on the generated clip: before sets its starting role, edit makes the
    // change being judged.
    struct RoleCase {
        const char* name;
        std::function<void(Clip&)> before, edit;
        bool structural;
    };
    // The occluder list is optional, so "no occluders" has two forms: no list, and an empty one.
    // Both mean the same role, which is why clearing and dropping a filled list are each
    // structural while going from no list to an empty one is not. Rows that reach through the list
    // with -> must start from the occluder helper, or there is no list to reach.
    const RoleCase table[] = {
        {"occluder's last region removed", occluder, [](Clip& c) { c.occluders->clear(); }, true},
        {"occluder list dropped", occluder, [](Clip& c) { c.occluders.reset(); }, true},
        {"first occluder region drawn", [](Clip&) {}, occluder, true},
        {"blur layer's last region removed", blur, [](Clip& c) { c.masks.clear(); }, true},
        {"occluder given a censor region", occluder, blur, true},
        {"second occluder region", occluder, [](Clip& c) { c.occluders->push_back(BlurRegion{}); }, false},
        {"second censor region", blur, [](Clip& c) { c.masks.push_back(BlurRegion{}); }, false},
        {"empty occluder list on a clip with none", [](Clip&) {}, [](Clip& c) { c.occluders = std::vector<BlurRegion>{}; },
         false},
    };
    for (const RoleCase& c : table) {
        const Timeline before = withGenerated(c.before);
        // Copied rather than built again, so both timelines carry the same ids and the clip's
        // regions are what differs.
        Timeline after = before;
        // Index 1 is the generated clip; index 0 is the one from base().
        c.edit(after.tracks.mut(0).clips.mut(1));
        ASSERT_NE(after, before) << c.name;
        EXPECT_EQ(PlaybackEngine::structuralFingerprint(after) != PlaybackEngine::structuralFingerprint(before),
                  c.structural)
            << c.name;
        EXPECT_EQ(!PlaybackEngine::sameStructure(after, before), c.structural) << c.name << ": the engine's comparison";
    }
}

// Pins the text itself, so a reordered field, another number format or a changed separator fails
// here even where every edit would still be classified correctly.
TEST(PreviewFingerprint, ReadsExactly) {
    Timeline tl = base();
    Clip& c = clip0(tl);
    // The expected text dereferences the media id, so one is set here explicitly.
    c.mediaID = QUuid::createUuid();
    // The rate and canvas come first, then each lane as a T part followed by its clips as C parts.
    // A clip reads start, duration, trim start, media, fade in, fade out, volume, speed, freeze,
    // subject on top and role. The closing "-" is the role of a clip that has none.
    const QString expected = "30.0|1920x1080|T:" + up(tl.tracks[0].id) + ":video:0:0:0|C:" + up(c.id) + ":0:120:0:" +
                             up(*c.mediaID) + ":0:0:1.0000:1.0000:0:0:-|T:" + up(tl.tracks[1].id) + ":audio:0:0:0";
    EXPECT_EQ(PlaybackEngine::structuralFingerprint(tl), expected);

    // Every field in its place, with a generated clip, flags set and fractional rate.
    tl.fps = 29.97;
    tl.width = 1080;
    tl.height = 1350;
    Track& v = tl.tracks.mut(0);
    v.muted = true;
    v.solo = true;
    // The same clip as c above, now given values that mostly differ from one another, so that two
    // swapped fields show up in the text.
    Clip& d = v.clips.mut(0);
    d.mediaID.reset();
    d.startFrame = 12;
    d.durationFrames = 34;
    d.trimStartFrame = 5;
    d.fadeInFrames = 3;
    d.fadeOutFrames = 4;
    // Rounded to four decimals this reads 0.1235; the speed of 2.5 is padded to 2.5000.
    d.volume = 0.123456;
    d.speed = 2.5;
    d.isFreeze = true;
    d.subjectOnTop = true;
    // Hiding the other lane gives the flags 1:0:1 and 0:1:0, which fixes hidden as the middle one.
    tl.tracks.mut(1).hidden = true;
    // With the media removed, its place holds "-" instead of being left out, so the fields after
    // it keep their positions.
    const QString expected2 = "29.97|1080x1350|T:" + up(tl.tracks[0].id) + ":video:1:0:1|C:" + up(d.id) +
                              ":12:34:5:-:3:4:0.1235:2.5000:1:1:-|T:" + up(tl.tracks[1].id) + ":audio:0:1:0";
    EXPECT_EQ(PlaybackEngine::structuralFingerprint(tl), expected2);

    // Separators come before each part, so with no lanes the text ends at the canvas size without
    // a trailing bar.
    Timeline empty;
    empty.tracks.clear();
    EXPECT_EQ(PlaybackEngine::structuralFingerprint(empty), "30.0|1920x1080");
}
