#pragma once
// Input handed to a shown window the way the window system hands it over:
// the window gives it to the widget under the pointer, and a turn that
// widget turns down goes on up its parents. QTest delivers mouse and key
// events this way when given the QWindow (QTest::mouseClick(QWindow*, ...));
// this adds the wheel, which QTest lacks.
//
// Header only; needs a shown top-level widget.

#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>

namespace morvane::test {

// `notches` wheel notches at `at` (in the window's coordinates), one event
// each; positive turns away from the user (scrolls up), negative towards.
inline void turnWheel(QWidget* window, QPoint at, int notches) {
    QWindow* handle = window->windowHandle();
    const int step = notches > 0 ? 120 : -120;
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent e(QPointF(at), QPointF(window->mapToGlobal(at)), QPoint(), QPoint(0, step), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e);
        // notify(), not sendEvent(), which would mark the turn as sent by the program.
        qApp->notify(handle, &e);
        QCoreApplication::processEvents();
    }
}

// Where `w` stands in its window's coordinates.
inline QPoint inWindow(const QWidget* w, QPoint at) { return w->mapTo(w->window(), at); }

// A left click at `at` (in the window's coordinates).
inline void clickAt(QWidget* window, QPoint at, Qt::KeyboardModifiers m = {}) {
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, m, at);
    QCoreApplication::processEvents();
}

inline void doubleClickAt(QWidget* window, QPoint at) {
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

// Plain characters typed one key at a time, to whatever has the keyboard.
inline void typeKeys(QWidget* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
    QCoreApplication::processEvents();
}

inline void pressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers m = {}) {
    QTest::keyClick(window->windowHandle(), key, m);
    QCoreApplication::processEvents();
}

}  // namespace morvane::test
