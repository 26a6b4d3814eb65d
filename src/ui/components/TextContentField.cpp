/*
 * Keeps a plain-text editor in step with a value held by its owner. User changes go out through
 * textEdited, while setBoundText brings values in under the applying_ flag, which stops them from
 * being echoed back as edits. Losing the focus for good sends the final text through committed.
 */
#include "ui/components/TextContentField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMimeData>
#include <QScrollBar>

namespace morvane {

TextContentField::TextContentField(const QString& text, const QFont& font, QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    // Tab therefore leaves the field, which commits the text, instead of inserting a tab
    // character.
    setTabChangesFocus(true);
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    document()->setDocumentMargin(4);
    applying_ = true;
    setPlainText(text);
    applying_ = false;
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!applying_) emit textEdited(toPlainText());
    });
}

bool TextContentField::isBeingEdited() const { return window()->focusWidget() == this; }

void TextContentField::setBoundText(const QString& text, const QFont& f) {
    if (font() != f) setFont(f);
    // A value arriving during editing is dropped, not queued, so the owner has to call again
    // afterwards if it still applies.
    if (isBeingEdited()) return;
    // setPlainText resets the caret and the undo history, so an unchanged text is left alone.
    if (toPlainText() == text) return;
    applying_ = true;
    setPlainText(text);
    applying_ = false;
}

void TextContentField::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    // A context menu or another window taking the keyboard does not end editing.
    if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
    // Sent even when nothing was changed, so the owner must compare if that matters.
    emit committed(toPlainText());
}

bool TextContentField::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void TextContentField::insertFromMimeData(const QMimeData* source) {
    // Plain text only: pasted pictures and rich text are dropped to their text.
    if (source->hasText()) insertPlainText(source->text());
}

}  // namespace morvane
