#pragma once
// Audio of a media file into an M4A file for upload: AAC that is AAC
// already is copied packet by packet (no re-encoding); anything else is
// encoded through the media engine. [start, end) in seconds of the file;
// negative values mean the whole track. The output is written under a
// temporary name and renamed into place, so a failure leaves no file.

#include <QString>

namespace morvane::audioextract {

// An empty text on success, else what went wrong.
QString exportM4A(const QString& inputPath, const QString& outputPath, double start = -1, double end = -1);

}  // namespace morvane::audioextract
