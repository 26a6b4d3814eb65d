// Document value types: start values, equality, sharing between copies,
// derived lengths, clip sorts, nested id restamping, tracked-path resolution
// and the raw-string vocabularies.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "model/Model.h"

using namespace morvane;

namespace {

// Two lanes, video then audio, with two clips in the first. The edits in the tests below reach
// into this shape by fixed index: lane 1, clip 1, and the first effect, text and mask of clip 0,
// whose tracked path has one entry of four numbers. Removing any of these makes such an edit index
// past the end.
Timeline sampleTimeline() {
    Timeline t;
    Track v = Track::make(TrackKind::video, QStringLiteral("V1"));
    Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("clip"), TrackKind::video, 10, 20);
    c.effects = {Effect::make(QStringLiteral("Blur"), true, {{QStringLiteral("radius"), 4}})};
    c.texts = {TextOverlay::withContent(QStringLiteral("hi"))};
    BlurRegion r;
    r.trackedPath = BlurRegion::TrackedPath{{0, {1, 2, 3, 4}}};
    c.masks = {r};
    // Placed after c is completely filled, because the list takes a copy of c. The second clip is
    // there so that tests can reorder the lane and see that an unwritten neighbour stays shared.
    v.clips = {c, Clip::make(std::nullopt, QStringLiteral("other"), TrackKind::video, 40, 5)};
    t.tracks = {v, Track::make(TrackKind::audio, QStringLiteral("A1"))};
    return t;
}

// Write access at both levels: lane 0 is cloned if another timeline shares it, then its clip 0
// likewise. Calling it therefore separates storage even when the value written is the same, and it
// needs a timeline that has a lane with a clip.
Clip& firstClip(Timeline& t) { return t.tracks.mut(0).clips.mut(0); }

}  // namespace

