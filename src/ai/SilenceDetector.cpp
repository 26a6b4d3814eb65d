/*
 * Reduces PCM audio to one silent flag per fixed-size window, then merges runs of flags into time
 * ranges. Detection opens the asset, reads it in one pass or in parallel stretches, joins the
 * flags in time order and compares the decoded length with the declared one before it builds the
 * ranges. The level, flag and range steps work on plain data, so they can be called without a
 * media file. No state outlives a call.
 */
#include "ai/SilenceDetector.h"

#include "platform/media/Asset.h"
#include "platform/media/Readers.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

namespace morvane {

// count must be above zero because it divides the sum; both callers pass at least one sample. An
// RMS of 327.68 is a hundredth of full scale and gives -40 dB.
double SilenceDetector::windowLevelDB(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    const double rms = std::sqrt(sum / double(count));
    // The floor keeps log10 away from zero: digital silence comes out at about -170 dB instead of
    // minus infinity.
    return 20.0 * std::log10(std::max(rms, 0.0001) / 32768.0);
}

std::vector<bool> SilenceDetector::windowFlags(const int16_t* samples, size_t count, double thresholdDB)
{
    std::vector<bool> flags;
    flags.reserve(count / kWindowSamples + 1);
    for (size_t at = 0; at < count; at += kWindowSamples) {
        // 2,500 samples give windows of 1,024, 1,024 and 452. Passing the real size of the last
        // one keeps the read inside the buffer and its mean correct.
        const size_t n = std::min<size_t>(kWindowSamples, count - at);
        flags.push_back(windowLevelDB(samples + at, n) < thresholdDB);
    }
    return flags;
}

// Flags 0,1,1,0 give one run, i = 1 and j = 2, so the range is about 0.046 to 0.139 s. With a
// minimum of 0.3 s a run needs seven windows (0.325 s), as six reach only 0.279 s.
std::vector<SilenceDetector::SilentRange> SilenceDetector::rangesFromFlags(const std::vector<bool>& silent,
                                                                          double minDuration)
{
    std::vector<SilentRange> out;
    size_t i = 0;
    while (i < silent.size()) {
        if (!silent[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < silent.size() && silent[j + 1])
            ++j;
        const SilentRange r{double(i) * kWindowSeconds, double(j + 1) * kWindowSeconds};
        if (r.end - r.start >= minDuration)
            out.push_back(r);
        i = j + 1;
    }
    return out;
}

namespace {

using media::MediaTime;
using media::TimeRange;

// A decoding failure travels back through the future as text, and detect turns it into an
// exception.
struct ChunkResult {
    std::vector<bool> flags;
    bool complete = true;   // delivered every sample of its range
    int64_t samples = 0;
    QString error;
};

// Flags of one stretch that begins on a window boundary; a trailing partial
// window is closed only when it is the end of the audio.
ChunkResult readChunk(const media::AssetPtr& asset, int32_t trackID, TimeRange range, int64_t expectedSamples,
                      double thresholdDB)
{
    ChunkResult out;
    media::AudioPcmReader reader(asset, {SilenceDetector::kSampleRate, 1, media::PcmFormat::Int16}, range, trackID);
    std::vector<int16_t> window;
    window.reserve(SilenceDetector::kWindowSamples);
    int64_t total = 0;
    while (auto buf = reader.next()) {
        const int16_t* s = buf->int16Samples();
        const int64_t n = buf->data.size() / 2;
        total += n;
        for (int64_t k = 0; k < n; ++k) {
            // The window outlives a buffer, since decoder buffers need not match window sizes: a
            // first buffer of 1,500 samples closes one window and leaves 476 samples for the next.
            window.push_back(s[k]);
            if (window.size() == size_t(SilenceDetector::kWindowSamples)) {
                out.flags.push_back(SilenceDetector::windowLevelDB(window.data(), window.size()) < thresholdDB);
                window.clear();
            }
        }
    }
    if (reader.status() == media::ReaderStatus::Failed) {
        out.error = reader.error() ? reader.error()->description() : QStringLiteral("decoding failed");
        return out;
    }
    out.samples = total;
    // A negative expectation marks an open-ended read, which has no length to fall short of.
    out.complete = expectedSamples < 0 || total >= expectedSamples;
    if (!window.empty())
        out.flags.push_back(SilenceDetector::windowLevelDB(window.data(), window.size()) < thresholdDB);
    return out;
}

}  // namespace

std::vector<SilenceDetector::SilentRange> SilenceDetector::detect(const QString& path, double thresholdDB,
                                                                  double minDuration)
{
    const media::AssetPtr asset = media::Asset::open(path);
    const media::Result<media::AssetInfo> info = asset->load();
    if (!info.ok())
        throw Error(("could not read the audio: " + info.error().description()).toStdString());
    const media::AssetTrack* track = info.value().firstAudioTrack();
    if (!track)
        return {};

    // Long tracks are read in parallel stretches that each begin on a window
    // boundary, so the windows are those of one sequential pass.
    const double seconds = track->timeRange.isValid() && track->timeRange.duration.isNumeric()
        ? track->timeRange.duration.seconds() : info.value().duration.seconds();
    // hardware_concurrency may return 0 when the count is unknown, so at least one is used.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const int chunks = (std::isfinite(seconds) && seconds > 60) ? int(cores) : 1;

    std::vector<bool> flags;
    int64_t decoded = 0;
    if (chunks == 1) {
        ChunkResult r = readChunk(asset, track->trackID, {}, -1, thresholdDB);
        if (!r.error.isEmpty())
            throw Error(("could not read the audio: " + r.error).toStdString());
        flags = std::move(r.flags);
        decoded = r.samples;
    } else {
        const int64_t totalWindows = int64_t(std::ceil(seconds * kSampleRate / kWindowSamples));
        // Rounded up so the chunks cover every window. For 120 s and eight chunks, 2,584 windows
        // give 323 per chunk, and the second chunk starts at sample 330,752.
        const int64_t perChunk = (totalWindows + chunks - 1) / chunks;
        std::vector<std::future<ChunkResult>> parts;
        for (int c = 0; c < chunks; ++c) {
            const int64_t firstSample = int64_t(c) * perChunk * kWindowSamples;
            const bool last = c == chunks - 1;
            const MediaTime start(firstSample, kSampleRate);
            // The last stretch has no end, so audio running past the declared length is still
            // read.
            const TimeRange range = last ? TimeRange(start, MediaTime::positiveInfinity())
                                         : TimeRange(start, MediaTime(perChunk * kWindowSamples, kSampleRate));
            const int64_t expected = last ? -1 : perChunk * kWindowSamples;
            parts.push_back(std::async(std::launch::async, readChunk, asset, track->trackID, range, expected, thresholdDB));
        }
        bool ended = false;
        // Results are taken in the order of the stretches, not of completion, which keeps the
        // flags in time order. The error test comes before the skip, so a failure in a later
        // stretch still throws.
        for (auto& p : parts) {
            ChunkResult r = p.get();
            if (!r.error.isEmpty())
                throw Error(("could not read the audio: " + r.error).toStdString());
            if (ended)
                continue;  // past the audio's real end
            flags.insert(flags.end(), r.flags.begin(), r.flags.end());
            decoded += r.samples;
            ended = !r.complete;
        }
    }
    // A file whose data stops well before its track's declared end is
    // broken, not silent from there on.
    if (std::isfinite(seconds) && seconds > 0) {
        const double expected = seconds * kSampleRate;
        // The tolerance is the larger of half a second and 2 percent: a 10 s track may miss 0.5 s,
        // a 100 s track 2 s.
        if (double(decoded) < expected - std::max(0.5 * kSampleRate, 0.02 * expected))
            throw Error(QStringLiteral("could not read the audio: the file ends at %1 s, before its audio track does (%2 s)")
                            .arg(double(decoded) / kSampleRate, 0, 'f', 1)
                            .arg(seconds, 0, 'f', 1)
                            .toStdString());
    }
    return rangesFromFlags(flags, minDuration);
}

}  // namespace morvane
