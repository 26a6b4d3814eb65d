#include "platform/media/ExportSessionPlan.h"

#include <algorithm>

namespace morvane::media {

size_t exportComposerBytes(QSize frameSize) {
    const double pixels = double(std::max(0, frameSize.width())) * std::max(0, frameSize.height());
    return size_t(pixels * (16 + 4 + 2 * 4 + 1.5));
}

ExportThreadPlan exportThreadPlan(QSize frameSize, int cores) {
    cores = std::max(1, cores);
    const bool large = double(frameSize.width()) * frameSize.height() > 1920.0 * 1080 * 1.5;
    ExportThreadPlan p;
    if (large) {
        // Frames larger than 1080p cost several 1080p ones each: more
        // composers keep the encoder fed, as many as the budget holds. At
        // 4K on 15 cores (load 10 to 13) seven composers, without the
        // budget, held 3.4 to 3.6 GB at the export's peak for 39 frames/s;
        // three held 2.6 to 2.7 GB for 35 to 37, the rest of the machine
        // left to the encoder's threads.
        const size_t perComposer = std::max<size_t>(1, exportComposerBytes(frameSize));
        const int affordable = int(std::min<size_t>(8, kExportComposeBudget / perComposer));
        p.composers = std::max(2, std::min(std::clamp(cores / 2, 2, 8), affordable));
        p.encoder = std::clamp(cores, 2, 12);
        // Each frame thread of a decoder holds pictures of its own: going
        // from three threads to six added about 70 MB per source to the 4K
        // export's peak. In runs taken in turn at load 15 to 17, three gave
        // 32 and 38 frames/s, six 37 to 40; the runs of one setting spread
        // as widely. Three keep one thread decoding two sources ahead of
        // the composers.
        p.decoder = std::clamp(cores / 4, 2, 3);
    } else {
        // Up to 1080p the encoder sets the pace: at the export preset
        // (x264 medium, CRF 18) it takes about 90 ms of CPU a 1080p frame,
        // two thirds of a two-layer composite's. Its frame threads wait on
        // each other's reference rows, so x264 left to choose (as ffmpeg
        // and melt leave it) runs one and a half threads a core; with half
        // the cores, as before, a plain 1080p transcode took 1.6 to 1.9 x
        // ffmpeg's time and half the machine stood idle.
        p.composers = std::clamp(cores / 3, 2, 3);
        p.encoder = std::max(2, cores * 3 / 2);
        p.decoder = std::clamp(cores / 4, 1, 4);
        // A composer makes a two-layer 1080p frame and its YUV in about
        // 14 ms of one core, so each keeps ahead of the encoder on its own
        // thread; the shared workers only added their spinning and
        // wake-ups (see ThreadLoops.h). Larger frames keep them: fewer
        // composers fit the budget there.
        p.loopsOnComposers = true;
    }
    p.depth = p.composers + 1;
    return p;
}

}  // namespace morvane::media
