// Effect stacks, flips and rotation, canvas format and the automatic canvas match.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Leaves ids and parameters aside, so a test can check order and membership of a stack against one
// literal list.
std::vector<QString> stackTypes(const Clip& c) {
    std::vector<QString> out;
    for (const Effect& e : c.effects) out.push_back(e.type);
    return out;
}

// These lists are globals because a Qt message handler is a plain function pointer and can't carry
// captured state. They keep their content between uses, so both must be cleared before
// captureMessages is installed.
QStringList captured;
QStringList capturedCategories;
void captureMessages(QtMsgType, const QMessageLogContext& context, const QString& msg) {
    captured << msg;
    capturedCategories << QString::fromUtf8(context.category ? context.category : "");
}

}  // namespace

TEST(EditorEffects, ApplyAppendsWithRegistryDefaults) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 10}}, true}}));
    // Only Blur has defaults here, which separates parameters taken from the provider (radius 10)
    // from the empty set the other types get.
    rig->effectDefaultsProvider = [](const QString& type) {
        return type == "Blur" ? Effect::Params{{"radius", 10}} : Effect::Params{};
    };
    const QUuid id = rig.clipAt(0, 0).id;
    EXPECT_TRUE(rig->applyEffect(id, "Exposure"));
    EXPECT_TRUE(rig->applyEffect(id, "Invert"));
    EXPECT_TRUE(rig->applyEffect(id, "Blur"));  // on a locked lane too
    const Clip& c = rig.clipAt(0, 0);
    EXPECT_EQ(stackTypes(c), (std::vector<QString>{"Exposure", "Invert", "Blur"}));
    EXPECT_TRUE(c.effects[2].enabled);
    EXPECT_EQ(c.effects[2].params, (Effect::Params{{"radius", 10}}));
    EXPECT_TRUE(c.effects[1].params.empty());
    EXPECT_NE(c.effects[0].id, c.effects[1].id);
    EXPECT_FALSE(rig->applyEffect(QUuid::createUuid(), "Blur"));
}

// A move is clamped to the ends of the stack, and the result tells whether the order changed.
// Moving A (index 0) by 5 in a stack of three lands at index 2 and gives B, C, A; moving C by 1
// stays at index 2 and returns false.
TEST(EditorEffects, MoveEffectTable) {
    struct Case {
        int index;
        int64_t delta;
        bool moved;
        std::vector<QString> after;
    };
    const std::vector<Case> cases{
        {0, -1, false, {"A", "B", "C"}},
        {0, 5, true, {"B", "C", "A"}},
        {2, -5, true, {"C", "A", "B"}},
        {1, 0, false, {"A", "B", "C"}},
        {2, 1, false, {"A", "B", "C"}},
        {1, 1, true, {"A", "C", "B"}},
        {1, -1, true, {"B", "A", "C"}},
        {0, std::numeric_limits<int64_t>::max(), true, {"B", "C", "A"}},
    };
    for (const Case& c : cases) {
        // The trace number joins both inputs: index 2 with delta -5 shows as 195. The largest
        // int64_t delta is paired with index 0 so that the sum fits; with index 1 the added 100
        // would overflow.
        SCOPED_TRACE(c.index * 100 + c.delta);
        Rig rig;
        Timeline tl = makeTimeline({{"V1", {{0, 10}}}});
        for (const char* t : {"A", "B", "C"}) tl.tracks.mut(0).clips.mut(0).effects.push_back(Effect::make(t, true));
        rig.load(tl);
        const Clip& clip = rig.clipAt(0, 0);
        EXPECT_EQ(rig->moveEffect(clip.id, clip.effects[c.index].id, c.delta), c.moved);
        EXPECT_EQ(stackTypes(rig.clipAt(0, 0)), c.after);
    }
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 10}}}}));
    EXPECT_FALSE(rig->moveEffect(rig.clipAt(0, 0).id, QUuid::createUuid(), 1));  // empty stack
}

TEST(EditorEffects, RemoveEffectOnlyFromItsClip) {
    Rig rig;
    Timeline tl = makeTimeline({{"V1", {{0, 10}, {10, 20}}}});
    tl.tracks.mut(0).clips.mut(0).effects = {Effect::make("A", true), Effect::make("B", true)};
    tl.tracks.mut(0).clips.mut(1).effects = {Effect::make("C", true)};
    rig.load(tl);
    const QUuid first = rig.clipAt(0, 0).id;
    // This effect exists, but on the second clip. Passing it with the first clip's id shows that
    // removal searches the stack of the named clip and not the whole timeline.
    const QUuid otherEffect = rig.clipAt(0, 1).effects[0].id;
    EXPECT_FALSE(rig->removeEffect(first, otherEffect));
    EXPECT_EQ(stackTypes(rig.clipAt(0, 1)), (std::vector<QString>{"C"}));
    EXPECT_TRUE(rig->removeEffect(first, rig.clipAt(0, 0).effects[0].id));
    EXPECT_EQ(stackTypes(rig.clipAt(0, 0)), (std::vector<QString>{"B"}));
    EXPECT_FALSE(rig->removeEffect(QUuid::createUuid(), otherEffect));
}

