// The colour and audio tabs inside the real panel, under mouse and key
// events: wheel and curve drags, resets and their undo, fades, switches,
// locked lanes and designations gone stale.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalBlocker>

#include "inspector/AudioInspector.h"
#include "inspector/ColorInspector.h"
#include "inspector/ColorWheelView.h"
#include "inspector/CurveEditor.h"
#include "inspector/InspectorSection.h"
#include "inspector/ChoiceControls.h"
#include "support/PanelHost.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Takes a point in the coordinates of the wheel's own square and shifts it by where that square
// sits in the widget. The drags here count on a square with its centre at {36, 36} and a radius of
// 36, so {36, 18} stands for the offset (0, 0.5). The sum is rounded to whole pixels, as mouse
// events need.
QPoint wheelPoint(ColorWheelView* w, QPointF inSquare) { return (w->wheelRect().topLeft() + inSquare).toPoint(); }

// Gives the clip eleven values that all differ from neutral, so a reset that misses one shows up
// in the comparisons. It ends with settle(), which keeps this edit out of the undo step of
// whatever the test does next.
void setGrade(InspectorRig& rig, const QString& name) {
    rig.editor().editClip(rig.id(name), [](Clip& c) {
        c.shadowsX = 0.1, c.shadowsY = 0.2, c.midtonesX = -0.3, c.midtonesY = 0.4, c.highlightsX = 0.5, c.highlightsY = -0.6;
        c.curve0 = 0.1, c.curve1 = 0.2, c.curve2 = 0.7, c.curve3 = 0.6, c.curve4 = 0.9;
    });
    rig.settle();
}

// The order is shadows, midtones, highlights, x before y. Being an array, the result lets a single
// EXPECT_EQ compare the six offsets at once.
std::array<double, 6> offsets(const Clip& c) {
    return {c.shadowsX, c.shadowsY, c.midtonesX, c.midtonesY, c.highlightsX, c.highlightsY};
}
std::array<double, 5> curveOf(const Clip& c) { return {c.curve0, c.curve1, c.curve2, c.curve3, c.curve4}; }

}  // namespace

TEST(ColorTab, PlaceholderOnlyWithoutADesignatedClip) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"a", "b"}}});
    PanelHost host(rig);
    auto* tab = host.open<ColorInspector>(InspectorTab::color);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(tab->showsPlaceholder());
    // isVisibleTo() asks whether the wheel would show if the tab did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(tab->wheel(0)->isVisibleTo(tab));
    rig.editor().setSelectedClipIDs({QUuid::createUuid()});
    EXPECT_TRUE(tab->showsPlaceholder()) << "an id no lane holds";
    rig.select({"b"});
    EXPECT_FALSE(tab->showsPlaceholder());
    EXPECT_TRUE(tab->wheel(2)->isVisibleTo(tab));
}

TEST(ColorTab, OneUndoRestoresAWheelDrag) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"a"}}});
    rig.select({"a"});
    PanelHost host(rig);
    auto* tab = host.open<ColorInspector>(InspectorTab::color);
    ColorWheelView* shadows = tab->wheel(0);
    QTest::mousePress(shadows, Qt::LeftButton, {}, wheelPoint(shadows, {36, 36}));
    // The moves go through {36, 34}, {40, 30}, {44, 26}, {48, 22} and {52, 18}, so both axes
    // change on the way. The separate move after the loop brings x back to the centre line.
    for (int y = 34; y >= 18; y -= 4) QTest::mouseMove(shadows, wheelPoint(shadows, {36 + (34 - y), double(y)}));
    QTest::mouseMove(shadows, wheelPoint(shadows, {36, 18}));
    QTest::mouseRelease(shadows, Qt::LeftButton, {}, wheelPoint(shadows, {36, 18}));
    EXPECT_NEAR(rig.clip("a").shadowsX, 0, 1e-9);
    // The drag ends 18 pixels above the centre, and 18 / 36 = 0.5. Screen y grows downwards, so up
    // has to come out positive.
    EXPECT_NEAR(rig.clip("a").shadowsY, 0.5, 1e-9);
    EXPECT_EQ(shadows->value(), QPointF(rig.clip("a").shadowsX, rig.clip("a").shadowsY));
    EXPECT_EQ(rig.clip("a").midtonesX, 0) << "only the dragged wheel";
    rig.settle();
    // A single undo has to cover the press and the six moves. Had the moves recorded steps of
    // their own, the clip would stop at an offset in between.
    rig.editor().undo();
    EXPECT_EQ(rig.clip("a").shadowsX, 0);
    EXPECT_EQ(rig.clip("a").shadowsY, 0);
    EXPECT_EQ(shadows->value(), QPointF(0, 0)) << "the puck follows the undo";
}

