#include "platform/media/Readers.h"

#include "platform/media/detail/AudioDecoder.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/VideoDecoder.h"

#include <QFileInfo>

#include <atomic>

namespace morvane::media {

using namespace detail;

struct VideoFrameReader::Impl {
    AssetPtr asset;
    TimeRange range;
    VideoFrameReaderOptions options;
    std::unique_ptr<VideoDecoder> decoder;
    bool started = false;
    ReaderStatus status = ReaderStatus::Reading;
    std::optional<MediaError> error;
    std::atomic<bool> cancelled{false};

    void fail(MediaError e) {
        status = ReaderStatus::Failed;
        error = std::move(e);
    }
};

VideoFrameReader::VideoFrameReader(AssetPtr asset, TimeRange range, VideoFrameReaderOptions options)
    : d(std::make_unique<Impl>()) {
    d->asset = std::move(asset);
    d->range = range;
    d->options = options;
}

VideoFrameReader::~VideoFrameReader() = default;

std::optional<VideoFrame> VideoFrameReader::next() {
    if (d->status != ReaderStatus::Reading) return std::nullopt;
    if (d->cancelled) {
        d->status = ReaderStatus::Cancelled;
        return std::nullopt;
    }
    if (!d->started) {
        d->started = true;
        if (!d->asset) {
            d->fail(MediaError::make(MediaError::InvalidArgument, QStringLiteral("No asset")));
            return std::nullopt;
        }
        auto dec = VideoDecoder::open(d->asset->path(), d->options.trackID, d->options.threadCount);
        if (!dec) {
            d->fail(dec.error());
            return std::nullopt;
        }
        d->decoder = std::move(dec.value());
        if (d->range.isValid() && d->range.start > MediaTime::zero()) {
            Status s = d->decoder->seekForSequential(d->range.start);
            if (!s) {
                d->fail(s.error());
                return std::nullopt;
            }
        }
    }
    auto f = d->decoder->next();
    if (!f) {
        d->fail(f.error());
        return std::nullopt;
    }
    if (!f.value()) {
        d->status = ReaderStatus::Completed;
        return std::nullopt;
    }
    const DecodedFrame& df = *f.value();
    if (d->range.isValid() && d->range.duration.isNumeric() && df.time >= d->range.end() &&
        !(d->range.duration == MediaTime::zero() && df.time == d->range.start)) {
        d->status = ReaderStatus::Completed;
        return std::nullopt;
    }
    VideoFrame vf;
    vf.image = d->decoder->imageFor(df, d->options.applyRotation, d->options.maximumSize);
    vf.presentationTime = df.time;
    vf.duration = df.frameDuration;
    if (vf.image.isNull()) {
        d->fail(MediaError::make(MediaError::DecodeFailed, QStringLiteral("Cannot convert a decoded frame")));
        return std::nullopt;
    }
    return vf;
}

ReaderStatus VideoFrameReader::status() const { return d->status; }
const std::optional<MediaError>& VideoFrameReader::error() const { return d->error; }
void VideoFrameReader::cancel() { d->cancelled = true; }

struct AudioPcmReader::Impl {
    AssetPtr asset;
    PcmFormat format;
    TimeRange range;
    int32_t trackID = 0;
    std::unique_ptr<AudioDecoder> decoder;
    bool started = false;
    int64_t endSample = -1;  // exclusive; -1: to the end
    ReaderStatus status = ReaderStatus::Reading;
    std::optional<MediaError> error;
};

AudioPcmReader::AudioPcmReader(AssetPtr asset, PcmFormat format, TimeRange range, int32_t trackID)
    : d(std::make_unique<Impl>()) {
    d->asset = std::move(asset);
    d->format = format;
    d->range = range;
    d->trackID = trackID;
}

AudioPcmReader::~AudioPcmReader() = default;

std::optional<PcmBuffer> AudioPcmReader::next() {
    if (d->status != ReaderStatus::Reading) return std::nullopt;
    if (!d->started) {
        d->started = true;
        if (!d->asset) {
            d->status = ReaderStatus::Failed;
            d->error = MediaError::make(MediaError::InvalidArgument, QStringLiteral("No asset"));
            return std::nullopt;
        }
        auto dec = AudioDecoder::open(d->asset->path(), d->trackID, d->format);
        if (!dec) {
            d->status = ReaderStatus::Failed;
            d->error = dec.error();
            return std::nullopt;
        }
        d->decoder = std::move(dec.value());
        const MediaTime start = d->range.isValid() ? maxTime(d->range.start, MediaTime::zero()) : MediaTime::zero();
        Status s = d->decoder->seek(start);
        if (!s) {
            d->status = ReaderStatus::Failed;
            d->error = s.error();
            return std::nullopt;
        }
        if (d->range.isValid() && d->range.duration.isNumeric())
            d->endSample = d->range.end().floorTicks(1, d->format.sampleRate);
    }
    int64_t want = 4096;
    if (d->endSample >= 0) want = std::min<int64_t>(want, d->endSample - d->decoder->position());
    if (want <= 0) {
        d->status = ReaderStatus::Completed;
        return std::nullopt;
    }
    PcmBuffer buf;
    buf.presentationTime = MediaTime(d->decoder->position(), d->format.sampleRate);
    auto got = d->decoder->read(buf.data, want);
    if (!got) {
        d->status = ReaderStatus::Failed;
        d->error = got.error();
        return std::nullopt;
    }
    if (got.value() == 0) {
        d->status = ReaderStatus::Completed;
        return std::nullopt;
    }
    buf.frameCount = got.value();
    return buf;
}

Result<PcmBuffer> AudioPcmReader::readAll() {
    PcmBuffer all;
    bool first = true;
    while (auto b = next()) {
        if (first) all.presentationTime = b->presentationTime;
        first = false;
        all.data.append(b->data);
        all.frameCount += b->frameCount;
    }
    if (d->status == ReaderStatus::Failed && all.frameCount == 0 && d->error) return *d->error;
    return all;
}

ReaderStatus AudioPcmReader::status() const { return d->status; }
const std::optional<MediaError>& AudioPcmReader::error() const { return d->error; }
const PcmFormat& AudioPcmReader::format() const { return d->format; }

}  // namespace morvane::media
