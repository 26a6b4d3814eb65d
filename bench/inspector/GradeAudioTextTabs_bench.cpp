// The colour, audio and text tabs' GUI-thread work on a 10,000-clip timeline
// with the timeline panel open beside the inspector, printed beside
// references measured in the same run:
//   - a 60 Hz colour-wheel drag (two writes per movement) and a curve drag:
//     one tick is the mouse movement, the writes, the tab's refresh and the
//     repaint of both panels (reference: a bare editClipAt of the same field
//     plus the same repaint);
//   - the text tab built with 30 open overlays (reference: as many bare
//     text editors, sliders, fields and menu buttons as its rows hold), and
//     one keystroke in a content field, which must rebuild no row (reference:
//     a keystroke in a bare text editor);
//   - a switch to the colour or the audio tab (reference: building as many
//     bare sliders and fields as the tab holds).
// Goals: wheel and curve tick write+refresh <= 1 ms, p99 GUI time per tick
// <= 16.7 ms; text tab <= 40 ms; keystroke <= 2 ms; tab switch <= 16 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "InspectorBenchSupport.h"
#include "app/AppPanels.h"
#include "editor/EditorViewModel.h"
#include "inspector/ColorInspector.h"
#include "inspector/ColorWheelView.h"
#include "inspector/CurveEditor.h"
#include "inspector/InspectorView.h"
#include "inspector/TextInspector.h"
#include "inspector/TextOverlayEditor.h"
#include "inspector/TextOverlayRow.h"
#include "ui/AppState.h"
#include "ui/components/TextContentField.h"

using namespace morvane;