TEST(ColorTab, ResetsTouchOnlyTheirGroupAndUndoInOneStep) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"a"}}});
    setGrade(rig, "a");
    rig.select({"a"});
    PanelHost host(rig);
    auto* tab = host.open<ColorInspector>(InspectorTab::color);
    const auto wheelsBefore = offsets(rig.clip("a"));
    const auto curveBefore = curveOf(rig.clip("a"));

    QTest::mouseClick(tab->resetCurveButton(), Qt::LeftButton);
    // The neutral curve is the identity: point i of 0 to 4 gives i / 4.
    EXPECT_EQ(curveOf(rig.clip("a")), (std::array<double, 5>{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(offsets(rig.clip("a")), wheelsBefore) << "Reset Curve leaves the wheels";
    rig.settle();

    QTest::mouseClick(tab->resetWheelsButton(), Qt::LeftButton);
    EXPECT_EQ(offsets(rig.clip("a")), (std::array<double, 6>{}));
    EXPECT_EQ(tab->wheel(2)->value(), QPointF(0, 0));
    rig.settle();
    // Counted while the wheels are already neutral, so the click below has nothing left to change.
    const size_t steps = rig.editor().undoStack().size();
    QTest::mouseClick(tab->resetWheelsButton(), Qt::LeftButton);
    rig.settle();
    EXPECT_EQ(rig.editor().undoStack().size(), steps) << "resetting neutral wheels records no step";

    // Undo runs backwards through the two resets, wheels first and then the curve. The settle()
    // between the clicks is what keeps them apart as two steps.
    rig.editor().undo();
    EXPECT_EQ(offsets(rig.clip("a")), wheelsBefore) << "one undo brings back all six offsets";
    rig.editor().undo();
    EXPECT_EQ(curveOf(rig.clip("a")), curveBefore);
}

TEST(ColorTab, CurveDragWritesOnePointAndCollapsingWheelsKeepsCurves) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"a"}}});
    rig.select({"a"});
    PanelHost host(rig);
    auto* tab = host.open<ColorInspector>(InspectorTab::color);
    CurveEditor* editor = tab->curveEditor();
    // The clip still has the neutral curve, so the middle handle sits at output 0.5. Its position
    // is computed from the editor's real size, which the panel's layout decides.
    const QPointF middle = curve::pointPosition(2, 0.5, editor->size());
    QTest::mousePress(editor, Qt::LeftButton, {}, middle.toPoint());
    // The pointer goes 40 pixels sideways and 50 above the top edge. The sideways part must have
    // no effect and the height is clamped, so point 2 goes from 0.5 to 1 and its neighbours stay.
    QTest::mouseMove(editor, QPoint(int(middle.x()) + 40, -50));
    QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(int(middle.x()) + 40, -50));
    EXPECT_EQ(curveOf(rig.clip("a")), (std::array<double, 5>{0, 0.25, 1, 0.75, 1}));

    // A click on the heading folds the wheels' section. The curve editor has to stay visible, so
    // it must not depend on that section.
    QTest::mouseClick(tab->wheelsSection()->heading(), Qt::LeftButton);
    EXPECT_FALSE(tab->wheel(0)->isVisibleTo(tab));
    EXPECT_FALSE(tab->resetWheelsButton()->isVisibleTo(tab));
    EXPECT_TRUE(editor->isVisibleTo(tab));
}