TEST(EditorTransforms, FlipAndRotateSelectedOnUnlockedLanes) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 10}, {10, 20}}}, {"V2", {{0, 10}}, true}}));
    const QUuid a = rig.clipAt(0, 0).id;
    const QUuid locked = rig.clipAt(1, 0).id;
    // The clip on the locked lane is selected on purpose: flips and rotations have to pass over it
    // even so.
    rig->setSelectedClipIDs({a, locked});
    rig->flipSelected(true);
    EXPECT_TRUE(rig.clipAt(0, 0).flipH);
    EXPECT_FALSE(rig.clipAt(0, 1).flipH);  // not selected
    EXPECT_FALSE(rig.clipAt(1, 0).flipH);  // locked
    rig->flipSelected(true);
    EXPECT_FALSE(rig.clipAt(0, 0).flipH);
    rig->flipSelected(false);
    EXPECT_TRUE(rig.clipAt(0, 0).flipV);

    struct Step {
        double by;
        double expected;
    };
    // Each expected value is the running rotation after all steps so far. The sum is wrapped into
    // -180 to 180, and both ends can occur: 180 + 90 = 270 becomes -90, 0 - 180 stays -180, and
    // 100 + 800 = 900 less two turns is 180. NaN and infinity leave the angle as it was. At 1e34
    // the earlier -100 vanishes in the sum, because doubles of that size lie about 1e18 apart, so
    // the result is 40 and not -60.
    const std::vector<Step> steps{{90, 90},   {90, 180},   {90, -90},      {90, 0},
                                  {-180, -180}, {-90, 90}, {-260, -170},  {-90, 100},
                                  {800, 180},   {-1e6, -100}, {std::nan(""), -100}, {INFINITY, -100},
                                  // A huge angle (a tool argument) must wrap exactly and at once:
                                  // 1e34 is 40 more than a whole number of turns.
                                  {1e34, 40},   {-1e34, -40}};
    for (const Step& s : steps) {
        rig->rotateSelected(s.by);
        EXPECT_DOUBLE_EQ(rig.clipAt(0, 0).rotation, s.expected) << s.by;
        EXPECT_EQ(rig.clipAt(1, 0).rotation, 0);
    }
}

TEST(EditorCanvas, SetAspectRatio) {
    Rig rig;
    QSignalSpy spy(rig.editor.get(), &EditorViewModel::timelineChanged);
    rig->setAspectRatio(0, 1080);
    rig->setAspectRatio(1080, -1);
    // One side at zero or below refuses the whole size: the valid 1080 beside it isn't written
    // either, and no signal is sent.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(rig->timeline().formatChosenByUser.has_value());
    rig->setAspectRatio(1080, 1920);
    EXPECT_EQ(spy.count(), 3);  // width, height, chosen flag: three writes
    EXPECT_EQ(rig->timeline().width, 1080);
    EXPECT_EQ(rig->timeline().height, 1920);
    EXPECT_EQ(rig->timeline().formatChosenByUser, true);

    // A chosen format is never matched to media again.
    rig->naturalSizeProvider = [](const QUuid&) { return QSizeF(1920, 1080); };
    // This is the first clip and lane 1 is a video lane, so without the chosen flag the canvas
    // would take the provider's size and the width would become 1920.
    rig->addClips({QUuid::createUuid()}, 1, 0);
    EXPECT_EQ(rig->timeline().width, 1080);
}

TEST(EditorCanvas, CanvasSizeMatching) {
    struct Case {
        double w, h;
        int64_t cw, ch;
    };
    // The size is scaled to fit 1920 x 1080, or 1080 x 1920 for portrait, and each side is rounded
    // to an even number. For 1278 x 720 the factor 1.5 gives a width of 1917, which becomes 1918.
    // For 854 x 480 the full height would need a width of 1921.5, so the width is held at 1920 and
    // the height of 1079.2 becomes 1080. Zero, negative, NaN and infinite sizes give 1920 x 1080.
    const std::vector<Case> cases{
        {1920, 1080, 1920, 1080}, {3840, 2160, 1920, 1080}, {1080, 1920, 1080, 1920}, {1440, 1080, 1440, 1080},
        {1080, 1080, 1080, 1080}, {720, 480, 1620, 1080},   {720, 576, 1350, 1080},   {1278, 720, 1918, 1080},
        {854, 480, 1920, 1080},   {2560, 1080, 1920, 810},  {1998, 1080, 1920, 1038}, {1000, 4000, 480, 1920},
        {0, 0, 1920, 1080},       {-5, 100, 1920, 1080},    {std::nan(""), 100, 1920, 1080}, {INFINITY, 100, 1920, 1080},
        // Extreme strips would round the short side to 0; a canvas keeps at least 2 pixels.
        {8000, 1, 1920, 2},       {1, 8000, 2, 1920},       {1e300, 1e-300, 1920, 2},
    };
    for (const Case& c : cases) {
        const auto [w, h] = EditorViewModel::canvasSize(QSizeF(c.w, c.h));
        EXPECT_EQ(w, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.ch) << c.w << "x" << c.h;
    }
}

