// Opened documents made sound: each kind of damage a file written elsewhere
// can carry, what the repair makes of it and what it tells the user.
#include <gtest/gtest.h>

#include <QSet>

#include <functional>

#include "editor/DocumentRepair.h"
#include "editor/LaneMath.h"
#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Library items for every media id the timeline uses.
std::vector<MediaAsset> libraryFor(const Timeline& tl) {
    // One item per distinct media id. A second item with the same id would make the repair report
    // a repeated library item, and a missing one would make it report missing media.
    std::vector<MediaAsset> out;
    QSet<QUuid> seen;
    for (const Track& t : tl.tracks)
        for (const Clip& c : t.clips)
            if (c.mediaID && !seen.contains(*c.mediaID)) {
                seen.insert(*c.mediaID);
                MediaAsset a;
                a.id = *c.mediaID;
                a.name = QStringLiteral("m.mp4");
                out.push_back(a);
            }
    return out;
}

Clip& clipOf(Timeline& tl, size_t lane, size_t clip) { return tl.tracks.mut(lane).clips.mut(clip); }

// Every lane as "<name>:[s,e)[s,e)", clips sorted by start.
QString layout(const Timeline& tl) {
    QStringList lanes;
    for (const Track& t : tl.tracks) {
        Spans spans = spansOf(t);
        // Sorting keeps the expected text independent of where a repair inserts a clip in the
        // list. The order of the lanes is kept, because it is part of what the tests check.
        std::sort(spans.begin(), spans.end());
        QString s = t.name + u':';
        for (const auto& [a, b] : spans) s += QStringLiteral("[%1,%2)").arg(a).arg(b);
        lanes << s;
    }
    return lanes.join(u' ');
}

bool idsAreUnique(const Timeline& tl) {
    // Nested ids must be unique across the whole timeline, not just within their clip. Lanes,
    // clips and nested entries are kept in separate sets, so an id shared between two of these
    // groups is not reported.
    QSet<QUuid> lanes, clips, nested;
    for (const Track& t : tl.tracks) {
        if (lanes.contains(t.id)) return false;
        lanes.insert(t.id);
        for (const Clip& c : t.clips) {
            if (clips.contains(c.id)) return false;
            clips.insert(c.id);
            for (const QUuid& n : nestedIDs(c)) {
                if (nested.contains(n)) return false;
                nested.insert(n);
            }
        }
    }
    return true;
}

}  // namespace

