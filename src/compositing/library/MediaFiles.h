#pragma once
// The media library's file work: what a file holds, thumbnails, peak
// waveforms, the trailing-black probe and the placeholder movie.
//
// Every function here blocks on file I/O or decoding and touches no library
// state: call them from worker threads and apply the results on the GUI
// thread.

#include "model/MediaAsset.h"
#include "platform/media/Asset.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::library {

// ---- Probe ----

struct ProbedFile {
    MediaAsset::Kind kind = MediaAsset::Kind::video;
    media::AssetInfo info;          // video and audio
    QImage still;                   // image: decoded, orientation applied
    double trailingBlackSeconds = 0;  // video: black frames found at the end
};

// What `path` holds. `expected` is the kind its extension names, or none to
// let the content decide. Fails with a reason when the file holds nothing
// decodable (missing, unreadable, truncated, not media), or when a file named
// as an image does not decode as one. `asset` is the engine asset to probe
// (for video and audio); `measureTrailingBlack` runs the black-tail probe on
// video.
struct ProbeOutcome {
    std::optional<ProbedFile> file;
    QString error;
};
ProbeOutcome probeFile(const QString& path, std::optional<MediaAsset::Kind> expected, const media::AssetPtr& asset,
                       bool measureTrailingBlack);

// A decoded still with its orientation applied, or a reason. Formats the
// image plug-ins do not read (TIFF, WebP, ...) are decoded by the media engine.
struct DecodedStill {
    QImage image;  // Format_ARGB32_Premultiplied
    QString error;
};
DecodedStill decodeStill(const QString& path);

// ---- Black tail ----

// How much black the movie has at its end, in whole frames (at most 5), in
// seconds: frames d - k/r for k = 1..5 are grabbed at 160 px, newest first,
// and the count stops at the first frame whose brightest channel anywhere is
// above 8. 0 without a video track, with a nominal rate of 1 or less, or with
// a duration of 0.
double trailingBlackSeconds(const media::AssetPtr& asset, double durationSeconds);

// ---- Thumbnail ----

// The frame at 0.2 s, rotation applied, fitted inside 320 x 180; none for
// audio-only or unreadable files.
std::optional<QImage> generateThumbnail(const media::AssetPtr& asset);

// ---- Waveform ----

// Peaks of consecutive 2048-sample windows (all channels counted) of 16-bit
// audio, each |sample| / 32767 with -32768 counted as 32767. The last, partly
// filled window counts too.
class PeakWindows {
public:
    static constexpr int kWindow = 2048;
    void add(const int16_t* samples, int64_t count);
    // The values so far, with a partly filled window appended.
    std::vector<float> finish();

private:
    std::vector<float> m_raw;
    int m_filled = 0;
    int m_peak = 0;
};

// Reduces to `buckets` values when there are more raw values than buckets
// (each bucket keeps the largest peak of its range); otherwise unchanged.
std::vector<float> reducePeaks(const std::vector<float>& raw, int buckets);

// The first audio track of the file decoded to 16-bit interleaved PCM at its
// own rate and channel count, as peaks reduced to `buckets`; empty on any
// failure or without sound.
std::vector<float> computeWaveform(const QString& path, int buckets);

// ---- Placeholder movie ----

// Writes the black placeholder movie (640 x 360, 30 frames at 30 fps, H.264
// in MPEG-4) through a temporary file renamed into place. Logs
// "Korrin: writeBlackVideo error <error>" on failure.
bool writeBlackVideo(const QString& path);

// Whether the file at `path` is a usable placeholder: it probes and has a
// video track with a positive duration.
bool isUsablePlaceholder(const QString& path);

// Makes sure a usable placeholder exists at `path`: an existing one is
// checked and rewritten when it does not probe. One writer at a time across
// threads and processes (a lock file beside it); others wait up to
// `waitMs` for it. Answers whether a usable movie is there afterwards.
bool preparePlaceholder(const QString& path, int waitMs = 20000);

}  // namespace morvane::library
