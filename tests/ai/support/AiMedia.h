#pragma once
// Media for the analysis tests, made by the ffmpeg command-line tool into the
// build tree on first use and reused while the recipe stays the same.
#include <QString>
#include <QStringList>

namespace morvane::test::ai {

// The file `name` made by `ffmpeg -y <args> <file>`; the recipe is part of
// the cache key. Fails the test (empty path) when ffmpeg fails.
QString ffmpegMedia(const QString& name, const QStringList& args);

// A copy of `path` cut after `fraction` of its bytes.
QString truncatedCopy(const QString& path, double fraction);

// Files in `dir` (names only).
QStringList filesIn(const QString& dir);

}  // namespace morvane::test::ai
