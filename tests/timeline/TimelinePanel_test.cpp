// The timeline toolbar and the clip and lane menus, driven like a user does.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSlider>

#include <cmath>

#include "support/PanelRig.h"
#include "ui/components/KorrinIconButton.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Reads the live timeline, so an index can mean another clip after an edit. The tests fetch an id
// before the change they check and keep it.
QUuid idAt(EditorViewModel& ed, size_t lane, size_t clip) { return ed.timeline().tracks[lane].clips[clip].id; }

// Depth first: an entry's own text is compared before its submenu is entered, so label colours
// nested in a submenu are found from the top menu. The text must match exactly, and nullptr means
// no entry has it.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* inner = action(a->menu(), text)) return inner;
    }
    return nullptr;
}

// Sends a real mouse click instead of calling the handler, so the enabled state counts. ASSERT
// leaves just this helper, and the calling test carries on after a missing button.
void press(KorrinIconButton* b) {
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace

TEST(TimelineToolbar, EditAndTransformButtons) {
    PanelRig p(makeTimeline({{"V2", {}}, {"V1", {{0, 100}, {100, 200}}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    ed.setPlayheadFrame(40);
    press(p.view->button("Split (Ctrl+B)"));
    // Splitting 0 to 100 at the playhead leaves 0 to 40, 40 to 100 and the untouched 100 to 200.
    EXPECT_EQ(spansOf(ed.timeline().tracks[1]).size(), 3u);

    const QUuid first = idAt(ed, 1, 0);
    ed.setSelectedClipIDs({first});
    press(p.view->button("Flip Horizontal"));
    EXPECT_TRUE(ed.clip(first)->flipH);
    press(p.view->button("Flip Vertical"));
    EXPECT_TRUE(ed.clip(first)->flipV);
    press(p.view->button("Rotate 90°"));
    EXPECT_EQ(ed.clip(first)->rotation, 90);

    press(p.view->button("Ripple Delete"));
    // Removing the 40 frames of the first piece pulls the others left by 40: 40 to 100 becomes 0
    // to 60, and 100 to 200 becomes 60 to 160.
    EXPECT_EQ(spansOf(ed.timeline().tracks[1]), (Spans{{0, 60}, {60, 160}}));
    EXPECT_TRUE(ed.selectedClipIDs().isEmpty());

    // Nothing is selected at this point, so the playhead alone picks the clip, here the one from 0
    // to 60. The new freeze clip then becomes the selection.
    ed.setPlayheadFrame(10);
    press(p.view->button("Freeze Frame (3s)"));
    EXPECT_EQ(ed.selectedClipIDs().size(), 1u);
    EXPECT_TRUE(ed.clip(*ed.selectedClipIDs().begin())->isFreeze);
}

TEST(TimelineToolbar, UndoAndRedoAreDimmedUntilThereIsHistory) {
    PanelRig p(makeTimeline({{"V1", {{0, 100}}}}));
    EditorViewModel& ed = p.editor();
    ed.installDocument(ed.timeline());  // an opened document: no history yet
    KorrinIconButton* undo = p.view->button("Undo (Ctrl+Z)");
    KorrinIconButton* redo = p.view->button("Redo (Ctrl+Shift+Z)");
    ASSERT_TRUE(undo && redo);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    press(undo);  // a dimmed button ignores the click
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{0, 100}}));

    ed.moveClips({idAt(ed, 0, 0)}, 10);
    EXPECT_TRUE(undo->isEnabled()) << "enabled before the change becomes an undo step";
    // The move turns into an undo step once the rig has settled, so undo is pressed after that.
    p.rig.settle();
    press(undo);
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{0, 100}}));
    EXPECT_TRUE(redo->isEnabled());
    press(redo);
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{10, 110}}));
}

TEST(TimelineToolbar, ZoomButtonsFitAndLogarithmicSlider) {
    PanelRig p(makeTimeline({{"V1", {{0, 3000}}}}));
    EditorViewModel& ed = p.editor();
    // More presses than needed: the zoom has to stop exactly at its limit and stay there.
    for (int i = 0; i < 30; ++i) press(p.view->button("Zoom In"));
    EXPECT_EQ(ed.pixelsPerFrame(), 40);
    for (int i = 0; i < 60; ++i) press(p.view->button("Zoom Out"));
    EXPECT_EQ(ed.pixelsPerFrame(), ed.minZoom());

    press(p.view->button("Fit whole timeline"));
    const double lanes = p.view->width() - 148;
    // Fitting spreads the 3000 frames over the lane area less 24 pixels. The lane area is the view
    // without the 148 pixels beside the lanes.
    EXPECT_NEAR(ed.pixelsPerFrame(), (lanes - 24) / 3000, 1e-9);
    EXPECT_EQ(ed.timelineViewportWidth(), lanes);

    QSlider* slider = p.view->zoomSlider();
    slider->setValue(slider->maximum());
    EXPECT_NEAR(ed.pixelsPerFrame(), 40, 1e-9);
    slider->setValue(slider->minimum());
    EXPECT_NEAR(ed.pixelsPerFrame(), ed.minZoom(), 1e-12);
    ed.setPixelsPerFrame(1);
    const double lo = std::log10(ed.minZoom()), hi = std::log10(40.0);
    // At zoom 1 the logarithm is 0, which explains the 0 in the formula. The slider has whole
    // steps only, so it may be off by one.
    EXPECT_NEAR(slider->value(), (0 - lo) / (hi - lo) * TimelineView::kSliderSteps, 1) << "the slider follows the zoom";
}

