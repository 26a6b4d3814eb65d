#pragma once
// ValueField: a slider row's number field, drawn as text until it is first
// focused and only then given the QLineEdit that edits it.
//
// A tab shows dozens of fields and the user types into few of them; a line
// edit per field was the largest share of building a tab. Until it is made,
// the field draws its text exactly where and how the line edit would
// (frameless, transparent, right-aligned, in the row's number font), asks
// the layout for the line edit's own size (measured once per style from a
// line edit configured alike), takes focus by Tab and by click like one
// (it stands in the same place of the focus chain) and answers
// accessibility as an editable text with the row's name and the value.
//
// Focus (Tab, Shift+Tab, a click, setFocus) makes the line edit: a child
// covering the field, next in the focus chain and the field's focus proxy,
// given the focus with the same reason (so Tab selects the text as before)
// and the click that gave it (so the cursor lands where clicked). From then
// on the line edit stays and does all the drawing and editing; editMade()
// lets the owner hook it up. A text dragged over the field makes it too.
// GUI thread only.

#include <QString>
#include <QWidget>

class QLineEdit;

namespace morvane {

class ValueField : public QWidget {
    Q_OBJECT
public:
    // `accessibleName` names both the field and its line edit.
    ValueField(const QString& accessibleName, QWidget* parent);

    // The text shown (and, once made, the line edit's text).
    void setText(const QString& text);
    QString text() const;

    // The line edit, made now when it was not yet; made() tells whether it is.
    QLineEdit* edit();
    bool isMade() const { return edit_ != nullptr; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Once, when the line edit is made, before it takes the focus.
    void editMade(QLineEdit* edit);

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;

private:
    void configure(QLineEdit* edit) const;

    QString text_;
    QLineEdit* edit_ = nullptr;
};

}  // namespace morvane
