/*
 * Turns an asset's video track into converted frames and its audio track into PCM chunks, one per
 * call of next(). Both readers open their decoder on the first next() rather than in the
 * constructor, so a failure to open shows up in status() and error() after that call. Video then
 * passes through three stages that share one mutex and condition variable: a decoding thread,
 * converting workers, and next(), which puts the results back in sequence. Audio has no threads
 * and decodes inside next(). Once the status has left Reading, next() returns nullopt for good.
 */
#include "platform/media/Readers.h"

#include "platform/media/detail/AudioDecoder.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/VideoDecoder.h"

#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::media {

using namespace detail;

// Decoding runs on a producer thread that reads forward; conversion to BGRA
// (the expensive part at high resolutions) runs on a few workers; next()
// hands frames out in presentation order. At most kDepth frames are held.
struct VideoFrameReader::Impl {
    static constexpr int kDepth = 16;

    AssetPtr asset;
    TimeRange range;
    VideoFrameReaderOptions options;
    std::unique_ptr<VideoDecoder> decoder;
    bool started = false;
    // Status and error belong to the thread that calls next(); the producer and workers never
    // touch them, so they need no lock. A producer failure travels through producerError instead.
    ReaderStatus status = ReaderStatus::Reading;
    std::optional<MediaError> error;
    std::atomic<bool> cancelled{false};

    // Guards stop, producerDone, produced, nextOut, jobs and done while the threads run.
    std::mutex mutex;
    // Shared by three kinds of waiter: the producer waiting for room, workers for jobs, and next()
    // for its frame. Hence notify_all everywhere, as notify_one could wake a thread that cannot
    // proceed.
    std::condition_variable cv;
    bool stop = false;
    bool producerDone = false;
    std::optional<MediaError> producerError;
    int64_t produced = 0;  // frames decoded so far (sequence numbers 0..)
    int64_t nextOut = 0;
    std::deque<std::pair<int64_t, DecodedFrame>> jobs;
    std::map<int64_t, VideoFrame> done;
    std::thread producer;
    std::vector<std::thread> workers;
    int rotation = 0;

    ~Impl() { shutdown(); }

