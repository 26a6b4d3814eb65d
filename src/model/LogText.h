#pragma once
// Text a user typed or chose (clip names, caption and title contents, file
// names, dropped text) as it may appear inside a log line: at most
// kLogTextLimit characters, a longer text cut there and marked with "…".
// A line never carries a whole megabyte title, however often it is written.

#include <QString>

namespace morvane {

inline constexpr qsizetype kLogTextLimit = 80;

inline QString logText(const QString& text) {
    if (text.size() <= kLogTextLimit) return text;
    qsizetype n = kLogTextLimit;
    // Never leave half of a surrogate pair behind.
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n) + QChar(0x2026);
}

}  // namespace morvane