// New values are checked in two ways: against a default-constructed clip, which shows that make()
// sets nothing beyond its arguments, and against literal numbers, which pin the defaults
// themselves. The first check alone would still pass if a default changed.
TEST(DocumentTypes, StartValues) {
    const Clip c = Clip::make(std::nullopt, QStringLiteral("n"), TrackKind::audio, 5, 7);
    // Every field of a new clip but id, name, kind, start and length.
    Clip want;
    // Without a given id make() draws a new one, so it has to be copied over before the two clips
    // can compare equal.
    want.id = c.id;
    want.name = QStringLiteral("n");
    want.kind = TrackKind::audio;
    want.startFrame = 5;
    want.durationFrames = 7;
    EXPECT_EQ(c, want);
    EXPECT_EQ(std::tie(c.trimStartFrame, c.trimEndFrame, c.fadeInFrames, c.fadeOutFrames), std::make_tuple(0, 0, 0, 0));
    EXPECT_EQ(std::vector<double>({c.scale, c.scaleX, c.scaleY, c.opacity, c.volume, c.speed, c.tintR, c.tintG, c.tintB}),
              std::vector<double>(9, 1.0));
    EXPECT_EQ(std::vector<double>({c.curve0, c.curve1, c.curve2, c.curve3, c.curve4}),
              std::vector<double>({0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(c.blendMode, QStringLiteral("normal"));
    // For the optional fields this tests presence, not content: subjectUseAI holding false, or
    // occluders holding an empty list, would count as set and fail here.
    EXPECT_FALSE(c.mediaID || c.subjectOnTop || c.subjectUseAI || c.occluders || c.groupID || c.labelColor || c.behindSubject);
    EXPECT_TRUE(c.effects.empty() && c.texts.empty() && c.masks.empty());
    const QUuid given = QUuid::createUuid();
    // A passed id is kept as it is; the next line shows that two calls without one never share an
    // id.
    EXPECT_EQ(Clip::make(std::nullopt, {}, TrackKind::video, 0, 1, given).id, given);
    EXPECT_NE(Clip::make(std::nullopt, {}, TrackKind::video, 0, 1).id, Clip::make(std::nullopt, {}, TrackKind::video, 0, 1).id);

    const TextOverlay t = TextOverlay::withContent(QStringLiteral("Hi"));
    EXPECT_EQ(t.content, QStringLiteral("Hi"));
    EXPECT_EQ(t.fontName, QStringLiteral("Helvetica"));
    EXPECT_EQ(std::make_tuple(t.fontSize, t.colorR, t.colorG, t.colorB, t.opacity, t.positionX, t.positionY, t.animationDuration),
              std::make_tuple(72.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0));
    EXPECT_TRUE(t.enabled);
    EXPECT_EQ(t.animation, QStringLiteral("none"));
    // Optional fields must start absent rather than zero, since equality tells an absent value
    // from a stored default.
    EXPECT_FALSE(t.fontWeight || t.boxWidth || t.bgColorR || t.bgColorG || t.bgColorB || t.bgOpacity || t.effect || t.fill ||
                 t.fillBackdropOpacity);

    const BlurRegion r;
    EXPECT_EQ(std::make_tuple(r.style, r.shape), std::make_tuple(QStringLiteral("blur"), QStringLiteral("rect")));
    EXPECT_EQ(std::make_tuple(r.intensity, r.positionX, r.positionY, r.width, r.height), std::make_tuple(0.6, 0.0, 0.0, 420.0, 260.0));
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.trackedPath || r.edgeAware || r.edgeInvert || r.segmentMode || r.occludeOpacity || r.pathPoints);

    const Timeline tl;
    EXPECT_EQ(tl.fps, 30);
    // Absent, not false: the equality test below treats these as two different states.
    EXPECT_FALSE(tl.formatChosenByUser);
    const Track tr = Track::make(TrackKind::text, QStringLiteral("T1"));
    EXPECT_FALSE(tr.muted || tr.solo || tr.hidden || tr.locked);
}

// One change anywhere in the tree makes timelines unequal; some "changes" do not.
TEST(DocumentTypes, WholeValueEquality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(Timeline&)> edit;
        // The expected result of comparing the edited copy with the base, not whether the edit
        // wrote anything.
        bool staysEqual;
    };
    // The rows that stay equal show that comparison goes by value: a clone holding the same
    // opacity matches, and so does -0.0, which equals 0 in floating point. The other rows each
    // change one thing at some depth, including the step from absent to present-but-default, which
    // counts as a difference.
    const std::vector<Case> cases = {
        {"untouched copy", [](Timeline&) {}, true},
        {"clone written with the same value", [](Timeline& t) { firstClip(t).opacity = 1; }, true},
        {"0 and -0", [](Timeline& t) { firstClip(t).positionX = -0.0; }, true},
        {"lane id", [](Timeline& t) { t.tracks.mut(1).id = QUuid::createUuid(); }, false},
        {"timeline id", [](Timeline& t) { t.id = QUuid::createUuid(); }, false},
        {"clip label colour", [](Timeline& t) { firstClip(t).labelColor = QStringLiteral("E5484D"); }, false},
        {"format absent vs false", [](Timeline& t) { t.formatChosenByUser = false; }, false},
        {"occluders absent vs empty", [](Timeline& t) { firstClip(t).occluders = std::vector<BlurRegion>{}; }, false},
        {"text effect absent vs none", [](Timeline& t) { firstClip(t).texts[0].effect = QStringLiteral("none"); }, false},
        {"tracked path entry", [](Timeline& t) { (*firstClip(t).masks[0].trackedPath)[0][3] = 5; }, false},
        {"tracked path absent vs empty", [](Timeline& t) { firstClip(t).masks[0].trackedPath = BlurRegion::TrackedPath{}; }, false},
        {"effect id", [](Timeline& t) { firstClip(t).effects[0].id = QUuid::createUuid(); }, false},
        {"NaN equals nothing", [nan](Timeline& t) { firstClip(t).rotation = nan; }, false},
        {"clip order in a lane", [](Timeline& t) { t.tracks.mut(0).clips.move(0, 1); }, false},
        {"extra lane", [](Timeline& t) { t.tracks.push_back(Track::make(TrackKind::text, QStringLiteral("T1"))); }, false},
        {"subjectUseAI absent vs false", [](Timeline& t) { firstClip(t).subjectUseAI = false; }, false},
        {"last field of a clip", [](Timeline& t) { firstClip(t).behindSubject = false; }, false},
        {"second clip's trimEndFrame", [](Timeline& t) { t.tracks.mut(0).clips.mut(1).trimEndFrame = 1; }, false},
    };
    const Timeline base = sampleTimeline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy starts out sharing all storage with base, so the edit must clone what it
        // writes. If it wrote through, base would change too and the rows expecting inequality
        // would fail.
        Timeline copy = base;
        c.edit(copy);
        // Compared in both directions, so that the operator is also shown to be symmetric.
        EXPECT_EQ(copy == base, c.staysEqual);
        EXPECT_EQ(base == copy, c.staysEqual);
    }
    // Parameter maps compare by keys and values, not insertion order.
    Effect a = Effect::make(QStringLiteral("X"), true);
    // Copied before any parameter is added, so both effects carry the same id and differ only in
    // the order their keys go in.
    Effect b = a;
    a.params[QStringLiteral("p")] = 1;
    a.params[QStringLiteral("q")] = 2;
    b.params[QStringLiteral("q")] = 2;
    b.params[QStringLiteral("p")] = 1;
    EXPECT_EQ(a, b);
    // A NaN field makes a value unequal even to its own copy.
    Timeline withNan = base;
    firstClip(withNan).pan = nan;
    // Both timelines still share storage here. The write access below clones lane 0 and its first
    // clip without changing a value, which leaves the NaN as the one thing that can make them
    // unequal.
    Timeline independent = withNan;
    independent.tracks.mut(0).clips.mut(0);  // force a distinct clip object
    EXPECT_NE(independent, withNan);
}

