#pragma once
// Texts that come from the document or from outside (a project's name, a
// clip's, an asset's or an effect's name, a caption) are bounded before they
// reach the window system: a window title, a tool tip, a label or an
// accessible name of megabytes makes the X server refuse the request (the
// connection, and the application with it, is lost) or lays out for minutes.
// Pure; callable from any thread.

#include <QString>

namespace morvane::windowText {

// The longest text handed to the window system, in UTF-16 code units.
inline constexpr qsizetype kMaxChars = 256;
// The longest project name kept (on open, from the tools and the title bar).
inline constexpr qsizetype kMaxProjectNameChars = 200;

// `text` as it is when it has at most `maxChars` code units; else as many of
// its first whole characters (graphemes) as fit before "…", which ends it.
QString elided(const QString& text, qsizetype maxChars = kMaxChars);

// `text` cut to at most `maxChars` code units at a character boundary,
// without a mark: for a value that is kept (a name), not only shown.
QString truncated(const QString& text, qsizetype maxChars);

}  // namespace morvane::windowText
