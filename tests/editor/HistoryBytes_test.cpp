// The undo history's bound by bytes: a step costs what it alone holds, the
// oldest steps go first once the steps hold more than the bound, the newest
// step always stays.

#include <gtest/gtest.h>

#include "editor/HistoryFootprint.h"
#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

constexpr size_t MiB = size_t(1) << 20;

// A text of `chars` characters (2 bytes each in memory), distinct per `seed`.
QString bigText(qsizetype chars, int seed) {
    QString s(chars, QChar(u'a' + seed % 26));
    s[0] = QChar(u'0' + seed % 10);
    return s;
}

// A rig with one small text clip (two steps: the empty document, the clip).
QUuid textClip(Rig& rig) {
    const QUuid id = rig->addTextClip(QStringLiteral("x"), QStringLiteral("Helvetica"), 72, 0, 90);
    rig.settle();
    return id;
}

// One undo step that gives the clip a new text of `chars` characters: the
// step before it alone holds the text it replaced.
void replaceTextStep(Rig& rig, const QUuid& id, qsizetype chars, int seed) {
    rig->editClip(id, [&](Clip& c) { c.texts.front().content = bigText(chars, seed); });
    rig.settle();
}

QString contentOf(Rig& rig, const QUuid& id) {
    const Clip* c = rig->clip(id);
    return c && !c->texts.empty() ? c->texts.front().content : QString();
}

}  // namespace

TEST(HistoryFootprint, CountsWhatTimelinesShareOnce) {
    Timeline a = EditorViewModel::emptyTimeline();
    Clip c = Clip::make(std::nullopt, QStringLiteral("Title"), TrackKind::text, 0, 90);
    c.texts.push_back(TextOverlay::withContent(bigText(MiB / 2, 1)));  // 1 MiB of characters
    a.tracks.mut(0).clips.push_back(c);

    FootprintCounter alone;
    const size_t one = alone.add(a);
    EXPECT_GT(one, MiB);
    EXPECT_LT(one, MiB + 64 * 1024);

    // A copy shares everything; a copy with that clip moved shares its text.
    Timeline moved = a;
    moved.tracks.mut(0).clips.mut(0).startFrame = 200;
    FootprintCounter both;
    both.add(a);
    EXPECT_EQ(both.add(Timeline(a)), 0u);
    EXPECT_LT(both.add(moved), 4096u);
}

// Six text replacements of 2 MiB each (a million characters) against
// bounds that hold a given number of them. The history then holds the empty
// document, the clip with "x" (both costing nearly nothing) and the five
// replaced texts.
struct ByteBoundCase {
    const char* label;
    size_t limit;
    size_t expectKept;  // undo steps left
};

class HistoryByteBound : public ::testing::TestWithParam<ByteBoundCase> {};

