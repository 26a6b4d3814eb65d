#pragma once
// Tempo: changes the speed of interleaved float stereo audio at 48 kHz
// without changing its pitch (libavfilter's atempo, chained for factors
// outside its range). libavfilter is loaded with the first tempo made; a
// system without it gets an error from create().

#include "platform/media/MediaError.h"

#include <QByteArray>

#include <memory>

struct AVFilterGraph;
struct AVFilterContext;

namespace morvane::media::detail {

class Tempo {
public:
    // factor > 1 plays faster (shorter output).
    static Result<std::unique_ptr<Tempo>> create(double factor, int sampleRate, int channels);
    ~Tempo();

    // Pushes `frames` frames; nullptr/0 signals the end of input.
    Status push(const float* interleaved, int64_t frames);
    // Appends whatever output is ready to `out`; returns the frame count.
    int64_t pull(QByteArray& out);

private:
    Tempo() = default;
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_src = nullptr;
    AVFilterContext* m_sink = nullptr;
    int m_rate = 48000;
    int m_channels = 2;
    int64_t m_pts = 0;
    bool m_ended = false;
};

}  // namespace morvane::media::detail