TEST(ColorTab, AStaleDesignationWritesNothingToTheNeighbourThatTookItsPlace) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"gone", "kept"}}});
    rig.select({"kept"});
    PanelHost host(rig);
    auto* tab = host.open<ColorInspector>(InspectorTab::color);
    {
        // A tool deletes the earlier clip; the tab has not refreshed yet.
        const QSignalBlocker quiet(&rig.editor());
        // Removing "gone" moves "kept" from index 1 to index 0 of the lane, while the tab still
        // holds the designation it made before. Signals blocked here are dropped and not sent
        // later, so the tab stays out of date until refresh() is called below.
        rig.editor().removeClips({rig.id("gone")}, false);
        rig.editor().setSelectedClipIDs({rig.id("kept")});
        rig.editor().editClipAt(0, 0, [](Clip& c) { c.name = "moved in"; });
    }
    // Taken after the edits above, so the comparison shows just what the two clicks do. It covers
    // the whole timeline, and a write to any clip would fail it.
    const Timeline before = rig.editor().timeline();
    ColorWheelView* mid = tab->wheel(1);
    QTest::mouseClick(mid, Qt::LeftButton, {}, wheelPoint(mid, {54, 36}));
    QTest::mouseClick(tab->resetCurveButton(), Qt::LeftButton);
    EXPECT_EQ(rig.editor().timeline(), before);
    EXPECT_EQ(mid->value(), QPointF(0, 0)) << "the fallback's neutral point";
    tab->refresh();
    QTest::mouseClick(mid, Qt::LeftButton, {}, wheelPoint(mid, {54, 36}));
    EXPECT_NEAR(rig.clip("moved in").midtonesX, 0.5, 1e-9) << "after a refresh it edits the clip again";
}

TEST(AudioTab, FadesRunToTheClipLengthAndTypedValuesLandOnWholeFrames) {
    InspectorRig rig;
    rig.load({{TrackKind::audio, {"a"}}});
    rig.editor().editClip(rig.id("a"), [](Clip& c) { c.durationFrames = 90; });
    rig.select({"a"});
    PanelHost host(rig);
    auto* tab = host.open<AudioInspector>(InspectorTab::audio);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->fadeInRow()->range().upper, 90);
    EXPECT_EQ(tab->fadeOutRow()->range().upper, 90);

    // The cases run in order on one clip whose length is 90. "120" is cut to 90, the comma counts
    // as a decimal separator, 12.6 and 2.5 round to 13 and 3, and "-4" stops at 0. "x" is no
    // number and meets a stored 0. "60" has to come last, because the checks after the loop build
    // on a fade-in of 60.
    struct Case {
        const char* typed;
        int64_t stored;
        const char* shown;
    } cases[] = {{"120", 90, "90"}, {"12,6", 13, "13"}, {"2,5", 3, "3"}, {"-4", 0, "0"}, {"x", 0, "0"}, {"60", 60, "60"}};
    for (const auto& c : cases) {
        PanelHost::type(tab->fadeInRow(), QString::fromLatin1(c.typed));
        EXPECT_EQ(rig.clip("a").fadeInFrames, c.stored) << c.typed;
        EXPECT_EQ(tab->fadeInRow()->draft(), QString::fromLatin1(c.shown)) << c.typed;
    }
    // 60 + 60 is more than the 90 frames of the clip, so neither fade may be limited by the other.
    PanelHost::type(tab->fadeOutRow(), "60");
    EXPECT_EQ(rig.clip("a").fadeOutFrames, 60) << "the two fades may overlap";

    // 3 lies above the row's upper limit of 2. The stored value is clamped and the field then
    // shows the clamped number with two decimals.
    PanelHost::type(tab->volumeRow(), "3");
    EXPECT_EQ(rig.clip("a").volume, 2);
    EXPECT_EQ(tab->volumeRow()->draft(), "2.00");
    PanelHost::type(tab->panRow(), "-0.25");
    EXPECT_EQ(rig.clip("a").pan, -0.25);
    EXPECT_EQ(tab->panRow()->draft(), "-0.25");

    // Shortened elsewhere: the limit follows, the longer fade stays as stored.
    rig.editor().editClip(rig.id("a"), [](Clip& c) { c.durationFrames = 40; });
    EXPECT_EQ(tab->fadeInRow()->range().upper, 40);
    // 60 is now beyond the new limit of 40. A change of the range must not write to the clip, or
    // shortening a clip would silently alter its fades.
    EXPECT_EQ(rig.clip("a").fadeInFrames, 60);
    EXPECT_EQ(tab->fadeInRow()->draft(), "60");
}