// Sharing works per level: the lane list, each lane, the clip list in a lane and each clip. A
// write clones the path down to the written clip and nothing beside it.
TEST(DocumentTypes, CopiesShareStorageYetStayIndependent) {
    const Timeline base = sampleTimeline();
    Timeline copy = base;
    EXPECT_TRUE(copy.tracks.sharesStorageWith(base.tracks));
    // Clones the lane list, lane 0, its clip list and clip 0, in that order. Lane 1 and the second
    // clip keep pointing at the objects base uses.
    firstClip(copy).name = QStringLiteral("renamed");
    EXPECT_EQ(base.tracks[0].clips[0].name, QStringLiteral("clip"));
    EXPECT_EQ(copy.tracks[0].clips[0].name, QStringLiteral("renamed"));
    // Only the written lane and clip were cloned.
    EXPECT_TRUE(copy.tracks.sharesElement(1, base.tracks, 1));
    EXPECT_FALSE(copy.tracks.sharesElement(0, base.tracks, 0));
    // Lane 0 itself was cloned, yet its second clip is still the same object, because cloning a
    // clip list copies references to its elements and not the clips.
    EXPECT_TRUE(copy.tracks[0].clips.sharesElement(1, base.tracks[0].clips, 1));
    // Nested lists inside a clip are copied with it.
    Timeline other = base;
    // Texts are written by plain indexing, without a mut() of their own. The clone of the clip
    // made by firstClip is what keeps this write out of base.
    firstClip(other).texts[0].content = QStringLiteral("changed");
    EXPECT_EQ(base.tracks[0].clips[0].texts[0].content, QStringLiteral("hi"));
}

// A lane ends at the largest start plus duration among its clips, whatever their order, and never
// below 0; the timeline is as long as its longest lane. In the last row the first lane's clips end
// at -30 and -15, so its end is 0, while the second lane ends at -3 + 10 = 7.
TEST(DocumentTypes, DerivedLengths) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<int64_t, int64_t>>> lanes;  // (start, duration) per clip
        std::vector<int64_t> laneEnds;
        int64_t duration;
    };
    const std::vector<Case> cases = {
        {"no lanes", {}, {}, 0},
        {"empty lanes", {{}, {}}, {0, 0}, 0},
        {"single clip at 0, length 1", {{{0, 1}}}, {1}, 1},
        {"out of time order", {{{100, 50}, {0, 10}, {20, 5}}}, {150}, 150},
        {"latest end not the last start", {{{0, 500}, {300, 10}}}, {500}, 500},
        {"longest lane wins", {{{0, 10}}, {}, {{5, 100}}}, {10, 0, 105}, 105},
        // A file may place clips before frame 0; a length is never negative.
        {"clips ending before frame 0", {{{-40, 10}, {-20, 5}}, {{-3, 10}}}, {0, 7}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        for (const auto& lane : c.lanes) {
            Track tr = Track::make(TrackKind::video, QStringLiteral("V"));
            // Clips go in exactly as the row lists them, so the out-of-order row really stores the
            // clip at frame 100 first and its end of 150 has to be found by looking at all clips.
            for (auto [s, d] : lane) tr.clips.push_back(Clip::make(std::nullopt, {}, TrackKind::video, s, d));
            t.tracks.push_back(tr);
        }
        std::vector<int64_t> ends;
        for (const Track& tr : t.tracks) ends.push_back(tr.endFrame());
        EXPECT_EQ(ends, c.laneEnds);
        EXPECT_EQ(t.durationFrames(), c.duration);
    }
}

