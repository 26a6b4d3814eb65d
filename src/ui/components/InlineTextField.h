#pragma once
// InlineTextField: the borderless single-line field shown in place over the
// preview canvas while a text overlay is edited there. The first time it
// joins a window it takes the keyboard focus and selects all its text (on
// the next turn of the event loop, once it is fully installed), so typing
// replaces the text without a click.
//
// Like TextContentField it emits textEdited() on every keystroke, applies a
// bound value in setBoundText() only while it is not being edited, and emits
// committed() when editing ends: Return, or Tab or a click moving the focus
// elsewhere, whether or not the text was changed; once per ending (the focus
// leaving right after Return, with nothing typed since, commits nothing more). The window losing the
// keyboard to another window does not end editing (the field keeps its
// place as its window's focus and is edited on when the window returns).

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QString>

namespace morvane {

class InlineTextField : public QLineEdit {
    Q_OBJECT
public:
    InlineTextField(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    void setBoundText(const QString& text, const QFont& font, const QColor& color);
    void setBoundText(const QString& text) { setBoundText(text, font(), textColor_); }
    bool didGrabFocus() const { return didGrabFocus_; }
    // The width at which the field shows `text` whole in its font, with its
    // text margins and what its style keeps around the text line, so the
    // line edit never scrolls part of the text out of sight.
    int widthShowing(const QString& text) const;
    // The field is its window's focus widget (also while that window is inactive).
    bool isBeingEdited() const { return window()->focusWidget() == this; }

signals:
    void committed();

protected:
    void showEvent(QShowEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    void applyColor(const QColor& color);

    QColor textColor_;
    bool didGrabFocus_ = false;
    // Editing began (focus in or a keystroke) and has not been committed yet.
    bool pendingCommit_ = false;
    // The window lost the keyboard to another window while this field had it.
    bool inBackground_ = false;
};

}  // namespace morvane