TEST(AudioTab, SwitchesWriteAtEachClickAndLockedLanesAreEdited) {
    InspectorRig rig;
    // The true marks the lane as locked. The clicks below must write all the same.
    rig.load({{TrackKind::audio, {"locked"}, true}});
    rig.select({"locked"});
    PanelHost host(rig);
    auto* tab = host.open<AudioInspector>(InspectorTab::audio);
    QTest::mouseClick(tab->denoiseBox(), Qt::LeftButton);
    EXPECT_TRUE(rig.clip("locked").denoise);
    EXPECT_TRUE(tab->denoiseBox()->isChecked());
    rig.settle();
    QTest::mouseClick(tab->denoiseBox(), Qt::LeftButton);
    EXPECT_FALSE(rig.clip("locked").denoise);
    rig.settle();
    QTest::mouseClick(tab->voiceEnhanceBox(), Qt::LeftButton);
    EXPECT_TRUE(rig.clip("locked").voiceEnhance);
    rig.settle();
    // The first undo takes back the voice switch, the second the click that turned denoise off, so
    // denoise is on again. The settle() calls between the clicks keep these steps separate.
    rig.editor().undo();
    rig.editor().undo();
    EXPECT_TRUE(rig.clip("locked").denoise) << "two clicks, two undo steps";
    EXPECT_FALSE(rig.clip("locked").voiceEnhance);
    EXPECT_TRUE(tab->denoiseBox()->isChecked());
}

TEST(AudioTab, PlaceholderAndStaleDesignation) {
    InspectorRig rig;
    rig.load({{TrackKind::audio, {"gone", "kept"}}});
    PanelHost host(rig);
    auto* tab = host.open<AudioInspector>(InspectorTab::audio);
    EXPECT_TRUE(tab->showsPlaceholder());
    rig.select({"kept"});
    EXPECT_FALSE(tab->showsPlaceholder());
    {
        const QSignalBlocker quiet(&rig.editor());
        // "kept" moves from index 1 to 0 while the tab, whose refresh is blocked, still points at
        // its old place.
        rig.editor().removeClips({rig.id("gone")}, false);
    }
    const Timeline before = rig.editor().timeline();
    PanelHost::type(tab->volumeRow(), "0.5");
    QTest::mouseClick(tab->denoiseBox(), Qt::LeftButton);
    EXPECT_EQ(rig.editor().timeline(), before);
    EXPECT_EQ(tab->volumeRow()->draft(), "1.00") << "the fallback's volume";
}

TEST(ColorTab, WheelAndCurveDragsHoldThePreviewsLiveEditModeFromPressToRelease) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"v"}}});
    rig.select({"v"});
    // holds counts the tokens handed out and alive those not yet given back. Both are declared
    // before the tab because the token's deleter refers to them, and the tab must be gone before
    // they are.
    int holds = 0, alive = 0;
    InspectorContext context{*rig.app, rig.editor(), rig.app->library(), nullptr};
    context.holdLiveEdit = [&]() -> std::shared_ptr<void> {
        ++holds;
        ++alive;
        // A shared_ptr made with a deleter runs it when the last owner goes, even when the pointer
        // is null. The token tests as false, so holding it is what counts and not its truth value.
        return std::shared_ptr<void>(nullptr, [&](void*) { --alive; });
    };
    auto tab = std::make_unique<ColorInspector>(context, nullptr);
    tab->resize(340, 600);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    ColorWheelView* w = tab->wheel(0);
    QTest::mousePress(w, Qt::LeftButton, {}, wheelPoint(w, {36, 36}));
    QTest::mouseMove(w, wheelPoint(w, {40, 30}));
    QTest::mouseMove(w, wheelPoint(w, {44, 26}));
    // One press and two moves share a single token. Taking one at each move would give 3 here.
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(alive, 1) << "the mode lasts the whole drag";
    QTest::mouseRelease(w, Qt::LeftButton, {}, wheelPoint(w, {44, 26}));
    EXPECT_EQ(alive, 0);

    CurveEditor* c = tab->curveEditor();
    const QPoint h = curve::pointPosition(2, 0.5, c->size()).toPoint();
    QTest::mousePress(c, Qt::LeftButton, {}, h);
    QTest::mouseMove(c, h + QPoint(0, 10));
    EXPECT_EQ(holds, 2);
    EXPECT_EQ(alive, 1);
    // No release event is sent for the curve drag, so the token can come back only through the
    // tab's destruction.
    tab.reset();
    EXPECT_EQ(alive, 0) << "a drag that the tab's removal ends lets go too";
}