// Both sorts need a video clip without media. Censor regions in masks make it a blur layer;
// occluders make it an occluder layer only when there are no masks, so a clip with both is a blur
// layer and the two sorts never overlap in this table.
TEST(DocumentTypes, ClipSorts) {
    struct Case {
        const char* name;
        TrackKind kind;
        bool hasMedia;
        int masks;
        // Three states: none leaves the clip's occluders unset, 0 stores an empty list, and a
        // positive number stores that many default regions. The first two must both read as no
        // occluder layer.
        std::optional<int> occluders;
        bool blurLayer;
        bool occluderLayer;
    };
    const std::vector<Case> cases = {
        {"censor and occluder regions", TrackKind::video, false, 1, 1, true, false},
        {"occluders present but empty", TrackKind::video, false, 0, 0, false, false},
        {"occluders absent", TrackKind::video, false, 0, std::nullopt, false, false},
        {"occluder layer", TrackKind::video, false, 0, 2, false, true},
        {"text clip with a censor region", TrackKind::text, false, 1, std::nullopt, false, false},
        {"media clip with censor regions", TrackKind::video, true, 2, 1, false, false},
        {"audio clip with occluders", TrackKind::audio, false, 0, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wrapping the id in an optional gives the two branches a common type; a bare QUuid and
        // nullopt would not combine.
        Clip clip = Clip::make(c.hasMedia ? std::optional(QUuid::createUuid()) : std::nullopt, {}, c.kind, 0, 1);
        clip.masks.resize(static_cast<size_t>(c.masks));
        if (c.occluders) clip.occluders = std::vector<BlurRegion>(static_cast<size_t>(*c.occluders));
        EXPECT_EQ(clip.isBlurLayer(), c.blurLayer);
        EXPECT_EQ(clip.isOccluderLayer(), c.occluderLayer);
    }
}

// Restamping gives each text, mask, effect and occluder of a clip a new id, and changes neither
// the clip's own id nor any other content. Having occluders or not must also survive it, hence the
// two runs.
TEST(DocumentTypes, RestampNestedIDs) {
    for (bool occludersPresent : {false, true}) {
        SCOPED_TRACE(occludersPresent ? "occluders present" : "occluders absent");
        Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("c"), TrackKind::video, 0, 10);
        c.texts = {TextOverlay::withContent(QStringLiteral("a")), TextOverlay::withContent(QStringLiteral("b"))};
        c.masks = {BlurRegion{}};
        c.effects = {Effect::make(QStringLiteral("A"), true), Effect::make(QStringLiteral("B"), false),
                     Effect::make(QStringLiteral("C"), true)};
        if (occludersPresent) c.occluders = std::vector<BlurRegion>{BlurRegion{}, BlurRegion{}};
        // Taken before the call, as restampNestedIDs changes the clip in place and the old ids are
        // needed for both comparisons below.
        const Clip before = c;
        c.restampNestedIDs();
        EXPECT_EQ(c.id, before.id);
        EXPECT_EQ(c.occluders.has_value(), occludersPresent);

        std::set<QUuid> oldIds, newIds;
        // One set for all four kinds of nested items: a duplicate id, even between a text and an
        // effect, makes the set smaller than the number of items.
        auto collect = [](const Clip& x, std::set<QUuid>& ids) {
            for (const auto& t : x.texts) ids.insert(t.id);
            for (const auto& m : x.masks) ids.insert(m.id);
            if (x.occluders) for (const auto& o : *x.occluders) ids.insert(o.id);
            for (const auto& e : x.effects) ids.insert(e.id);
        };
        collect(before, oldIds);
        collect(c, newIds);
        // 2 texts, 1 mask and 3 effects make 6; the occluders add 2 when present.
        const size_t n = 6 + (occludersPresent ? 2 : 0);
        EXPECT_EQ(newIds.size(), n);  // all distinct
        for (const QUuid& id : newIds) EXPECT_EQ(oldIds.count(id), 0u);

        // Same contents except for the ids.
        Clip reverted = c;
        // Puts the old ids back by position and compares the whole clip. This catches changed
        // contents as well as changed order, since an id put on the wrong item would leave the two
        // unequal.
        for (size_t i = 0; i < c.texts.size(); ++i) reverted.texts[i].id = before.texts[i].id;
        for (size_t i = 0; i < c.masks.size(); ++i) reverted.masks[i].id = before.masks[i].id;
        for (size_t i = 0; i < c.effects.size(); ++i) reverted.effects[i].id = before.effects[i].id;
        if (occludersPresent)
            for (size_t i = 0; i < c.occluders->size(); ++i) (*reverted.occluders)[i].id = (*before.occluders)[i].id;
        EXPECT_EQ(reverted, before);
    }
    // An empty occluder list is not the same as none, so restamping has to leave it present and
    // empty instead of dropping it.
    Clip empty = Clip::make(std::nullopt, {}, TrackKind::video, 0, 1);
    empty.occluders = std::vector<BlurRegion>{};
    empty.restampNestedIDs();
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(empty.occluders.has_value());
    EXPECT_TRUE(empty.occluders->empty());
}

