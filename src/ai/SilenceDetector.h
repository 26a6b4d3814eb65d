#pragma once
// SilenceDetector: the silent stretches of a file's first audio track.
//
//   auto ranges = SilenceDetector::detect(path, -40.0, 0.4);   // throws SilenceDetector::Error
//
// The track is decoded at 22,050 Hz, mono, 16-bit, in windows of 1,024
// samples (w = 1024 / 22050 s). A window is silent when its level
// 20·log10(max(rms, 0.0001) / 32768) lies strictly below the threshold; a
// trailing partial window is measured over the samples it holds. Each run of
// silent windows i..j gives [i·w, (j+1)·w); runs shorter than minDuration are
// dropped (a run exactly minDuration long is kept). Ranges are in time order
// and never touch.
//
// A file without audio gives no ranges. A file that cannot be opened, whose
// decoding breaks down part-way, or whose data ends well before its audio
// track's declared length (a cut-off download) throws: a broken file is not
// silence up to its end. Blocking and stateless (decoding runs in parallel chunks
// on long files); call from a worker. It does not look at cancellation.

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace morvane {

class SilenceDetector {
public:
    struct SilentRange {
        double start = 0;
        double end = 0;
        bool operator==(const SilentRange&) const = default;
    };

    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr int kSampleRate = 22050;
    static constexpr int kWindowSamples = 1024;
    static constexpr double kWindowSeconds = double(kWindowSamples) / kSampleRate;

    static std::vector<SilentRange> detect(const QString& path, double thresholdDB, double minDuration);

    // The parts of detection apart from decoding, for tests and for callers
    // that already hold samples.
    // Per-window silent flags of consecutive mono 16-bit samples.
    static std::vector<bool> windowFlags(const int16_t* samples, size_t count, double thresholdDB);
    static double windowLevelDB(const int16_t* samples, size_t count);
    static std::vector<SilentRange> rangesFromFlags(const std::vector<bool>& silent, double minDuration);
};

}  // namespace morvane
