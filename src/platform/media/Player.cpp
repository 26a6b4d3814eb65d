#include "platform/media/Player.h"

#include "platform/media/detail/ComposePipeline.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/FrameSource.h"
#include "platform/media/detail/Tempo.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace morvane::media {

using namespace detail;

namespace {

constexpr int kRate = AudioMixer::kSampleRate;
constexpr int kCh = AudioMixer::kChannels;

// Single-producer single-consumer float ring.
class Ring {
public:
    explicit Ring(size_t frames) : m_buf(frames * kCh) {}
    size_t capacityFrames() const { return m_buf.size() / kCh; }
    size_t readable() const { return m_w.load() - m_r.load(); }
    size_t writable() const { return capacityFrames() - readable(); }
    void write(const float* src, size_t frames) {
        size_t w = m_w.load();
        for (size_t i = 0; i < frames; ++i) {
            const size_t at = ((w + i) % capacityFrames()) * kCh;
            m_buf[at] = src[i * kCh];
            m_buf[at + 1] = src[i * kCh + 1];
        }
        m_w.store(w + frames);
    }
    size_t read(float* dst, size_t frames) {
        const size_t n = std::min(frames, readable());
        size_t r = m_r.load();
        for (size_t i = 0; i < n; ++i) {
            const size_t at = ((r + i) % capacityFrames()) * kCh;
            dst[i * kCh] = m_buf[at];
            dst[i * kCh + 1] = m_buf[at + 1];
        }
        m_r.store(r + n);
        return n;
    }

private:
    std::vector<float> m_buf;
    std::atomic<size_t> m_r{0}, m_w{0};
};

// How playback spreads over the machine, by frame size. Up to 1080p one
// composer keeps 30 frames a second: the heaviest pass of a frame (the
// resample of a source into the canvas) already runs on all cores, and
// every further composer holds another frame's working canvases (about
// 40 MB at 1080p) without showing a frame sooner. Five frames ready ahead
// of the clock (8 MB each) absorb a slow one. Frames larger than that cost
// several 1080p ones each, so more composers (at most half the machine)
// keep the clock. The decoders' frame threads each hold pictures of their
// own: two keep up with one 1080p frame per output frame.
struct PlaybackPlan {
    int composers;
    int depth;           // frames decoded or composed ahead of the display
    int decoderThreads;  // per source
};

PlaybackPlan playbackPlan(QSize renderSize) {
    const double pixels = double(renderSize.width()) * renderSize.height();
    const int cores = QThread::idealThreadCount();
    if (pixels > 1920.0 * 1080 * 1.5) {
        const int composers = std::clamp(cores / 2, 2, 8);
        return {composers, composers + 3, std::clamp(cores / 2, 2, 8)};
    }
    return {1, 5, 2};
}

}  // namespace

struct Player::Impl {
    Player* q = nullptr;
    std::unique_ptr<AudioOutput> output;
    // When the sound output cannot be opened (no sound server, no device) the
    // item plays silently on a real-time null output: the picture still runs.
    std::unique_ptr<AudioOutput> silentOutput;
    std::atomic<AudioOutput*> active{nullptr};  // the output the clock reads
    PlayerItem item;
    std::shared_ptr<const VideoComposition> vc;  // the item's, or a default one
    std::shared_ptr<FrameSource> source;         // null without video
    MediaTime duration = MediaTime::zero();
    MediaTime frameDuration = MediaTime(1, 30);

    // Clock
    std::atomic<bool> playing{false};
    double rate = 0;       // 0 while paused
    double playRate = 1;   // rate used by play()
    MediaTime base = MediaTime::zero();
    std::atomic<int64_t> basePlayed{0};

