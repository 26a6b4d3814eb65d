#pragma once
// Registration of the font files that ship with the program.
//
// The files live in the resource folder "Fonts" (AppResources) in any
// sub-folder layout. registerIfNeeded() makes the folder one of this
// process's fontconfig font folders (nothing is installed for the user), so
// Qt's font database lists its fonts with the system's, and adds the faces of
// every .ttf/.otf file below it to the font index, once per process; later
// calls return the first call's count. Fontconfig reads the folder through
// its cache of it (kept in the user's or the system's fontconfig cache folder
// and written at the first reading), so a start parses no font file and the
// registration takes milliseconds; the first ever reading parses them all.
// Qt's database is made to list the fonts anew when it was filled before the
// registration. Failures are logged with the "BundledFonts: " prefix and
// never reported to the user.
//
// Should the system's font folders change while the program runs, fontconfig
// rebuilds its configuration from its files, without the folder; the font
// index keeps the faces and Qt's database the families it listed.
//
// Thread safety: the once-only step is guarded by a mutex, so concurrent
// callers wait for the one registration. Registration needs the
// QGuiApplication to exist (Qt's font database does); the program's entry
// point calls it on the GUI thread right after creating the application,
// before anything draws text.

#include <QString>
#include <QStringList>

#include <optional>

namespace morvane::BundledFonts {

// Registers the shipped fonts on the first call; returns the number of .ttf
// and .otf files found (failed files included).
int registerIfNeeded();

// The count of the first registration (0 before it).
int registeredCount();

// The .ttf and .otf files (extension compared ignoring case) below `folder`,
// recursively, hidden files and folders skipped, sorted by path.
QStringList fontFileURLs(const QString& folder);

namespace detail {
// The registration steps for a given font folder (absent: not found), without
// the once-only guard. Returns the number of files handed over.
int registerFolder(const std::optional<QString>& folder);
}  // namespace detail

}  // namespace morvane::BundledFonts
