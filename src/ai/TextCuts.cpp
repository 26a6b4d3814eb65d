/*
 * Cuts and counts text by the grapheme boundaries Qt finds, not by UTF-16 code units, so both
 * functions agree on what one character is.
 */
#include "ai/TextCuts.h"

#include <QTextBoundaryFinder>

namespace morvane::textcuts {

QString firstCharacters(const QString& text, int n)
{
    if (n <= 0)
        return {};
    if (text.size() <= n)
        return text;  // n code units never hold more than n characters
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before n characters were found, so all of it fits.
        if (next < 0)
            return text;
        pos = next;
        ++count;
    }
    return text.left(pos);
}

int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

}  // namespace morvane::textcuts