namespace {

using namespace morvane::bench;

// Bare widgets like one overlay editor's: a text editor, seven sliders with
// fields, five menu buttons.
QWidget* bareOverlayRows(int rows, QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* col = new QVBoxLayout(host);
    for (int r = 0; r < rows; ++r) {
        col->addWidget(new QPlainTextEdit(QStringLiteral("Text"), host));
        for (int i = 0; i < 7; ++i) {
            col->addWidget(new QLineEdit(QStringLiteral("1.00"), host));
            col->addWidget(new QSlider(Qt::Horizontal, host));
        }
        for (int i = 0; i < 5; ++i) col->addWidget(new QToolButton(host));
    }
    return host;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    AppState::Options o;
    o.mcpEnabled = false;
    AppState app(o);
    EditorViewModel& editor = *app.editor();
    editor.installDocument(bigTimeline(20, 500));  // 10,000 clips
    const Clip& last = editor.timeline().tracks[19].clips[499];
    const QUuid target = last.id;
    editor.setSelectedClipIDs({target});

    // Reference: a bare in-place write with only the timeline panel listening.
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    const RootPanels panels = appPanels();
    QWidget* timeline = panels.timeline ? panels.timeline(app, &window) : nullptr;
    if (timeline) row->addWidget(timeline, 1);
    window.resize(1440, 900);
    window.show();
    QTest::qWaitForWindowExposed(&window);
    settle();
    const auto loc = *editor.findClip(target);
    std::vector<double> bare, bareGui;
    for (int i = 0; i < 240; ++i) {
        QElapsedTimer t;
        t.start();
        editor.editClipAt(loc.track, loc.clip, [&](Clip& clip) { clip.midtonesX = 0.001 * i; });
        bare.push_back(double(t.nsecsElapsed()) / 1e6);
        settle();
        bareGui.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // The inspector beside the timeline panel, as the window shows them.
    auto* view = new InspectorView(app, &window);
    view->setFixedWidth(340);
    row->addWidget(view);
    view->show();
    settle();
    std::printf("load average: %s; timeline panel %s; 10,000 clips, the designated one last\n", qPrintable(loadAverage()),
                timeline ? "open" : "missing");

    // ---- Tab switches ------------------------------------------------------------------
    // The switch alone, without the switch away that precedes it.
    auto switchOnly = [&](InspectorTab tab) {
        std::vector<double> out;
        for (int i = 0; i < 20; ++i) {
            view->setTab(InspectorTab::transform);
            settle();
            QElapsedTimer t;
            t.start();
            view->setTab(tab);
            settle();
            out.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        return out;
    };
    const Stats bareTab = stats(timed(20, [&](int) {
        auto* host = new QWidget(view);
        auto* col = new QVBoxLayout(host);
        for (int i = 0; i < 4; ++i) {
            col->addWidget(new QLineEdit(QStringLiteral("1.00"), host));
            col->addWidget(new QSlider(Qt::Horizontal, host));
        }
        host->show();
        settle();
        delete host;
    }));
    print("switch to the colour tab", stats(switchOnly(InspectorTab::color)), "4 bare slider rows", bareTab, "<= 16 ms");
    print("switch to the audio tab", stats(switchOnly(InspectorTab::audio)), "4 bare slider rows", bareTab, "<= 16 ms");

    // ---- Wheel and curve drags ----------------------------------------------------------
    view->setTab(InspectorTab::color);
    settle();
    auto* color = qobject_cast<ColorInspector*>(view->tabWidget());
    ColorWheelView* wheel = color->wheel(1);
    const QPointF c = wheel->wheelRect().center();
    std::vector<double> writeOnly, tickGui;
    QTest::mousePress(wheel, Qt::LeftButton, {}, c.toPoint());
    for (int i = 0; i < 240; ++i) {
        const QPoint p = (c + QPointF(20 * std::cos(i * 0.1), 20 * std::sin(i * 0.1))).toPoint();
        QElapsedTimer t;
        t.start();
        QTest::mouseMove(wheel, p);  // the writes and the tab's refresh
        writeOnly.push_back(double(t.nsecsElapsed()) / 1e6);
        settle();                    // both panels repaint
        tickGui.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    QTest::mouseRelease(wheel, Qt::LeftButton, {}, c.toPoint());
    print("wheel tick: 2 writes + refresh", stats(writeOnly), "bare editClipAt", stats(bare), "<= 1 ms");
    print("wheel tick: GUI time with repaint", stats(tickGui), "bare editClipAt + repaint", stats(bareGui), "p99 <= 16.7 ms");

    CurveEditor* curve = color->curveEditor();
    const QPointF h = curve::pointPosition(2, editor.timeline().tracks[loc.track].clips[loc.clip].curve2, curve->size());
    writeOnly.clear();
    tickGui.clear();
    QTest::mousePress(curve, Qt::LeftButton, {}, h.toPoint());
    for (int i = 0; i < 240; ++i) {
        const QPoint p(int(h.x()), int(10 + (i * 7) % 100));
        QElapsedTimer t;
        t.start();
        QTest::mouseMove(curve, p);
        writeOnly.push_back(double(t.nsecsElapsed()) / 1e6);
        settle();
        tickGui.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    QTest::mouseRelease(curve, Qt::LeftButton, {}, h.toPoint());
    print("curve tick: 1 write + refresh", stats(writeOnly), "bare editClipAt", stats(bare), "<= 1 ms");
    print("curve tick: GUI time with repaint", stats(tickGui), "bare editClipAt + repaint", stats(bareGui), "p99 <= 16.7 ms");

    // ---- Text tab with 30 open overlays -------------------------------------------------
    editor.editClipAt(loc.track, loc.clip, [](Clip& clip) {
        for (int i = 0; i < 30; ++i) clip.texts.push_back(TextOverlay::withContent(QStringLiteral("Title %1").arg(i + 1)));
    });
    settle();
    // Shown: the tab made and its first rows laid out and painted. Complete:
    // every row's editor made as well (later turns of the event loop).
    std::vector<double> textShown, textComplete;
    for (int i = 0; i < 10; ++i) {
        view->setTab(InspectorTab::transform);
        settle();
        QElapsedTimer t;
        t.start();
        view->setTab(InspectorTab::text);
        QApplication::sendPostedEvents();
        textShown.push_back(double(t.nsecsElapsed()) / 1e6);
        auto* tab = qobject_cast<TextInspector*>(view->tabWidget());
        while (tab->pendingEditors() > 0) QApplication::processEvents();
        settle();
        textComplete.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const Stats bareRows = stats(timed(10, [&](int) {
        QWidget* host = bareOverlayRows(30, view);
        host->show();
        settle();
        delete host;
    }));
    print("text tab, 30 open overlays: shown", stats(textShown), "30 bare overlay editors", bareRows, "<= 40 ms");
    print("text tab, 30 open overlays: complete", stats(textComplete), "30 bare overlay editors", bareRows, "(all editors)");

    view->setTab(InspectorTab::text);
    settle();
    auto* text = qobject_cast<TextInspector*>(view->tabWidget());
    TextContentField* field = text->rows()[15]->editor()->contentField();
    field->setFocus();
    settle();
    const int made = text->rowsMade();
    std::vector<double> keyWrite, keyGui;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, char('a' + i % 26));  // the write and the tab's refresh
        keyWrite.push_back(double(t.nsecsElapsed()) / 1e6);
        settle();
        keyGui.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    QPlainTextEdit bareEdit;
    bareEdit.show();
    bareEdit.setFocus();
    settle();
    const Stats bareKeys = stats(timed(100, [&](int i) {
        QTest::keyClick(&bareEdit, char('a' + i % 26));
        settle();
    }));
    std::vector<double> bareTextWrite;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        editor.editClipAt(loc.track, loc.clip, [&](Clip& clip) { clip.texts[15].content += QLatin1Char('x'); });
        bareTextWrite.push_back(double(t.nsecsElapsed()) / 1e6);
        settle();
    }
    print("keystroke: write + refresh", stats(keyWrite), "keystroke in a bare editor", bareKeys, "<= 2 ms");
    print("keystroke: GUI time with repaint", stats(keyGui), "bare content write, no repaint", stats(bareTextWrite), "(timeline repaint)");
    std::printf("rows made during the keystrokes: %d (goal 0)\n", text->rowsMade() - made);
    return 0;
}