// A tracked path maps frames to x, y, width and height. Between two keys the numbers are blended
// linearly, outside the path the nearest key holds, and the result replaces the region's box only
// if it has exactly four numbers; otherwise the region comes back unchanged.
TEST(DocumentTypes, ResolvedRegionAlongTrackedPath) {
    using Path = BlurRegion::TrackedPath;
    struct Case {
        const char* name;
        std::optional<Path> path;
        int64_t frame;
        std::optional<std::array<double, 4>> want;  // x, y, w, h; none = unchanged
    };
    // Frame 12 lies 2/10 of the way from key 10 to key 20, so x = 2, y = 4, width = 100 + 0.2 *
    // 100 = 120, and height stays 100.
    const Path twoKeys{{10, {0, 0, 100, 100}}, {20, {10, 20, 200, 100}}};
    // Blending uses as many numbers as the shorter key has. At frame 5 that is four, which gives
    // {5, 5, 15, 15}; exactly on key 10 nothing is blended, the list has five numbers and the
    // region stays as it was.
    const Path ragged{{0, {0, 0, 10, 10}}, {10, {10, 10, 20, 20, 99}}};
    // Here the shorter of the two keys also has five numbers, so even the blended result is not a
    // usable box.
    const Path fives{{0, {1, 2, 3, 4, 5}}, {10, {6, 7, 8, 9, 10}}};
    // In the last row the keys are 2^63 frames apart, one more than a signed 64-bit integer can
    // hold, so the distance cannot be taken in int64_t. Frame 0 is still exactly halfway, which
    // makes each number 4.
    const std::vector<Case> cases = {
        {"no path", std::nullopt, 3, std::nullopt},
        {"empty path", Path{}, 3, std::nullopt},
        {"midway", twoKeys, 15, std::array<double, 4>{5, 10, 150, 100}},
        {"a fifth of the way", twoKeys, 12, std::array<double, 4>{2, 4, 120, 100}},
        {"exact first key", twoKeys, 10, std::array<double, 4>{0, 0, 100, 100}},
        {"exact last key", twoKeys, 20, std::array<double, 4>{10, 20, 200, 100}},
        {"before the path", twoKeys, 3, std::array<double, 4>{0, 0, 100, 100}},
        {"after the path", twoKeys, 25, std::array<double, 4>{10, 20, 200, 100}},
        {"negative frame", twoKeys, -1000, std::array<double, 4>{0, 0, 100, 100}},
        {"single key of three numbers", Path{{5, {1, 2, 3}}}, 5, std::nullopt},
        {"single key of three numbers elsewhere", Path{{5, {1, 2, 3}}}, 9, std::nullopt},
        {"single key everywhere", Path{{5, {1, 2, 3, 4}}}, -7, std::array<double, 4>{1, 2, 3, 4}},
        {"blend over the shorter list", ragged, 5, std::array<double, 4>{5, 5, 15, 15}},
        {"exact key with five numbers", ragged, 10, std::nullopt},
        {"both keys with five numbers", fives, 5, std::nullopt},
        {"keys far apart", Path{{-(int64_t(1) << 62), {0, 0, 0, 0}}, {int64_t(1) << 62, {8, 8, 8, 8}}}, 0,
         std::array<double, 4>{4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlurRegion r;
        // None of these four values occurs in an expected box, so a region left unchanged cannot
        // be mistaken for a resolved one.
        r.positionX = -1;
        r.positionY = -2;
        r.width = 33;
        r.height = 44;
        r.trackedPath = c.path;
        // Being tracked only asks for a path with at least one key; the row with a three-number
        // key is tracked although it never moves the region.
        EXPECT_EQ(r.isTracked(), c.path && !c.path->empty());
        const BlurRegion out = r.resolved(c.frame);
        // Starting from r means that everything but the box, including the id and the path itself,
        // has to come through resolved() untouched.
        BlurRegion want = r;
        if (c.want) {
            want.positionX = (*c.want)[0];
            want.positionY = (*c.want)[1];
            want.width = (*c.want)[2];
            want.height = (*c.want)[3];
        }
        EXPECT_EQ(out, want) << out.positionX << "," << out.positionY << " " << out.width << "x" << out.height;
    }
}

// A stored mode wins over both switches. Without one, edgeAware decides between the shape and an
// edge mode, and edgeInvert then picks brighter over darker; with edgeAware false the invert
// switch has no effect.
TEST(DocumentTypes, SegmentModeFallback) {
    struct Case {
        std::optional<bool> edgeAware, edgeInvert;
        std::optional<QString> mode;
        QString want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("shape")},
        {true, std::nullopt, std::nullopt, QStringLiteral("darker")},
        {true, false, std::nullopt, QStringLiteral("darker")},
        {true, true, std::nullopt, QStringLiteral("brighter")},
        {false, true, std::nullopt, QStringLiteral("shape")},
        {true, true, QStringLiteral("shape"), QStringLiteral("shape")},
        {std::nullopt, std::nullopt, QStringLiteral("ai"), QStringLiteral("ai")},
    };
    for (const Case& c : cases) {
        BlurRegion r;
        r.edgeAware = c.edgeAware;
        r.edgeInvert = c.edgeInvert;
        r.segmentMode = c.mode;
        EXPECT_EQ(r.effectiveSegmentMode(), c.want);
    }
}

// Checks one enum against its stored strings: the same number of cases in the same order, a round
// trip through rawValue and fromRawValue, and no lenient matching. Adding or reordering a case
// makes the size or the position check fail.
template <typename E>
void expectVocabulary(const std::vector<const char*>& raws) {
    const std::vector<E> cases = allCases<E>();
    // Stops here on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(cases.size(), raws.size());
    for (size_t i = 0; i < raws.size(); ++i) {
        const QString raw = QString::fromLatin1(raws[i]);
        EXPECT_EQ(rawValue(cases[i]), raw);
        EXPECT_EQ(fromRawValue<E>(raw), cases[i]);
        // Capitalised, shortened, padded: no case.
        QString cap = raw;
        // Relies on each raw string being non-empty and starting with a lower-case letter;
        // otherwise the capitalised form would be the raw string itself and would rightly be
        // found.
        cap[0] = cap[0].toUpper();
        EXPECT_FALSE(fromRawValue<E>(cap)) << raws[i];
        EXPECT_FALSE(fromRawValue<E>(raw.left(raw.size() - 1))) << raws[i];
        EXPECT_FALSE(fromRawValue<E>(raw + QLatin1Char(' '))) << raws[i];
    }
    EXPECT_FALSE(fromRawValue<E>(QString()));
}

// These strings are what the value types store, so changing one would make values already written
// with it unreadable. The lists follow the order of allCases.
TEST(DocumentTypes, Vocabularies) {
    expectVocabulary<TrackKind>({"video", "audio", "text"});
    expectVocabulary<MediaAsset::Kind>({"video", "audio", "image"});
    expectVocabulary<TextAnimation>({"none", "typewriter", "block", "wipe", "split", "burst", "pop", "stomp", "breathe",
                                     "skate", "drift", "roll", "rise", "bounce", "tumble", "spin", "shake", "neon",
                                     "merge", "fade"});
    expectVocabulary<TextEffect>(
        {"none", "glow", "shadow", "outline", "pulse", "float", "shimmer", "flicker", "rainbow", "cinematic"});
    expectVocabulary<TextFill>({"solid", "video"});
    expectVocabulary<TextWeight>({"thin", "light", "regular", "medium", "semibold", "bold", "heavy", "black"});
    expectVocabulary<BlurRegionStyle>({"blur", "pixelate", "black"});
    expectVocabulary<ShapePreset>(
        {"square", "roundedSquare", "circle", "ring", "triangle", "star", "heart", "arrowRight"});

    EXPECT_EQ(displayName(TextWeight::semibold), QStringLiteral("Semibold"));
    EXPECT_EQ(fontManagerWeight(TextWeight::bold), 9);
    // Display names are not just the capitalised raw strings: roundedSquare is shown as "Rounded"
    // and arrowRight as "Arrow".
    EXPECT_EQ(displayName(ShapePreset::roundedSquare), QStringLiteral("Rounded"));
    EXPECT_EQ(displayName(ShapePreset::arrowRight), QStringLiteral("Arrow"));
}

// How consumers read the stored strings and optional switches.
TEST(DocumentTypes, TextLayerReadings) {
    // Each row edits a default text layer and then lists all six readings, so an edit to one field
    // is also shown not to disturb the others.
    struct Case {
        const char* name;
        std::function<void(TextOverlay&)> edit;
        TextAnimation animation;
        TextEffect effect;
        TextFill fill;
        TextWeight weight;
        bool wraps;
        bool background;
    };
    // A string that matches no case reads as the default: "Typewriter" gives no animation and
    // "Bold" gives regular weight. Width 16 does not wrap but 17 does, and opacity 0.01 draws no
    // background but 0.02 does, so those small values behave as if the field were absent.
    const std::vector<Case> cases = {
        {"start values", [](TextOverlay&) {}, TextAnimation::none, TextEffect::none, TextFill::solid, TextWeight::regular, false, false},
        {"capitalised animation", [](TextOverlay& t) { t.animation = QStringLiteral("Typewriter"); }, TextAnimation::none,
         TextEffect::none, TextFill::solid, TextWeight::regular, false, false},
        {"known values", [](TextOverlay& t) {
             t.animation = QStringLiteral("fade");
             // The enumerator is float_ because float is a C++ keyword; the stored string has no
             // underscore.
             t.effect = QStringLiteral("float");
             t.fill = QStringLiteral("video");
             t.fontWeight = QStringLiteral("bold");
         }, TextAnimation::fade, TextEffect::float_, TextFill::video, TextWeight::bold, false, false},
        {"Bold with a capital, empty weight", [](TextOverlay& t) { t.fontWeight = QStringLiteral("Bold"); }, TextAnimation::none,
         TextEffect::none, TextFill::solid, TextWeight::regular, false, false},
        {"box 16, opacity 0.01", [](TextOverlay& t) { t.boxWidth = 16; t.bgOpacity = 0.01; }, TextAnimation::none,
         TextEffect::none, TextFill::solid, TextWeight::regular, false, false},
        {"box 17, opacity 0.02", [](TextOverlay& t) { t.boxWidth = 17; t.bgOpacity = 0.02; }, TextAnimation::none,
         TextEffect::none, TextFill::solid, TextWeight::regular, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextOverlay t;
        c.edit(t);
        EXPECT_EQ(t.animationCase(), c.animation);
        EXPECT_EQ(t.effectCase(), c.effect);
        EXPECT_EQ(t.fillCase(), c.fill);
        EXPECT_EQ(t.weightCase(), c.weight);
        EXPECT_EQ(t.wraps(), c.wraps);
        EXPECT_EQ(t.drawsBackground(), c.background);
    }
}
