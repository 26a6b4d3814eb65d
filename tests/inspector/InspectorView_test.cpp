// The inspector panel: tab row, fresh tab widgets from the factories, and
// the placeholder lines.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include "inspector/InspectorView.h"
#include "inspector/SliderRow.h"
#include "inspector/TransformInspector.h"
#include "support/InspectorFixtures.h"
#include "support/PanelHost.h"
#include "support/WindowInput.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Drives the inspector panel in a shown window and checks which tab widget it holds, what that
// widget says and what reaches the clip. An InspectorRig comes first in each test, because the
// panel is built on its app state and clips are loaded and selected through it. The first test
// swaps in factories that count their calls, the second reads the built-in tabs through labels(),
// and the third sends wheel, mouse and key input to the window and compares the timeline with the
// scroll bar.
QStringList labels(QWidget* w) {
    QStringList out;
    // isVisibleTo asks whether the label would show if `w` did, so a label hidden inside the tab
    // is left out even when the window is not yet on screen.
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

}  // namespace

TEST(InspectorPanel, StartsOnTransformAndMakesEachTabAfreshOnItsButton) {
    InspectorRig rig;
    // Indexed by the tab's enum value: the checks below read made[0] for transform and made[3] for
    // audio, so reordering the enum breaks them.
    int made[5] = {};
    InspectorView::Options o;
    auto counting = [&](InspectorTab tab) {
        // `tab` is copied because it is a parameter that is gone when the factory runs; `made` is
        // held by reference and outlives the view declared after it.
        return [&made, tab](InspectorContext& c, QWidget* parent) -> QWidget* {
            ++made[static_cast<int>(tab)];
            return new PlaceholderTab(c, QString::fromLatin1(inspectorTabInfo(tab).rawValue), parent);
        };
    };
    o.tabs = {counting(InspectorTab::transform), counting(InspectorTab::effects), counting(InspectorTab::color),
              counting(InspectorTab::audio), counting(InspectorTab::text)};
    InspectorView view(*rig.app, o);
    view.resize(340, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.tab(), InspectorTab::transform);
    EXPECT_EQ(made[0], 1);
    EXPECT_TRUE(view.tabButton(InspectorTab::transform)->isChecked());

    // A QPointer turns null when its widget is destroyed, so the check after the click tells a
    // deleted tab from one that is merely hidden.
    QPointer<QWidget> first = view.tabWidget();
    QTest::mouseClick(view.tabButton(InspectorTab::audio), Qt::LeftButton);
    EXPECT_EQ(view.tab(), InspectorTab::audio);
    EXPECT_TRUE(first.isNull()) << "the old tab's widget must go";
    EXPECT_TRUE(view.tabButton(InspectorTab::audio)->isChecked());
    EXPECT_FALSE(view.tabButton(InspectorTab::transform)->isChecked());
    QTest::mouseClick(view.tabButton(InspectorTab::transform), Qt::LeftButton);
    // Coming back to transform builds a second widget instead of reusing the first, while audio
    // was built once.
    EXPECT_EQ(made[0], 2);
    EXPECT_EQ(made[3], 1);
    // Selecting a clip keeps the tab.
    rig.load({{TrackKind::video, {"v"}}});
    rig.select({"v"});
    EXPECT_EQ(view.tab(), InspectorTab::transform);

    for (const auto& info : inspectorTabs()) {
        EXPECT_EQ(view.tabButton(info.tab)->toolTip(), QString::fromLatin1(info.tooltip));
        EXPECT_EQ(inspectorTabFromRawValue(QString::fromLatin1(info.rawValue)), info.tab);
    }
    // Raw values match by exact case, so a capital T finds no tab.
    EXPECT_FALSE(inspectorTabFromRawValue("Transform"));
}

TEST(InspectorPanel, SecondHalfTabsShowTheirPlaceholderLines) {
    InspectorRig rig;
    InspectorView view(*rig.app);
    view.resize(340, 600);
    view.show();
    const std::pair<InspectorTab, const char*> lines[] = {
        {InspectorTab::color, "Select a clip to grade"},
        {InspectorTab::audio, "Select a clip to edit audio"},
        {InspectorTab::text, "Select a clip to add text"},
    };
    for (const auto& [tab, line] : lines) {
        view.setTab(tab);
        // The list's contains() compares whole strings, so the line must be a label's full text,
        // not a part of it.
        EXPECT_TRUE(labels(view.tabWidget()).contains(QString::fromLatin1(line))) << line;
    }
}

// Scrolling a long tab passes its sliders under the pointer: ten notches
// over each slider scroll the panel and change nothing; the slider the user
// works (it holds the keyboard focus) takes the wheel.
TEST(InspectorPanel, TheWheelOverASliderScrollsThePanelUnlessThatSliderHasTheFocus) {
    InspectorRig rig;
    rig.load({{TrackKind::video, {"v"}}});
    rig.select({"v"});
    PanelHost host(rig);
    QWidget* window = host.view.get();
    window->resize(340, 520);
    auto* tab = host.open<TransformInspector>(InspectorTab::transform);
    ASSERT_TRUE(tab);
    QScrollArea* area = host.view->scrollArea();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the tab must be longer than the panel";
    const Timeline before = rig.editor().timeline();
    int turned = 0;
    for (SliderRow* row : tab->findChildren<SliderRow*>()) {
        // Rows hidden within the tab have no place on screen to turn the wheel over.
        if (!row->isVisibleTo(tab)) continue;
        area->ensureWidgetVisible(row, 0, 60);
        QApplication::processEvents();
        const int from = bar->value();
        // At the bottom a downward turn could not move the bar, so the wheel goes up there;
        // otherwise the next check would fail without cause.
        turnWheel(window, inWindow(row, row->sliderRect().center()), from < bar->maximum() ? -10 : 10);
        EXPECT_NE(bar->value(), from) << "the panel did not scroll over " << row->label().toStdString();
        EXPECT_EQ(rig.editor().timeline(), before) << "the wheel over " << row->label().toStdString()
                                                    << " changed the clip";
        ++turned;
    }
    // Guards against a loop that passes because it skipped nearly every row.
    EXPECT_GE(turned, 6);

    // Typed into Scale, Tab: the value is written and the focus is on
    // Scale's slider, which now takes the wheel while the panel stays.
    SliderRow* scale = tab->row(QStringLiteral("Scale"));
    ASSERT_TRUE(scale);
    area->ensureWidgetVisible(scale, 0, 60);
    QApplication::processEvents();
    clickAt(window, inWindow(scale, scale->fieldRect().center()));
    pressKey(window, Qt::Key_A, Qt::ControlModifier);
    typeKeys(window, QStringLiteral("0.5"));
    pressKey(window, Qt::Key_Tab);
    EXPECT_DOUBLE_EQ(rig.clip("v").scale, 0.5);
    ASSERT_TRUE(scale->slider()->hasFocus());
    // Read after Tab has moved the focus, so that a scroll caused by the focus change is not
    // blamed on the wheel.
    const int at = bar->value();
    turnWheel(window, inWindow(scale, scale->sliderRect().center()), 3);
    EXPECT_GT(rig.clip("v").scale, 0.5);
    EXPECT_EQ(bar->value(), at);
}
