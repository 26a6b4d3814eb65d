/*
 * Decides from a widget's class and its read-only or editable state whether typed characters would
 * go into it, and applies the same test to the widget that holds the application's keyboard focus.
 */
#include "ui/components/TextInput.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace morvane {

bool isTextInput(const QWidget* w) {
    // QApplication::focusWidget() is null when nothing has the focus, which counts as not typing.
    if (!w) return false;
    if (auto* le = qobject_cast<const QLineEdit*>(w)) return !le->isReadOnly();
    if (auto* te = qobject_cast<const QTextEdit*>(w)) return !te->isReadOnly();
    if (auto* pe = qobject_cast<const QPlainTextEdit*>(w)) return !pe->isReadOnly();
    if (auto* sb = qobject_cast<const QAbstractSpinBox*>(w)) return !sb->isReadOnly();
    if (auto* cb = qobject_cast<const QComboBox*>(w)) return cb->isEditable();
    return false;
}

bool isSelectableText(const QWidget* w) { return w && w->property(kSelectableTextProperty).toBool(); }

bool isTypingInFocusedWidget() { return isTextInput(QApplication::focusWidget()); }

}  // namespace morvane
