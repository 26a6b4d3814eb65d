// Silence detection on a 10-minute 48 kHz stereo AAC file, beside ffmpeg
// decoding the same file to 22,050 Hz mono 16-bit (the detector's own
// format). Goal: detection <= 1 s.
#include "BenchCommon.h"

#include "ai/SilenceDetector.h"
#include "support/AiMedia.h"

using namespace morvane;

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app;
    bench::startApp(argc, argv, app);
    const QString file = test::ai::ffmpegMedia(
        "ten-minutes.m4a",
        {"-f", "lavfi", "-i",
         "aevalsrc='if(lt(mod(t,17),1.2),0,0.3*sin(2*PI*220*t))':s=48000:d=600", "-ac", "2", "-c:a", "aac",
         "-b:a", "128k"});
    if (file.isEmpty())
        return 2;
    const double reference = bench::timeFfmpeg({"-y", "-i", file, "-ac", "1", "-ar", "22050", "-f", "s16le", "/dev/null"});
    double best = 1e9;
    size_t ranges = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        ranges = SilenceDetector::detect(file, -40, 0.4).size();
        best = std::min(best, bench::seconds(t));
    }
    std::printf("silence detection, 10 min 48 kHz stereo AAC: %.3f s (best of 3, %zu ranges)\n", best, ranges);
    std::printf("reference ffmpeg -ac 1 -ar 22050 -f s16le:       %.3f s\n", reference);
    std::printf("goal <= 1 s: %s   load average %s\n", best <= 1.0 ? "met" : "MISSED", qPrintable(bench::loadAverage()));
    return best <= 1.0 ? 0 : 1;
}