TEST(TimelineToolbar, ReportsTheLaneAreaWidthOnResize) {
    PanelRig p(makeTimeline({{"V1", {}}}), {1000, 300});
    EXPECT_EQ(p.editor().timelineViewportWidth(), 1000 - 148);
    p.view->resize(1300, 300);
    EXPECT_EQ(p.editor().timelineViewportWidth(), 1300 - 148);
}

// The menu acts on the clicked clip's whole group when that clip is outside the selection, and on
// the selection as it stands when it is inside.
TEST(TimelineClipMenu, TargetsGroupsLabelsClipboardAndDelete) {
    PanelRig p(makeTimeline({{"V2", {{0, 30}}}, {"V1", {{0, 50}, {60, 90}, {100, 120}}}, {"A1", {{0, 40}}}}));
    EditorViewModel& ed = p.editor();
    const QUuid a = idAt(ed, 1, 0), b = idAt(ed, 1, 1), c = idAt(ed, 0, 0), lone = idAt(ed, 1, 2);
    ed.groupClips({a, b, c});
    ed.setSelectedClipIDs({});

    // The caller owns the menu that makeClipMenu returns.
    std::unique_ptr<QMenu> menu(p.canvas().makeClipMenu(a));
    QAction* group = action(menu.get(), "Group 3 Clips");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isEnabled());
    EXPECT_TRUE(action(menu.get(), "Ungroup")->isEnabled());
    EXPECT_FALSE(action(menu.get(), "Paste at Playhead")->isEnabled()) << "nothing copied yet";
    EXPECT_TRUE(ed.selectedClipIDs().isEmpty()) << "opening the menu selects nothing";
    action(menu.get(), "Teal")->trigger();
    for (const QUuid& id : {a, b, c}) EXPECT_EQ(ed.clip(id)->labelColor, QStringLiteral("12A594"));
    // It is running an action, not opening the menu, that selects the targets.
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{a, b, c}));
    action(menu.get(), "None")->trigger();
    for (const QUuid& id : {a, b, c}) EXPECT_EQ(ed.clip(id)->labelColor, std::nullopt);
    action(menu.get(), "Copy")->trigger();
    EXPECT_EQ(ed.clipClipboard().size(), 3u);

    std::unique_ptr<QMenu> single(p.canvas().makeClipMenu(lone));
    EXPECT_FALSE(action(single.get(), "Group 1 Clips")->isEnabled());
    EXPECT_FALSE(action(single.get(), "Ungroup")->isEnabled());
    EXPECT_TRUE(action(single.get(), "Paste at Playhead")->isEnabled());
    // Frame 500 lies beyond the existing clips.
    ed.setPlayheadFrame(500);
    action(single.get(), "Paste at Playhead")->trigger();
    EXPECT_EQ(ed.selectedClipIDs().size(), 3u) << "the copies are selected";

    // Inside a selection of clips from different groups the menu counts the selection.
    ed.setSelectedClipIDs({a, lone, idAt(ed, 2, 0)});
    std::unique_ptr<QMenu> mixed(p.canvas().makeClipMenu(lone));
    // The selection holds just one member of the old group. Had the menu widened it by group, b
    // and c would be counted as well.
    ASSERT_NE(action(mixed.get(), "Group 3 Clips"), nullptr);
    action(mixed.get(), "Group 3 Clips")->trigger();
    EXPECT_EQ(ed.clip(lone)->groupID, ed.clip(a)->groupID);
    action(mixed.get(), "Ungroup")->trigger();
    EXPECT_EQ(ed.clip(lone)->groupID, std::nullopt);
    EXPECT_EQ(ed.clip(a)->groupID, std::nullopt) << "ungroup dissolves the whole new group";
    // Two empty group ids would also compare equal, so it is first made sure that b still has one.
    ASSERT_TRUE(ed.clip(b)->groupID);
    EXPECT_EQ(ed.clip(b)->groupID, ed.clip(c)->groupID) << "the rest of the old group stays together";

    std::unique_ptr<QMenu> del(p.canvas().makeClipMenu(lone));
    action(del.get(), "Delete")->trigger();
    EXPECT_FALSE(ed.findClip(lone));
}

// The third value in the lane literal locks the lane. Cut does its copying half and leaves the
// clip in place, so the clipboard fills although nothing is removed.
TEST(TimelineClipMenu, OnALockedLaneCutCopiesAndDeleteRemovesNothing) {
    PanelRig p(makeTimeline({{"V1", {{0, 50}}, true}}));
    EditorViewModel& ed = p.editor();
    const QUuid id = idAt(ed, 0, 0);
    std::unique_ptr<QMenu> menu(p.canvas().makeClipMenu(id));
    action(menu.get(), "Delete")->trigger();
    EXPECT_TRUE(ed.findClip(id));
    action(menu.get(), "Cut")->trigger();
    EXPECT_TRUE(ed.findClip(id));
    EXPECT_EQ(ed.clipClipboard().size(), 1u);
}

// Whether paste is enabled is checked on a menu built after the copy, not on the earlier one.
// Pasting at 200 keeps the length of 50 and gives 200 to 250.
TEST(TimelineLaneMenu, PasteAtPlayheadOnceSomethingIsCopied) {
    PanelRig p(makeTimeline({{"V1", {{0, 50}}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    std::unique_ptr<QMenu> before(p.canvas().makeLaneMenu());
    ASSERT_EQ(before->actions().size(), 1);
    EXPECT_FALSE(before->actions()[0]->isEnabled());
    ed.setSelectedClipIDs({idAt(ed, 0, 0)});
    ed.copySelected();
    ed.setPlayheadFrame(200);
    std::unique_ptr<QMenu> after(p.canvas().makeLaneMenu());
    EXPECT_TRUE(after->actions()[0]->isEnabled());
    after->actions()[0]->trigger();
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{0, 50}, {200, 250}}));
}