    // Audio feeding
    std::unique_ptr<AudioMixer> mixer;
    std::unique_ptr<Tempo> tempo;
    std::unique_ptr<Ring> ring;
    std::thread feeder;
    std::atomic<bool> feederStop{false};
    std::atomic<bool> audioEnded{false};
    // As-fast-as-possible outputs may not run ahead of the pictures: audio
    // is handed out only up to this many frames past the start.
    std::atomic<int64_t> audioHorizon{INT64_MAX};
    std::atomic<int64_t> audioPulled{0};

    // Video
    std::unique_ptr<ComposePipeline> pipeline;
    std::thread display;
    std::atomic<bool> displayStop{false};
    std::mutex statsMutex;
    PlaybackStats stats;
    int64_t countedAtStart = 0;  // frames shown, dropped or failed before this run
    int64_t runFrames = 0;       // frames from this run's start to the end
    QImage current;

    // Paused renders: latest request wins.
    std::thread stillThread;
    std::mutex stillMutex;
    std::condition_variable stillCv;
    std::optional<MediaTime> stillRequest;
    bool stillStop = false;
    std::shared_ptr<FrameSource> stillSource;
    std::atomic<int> stillGeneration{0};
    uint64_t stillItem = 0;  // the item the request is of (under stillMutex)

    // Counts the items installed (written on the GUI thread). A picture of
    // an earlier item that reaches the GUI thread after an item without
    // pictures was installed is not shown; after one with pictures it shows
    // until that item's own first picture replaces it, as a redraw does.
    std::atomic<uint64_t> itemGeneration{0};
    bool stillRendering = false;  // a paused picture is being made (under stillMutex)

    // Observers
    struct Observer {
        MediaTime interval;
        QPointer<QObject> context;
        std::function<void(const MediaTime&)> block;
        MediaTime next;
    };
    std::map<int, Observer> observers;
    int nextToken = 1;
    QTimer heartbeat;
    bool endSent = false;

    MediaTime clockNow() const {
        if (!playing) return base;
        const int64_t played = active.load()->playedFrames() - basePlayed.load();
        MediaTime t = base + MediaTime(std::llround(double(played) * rate), kRate);
        return minTime(t, duration);
    }

    // `atEnd`: the clock reached the end of the item, so every frame of this
    // run was due; those still being made (or waiting to be) count as dropped.
    void stopPlayback(bool atEnd = false) {
        active.load()->stop();
        feederStop = true;
        if (feeder.joinable()) feeder.join();
        displayStop = true;
        if (pipeline) pipeline->stop();
        if (display.joinable()) display.join();
        if (pipeline && atEnd) {
            std::lock_guard lock(statsMutex);
            const int64_t counted = stats.framesShown + stats.framesDropped + stats.compositorErrors - countedAtStart;
            stats.framesDropped += std::max<int64_t>(0, runFrames - counted);
        }
        pipeline.reset();
        mixer.reset();
        tempo.reset();
        ring.reset();
    }