TEST(EditorCanvas, AutoMatchOnFirstMediaOfAFreshDocument) {
    struct Case {
        const char* name;
        std::vector<LaneLayout> lanes;
        int lane;
        std::optional<QSizeF> natural;
        int64_t expW, expH;
        bool logs;
    };
    // The canvas stays as it is when the clip lands on an audio lane, when the provider has no
    // size, or when the document already holds a clip. The clip on V2 counts although its lane is
    // locked and hidden, so an empty V1 isn't enough.
    const std::vector<Case> cases{
        {"portraitVideo", {{"V2", {}}, {"V1", {}}, {"A1", {}}}, 1, QSizeF(1080, 1920), 1080, 1920, true},
        {"cinemaScope", {{"V1", {}}}, 0, QSizeF(2560.9, 1080.2), 1920, 810, true},
        {"sameFormatNoLog", {{"V1", {}}}, 0, QSizeF(3840, 2160), 1920, 1080, false},
        {"audioLaneLeftAlone", {{"V1", {}}, {"A1", {}}}, 1, QSizeF(1080, 1920), 1920, 1080, false},
        {"clipOnLockedHiddenLane", {{"V1", {}}, {"V2", {{0, 5}}, true, true}}, 0, QSizeF(1080, 1920), 1920, 1080, false},
        {"providerHasNoSize", {{"V1", {}}}, 0, std::nullopt, 1920, 1080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.load(makeTimeline(c.lanes));
        const QUuid media = QUuid::createUuid();
        rig->naturalSizeProvider = [&](const QUuid& id) -> std::optional<QSizeF> {
            return id == media ? c.natural : std::nullopt;
        };
        captured.clear();
        capturedCategories.clear();
        const QtMessageHandler old = qInstallMessageHandler(captureMessages);
        rig->addClips({media, QUuid::createUuid()}, c.lane, 0);
        // The old handler goes back before the checks: a failed ASSERT returns from the test at
        // once and would otherwise leave captureMessages installed for later tests.
        qInstallMessageHandler(old);
        EXPECT_EQ(rig->timeline().width, c.expW);
        EXPECT_EQ(rig->timeline().height, c.expH);
        EXPECT_FALSE(rig->timeline().formatChosenByUser.value_or(false));
        if (c.logs) {
            ASSERT_EQ(captured.size(), 1);
            EXPECT_EQ(capturedCategories[0], "morvane.editor");
            // The message shows the natural size cut to whole pixels, not rounded: 2560.9 by
            // 1080.2 is logged as 2560 by 1080.
            const QString natural = QStringLiteral("%1\u00D7%2").arg(qint64(c.natural->width())).arg(qint64(c.natural->height()));
            EXPECT_EQ(captured[0], QStringLiteral("Korrin: canvas auto-matched to first clip ") + natural +
                                       QStringLiteral(" \u2192 %1\u00D7%2").arg(c.expW).arg(c.expH));
        } else {
            EXPECT_TRUE(captured.isEmpty()) << captured.join('\n').toStdString();
        }
    }
}

TEST(EditorCanvas, AutoMatchRepeatsWhileFormatNotChosen) {
    Rig rig;
    rig->naturalSizeProvider = [](const QUuid&) { return QSizeF(1080, 1920); };
    rig->addClips({QUuid::createUuid()}, 1, 0);
    EXPECT_EQ(rig->timeline().height, 1920);
    // Removing the only clip leaves the document empty, so the next clip counts as a first clip
    // again and the canvas turns from portrait to landscape.
    rig->removeClips({rig.clipAt(1, 0).id}, false);
    rig->naturalSizeProvider = [](const QUuid&) { return QSizeF(1920, 1080); };
    rig->addClips({QUuid::createUuid()}, 1, 0);
    EXPECT_EQ(rig->timeline().width, 1920);
    EXPECT_EQ(rig->timeline().height, 1080);
}
