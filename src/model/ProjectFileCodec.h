#pragma once
// The project file: one UTF-8 JSON object holding a ProjectFile, every
// document type written as an object with one member per stored field, named
// exactly as the field.
//
// Writing is compact (one line, members in field order, forward slashes
// escaped) and fails on a non-finite number, and on any value the reader
// below refuses, so that a save never leaves a file that cannot be opened
// again. Reading is strict JSON;
// required members must be present and not null, optional members may be
// missing or null (absent), unknown members are ignored, identifiers are read
// in either case and written in upper case, vocabularies are kept as raw
// text. A read yields the whole document or nothing, and its error names the
// failing member and where it lies.
//
// Values that could not be rendered or would overflow later are refused on
// reading as well: a project without a timeline, a frame rate outside
// 1…240 frames per second (a rate the player and the encoders take), a canvas side
// outside 1…16384, and any frame number or length (clip placement, trims,
// fades, tracked-path keys, asset lengths and pixel sizes) beyond ±2^40, and
// a timeline whose clips, moved later together until none starts before
// frame 0 (as opening does), would have one start beyond 2^40.
// The input is limited in size and in nesting depth. The writer refuses the
// same values, a media URL that does not read back as a URL, and a document
// larger than the input limit.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

#include "model/ProjectFile.h"

namespace morvane {

struct ProjectFileError {
    enum class Kind { encoding, decoding, io };
    Kind kind = Kind::decoding;
    // Where the failure lies, as a member path from the top-level object:
    // "timelines[0].tracks[2].clips[5].opacity". Empty for the document as a
    // whole.
    QString path;
    QString reason;
    // Byte offset in the input at which reading stopped (decoding only).
    qint64 offset = -1;

    // "<path>: <reason>" plus the byte offset when known.
    QString description() const;
};

namespace ProjectFileCodec {

inline constexpr qint64 kMaxInputBytes = qint64(512) << 20;  // 512 MiB
inline constexpr int kMaxNestingDepth = 64;
inline constexpr int64_t kMaxFrameMagnitude = int64_t(1) << 40;
inline constexpr int64_t kMaxCanvasSide = 16384;
inline constexpr double kMinFPS = 1;
inline constexpr double kMaxFPS = 240;

// The whole document.
std::optional<QByteArray> encode(const ProjectFile& project, ProjectFileError* error = nullptr);
std::optional<ProjectFile> decode(QByteArrayView bytes, ProjectFileError* error = nullptr);

// One value of any document type (ProjectFile, Timeline, Track, Clip,
// MediaAsset, Effect, TextOverlay, BlurRegion) as its own JSON object, by the
// same rules as inside a project file. Paths in errors start at that object.
template <typename T>
std::optional<QByteArray> encodeValue(const T& value, ProjectFileError* error = nullptr);
template <typename T>
std::optional<T> decodeValue(QByteArrayView bytes, ProjectFileError* error = nullptr);

// Save: encode, then replace the file at `path` atomically (an existing file
// is left as it was on failure). Open: read the whole file, then decode.
bool writeFile(const ProjectFile& project, const QString& path, ProjectFileError* error = nullptr);
std::optional<ProjectFile> readFile(const QString& path, ProjectFileError* error = nullptr);

// Whether a content type is one the project file is opened as.
bool isProjectContentType(QStringView contentType);

}  // namespace ProjectFileCodec

}  // namespace morvane