    void startPlayback() {
        const MediaTime start = base;
        {
            // Playback shows the frame at the start itself: a paused picture
            // still asked for is not made, and one being made is let finish
            // first, so that its working canvases are not held beside
            // playback's and it does not take the cores the first frames need.
            std::unique_lock lock(stillMutex);
            stillRequest.reset();
            stillCv.wait_for(lock, std::chrono::seconds(2), [&] { return !stillRendering; });
        }
        ring = std::make_unique<Ring>(size_t(kRate / 2));
        mixer = std::make_unique<AudioMixer>(item.composition, item.audioMix);
        mixer->seek(start);
        tempo.reset();
        if (std::fabs(rate - 1.0) > 1e-6) {
            auto t = Tempo::create(rate, kRate, kCh);
            if (t) tempo = std::move(t.value());
        }
        feederStop = false;
        audioEnded = false;
        // Set before the display starts: it moves the horizon from the first picture on.
        basePlayed = 0;
        audioPulled = 0;
        audioHorizon = (source && !output->isRealTime()) ? 0 : INT64_MAX;
        feeder = std::thread([this] { feedLoop(); });
        // Let the ring fill a little so the first pull does not underrun.
        for (int i = 0; i < 200 && ring->readable() < size_t(kRate / 20) && !audioEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (source) {
            const int64_t first = start.floorTicks(frameDuration.value(), frameDuration.timescale());
            int64_t end = duration.floorTicks(frameDuration.value(), frameDuration.timescale());
            if (frameDuration.multipliedByRatio(end, 1) < duration) ++end;
            {
                std::lock_guard lock(statsMutex);
                countedAtStart = stats.framesShown + stats.framesDropped + stats.compositorErrors;
                runFrames = end - first;
            }
            const PlaybackPlan plan = playbackPlan(source->renderSize());
            pipeline = std::make_unique<ComposePipeline>(source, frameDuration, MediaTime::zero(), first, end,
                                                         plan.depth, plan.composers);
            displayStop = false;
            display = std::thread([this, item = itemGeneration.load()] { displayLoop(item); });
            // The clock starts once the first picture is ready (within a
            // second): otherwise the time it takes to decode and compose
            // would pass on the clock and its frames be dropped.
            pipeline->waitForFrame(first, 1000);
        }
        auto pull = [this](float* out, int64_t frames) -> int64_t {
            const int64_t allowed = std::max<int64_t>(0, audioHorizon.load() - audioPulled.load());
            const bool ending = audioEnded.load();  // read before the ring: nothing more comes after
            const size_t got = ring->read(out, size_t(std::min(frames, allowed)));
            audioPulled += int64_t(got);
            if (ending && ring->readable() == 0) {
                if (got == 0) return -1;
                // The last samples: pad with silence rather than count an underrun.
                std::memset(out + got * kCh, 0, size_t(frames - int64_t(got)) * kCh * sizeof(float));
                return frames;
            }
            return int64_t(got);
        };
        if (output->start(kRate, kCh, pull)) {
            active = output.get();
        } else {
            logLine(QStringLiteral("media: the sound output could not be opened; playing without sound"));
            if (!silentOutput) silentOutput = std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime);
            silentOutput->start(kRate, kCh, pull);
            active = silentOutput.get();
        }
    }

    void feedLoop() {
        std::vector<float> buf(1024 * kCh);
        QByteArray stretched;
        while (!feederStop) {
            if (ring->writable() < 2048) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const int64_t live = mixer->read(buf.data(), 1024);
            if (live <= 0) {
                if (tempo) {
                    tempo->push(nullptr, 0);
                    stretched.clear();
                    tempo->pull(stretched);
                    writeAll(reinterpret_cast<const float*>(stretched.constData()), size_t(stretched.size() / (kCh * 4)));
                }
                audioEnded = true;
                return;
            }
            if (tempo) {
                tempo->push(buf.data(), live);
                stretched.clear();
                tempo->pull(stretched);
                writeAll(reinterpret_cast<const float*>(stretched.constData()), size_t(stretched.size() / (kCh * 4)));
            } else {
                ring->write(buf.data(), size_t(live));
            }
        }
    }

