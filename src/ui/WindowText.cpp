#include "ui/WindowText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace morvane::windowText {

QString truncated(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars) return text;
    if (maxChars <= 0) return QString();
    // Only the characters near the cut are looked at: a grapheme is short,
    // and the text may be megabytes.
    const qsizetype window = std::min<qsizetype>(text.size(), maxChars + 64);
    const QString head = text.left(window);
    QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, head);
    bounds.setPosition(int(maxChars));
    qsizetype cut = bounds.isAtBoundary() ? maxChars : bounds.toPreviousBoundary();
    if (cut < 0) cut = 0;
    return text.left(cut);
}

QString elided(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars) return text;
    return truncated(text, maxChars - 1) + QChar(0x2026);
}

}  // namespace morvane::windowText
