// The inspector panel: tab row, fresh tab widgets from the factories, and
// the placeholder lines.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "inspector/InspectorView.h"
#include "support/InspectorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

QStringList labels(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

}  // namespace

TEST(InspectorPanel, StartsOnTransformAndMakesEachTabAfreshOnItsButton) {
    InspectorRig rig;
    int made[5] = {};
    InspectorView::Options o;
    auto counting = [&](InspectorTab tab) {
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

    QPointer<QWidget> first = view.tabWidget();
    QTest::mouseClick(view.tabButton(InspectorTab::audio), Qt::LeftButton);
    EXPECT_EQ(view.tab(), InspectorTab::audio);
    EXPECT_TRUE(first.isNull()) << "the old tab's widget must go";
    EXPECT_TRUE(view.tabButton(InspectorTab::audio)->isChecked());
    EXPECT_FALSE(view.tabButton(InspectorTab::transform)->isChecked());
    QTest::mouseClick(view.tabButton(InspectorTab::transform), Qt::LeftButton);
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
        EXPECT_TRUE(labels(view.tabWidget()).contains(QString::fromLatin1(line))) << line;
    }
}
