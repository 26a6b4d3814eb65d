#pragma once
// TextContentField: a multi-line plain-text editor for a piece of text held
// elsewhere (an overlay's content). It keeps that text and the editor in step:
//
//   - every keystroke emits textEdited() with the whole text (write it into
//     the bound value);
//   - setBoundText() is the view update: it applies a changed bound value
//     only while the editor does not have the keyboard focus, so typing is
//     never overwritten and the caret never jumps;
//   - leaving the editor (Tab, a click elsewhere) emits committed() once with
//     the final text; another window taking the keyboard does not end
//     editing, the editor stays its window's focus.
//
// Plain text only, undo on, white text and caret on a clear background, 4
// pixels of inset, vertical scroll bar when needed, no horizontal one; no
// automatic quote, dash or spelling substitution.

#include <QFont>
#include <QPlainTextEdit>
#include <QString>

namespace morvane {

class TextContentField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextContentField(const QString& text, const QFont& font, QWidget* parent = nullptr);

    // The view update: font always, text only when not being typed into.
    void setBoundText(const QString& text, const QFont& font);
    void setBoundText(const QString& text) { setBoundText(text, font()); }
    // Whether the user is typing here: the editor is its window's focus
    // widget (also while that window is inactive).
    bool isBeingEdited() const;

signals:
    void textEdited(const QString& text);
    void committed(const QString& text);

protected:
    void focusOutEvent(QFocusEvent*) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;

private:
    bool applying_ = false;
};

}  // namespace morvane
