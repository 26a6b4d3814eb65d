#pragma once
// AudioOutput: where the player's sound goes, and the clock it plays by.
//
// The output pulls interleaved 32-bit float frames from the callback given to
// start(), on a thread of its own; the callback must not block for long and
// returns how many frames it filled (fewer when its buffer ran dry), or a
// negative number once the stream has ended for good. playedFrames() is the number of frames that have been played out so
// far: the player's clock. Two implementations:
//
// - NullAudioOutput: discards the sound. In RealTime pace it consumes 48000
//   frames per second of wall time in 10 ms steps and counts an underrun each
//   time the callback could not fill a step before the end (silence is played
//   instead). In
//   AsFastAsPossible pace it consumes whatever the callback provides,
//   immediately, and never underruns: tests run playback faster than real time.
// - QtAudioOutput: QAudioSink on the default device (PulseAudio / PipeWire on
//   Linux), on its own thread; the clock is the sink's processed time minus
//   what is still queued. Once one has started, the process ends at exit()
//   before the static destructors of what was made until then run (stdio
//   flushed, exit status kept): Qt's sound engine, among them, would
//   otherwise tear its server connection down racing the server's events.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace morvane::media {

class AudioOutput {
public:
    using PullFunction = std::function<int64_t(float* interleaved, int64_t frames)>;

    virtual ~AudioOutput() = default;
    // Starts consuming; returns false when the device cannot be opened.
    virtual bool start(int sampleRate, int channels, PullFunction pull) = 0;
    virtual void stop() = 0;
    // While paused nothing is pulled and the clock stands still.
    virtual void setPaused(bool paused) = 0;
    // Frames played since start(); resets on start().
    virtual int64_t playedFrames() const = 0;
    // Times the callback could not deliver in time (real-time outputs only).
    virtual int64_t underrunCount() const = 0;
    virtual void setVolume(float volume) { (void)volume; }
    // True when the output plays at wall-clock pace (the player then drops
    // late video frames); false for as-fast-as-possible consumption.
    virtual bool isRealTime() const = 0;
};

class NullAudioOutput : public AudioOutput {
public:
    enum class Pace { RealTime, AsFastAsPossible };
    explicit NullAudioOutput(Pace pace = Pace::RealTime);
    ~NullAudioOutput() override;

    bool start(int sampleRate, int channels, PullFunction pull) override;
    void stop() override;
    void setPaused(bool paused) override;
    int64_t playedFrames() const override { return m_played.load(); }
    int64_t underrunCount() const override { return m_underruns.load(); }
    bool isRealTime() const override { return m_pace == Pace::RealTime; }

    struct Impl;

private:
    Pace m_pace;
    std::atomic<int64_t> m_played{0};
    std::atomic<int64_t> m_underruns{0};
    std::unique_ptr<Impl> d;
};

class QtAudioOutput : public AudioOutput {
public:
    QtAudioOutput();
    ~QtAudioOutput() override;

    bool start(int sampleRate, int channels, PullFunction pull) override;
    void stop() override;
    void setPaused(bool paused) override;
    int64_t playedFrames() const override;
    int64_t underrunCount() const override;
    void setVolume(float volume) override;
    bool isRealTime() const override { return true; }

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace morvane::media