    void writeAll(const float* p, size_t frames) {
        while (frames > 0 && !feederStop) {
            const size_t n = std::min(frames, ring->writable());
            if (n == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            ring->write(p, n);
            p += n * kCh;
            frames -= n;
        }
    }

    // `item`: the generation of the item the picture was made of.
    void post(QImage im, MediaTime t, uint64_t item) {
        QPointer<Player> guard(q);
        QMetaObject::invokeMethod(
            q,
            [this, guard, im = std::move(im), t, item]() {
                if (!guard || (item != itemGeneration.load() && !source)) return;
                current = im;
                emit q->frameChanged(im, t);
            },
            Qt::QueuedConnection);
    }

    void displayLoop(uint64_t item) {
        std::optional<ComposedFrame> next;
        const double fdSec = frameDuration.seconds();
        // When the pictures fall behind the clock the pipeline skips ahead,
        // past the present by as long as the last skip took to deliver its
        // first picture (a skip to "now" would be late again by the time
        // that picture is made, and nothing would ever show). Every frame
        // passed over counts as dropped.
        double lead = 4 * fdSec;
        int64_t skipTarget = -1;  // the frame skipped to, until it arrives
        double skippedAt = 0;     // the clock then
        while (!displayStop) {
            if (!next) {
                next = pipeline->pop();
                if (!next) {
                    audioHorizon = INT64_MAX;  // no more pictures to wait for
                    return;
                }
            }
            const double now = clockNow().seconds();
            const double t = next->time.seconds();
            if (skipTarget >= 0 && next->index >= skipTarget) {
                lead = std::clamp(1.25 * (now - skippedAt), 4 * fdSec, 2.0);
                skipTarget = -1;
            }
            if (t + fdSec <= now + 1e-9 && active.load()->isRealTime()) {
                // Its whole interval has passed: drop it (never the audio).
                int64_t dropped = 1;
                if (now - t > 4 * fdSec) {
                    const int64_t target = int64_t(std::ceil((now + lead) / fdSec));
                    dropped += pipeline->skipTo(target);
                    skipTarget = target;
                    skippedAt = now;
                }
                {
                    std::lock_guard lock(statsMutex);
                    stats.framesDropped += dropped;
                }
                next.reset();
                continue;
            }
            if (t <= now + 1e-9 || !active.load()->isRealTime()) {
                if (!active.load()->isRealTime()) {
                    // As-fast-as-possible clock: wait for the clock to reach the frame.
                    while (!displayStop && clockNow().seconds() + 1.0 / kRate < t && playing)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                {
                    std::lock_guard lock(statsMutex);
                    ++stats.framesComposed;
                    if (next->result.ok()) ++stats.framesShown; else ++stats.compositorErrors;
                }
                if (next->result.ok()) post(std::move(next->result.image), next->time, item);
                else logLine(QStringLiteral("media: frame at %1 s failed: %2").arg(t).arg(logText(next->result.error->description())));
                if (!active.load()->isRealTime()) {
                    // Let the sound run on to the end of this picture's interval.
                    const MediaTime until = next->time + frameDuration - base;
                    audioHorizon = int64_t(std::ceil(until.seconds() * kRate / std::max(0.01, rate))) + 1;
                }
                next.reset();
                continue;
            }
            const double wait = std::min(0.005, (t - now) / std::max(0.01, rate));
            std::this_thread::sleep_for(std::chrono::microseconds(int64_t(wait * 1e6)));
        }
    }

    void requestStill(const MediaTime& t) {
        if (!item.composition || !source) return;
        {
            std::lock_guard lock(stillMutex);
            stillRequest = t;
            stillSource = source;
            stillItem = itemGeneration.load();
        }
        const int gen = ++stillGeneration;
        (void)gen;
        if (!stillThread.joinable()) {
            stillThread = std::thread([this] {
                while (true) {
                    MediaTime t;
                    std::shared_ptr<FrameSource> src;
                    int gen;
                    uint64_t item;
                    {
                        std::unique_lock lock(stillMutex);
                        stillCv.wait(lock, [&] { return stillStop || stillRequest.has_value(); });
                        if (stillStop) return;
                        t = *stillRequest;
                        stillRequest.reset();
                        src = stillSource;
                        item = stillItem;
                        gen = stillGeneration.load();
                        stillRendering = true;
                    }
                    struct Done {
                        Impl* d;
                        ~Done() {
                            {
                                std::lock_guard lock(d->stillMutex);
                                d->stillRendering = false;
                            }
                            d->stillCv.notify_all();
                        }
                    } done{this};
                    if (!src) continue;
                    // The frame showing at t.
                    MediaTime ft = t;
                    if (duration > MediaTime::zero() && ft >= duration) ft = duration - MediaTime(1, 1000000);
                    const int64_t n = maxTime(ft, MediaTime::zero()).floorTicks(frameDuration.value(), frameDuration.timescale());
                    const MediaTime frameTime = frameDuration.multipliedByRatio(n, 1);
                    RenderResult r = src->render(frameTime);
                    if (gen != stillGeneration.load()) {
                        // A newer seek came in. One to the same frame is a redraw
                        // (an edit in progress): the picture just made shows a
                        // recent state of that frame, so it is shown while the
                        // newer one is made; a picture of another frame is dropped.
                        // Without this, redraws asked for faster than one is made
                        // would never show anything.
                        std::optional<MediaTime> next;
                        {
                            std::lock_guard lock(stillMutex);
                            next = stillRequest;
                        }
                        if (!next) continue;
                        MediaTime nt = *next;
                        if (duration > MediaTime::zero() && nt >= duration) nt = duration - MediaTime(1, 1000000);
                        if (maxTime(nt, MediaTime::zero()).floorTicks(frameDuration.value(), frameDuration.timescale()) != n)
                            continue;
                    }
                    if (r.ok()) post(std::move(r.image), frameTime, item);
                    else logLine(QStringLiteral("media: frame at %1 s failed: %2").arg(frameTime.seconds()).arg(logText(r.error->description())));
                }
            });
        }
        stillCv.notify_all();
    }

    void notifyObservers(bool force) {
        const MediaTime now = clockNow();
        for (auto& [token, o] : observers) {
            if (!o.context) continue;
            if (force || (now >= o.next && playing)) {
                o.block(now);
                if (o.interval.isNumeric() && o.interval > MediaTime::zero()) {
                    const int64_t k = now.floorTicks(o.interval.value(), o.interval.timescale());
                    o.next = o.interval.multipliedByRatio(k + 1, 1);
                }
            }
        }
    }

    void tick() {
        if (!playing) return;
        const MediaTime now = clockNow();
        notifyObservers(false);
        if (duration > MediaTime::zero() && now >= duration && !endSent) {
            endSent = true;
            q->pause();
            base = duration;
            notifyObservers(true);
            emit q->didPlayToEndTime();
        }
    }
};

Player::Player(std::unique_ptr<AudioOutput> output, QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
    d->q = this;
    d->output = output ? std::move(output) : std::make_unique<QtAudioOutput>();
    d->active = d->output.get();
    d->heartbeat.setTimerType(Qt::PreciseTimer);
    d->heartbeat.setInterval(5);
    connect(&d->heartbeat, &QTimer::timeout, this, [this] { d->tick(); });
}

Player::~Player() {
    d->heartbeat.stop();
    d->stopPlayback();
    {
        std::lock_guard lock(d->stillMutex);
        d->stillStop = true;
    }
    d->stillCv.notify_all();
    if (d->stillThread.joinable()) d->stillThread.join();
}

void Player::replaceCurrentItem(const PlayerItem& item, const MediaTime& at) {
    pause();
    // Pictures of the old item already handed to the GUI thread are not
    // shown once an item without pictures stands here (see post()).
    ++d->itemGeneration;
    d->item = item;
    d->duration = item.duration();
    MediaTime start = at.isNumeric() ? maxTime(at, MediaTime::zero()) : MediaTime::zero();
    if (d->duration > MediaTime::zero()) start = minTime(start, d->duration);
    d->base = start;
    d->endSent = false;
    d->source.reset();
    d->vc = item.videoComposition;
    if (item.composition && !item.composition->tracksWithMediaType(MediaType::Video).empty()) {
        if (!d->vc) d->vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*item.composition));
        d->source = std::make_shared<FrameSource>(item.composition, d->vc);
        d->source->setDecoderThreads(playbackPlan(d->source->renderSize()).decoderThreads);
        d->frameDuration = d->vc->frameDuration.isNumeric() && d->vc->frameDuration > MediaTime::zero()
                               ? d->vc->frameDuration
                               : MediaTime(1, 30);
    }
    {
        std::lock_guard lock(d->statsMutex);
        d->stats = PlaybackStats{};
    }
    if (!d->source) {
        // Without pictures nothing of the old item is kept for paused
        // renders, and a picture of it still being made is dropped.
        {
            std::lock_guard lock(d->stillMutex);
            d->stillSource.reset();
            d->stillRequest.reset();
        }
        ++d->stillGeneration;
        d->current = QImage();
        emit frameChanged(QImage(), MediaTime::zero());
        return;
    }
    d->requestStill(start);
}

