#pragma once
// AudioMix: per-track loudness over time for a Composition's audio tracks,
// and AudioMixer, which renders the composition's sound.
//
// AudioMixInputParameters for one composition audio track holds volume
// settings made in call order:
//   setVolume(v, at)                 v from `at` on
//   setVolumeRamp(v0, v1, range)     linear from v0 to v1 over range
// The gain at time t is that of the most recently added ramp whose range
// contains t; outside every ramp, the value left by the latest setting that
// lies before t (a setVolume at or before t, or the end volume of a ramp that
// ended at or before t; among equal times the later call wins); 1.0 before
// any setting. Tracks without parameters play at 1.0.
//
// AudioMixer mixes every audio track of a composition to interleaved 32-bit
// float PCM at 48 kHz stereo (mono sources are copied to both channels, other
// layouts down-mixed), applying the mix's gains per sample. A segment whose
// source and target durations differ is time-stretched with pitch kept
// (libavfilter atempo), then trimmed or padded to exactly its target length.
// Reading is sequential from a start time set by seek(); decoding runs on the
// calling thread (use it from a worker).

#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

#include <memory>
#include <vector>

namespace morvane::media {

struct VolumeRamp {
    float startVolume = 1;
    float endVolume = 1;
    TimeRange timeRange;
};

class AudioMixInputParameters {
public:
    AudioMixInputParameters() = default;
    explicit AudioMixInputParameters(int32_t trackID) : trackID(trackID) {}

    int32_t trackID = 0;

    void setVolume(float volume, const MediaTime& at);
    void setVolumeRamp(float startVolume, float endVolume, const TimeRange& range);
    // Gain at `t` by the rules above.
    float volumeAt(const MediaTime& t) const;
    // Gain at t seconds (the mixer's per-sample form).
    float volumeAtSeconds(double t) const;

    struct Setting {
        bool isRamp = false;
        float startVolume = 1, endVolume = 1;
        TimeRange range;  // a setVolume is a zero-length range at its time
    };
    const std::vector<Setting>& settings() const { return m_settings; }

private:
    std::vector<Setting> m_settings;
};

struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;
    const AudioMixInputParameters* parametersForTrack(int32_t trackID) const;
};

using AudioMixPtr = std::shared_ptr<const AudioMix>;

class AudioMixer {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    // `mix` may be null (every track at 1.0).
    AudioMixer(std::shared_ptr<const Composition> composition, AudioMixPtr mix);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // The next read starts at `t` (composition time, rounded to a sample).
    void seek(const MediaTime& t);
    // Fills `frames` stereo frames (2 * frames floats) and advances. Past the
    // composition's end it writes silence. Returns the frames written that lie
    // before the end (so 0 once the end is reached).
    int64_t read(float* out, int64_t frames);
    // Composition time of the next sample to be read.
    MediaTime position() const;
    // Total length in sample frames at 48 kHz.
    int64_t durationFrames() const;
    // Problems met while decoding (the mixer carries on with silence); for logs.
    std::vector<QString> takeWarnings();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace morvane::media
