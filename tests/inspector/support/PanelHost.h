#pragma once
// The real inspector panel in a shown, active window over an InspectorRig,
// for tests that drive a tab with mouse and key events.

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>

#include "inspector/InspectorView.h"
#include "inspector/SliderRow.h"
#include "support/InspectorFixtures.h"

namespace morvane::test {

struct PanelHost {
    InspectorRig& rig;
    std::unique_ptr<InspectorView> view;

    explicit PanelHost(InspectorRig& r, InspectorView::Options options = {}) : rig(r) {
        view = std::make_unique<InspectorView>(*rig.app, std::move(options));
        view->resize(340, 900);
        view->show();
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // Chooses the tab with its button and gives its widget.
    template <typename Tab>
    Tab* open(InspectorTab tab) {
        QTest::mouseClick(view->tabButton(tab), Qt::LeftButton);
        QApplication::processEvents();
        return qobject_cast<Tab*>(view->tabWidget());
    }
    // Types `text` into a slider row's field and presses Return.
    static void type(SliderRow* row, const QString& text) {
        row->field()->setFocus();
        QApplication::processEvents();
        row->field()->selectAll();
        QTest::keyClick(row->field(), Qt::Key_Backspace);
        QTest::keyClicks(row->field(), text);
        QTest::keyClick(row->field(), Qt::Key_Return);
        QApplication::processEvents();
    }
};

}  // namespace morvane::test
