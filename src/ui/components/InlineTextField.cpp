#include "ui/components/InlineTextField.h"

#include "ui/UiLog.h"

#include <QApplication>
#include <QDebug>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace morvane {

InlineTextField::InlineTextField(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QLineEdit(text, parent) {
    setFrame(false);
    setFont(font);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(false);
    applyColor(color);
    // Not editingFinished: it stays silent when the focus leaves an unchanged text.
    connect(this, &QLineEdit::returnPressed, this, [this] {
        pendingCommit_ = false;
        emit committed();
    });
    connect(this, &QLineEdit::textEdited, this, [this] { pendingCommit_ = true; });
}

void InlineTextField::applyColor(const QColor& color) {
    textColor_ = color;
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                      .arg(color.name(QColor::HexArgb)));
}

int InlineTextField::widthShowing(const QString& text) const {
    // QLineEdit lays its text line inside the style's contents rect less the
    // text margins, two pixels in from either side, and scrolls the text
    // once it (with the one-pixel cursor) is wider than that line.
    constexpr int kLineMargin = 2;
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
    const int around = width() - contents.width();
    const QMargins tm = textMargins();
    const int line = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text))) + 1;
    return line + 2 * kLineMargin + tm.left() + tm.right() + around;
}

void InlineTextField::setBoundText(const QString& text, const QFont& f, const QColor& color) {
    if (font() != f) setFont(f);
    if (color != textColor_) applyColor(color);
    if (isBeingEdited()) return;
    if (this->text() != text) setText(text);
}

void InlineTextField::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    if (e->reason() == Qt::PopupFocusReason) return;
    // Back from another window: the same editing goes on.
    if (e->reason() == Qt::ActiveWindowFocusReason && inBackground_) {
        inBackground_ = false;
        return;
    }
    inBackground_ = false;
    pendingCommit_ = true;
}

void InlineTextField::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // A context menu or another window taking the keyboard does not end editing.
    if (e->reason() == Qt::PopupFocusReason) return;
    if (e->reason() == Qt::ActiveWindowFocusReason) {
        inBackground_ = true;
        return;
    }
    if (!pendingCommit_) return;
    pendingCommit_ = false;
    emit committed();
}

void InlineTextField::showEvent(QShowEvent* e) {
    QLineEdit::showEvent(e);
    if (didGrabFocus_ || !window()) return;
    didGrabFocus_ = true;
    QPointer<InlineTextField> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->window() || !self->isVisible()) return;
        self->window()->activateWindow();
        self->setFocus(Qt::OtherFocusReason);
        self->selectAll();
        const bool ok = self->window()->focusWidget() == self.data();
        qCInfo(lcUi).noquote() << QStringLiteral("Korrin.inlineTextField: viewDidMoveToWindow → makeFirstResponder ok=%1")
                                 .arg(ok ? QStringLiteral("true") : QStringLiteral("false"));
    });
}

}  // namespace morvane
