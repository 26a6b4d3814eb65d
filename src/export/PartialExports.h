#pragma once
// The hidden files an export writes beside its destination until the movie
// is finished (".<file name>.<8 hex digits>.partial", renamed into place on
// success; see platform/media/detail/Encoder.h). An export that ends in any
// way removes its own; a process that is killed, or quits while the export
// thread still runs, leaves one behind. The application therefore removes
// the one of an export it stops on quitting (only that one: another window
// may be exporting to the same name), and at start sweeps the stale ones
// (older than a day) from the folders it exports to.
//
// Only names of exactly that pattern whose file name ends in .mp4 or .mov
// (any case) count, only regular files of the current user, and only in the
// named folders themselves (not below them). Safe on any thread; nothing
// here is kept between calls but the folder setting.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace morvane::partialExports {

// Whether `fileName` (no folder) is one of the exporter's partial files.
bool isPartialName(const QString& fileName);

// Removes the one partial file at `partialPath` (an export's own), whatever
// its age. Returns whether it went.
bool removeOwn(const QString& partialPath);

// Removes the partial files last written before `before` in `folders`.
// Returns how many went.
int sweep(const QStringList& folders, const QDateTime& before);

// The setting that remembers the folders exports went to
// ("MorvaneExportFolders", newest first, at most kRememberedFolders).
inline constexpr const char* kFoldersKey = "MorvaneExportFolders";
inline constexpr int kRememberedFolders = 20;
void rememberFolder(const QString& folder);
// The remembered folders, then the desktop's Videos, Desktop and Documents
// folders, each once.
QStringList exportFolders();

// At start: sweep(exportFolders(), a day ago) on a thread of its own.
void sweepStaleInBackground();

}  // namespace morvane::partialExports