bool Player::hasCurrentItem() const { return d->item.composition != nullptr; }
const PlayerItem& Player::currentItem() const { return d->item; }

void Player::play() { setRate(d->playRate > 0 ? d->playRate : 1.0); }

void Player::pause() {
    if (!d->playing) return;
    const MediaTime now = d->clockNow();
    d->playing = false;
    d->heartbeat.stop();
    d->stopPlayback(d->endSent);
    d->base = now;
    d->rate = 0;
    emit rateChanged(0);
    d->notifyObservers(true);
}

double Player::rate() const { return d->playing ? d->rate : 0.0; }

void Player::setRate(double rate) {
    if (rate <= 0) {
        pause();
        return;
    }
    rate = std::clamp(rate, 0.25, 4.0);
    d->playRate = rate;
    if (!d->item.composition) return;
    if (d->playing) {
        const MediaTime now = d->clockNow();
        d->playing = false;
        d->stopPlayback();
        d->base = now;
    }
    if (d->duration > MediaTime::zero() && d->base >= d->duration) {
        // Nothing left to play.
        d->endSent = true;
        QMetaObject::invokeMethod(this, [this] { emit didPlayToEndTime(); }, Qt::QueuedConnection);
        return;
    }
    d->endSent = false;
    d->rate = rate;
    d->startPlayback();
    d->playing = true;
    for (auto& [t, o] : d->observers) o.next = d->base;
    d->heartbeat.start();
    emit rateChanged(rate);
}

