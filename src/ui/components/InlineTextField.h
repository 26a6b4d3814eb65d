#pragma once
// InlineTextField: the borderless single-line field shown in place over the
// preview canvas while a text overlay is edited there. The first time it
// joins a window it takes the keyboard focus and selects all its text (on
// the next turn of the event loop, once it is fully installed), so typing
// replaces the text without a click.
//
// Like TextContentField it emits textEdited() on every keystroke, applies a
// bound value in setBoundText() only while it is not being edited, and emits
// committed() when editing ends (Return, Tab or the focus moving elsewhere).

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
    bool isBeingEdited() const { return window() && hasFocus(); }

signals:
    void committed();

protected:
    void showEvent(QShowEvent*) override;

private:
    void applyColor(const QColor& color);

    QColor textColor_;
    bool didGrabFocus_ = false;
};

}  // namespace morvane
