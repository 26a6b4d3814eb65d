#pragma once
// Registration of the font files that ship with the program.
//
// The files live in the resource folder "Fonts" (AppResources) in any
// sub-folder layout. registerIfNeeded() hands every .ttf/.otf file below it to
// Qt's font database for this process only (nothing is installed for the
// user) and adds their faces to the font index, once per process; later calls
// return the first call's count. Failures are logged with the "BundledFonts: "
// prefix and never reported to the user.
//
// Thread safety: the once-only step is guarded by a mutex, so concurrent
// callers wait for the one registration. Registration needs the
// QGuiApplication to exist (Qt's font database does); the program's entry
// point calls it on the GUI thread right after creating the application.

#include <QString>
#include <QStringList>

#include <optional>

namespace morvane::BundledFonts {

// Registers the shipped fonts on the first call; returns the number of font
// files handed to the font database (failed files included).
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
