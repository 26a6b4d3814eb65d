#pragma once
// Sequential readers: video frames in presentation order, and PCM audio over
// a time range, resampled.
//
//   VideoFrameReader vr(asset, {MediaTime::fromSeconds(2, 600), MediaTime::fromSeconds(3, 600)});
//   while (auto f = vr.next()) { … f->image (BGRA), f->presentationTime … }
//   if (vr.status() == ReaderStatus::Failed) … vr.error()
//
//   PcmFormat fmt{22050, 1, PcmFormat::Int16};
//   AudioPcmReader ar(asset, fmt);                         // whole track
//   while (auto buf = ar.next()) { … buf->data, buf->frameCount … }
//
// Both work on the calling thread and block while decoding (use them from a
// worker). The range is optional (whole track when invalid). A video frame is
// delivered when its presentation interval overlaps the range; the first
// delivered frame is the one showing at range.start. VideoFrameReaderOptions
// select the first video track or a given one, whether the rotation is
// applied (default: frames as stored, not rotated) and a maximum size.
// PCM buffers hold interleaved samples; the first sample is the one at
// range.start and the reader stops at range.end, exactly.
//
// A frame or packet that fails to decode is skipped with a log line; a
// reader whose decoder breaks down ends early with status Failed and the
// error, after delivering what it could.

#include "platform/media/Asset.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoFrame.h"

#include <QByteArray>
#include <QSize>

#include <memory>
#include <optional>

namespace morvane::media {

enum class ReaderStatus { Reading, Completed, Failed, Cancelled };

struct VideoFrameReaderOptions {
    int32_t trackID = 0;              // 0: first video track
    bool applyRotation = false;       // frames as stored unless set
    QSize maximumSize;                // (0,0): natural size
    int threadCount = 0;              // 0: automatic (frame threads)
};

class VideoFrameReader {
public:
    VideoFrameReader(AssetPtr asset, TimeRange range = {}, VideoFrameReaderOptions options = {});
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    // The next frame, or nullopt at the end (check status()).
    std::optional<VideoFrame> next();
    ReaderStatus status() const;
    const std::optional<MediaError>& error() const;
    void cancel();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

struct PcmFormat {
    enum SampleFormat { Int16, Float32 };
    int sampleRate = 48000;
    int channels = 2;
    SampleFormat sampleFormat = Float32;
    int bytesPerFrame() const { return channels * (sampleFormat == Int16 ? 2 : 4); }
};

struct PcmBuffer {
    QByteArray data;          // interleaved samples
    int64_t frameCount = 0;   // samples per channel
    MediaTime presentationTime;
    const int16_t* int16Samples() const { return reinterpret_cast<const int16_t*>(data.constData()); }
    const float* floatSamples() const { return reinterpret_cast<const float*>(data.constData()); }
};

class AudioPcmReader {
public:
    AudioPcmReader(AssetPtr asset, PcmFormat format, TimeRange range = {}, int32_t trackID = 0);
    ~AudioPcmReader();
    AudioPcmReader(const AudioPcmReader&) = delete;
    AudioPcmReader& operator=(const AudioPcmReader&) = delete;

    std::optional<PcmBuffer> next();
    // Reads everything left into one buffer.
    Result<PcmBuffer> readAll();
    ReaderStatus status() const;
    const std::optional<MediaError>& error() const;
    const PcmFormat& format() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace morvane::media
