/*
 * Turns Qt's drag events into a hover flag and one delivery per accepted drop. An accepted drag
 * entering switches the flag on; leaving or dropping switches it off through setTargeted, which
 * tells the stored handler first and the signal second. On a drop, readDrop sorts the data into
 * local files and plain text, and the result goes out in that same order, handler before signal.
 */
#include "ui/components/KorrinDropArea.h"

#include "ui/UiLog.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QVBoxLayout>

namespace morvane {

KorrinDropArea::KorrinDropArea(QWidget* content, QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (content) setContent(content);
}

void KorrinDropArea::setContent(QWidget* content) {
    if (content_) {
        layout()->removeWidget(content_);
        // The area owns its content, so the replaced widget is deleted too, but only back in the
        // event loop, not in the middle of a call it may be making.
        content_->deleteLater();
    }
    content_ = content;
    if (content_) {
        content_->setParent(this);
        layout()->addWidget(content_);
    }
}

void KorrinDropArea::setTargeted(bool on) {
    targeted_ = on;
    if (onTargetChanged_) onTargetChanged_(on);
    emit targetChanged(on);
}

// Both output pointers must be valid, as they are cleared before anything else. Empty text is kept
// apart from absent text, yet counts as nothing when deciding whether to refuse.
bool KorrinDropArea::readDrop(const QMimeData* mime, QList<QUrl>* fileURLs, std::optional<QString>* text) {
    fileURLs->clear();
    text->reset();
    if (!mime) return false;
    if (mime->hasUrls())
        for (const QUrl& u : mime->urls())
            if (u.isLocalFile()) fileURLs->append(u);
    // Qt offers a URL list as text too; only text that was put there counts.
    if (mime->hasFormat(QStringLiteral("text/plain")) || mime->hasFormat(QStringLiteral("text/plain;charset=utf-8")))
        *text = mime->text();
    return !fileURLs->isEmpty() || (text->has_value() && !(*text)->isEmpty());
}

QString KorrinDropArea::describeTextForLog(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // The colon must sit at index 0 to 15. "item:42" has it at 4 and logs prefix "item:" with
    // length 7; with no colon that early the prefix stays empty.
    const QString prefix = (colon >= 0 && colon < 16) ? text.left(colon + 1) : QString();
    return QStringLiteral("prefix=\"%1\" length=%2").arg(prefix).arg(text.size());
}

void KorrinDropArea::dragEnterEvent(QDragEnterEvent* e) {
    const QMimeData* m = e->mimeData();
    if (!m || (!m->hasUrls() && !m->hasText())) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    setTargeted(true);
}

void KorrinDropArea::dragMoveEvent(QDragMoveEvent* e) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void KorrinDropArea::dragLeaveEvent(QDragLeaveEvent* e) {
    setTargeted(false);
    e->accept();
}

void KorrinDropArea::dropEvent(QDropEvent* e) {
    // Qt sends no leave event after a drop, so the hover state is cleared here, ahead of the
    // check, and a refused drop clears it as well.
    setTargeted(false);
    QList<QUrl> files;
    std::optional<QString> text;
    if (!readDrop(e->mimeData(), &files, &text)) {
        e->ignore();
        return;
    }
    const QPointF point = e->position();
    qCInfo(lcUi).noquote() << QStringLiteral("KorrinDropArea: drop files=%1 text %2")
                             .arg(files.size())
                             .arg(text ? describeTextForLog(*text) : QStringLiteral("nil"));
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (onDrop_) onDrop_(files, text, point);
    emit dropped(files, text, point);
}

}  // namespace morvane