    // Discards whatever is still queued and joins all threads. Can be called repeatedly, since
    // joined threads are no longer joinable. The caller must not hold the mutex, which is taken
    // here and by the threads being joined.
    void shutdown() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        cv.notify_all();
        if (producer.joinable()) producer.join();
        for (auto& w : workers)
            if (w.joinable()) w.join();
        workers.clear();
    }

    void produce() {
        while (true) {
            {
                std::unique_lock lock(mutex);
                // The difference counts frames waiting, converting and converted alike. With
                // nextOut 0 and produced 16 the producer sleeps; when next() takes frame 0 it is
                // 15, and one more is decoded.
                cv.wait(lock, [&] { return stop || produced - nextOut < kDepth; });
                if (stop) return;
            }
            // Decoded without the lock, so workers and next() carry on meanwhile. After startup
            // only this thread uses the decoder.
            auto f = decoder->next();
            std::lock_guard lock(mutex);
            if (!f) {
                producerError = f.error();
                producerDone = true;
                cv.notify_all();
                return;
            }
            // An empty result is the end of the track. The range end is exclusive, except that a
            // zero-length range still lets through a frame starting exactly at its start: for
            // start 2 s and duration 0, a frame at 2 s passes and the following one stops the
            // producer.
            if (!f.value() || (range.isValid() && range.duration.isNumeric() && f.value()->time >= range.end() &&
                               !(range.duration == MediaTime::zero() && f.value()->time == range.start))) {
                producerDone = true;
                cv.notify_all();
                return;
            }
            jobs.emplace_back(produced++, std::move(*f.value()));
            cv.notify_all();
        }
    }

    void work() {
        FrameConverter converter;
        while (true) {
            std::pair<int64_t, DecodedFrame> job;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stop || !jobs.empty(); });
                if (stop) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            VideoFrame vf;
            vf.image = converter.convert(job.second.frame.get(), options.applyRotation ? rotation : 0, options.maximumSize);
            vf.presentationTime = job.second.time;
            vf.duration = job.second.frameDuration;
            job.second.frame.reset();
            {
                std::lock_guard lock(mutex);
                // Workers may finish out of order, so results are keyed by sequence number: frame
                // 5 waits here until next() has handed out frame 4.
                done.emplace(job.first, std::move(vf));
            }
            cv.notify_all();
        }
    }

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
    // cancel() only sets a flag, which is acted on here at the following call; until then status()
    // stays Reading.
    if (d->cancelled) {
        d->status = ReaderStatus::Cancelled;
        d->shutdown();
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
        d->rotation = d->decoder->rotation();
        if (d->range.isValid() && d->range.start > MediaTime::zero()) {
            Status s = d->decoder->seekForSequential(d->range.start);
            if (!s) {
                d->fail(s.error());
                return std::nullopt;
            }
        }
        // A third of the hardware threads, between 1 and 6: 16 give 5, 24 give 6, and 2, or an
        // unknown count reported as 0, give 1.
        const int workers = std::clamp(int(std::thread::hardware_concurrency()) / 3, 1, 6);
        Impl* impl = d.get();
        // The raw pointer stays valid because ~Impl joins the threads before any member is
        // destroyed. Decoder and rotation must be set before this point, as the threads read them
        // without the lock.
        d->producer = std::thread([impl] { impl->produce(); });
        for (int i = 0; i < workers; ++i) d->workers.emplace_back([impl] { impl->work(); });
    }
    std::unique_lock lock(d->mutex);
    // The producer being done is not enough to finish: with 10 frames produced and nextOut 9, the
    // last one may still be converting, so this waits for it. Only at nextOut 10 is the end
    // reached.
    d->cv.wait(lock, [&] { return d->done.count(d->nextOut) || (d->producerDone && d->nextOut >= d->produced); });
    auto it = d->done.find(d->nextOut);
    if (it == d->done.end()) {
        lock.unlock();
        // A decoding error is reported only after every frame decoded before it has been
        // delivered.
        if (d->producerError) d->fail(*d->producerError);
        else d->status = ReaderStatus::Completed;
        d->shutdown();
        return std::nullopt;
    }
    VideoFrame vf = std::move(it->second);
    d->done.erase(it);
    ++d->nextOut;
    lock.unlock();
    // Taking a frame made room, so wake the producer if it was waiting for it.
    d->cv.notify_all();
    if (vf.image.isNull()) {
        d->fail(MediaError::make(MediaError::DecodeFailed, QStringLiteral("Cannot convert a decoded frame")));
        d->shutdown();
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
        // Without a numeric duration endSample stays -1 and only the end of the track stops the
        // reader.
        if (d->range.isValid() && d->range.duration.isNumeric())
            d->endSample = d->range.end().floorTicks(1, d->format.sampleRate);
    }
    int64_t want = 4096;
    // Clips the last chunk to the range. With endSample 10000, starting from 0 and with full
    // reads, the chunks are 4096, 4096 and 1808 samples, then want is 0 and the reader completes.
    if (d->endSample >= 0) want = std::min<int64_t>(want, d->endSample - d->decoder->position());
    if (want <= 0) {
        d->status = ReaderStatus::Completed;
        return std::nullopt;
    }
    PcmBuffer buf;
    // Taken before read(), which moves the position on.
    buf.presentationTime = MediaTime(d->decoder->position(), d->format.sampleRate);
    auto got = d->decoder->read(buf.data, want);
    if (!got) {
        d->status = ReaderStatus::Failed;
        d->error = got.error();
        return std::nullopt;
    }
    // A read shorter than asked is passed on as it is; only zero samples mean the end.
    if (got.value() == 0) {
        d->status = ReaderStatus::Completed;
        return std::nullopt;
    }
    buf.frameCount = got.value();
    return buf;
}

// Starts from the current position, so chunks already taken by next() are not included. If
// decoding fails midway, the audio gathered so far is returned as a success and status() tells
// Failed; the error itself is returned only when nothing was read.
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
