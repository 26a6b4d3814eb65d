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
