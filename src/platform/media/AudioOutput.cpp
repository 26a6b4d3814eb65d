#include "platform/media/AudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace morvane::media {

// --- NullAudioOutput --------------------------------------------------------

struct NullAudioOutput::Impl {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool paused = false;
    PullFunction pull;
    int rate = 48000;
    int channels = 2;
};

NullAudioOutput::NullAudioOutput(Pace pace) : m_pace(pace), d(std::make_unique<Impl>()) {}

NullAudioOutput::~NullAudioOutput() { stop(); }

bool NullAudioOutput::start(int sampleRate, int channels, PullFunction pull) {
    stop();
    d->stop = false;
    d->pull = std::move(pull);
    d->rate = sampleRate;
    d->channels = channels;
    m_played = 0;
    m_underruns = 0;
    d->thread = std::thread([this] {
        using clock = std::chrono::steady_clock;
        const int64_t step = d->rate / 100;  // 10 ms
        std::vector<float> buf(size_t(step) * d->channels);
        auto next = clock::now();
        while (true) {
            if (m_pace == Pace::RealTime) std::this_thread::sleep_until(next);
            // A step runs under the lock, so once setPaused() returns no
            // further frame is played.
            std::unique_lock lock(d->mutex);
            if (d->stop) return;
            if (d->paused) {
                d->cv.wait(lock, [&] { return d->stop || !d->paused; });
                if (d->stop) return;
                next = clock::now();
                continue;
            }
            if (m_pace == Pace::RealTime) {
                next += std::chrono::microseconds(int64_t(1e6 * double(step) / d->rate));
                const int64_t got = d->pull ? d->pull(buf.data(), step) : -1;
                if (got >= 0 && got < step) m_underruns.fetch_add(1);  // short before the end
                m_played.fetch_add(step);  // the device plays silence for the missing part
            } else {
                const int64_t got = d->pull ? d->pull(buf.data(), step) : 0;
                if (got > 0) {
                    m_played.fetch_add(got);
                } else {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            }
        }
    });
    return true;
}

void NullAudioOutput::stop() {
    {
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    d->cv.notify_all();
    if (d->thread.joinable()) d->thread.join();
}

void NullAudioOutput::setPaused(bool paused) {
    {
        std::lock_guard lock(d->mutex);
        d->paused = paused;
    }
    d->cv.notify_all();
}

// --- QtAudioOutput ----------------------------------------------------------

namespace {

class PullDevice : public QIODevice {
public:
    AudioOutput::PullFunction pull;
    int channels = 2;
    std::atomic<int64_t>* underruns = nullptr;
    std::atomic<int64_t>* delivered = nullptr;
    bool started = false;

    qint64 readData(char* data, qint64 maxlen) override {
        const int64_t bpf = channels * int64_t(sizeof(float));
        const int64_t frames = maxlen / bpf;
        if (frames <= 0) return 0;
        int64_t got = pull ? pull(reinterpret_cast<float*>(data), frames) : -1;
        const bool ended = got < 0;
        if (ended) got = 0;
        if (got < frames) {
            std::memset(data + got * bpf, 0, size_t((frames - got) * bpf));
            if (started && !ended && underruns) underruns->fetch_add(1);
        }
        if (got > 0) started = true;
        if (delivered) delivered->fetch_add(frames);
        return frames * bpf;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    qint64 bytesAvailable() const override { return 1 << 20; }
    bool isSequential() const override { return true; }
};

// Ends the process at exit() before Qt's sound engine is torn down (see
// skipSoundEngineTeardownAtExit): output flushed, and in a sanitised build
// the leak check made first, as it would have been at the very end.
void endBeforeSoundEngineTeardown(int status, void*) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

// Qt's PulseAudio engine is one object for the process, made by the first
// sink and destroyed by a static destructor at exit. That destructor
// disconnects from the server without holding the engine's main-loop lock,
// while the loop's thread may still be handling an event the server sent
// (a stream started or ended, a volume changed), and libpulse then aborts
// ("Assertion 'pd' failed" in pa_pdispatch_register_reply) after the
// program has finished. Registered once the engine exists, so it runs
// before the engine's destructor (exit handlers run last registered first).
void skipSoundEngineTeardownAtExit() {
    static std::once_flag once;
    std::call_once(once, [] { ::on_exit(endBeforeSoundEngineTeardown, nullptr); });
}

}  // namespace

struct QtAudioOutput::Impl {
    QThread thread;
    QObject* ctx = nullptr;      // lives in `thread`; the target of our calls
    // Lives in `thread`; set and let go under `sinkLock`, which the clock
    // holds while it asks the sink, so a clock read on another thread (the
    // player's display) never reaches a sink that stop() is deleting.
    QAudioSink* sink = nullptr;
    mutable std::mutex sinkLock;
    PullDevice* device = nullptr;
    std::atomic<int64_t> underruns{0};
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> queuedBytes{0};
    std::atomic<int64_t> processedUs{0};
    int rate = 48000;
    int channels = 2;
    float volume = 1;
    bool running = false;
};

QtAudioOutput::QtAudioOutput() : d(std::make_unique<Impl>()) {}

QtAudioOutput::~QtAudioOutput() { stop(); }

bool QtAudioOutput::start(int sampleRate, int channels, PullFunction pull) {
    stop();
    d->rate = sampleRate;
    d->channels = channels;
    d->underruns = 0;
    d->delivered = 0;
    d->thread.start();
    bool ok = false;
    d->ctx = new QObject();
    d->ctx->moveToThread(&d->thread);
    QMetaObject::invokeMethod(
        d->ctx,
        [&] {
            QAudioFormat fmt;
            fmt.setSampleRate(sampleRate);
            fmt.setChannelCount(channels);
            fmt.setSampleFormat(QAudioFormat::Float);
            const QAudioDevice dev = QMediaDevices::defaultAudioOutput();
            if (dev.isNull() || !dev.isFormatSupported(fmt)) return;
            auto* sink = new QAudioSink(dev, fmt);
            sink->setBufferSize(sampleRate / 10 * channels * int(sizeof(float)));  // 100 ms
            sink->setVolume(d->volume);
            d->device = new PullDevice();
            d->device->pull = pull;
            d->device->channels = channels;
            d->device->underruns = &d->underruns;
            d->device->delivered = &d->delivered;
            d->device->open(QIODevice::ReadOnly);
            sink->start(d->device);
            ok = sink->state() != QAudio::StoppedState || sink->error() == QAudio::NoError;
            std::lock_guard lock(d->sinkLock);
            d->sink = sink;
        },
        Qt::BlockingQueuedConnection);
    skipSoundEngineTeardownAtExit();
    if (!ok) {
        stop();
        return false;
    }
    d->running = true;
    return true;
}

void QtAudioOutput::stop() {
    if (d->thread.isRunning() && d->ctx) {
        QMetaObject::invokeMethod(
            d->ctx,
            [&] {
                QAudioSink* sink = nullptr;
                {
                    std::lock_guard lock(d->sinkLock);
                    std::swap(sink, d->sink);
                }
                if (sink) {
                    sink->stop();
                    delete sink;
                }
                delete d->device;
                d->device = nullptr;
            },
            Qt::BlockingQueuedConnection);
        d->thread.quit();
        d->thread.wait();
    }
    delete d->ctx;  // its thread has finished
    d->ctx = nullptr;
    d->running = false;
}

void QtAudioOutput::setPaused(bool paused) {
    if (!d->sink) return;
    QAudioSink* sink = d->sink;
    QMetaObject::invokeMethod(
        sink, [sink, paused] { paused ? sink->suspend() : sink->resume(); }, Qt::BlockingQueuedConnection);
}

int64_t QtAudioOutput::playedFrames() const {
    std::lock_guard lock(d->sinkLock);
    if (!d->sink) return 0;
    // Delivered to the device minus what still waits in its buffer.
    const int64_t bpf = d->channels * int64_t(sizeof(float));
    const int64_t buffered = std::max<int64_t>(0, d->sink->bufferSize() - d->sink->bytesFree()) / bpf;
    return std::max<int64_t>(0, d->delivered.load() - buffered);
}

int64_t QtAudioOutput::underrunCount() const { return d->underruns.load(); }

void QtAudioOutput::setVolume(float volume) {
    d->volume = volume;
    if (!d->sink) return;
    QAudioSink* sink = d->sink;
    QMetaObject::invokeMethod(sink, [sink, volume] { sink->setVolume(volume); }, Qt::QueuedConnection);
}

}  // namespace morvane::media
