#pragma once
// ValueField: a slider row's number field, drawn as text until it is first
// reached for and only then given the QLineEdit that edits it (see
// StandInWidget: by focus, a press, or a text dragged over it).
//
// Until then the field draws its text exactly where and how the line edit
// would (frameless, transparent, right-aligned, in the row's number font,
// the text just set: right-aligned when it fits, else its end shown), asks
// the layout for the line edit's own size, and reads to assistive tools as
// an editable text with the row's name and the value. editMade() lets the
// owner hook up the line edit, before it takes the focus. GUI thread only.

#include <QString>

#include "inspector/StandInWidget.h"

class QLineEdit;

namespace morvane {

class ValueField : public StandInWidget {
    Q_OBJECT
public:
    // `accessibleName` names both the field and its line edit.
    ValueField(const QString& accessibleName, QWidget* parent);

    // The text shown (once made, the line edit's text).
    void setText(const QString& text);
    QString text() const;

    // The line edit, made now when it was not yet.
    QLineEdit* edit();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::EditableText; }
    QString accessibleValue() const override { return text(); }

signals:
    // Once, when the line edit is made, before it is shown or focused.
    void editMade(QLineEdit* edit);

protected:
    QWidget* makeReal() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void configure(QLineEdit* edit) const;
    const StandInHints& hints() const;
    QLineEdit* made() const;

    QString text_;
};

}  // namespace morvane