TEST(DocumentRepair, EachKindOfDamageHasOneReading) {
    const std::vector<LaneLayout> base = {{"V2", {{0, 30}}}, {"V1", {{0, 60}, {60, 90}}}, {"A1", {{0, 90}}}};
    struct Case {
        const char* name;
        std::function<void(Timeline&, std::vector<MediaAsset>&)> damage;
        const char* layoutAfter;
        QStringList notes;  // exactly; a clip's move is told in one line (named in the next test)
    };
    // A marker rather than a real note: it stands for exactly one note that contains " was moved
    // to ".
    const QStringList oneMove = {"<move>"};
    const auto addClip = [](Timeline& t, size_t lane, Track::Kind kind, int64_t start, int64_t duration) {
        t.tracks.mut(lane).clips.push_back(makeClip(kind, start, duration));
    };
    // A start of -15 shifts every lane by 15, so picture and sound stay aligned. An overlapping
    // clip goes to a free lane below its own or to a new one directly beneath it: [40, 70) gets V3
    // under V1 although V2 above has room there. A clip on a lane of the wrong kind goes to a lane
    // of its own kind, as [300, 360) does to V2. The sound clip [10, 100) collides with A1's [0,
    // 90) and gets the new lane A2.
    const Case cases[] = {
        {"a sound document", [](Timeline&, std::vector<MediaAsset>&) {}, "V2:[0,30) V1:[0,60)[60,90) A1:[0,90)", {}},
        {"two clips share an id",
         [](Timeline& t, std::vector<MediaAsset>&) {
             addNestedEntries(clipOf(t, 1, 0));
             Clip copy = t.tracks[1].clips[0];
             copy.startFrame = 200;
             t.tracks.mut(0).clips.push_back(copy);
         },
         "V2:[0,30)[200,260) V1:[0,60)[60,90) A1:[0,90)",
         {"1 clip had the id of another clip and was given a new one."}},
        {"two lanes share an id", [](Timeline& t, std::vector<MediaAsset>&) { t.tracks.mut(1).id = t.tracks[0].id; },
         "V2:[0,30) V1:[0,60)[60,90) A1:[0,90)", {"1 lane had the id of another lane and was given a new one."}},
        {"a clip starts before frame 0", [](Timeline& t, std::vector<MediaAsset>&) { clipOf(t, 0, 0).startFrame = -15; },
         "V2:[0,30) V1:[15,75)[75,105) A1:[15,105)",
         {"Every clip was moved 15 frames later, so that none starts before the beginning of the timeline."}},
        {"two clips overlap, no lane below is free", [](Timeline& t, std::vector<MediaAsset>&) { clipOf(t, 1, 1).startFrame = 40; },
         "V2:[0,30) V1:[0,60) V3:[40,70) A1:[0,90)", oneMove},
        {"two clips overlap, the lane below is free there",
         [&](Timeline& t, std::vector<MediaAsset>&) {
             addClip(t, 0, Track::Kind::video, 100, 30);
             addClip(t, 0, Track::Kind::video, 110, 30);
         },
         "V2:[0,30)[100,130) V1:[0,60)[60,90)[110,140) A1:[0,90)", oneMove},
        {"a video clip on a sound lane", [&](Timeline& t, std::vector<MediaAsset>&) { addClip(t, 2, Track::Kind::video, 300, 60); },
         "V2:[0,30)[300,360) V1:[0,60)[60,90) A1:[0,90)", oneMove},
        {"a sound clip on a video lane, no sound lane free there",
         [&](Timeline& t, std::vector<MediaAsset>&) { addClip(t, 0, Track::Kind::audio, 10, 90); },
         "V2:[0,30) V1:[0,60)[60,90) A1:[0,90) A2:[10,100)", oneMove},
        {"library items repeat an id",
         [](Timeline&, std::vector<MediaAsset>& lib) { lib.push_back(lib.front()); lib.push_back(lib.front()); },
         "V2:[0,30) V1:[0,60)[60,90) A1:[0,90)",
         {"2 library items repeated the id of an earlier item and were left out."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl = makeTimeline(base);
        std::vector<MediaAsset> lib = libraryFor(tl);
        // Counted before the damage, which may itself add clips; the check further down therefore
        // asks for at least this many, and the layout text settles the exact result.
        const int64_t clipsBefore = [&] {
            int64_t n = 0;
            for (const Track& t : tl.tracks) n += int64_t(t.clips.size());
            return n;
        }();
        c.damage(tl, lib);
        // Without these items a clip added by the damage would also bring a note about missing
        // media, and the exact comparison of the notes would fail.
        for (const Track& t : tl.tracks)
            for (const Clip& clip : t.clips)
                if (clip.mediaID && std::none_of(lib.begin(), lib.end(), [&](const MediaAsset& a) { return a.id == *clip.mediaID; })) {
                    MediaAsset a;
                    a.id = *clip.mediaID;
                    lib.push_back(a);  // clips added by the damage have their media
                }
        const documentRepair::Outcome out = documentRepair::repair(tl, lib);
        EXPECT_EQ(layout(out.timeline).toStdString(), c.layoutAfter);
        EXPECT_TRUE(idsAreUnique(out.timeline));
        int64_t clipsAfter = 0;
        for (const Track& t : out.timeline.tracks) {
            clipsAfter += int64_t(t.clips.size());
            // Holds for every case, so a repair that cures an overlap by using a lane of the wrong
            // kind fails here too.
            for (const Clip& clip : t.clips) EXPECT_EQ(clip.kind, t.kind) << "a clip on a lane of another kind";
        }
        EXPECT_GE(clipsAfter, clipsBefore) << "nothing is dropped";
        if (c.notes == oneMove) {
            ASSERT_EQ(out.notes.size(), 1) << out.notes.join(u'\n').toStdString();
            EXPECT_TRUE(out.notes[0].contains(QStringLiteral(" was moved to "))) << out.notes[0].toStdString();
        } else {
            EXPECT_EQ(out.notes.join(u'\n').toStdString(), c.notes.join(u'\n').toStdString());
        }
        // In these cases a note always comes with a change. The next test has the exception, where
        // missing media is reported but the timeline stays as it was.
        EXPECT_EQ(out.changed, !c.notes.isEmpty());
    }
}

TEST(DocumentRepair, MovedClipsAndMissingMediaAreNamed) {
    Timeline tl = makeTimeline({{"V1", {{0, 60}, {30, 90}}}, {"A1", {}}});
    clipOf(tl, 0, 1).name = QStringLiteral("Interview");
    clipOf(tl, 0, 0).name = QStringLiteral("Drone");
    std::vector<MediaAsset> lib = libraryFor(tl);
    // Removes only the media of "Drone". The document then has two faults at once, which also
    // fixes the order of the notes: moves first, missing media after them.
    lib.erase(std::remove_if(lib.begin(), lib.end(), [&](const MediaAsset& a) { return a.id == *tl.tracks[0].clips[0].mediaID; }),
              lib.end());
    const auto out = documentRepair::repair(tl, lib);
    EXPECT_EQ(out.notes.join(u'\n').toStdString(),
              "\u201CInterview\u201D overlapped another clip on V1 and was moved to V2.\n"
              "\u201CDrone\u201D uses media that is not in the project's library, and shows nothing.");
    EXPECT_EQ(laneNames(out.timeline), (QStringList{"V1", "V2", "A1"}));
    EXPECT_TRUE(out.changed);
    // A clip without media alone is told, and changes nothing.
    Timeline orphan = makeTimeline({{"V1", {{0, 60}}}});
    const auto told = documentRepair::repair(orphan, {});
    EXPECT_EQ(told.notes.size(), 1);
    EXPECT_FALSE(told.changed);
    EXPECT_EQ(told.timeline, orphan);

    // Past eight clips the rest are counted.
    Timeline many = makeTimeline({{"V1", {}}});
    // All eleven clips cover [0, 10), so one can stay and ten must move. Eight of them are named
    // and the last note counts the other two, which makes nine notes.
    for (int i = 0; i < 11; ++i) {
        Clip c = makeClip(Track::Kind::video, 0, 10);
        c.name = QStringLiteral("c%1").arg(i);
        many.tracks.mut(0).clips.push_back(c);
    }
    const auto crowded = documentRepair::repair(many, libraryFor(many));
    ASSERT_EQ(crowded.notes.size(), 9);
    EXPECT_EQ(crowded.notes.back().toStdString(), "And 2 more clips were moved.");
    // No two of these clips can share a lane, so each ends up alone on one.
    for (const Track& t : crowded.timeline.tracks) EXPECT_EQ(t.clips.size(), 1u);
}

// A clip moved off a lane it overlapped on keeps what that lane did to it:
// a hidden lane's clip stays out of the picture, a muted lane's stays silent,
// a locked lane's stays locked.
TEST(DocumentRepair, AMovedClipKeepsItsLanesVisibilitySoundAndLock) {
    struct Case {
        const char* name;
        std::vector<LaneLayout> lanes;
        size_t damagedLane;
        std::function<void(Track&)> state;
    };
    // In each case the lane below has room but lacks the damaged lane's flag. Choosing by free
    // space and kind alone would put the clip there and change how it is shown, heard or locked.
    const Case cases[] = {
        {"hidden video lane, a visible one below is free", {{"V2", {{0, 60}, {30, 90}}}, {"V1", {}}}, 0,
         [](Track& t) { t.hidden = true; }},
        {"muted sound lane, an unmuted one below is free", {{"V1", {}}, {"A1", {{0, 60}, {30, 90}}}, {"A2", {}}}, 1,
         [](Track& t) { t.muted = true; }},
        {"solo sound lane, another below is free", {{"V1", {}}, {"A1", {{0, 60}, {30, 90}}}, {"A2", {}}}, 1,
         [](Track& t) { t.solo = true; }},
        {"locked video lane, an unlocked one below is free", {{"V2", {{0, 60}, {30, 90}}}, {"V1", {}}}, 0,
         [](Track& t) { t.locked = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl = makeTimeline(c.lanes);
        c.state(tl.tracks.mut(c.damagedLane));
        const Track before = tl.tracks[c.damagedLane];
        // The clip listed second, [30, 90), is the one that moves. It keeps its id, which is how
        // it is found again after the repair.
        const QUuid moved = before.clips[1].id;
        const auto out = documentRepair::repair(tl, libraryFor(tl));
        ASSERT_TRUE(out.changed);
        // All lanes are searched, because the test does not fix the name or position of the new
        // home, only that it is another lane with the same kind and flags.
        const Track* to = nullptr;
        for (const Track& t : out.timeline.tracks)
            for (const Clip& clip : t.clips)
                if (clip.id == moved) to = &t;
        ASSERT_NE(to, nullptr);
        EXPECT_NE(to->id, before.id);
        EXPECT_EQ(to->kind, before.kind);
        EXPECT_EQ(to->hidden, before.hidden);
        EXPECT_EQ(to->muted, before.muted);
        EXPECT_EQ(to->solo, before.solo);
        EXPECT_EQ(to->locked, before.locked);
        // The destination must not have an overlap of its own, or the repair would only have moved
        // the damage.
        EXPECT_EQ(lanes::overlapCount(*to), 0);
    }
}
