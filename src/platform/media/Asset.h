#pragma once
// Asset: a local media file and what its tracks hold.
//
// Asset::open(path) is cheap and does no I/O. The file is probed on first use:
// `load()` probes synchronously (worker threads only; it blocks), while
// `loadAsync()` probes on a worker thread and calls back on the thread of a
// context object (normally the GUI thread). Probe results are cached per
// asset and, process-wide, per file (path, size, modification time), so
// opening the same file twice probes it once.
//
// Only local regular files are opened: the "file" protocol alone (no network,
// concat, subfile or pipe), with a bounded probe (size and duration limits).
// A missing, unreadable, non-media or corrupt file gives an error, never a
// crash.
//
// Track ids are the container's stream index + 1 (so 1, 2, ...), stable for a
// file. A video track's `naturalSize` is the coded picture size as stored;
// `presentationSize()` applies the rotation recorded with the footage
// (`rotationDegrees`, clockwise, one of 0/90/180/270), so a portrait phone
// clip stored as 1920x1080 with rotation 90 presents as 1080x1920. Decoded
// frames handed out by the engine always have the rotation applied unless a
// reader is asked for frames "as stored".

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace morvane::media {

enum class MediaType { Video, Audio };

struct AssetTrack {
    int32_t trackID = 0;        // stream index + 1
    MediaType mediaType = MediaType::Video;
    QString codecName;          // FFmpeg codec name, e.g. "h264", "hevc", "aac"
    TimeRange timeRange;        // span of the track in asset time
    int64_t frameCount = 0;     // stream's frame count when known, else 0
    bool isDefault = false;

    // Video
    QSize naturalSize;          // as stored
    int rotationDegrees = 0;    // clockwise, 0/90/180/270
    float nominalFrameRate = 0; // the stream's declared rate (r_frame_rate)
    float averageFrameRate = 0; // frames / duration (avg_frame_rate)
    bool isVariableFrameRate = false;
    MediaTime minFrameDuration;
    QSize presentationSize() const {
        return (rotationDegrees % 180) != 0 ? naturalSize.transposed() : naturalSize;
    }

    // Audio
    int sampleRate = 0;
    int channelCount = 0;
    QString channelLayout;      // e.g. "stereo", "mono", "5.1"
};

struct AssetInfo {
    QString path;
    QString formatName;         // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    MediaTime duration;         // the container's duration (the longest track)
    std::vector<AssetTrack> tracks;
    bool isStillImage = false;  // a single-picture file (PNG, JPEG, ...)

    std::vector<AssetTrack> tracksWithMediaType(MediaType t) const;
    const AssetTrack* track(int32_t trackID) const;
    const AssetTrack* firstVideoTrack() const;
    const AssetTrack* firstAudioTrack() const;
};

class Asset : public std::enable_shared_from_this<Asset> {
public:
    // No I/O here; the path is made absolute.
    static std::shared_ptr<Asset> open(const QString& path);

    const QString& path() const { return m_path; }

    // Probes once (or returns the cached probe). Blocks: never call on the
    // GUI thread.
    Result<AssetInfo> load() const;

    // Probes on a worker thread; `done` runs on `context`'s thread (dropped
    // when `context` is gone by then).
    void loadAsync(QObject* context, std::function<void(const Result<AssetInfo>&)> done) const;

    // The cached probe if one finished already, without blocking.
    std::optional<Result<AssetInfo>> loadedInfo() const;

    // Convenience over load(); all block like load().
    Result<MediaTime> loadDuration() const;
    Result<std::vector<AssetTrack>> loadTracks(MediaType type) const;

private:
    explicit Asset(QString path) : m_path(std::move(path)) {}
    QString m_path;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<Result<AssetInfo>> m_info;
};

using AssetPtr = std::shared_ptr<Asset>;

// The file checks every open goes through: exists, is a regular file (after
// resolving symlinks), readable. Returns the canonical path or an error.
Result<QString> checkLocalMediaFile(const QString& path);

// Drops cached probes and decoders (e.g. after a file changed on disk).
void clearAssetCaches();

// The idle picture buffers of the decoders' conversions (kept for the next
// frame's picture, at most four), their bound by bytes, and their release to
// the system.
size_t idlePictureBytes();
size_t idlePictureLimit();
void releaseIdlePictures();

}  // namespace morvane::media
