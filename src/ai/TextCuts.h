#pragma once
// Cuts of user-visible text that keep whole characters: a cut never splits
// a character the reader sees as one (a base letter with its accents, an
// emoji sequence, a surrogate pair).

#include <QString>

namespace morvane::textcuts {

// The first n user-perceived characters of text (all of it when shorter).
QString firstCharacters(const QString& text, int n);
// The number of user-perceived characters.
int characterCount(const QString& text);

}  // namespace morvane::textcuts
