#pragma once
// Writers: a movie writer fed with BGRA frames, the black placeholder movie,
// and audio-only M4A export.
//
//   MovieWriter w(path, MovieWriter::FileType::Mpeg4);
//   w.addVideoInput({640, 360, VideoCodec::H264});
//   w.startWriting();
//   for (n…) w.appendVideoFrame(image, MediaTime(n, 30));   // BGRA images
//   Status s = w.finishWriting();
//
//   Status s = writeBlackMovie(path, 640, 360, 30, 30);       // 30 frames @ 30 fps
//   Status s = exportAudioToM4A(asset, outPath);              // whole audio
//   Status s = exportAudioToM4A(asset, outPath, TimeRange{…}); // a slice
//
// Output goes to a temporary file in the destination's folder that is renamed
// over the destination only when everything was written, so a failure never
// leaves a half-written file under the destination's name and never destroys
// an existing one. All calls block; use them from a worker thread.

#include "platform/media/Asset.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

#include <QImage>
#include <QString>

#include <memory>

namespace morvane::media {

enum class VideoCodec { H264, HEVC };
enum class ContainerType { Mpeg4, QuickTimeMovie, AppleM4A };

struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    VideoCodec codec = VideoCodec::H264;
    int crf = 18;                            // constant quality
    QString preset = QStringLiteral("medium");  // x264/x265 speed preset
    int threadCount = 0;                     // 0: automatic
};

class MovieWriter {
public:
    using FileType = ContainerType;
    MovieWriter(QString path, FileType fileType);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    Status addVideoInput(const VideoEncoderSettings& settings);
    Status startWriting();
    // `image` is scaled to the input's size when it differs; times must grow.
    Status appendVideoFrame(const QImage& image, const MediaTime& presentationTime);
    Status finishWriting();
    // Drops everything written; the destination is untouched.
    void cancelWriting();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// `frames` all-black frames of width x height at `fps`, H.264 in MPEG-4, no
// audio (frame n at n / fps).
Status writeBlackMovie(const QString& path, int width, int height, int frames, int fps);

// The first audio track of `asset` (whole, or `range`) as AAC in an M4A file.
Status exportAudioToM4A(const AssetPtr& asset, const QString& outputPath, const TimeRange& range = {});

}  // namespace morvane::media