MediaTime Player::currentTime() const { return d->clockNow(); }

void Player::seek(const MediaTime& time) { seek(time, MediaTime::zero(), MediaTime::zero()); }

void Player::seek(const MediaTime& time, const MediaTime&, const MediaTime&) {
    if (!time.isNumeric()) return;
    MediaTime t = maxTime(time, MediaTime::zero());
    if (d->duration > MediaTime::zero()) t = minTime(t, d->duration);
    const bool wasPlaying = d->playing;
    if (wasPlaying) {
        d->playing = false;
        d->stopPlayback();
    }
    d->base = t;
    d->endSent = false;
    if (wasPlaying) {
        d->startPlayback();
        d->playing = true;
    } else {
        d->requestStill(t);
    }
    d->notifyObservers(true);
}

Player::TimeObserverToken Player::addPeriodicTimeObserver(const MediaTime& interval, QObject* context,
                                                          std::function<void(const MediaTime&)> block) {
    const int token = d->nextToken++;
    Impl::Observer o;
    o.interval = interval;
    o.context = context ? context : this;
    o.block = std::move(block);
    o.next = d->clockNow();
    d->observers.emplace(token, std::move(o));
    return token;
}

void Player::removeTimeObserver(TimeObserverToken token) { d->observers.erase(token); }

QImage Player::currentFrame() const { return d->current; }

PlaybackStats Player::stats() const {
    std::lock_guard lock(d->statsMutex);
    PlaybackStats s = d->stats;
    s.audioUnderruns = d->active.load()->underrunCount();
    if (d->source) {
        s.sourceFramesDecoded = d->source->framesDecoded();
        s.sourceFramesReused = d->source->framesReused();
    }
    return s;
}

AudioOutput* Player::audioOutput() const { return d->output.get(); }

}  // namespace morvane::media