TEST_P(HistoryByteBound, OldestStepsGoFirstAndTheNewestStays) {
    const ByteBoundCase& k = GetParam();
    constexpr int kVersions = 6;
    Rig rig;
    rig->setHistoryBytesLimit(k.limit);
    const QUuid id = textClip(rig);
    for (int v = 0; v < kVersions; ++v) replaceTextStep(rig, id, qsizetype(MiB), v);

    EXPECT_EQ(rig->undoStack().size(), k.expectKept) << k.label;
    if (rig->undoStack().size() > 1) EXPECT_LE(rig->historyBytes(), k.limit) << k.label;
    // What is left are the newest steps: undoing all of them reaches the
    // oldest kept text, never further.
    for (size_t i = 0; i < k.expectKept; ++i) rig->undo();
    EXPECT_FALSE(rig->canUndo()) << k.label;
    const int oldestVersion = kVersions - 1 - int(k.expectKept);
    if (oldestVersion >= 0) EXPECT_EQ(contentOf(rig, id), bigText(qsizetype(MiB), oldestVersion)) << k.label;
    else EXPECT_EQ(rig->clip(id), nullptr) << k.label;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, HistoryByteBound,
    ::testing::Values(ByteBoundCase{"room for all", 64 * MiB, 7},
                      // The two cheap oldest steps go first, then the oldest texts.
                      ByteBoundCase{"room for three texts", 7 * MiB, 3},
                      // A single step larger than the bound is still kept.
                      ByteBoundCase{"smaller than one step", MiB, 1}),
    [](const auto& info) {
        std::string s = info.param.label;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(HistoryByteBound, StepsThatShareABigTextCostLittle) {
    Rig rig;
    rig->setHistoryBytesLimit(8 * MiB);
    const QUuid id = textClip(rig);
    replaceTextStep(rig, id, qsizetype(MiB), 1);  // 2 MiB of text, shared by every later step
    for (int i = 1; i <= 40; ++i) {
        rig->editClip(id, [&](Clip& c) { c.opacity = 1.0 - i / 100.0; });
        rig.settle();
    }
    EXPECT_EQ(rig->undoStack().size(), 42u);
    EXPECT_LT(rig->historyBytes(), MiB);
}

TEST(HistoryByteBound, LoweringTheBoundDropsOldStepsAtOnce) {
    Rig rig;
    const QUuid id = textClip(rig);
    for (int v = 0; v < 5; ++v) replaceTextStep(rig, id, qsizetype(MiB / 2), v);  // 1 MiB per replaced text
    ASSERT_EQ(rig->undoStack().size(), 6u);
    int told = 0;
    QObject::connect(rig.editor.get(), &EditorViewModel::undoStackChanged, [&] { ++told; });
    rig->setHistoryBytesLimit(MiB * 5 / 2);
    EXPECT_EQ(rig->undoStack().size(), 2u);
    EXPECT_EQ(told, 1);
}

TEST(HistoryByteBound, NewDocumentLeavesNothingInTheHistory) {
    Rig rig;
    const QUuid id = textClip(rig);
    for (int v = 0; v < 3; ++v) replaceTextStep(rig, id, qsizetype(MiB / 2), v);
    ASSERT_GT(rig->historyBytes(), MiB);
    int replaced = 0;
    QObject::connect(rig.editor.get(), &EditorViewModel::documentReplaced, [&] { ++replaced; });
    rig->reset();
    EXPECT_EQ(rig->historyBytes(), 0u);
    EXPECT_EQ(replaced, 1);
    rig->installDocument(EditorViewModel::emptyTimeline());
    EXPECT_EQ(replaced, 2);
}

namespace {

// The editor's history bytes counted with nothing lined up: the same
// snapshots in the same order, every distinct lane given an id of its own
// (lanes the snapshots share stay shared), so that every clip of a changed
// lane is looked up by address.
size_t countLookingEveryClipUp(const EditorViewModel& ed) {
    CowList<Track> relabelled;
    QHash<const void*, size_t> index;
    auto apart = [&](const Timeline& t) {
        Timeline out = t;
        out.tracks.clear();
        for (size_t i = 0; i < t.tracks.size(); ++i) {
            auto it = index.constFind(t.tracks.elementIdentity(i));
            if (it == index.cend()) {
                Track lane = t.tracks[i];
                lane.id = QUuid::createUuid();
                relabelled.push_back(std::move(lane));
                it = index.insert(t.tracks.elementIdentity(i), relabelled.size() - 1);
            }
            out.tracks.pushShared(relabelled, *it);
        }
        return out;
    };
    FootprintCounter counter;
    counter.add(apart(ed.timeline()));  // what the document holds is not the history's
    counter.add(apart(ed.lastCommitted()));
    size_t n = 0;
    for (auto it = ed.undoStack().rbegin(); it != ed.undoStack().rend(); ++it) n += counter.add(apart(*it));
    for (auto it = ed.redoStack().rbegin(); it != ed.redoStack().rend(); ++it) n += counter.add(apart(*it));
    return n;
}

}  // namespace

// A lane of many clips changed in every way a step can change it, counted
// after every step (and again, unchanged): the count that lines lanes up with
// the lane of the step after them, and remembers those line-ups from one
// count to the next, matches the count that looks every clip up.
TEST(HistoryByteBound, ALongLaneIsCountedAsIfEveryClipWereLookedUp) {
    Rig rig;
    Spans captions, footage;
    for (int64_t i = 0; i < 300; ++i) captions.push_back({i * 10, i * 10 + 8});
    for (int64_t i = 0; i < 20; ++i) footage.push_back({i * 100, i * 100 + 90});
    rig.load(makeTimeline({{"T1", captions}, {"V1", footage}}));
    int seed = 0;
    auto text = [&](int at) {
        return [&, at](Timeline& t) { t.tracks.mut(0).clips.mut(size_t(at)).texts.front().content = bigText(2000, ++seed); };
    };
    const struct {
        const char* label;
        std::function<void()> step;
    } steps[] = {
        {"one clip in the middle", [&] { rig->mutateTimeline(text(150)); }},
        {"the first clip", [&] { rig->mutateTimeline(text(0)); }},
        {"the last clip", [&] { rig->mutateTimeline(text(299)); }},
        {"two clips far apart", [&] { rig->mutateTimeline([&](Timeline& t) { text(10)(t), text(290)(t); }); }},
        {"a clip inserted at the front",
         [&] { rig->mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.insert(0, makeClip(TrackKind::text, 0, 5)); }); }},
        {"a clip removed from the middle", [&] { rig->mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.erase(120); }); }},
        {"a clip moved to the other lane",
         [&] {
             rig->mutateTimeline([](Timeline& t) {
                 t.tracks.mut(1).clips.pushShared(t.tracks[0].clips, 200);
                 t.tracks.mut(0).clips.erase(200);
             });
         }},
        {"the lanes swapped", [&] { rig->mutateTimeline([](Timeline& t) { t.tracks.move(0, 1); }); }},
        {"undone twice", [&] { rig->undo(), rig->undo(); }},
        {"redone once", [&] { rig->redo(); }},
        {"an edit after undo (the redo step goes)", [&] { rig->mutateTimeline(text(40)); }},
        {"an edit still pending when undone", [&] { rig->mutateTimeline(text(41)), rig->undo(); }},
        {"redone over an edit made since", [&] { rig->mutateTimeline(text(42)), rig->redo(); }},
        {"the bound drops the oldest steps",
         [&] { rig->setHistoryBytesLimit(size_t(4000) * 2 * 5), rig->setHistoryBytesLimit(64 * MiB); }},
        {"undone, so that a redo step follows the oldest step", [&] { rig->undo(); }},
        {"the bound drops the oldest steps under the redo step",
         [&] { rig->setHistoryBytesLimit(size_t(4000) * 2 * 3), rig->setHistoryBytesLimit(64 * MiB); }},
        {"the middle clip once more", [&] { rig->mutateTimeline(text(150)); }},
    };
    for (const auto& s : steps) {
        s.step();
        rig.settle();
        EXPECT_EQ(rig->historyBytes(), countLookingEveryClipUp(*rig)) << s.label;
        EXPECT_EQ(rig->historyBytes(), countLookingEveryClipUp(*rig)) << s.label << ", counted again";
    }
    EXPECT_GE(rig->undoStack().size(), 3u);
}
