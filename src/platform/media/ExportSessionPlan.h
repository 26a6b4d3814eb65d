#pragma once
// How an export spreads over the machine. Frames are composed ahead on a few
// workers while the encoder (with threads of its own) works on the frames
// already made, and one thread decodes the sources in time order. Every
// composer holds a frame's working canvases and pictures, and every encoder
// or decoder thread its own pictures, so the counts stay bounded: past them
// memory grows faster than speed.
//
// Composers of frames larger than 1080p are also bounded by bytes: together
// they hold at most kExportComposeBudget of frame buffers (estimated by
// exportComposerBytes), however many cores there are, and never fewer than
// two of them.

#include <QSize>

#include <cstddef>

namespace morvane::media {

struct ExportThreadPlan {
    int composers = 2;
    int depth = 3;    // frames decoded or composed ahead of the encoder
    int encoder = 2;  // x264 threads (x265 sizes its own)
    int decoder = 1;  // per source
    // Composers run their loops on their own threads (LoopsOnThisThread).
    bool loopsOnComposers = false;
};

// What one composer holds while it makes a frame of `frameSize`: the
// compositor's float RGBA canvas (16 bytes a pixel), its 8-bit result (4),
// two layers' source pictures converted to BGRA (4 each) and the frame
// converted for the encoder (YUV 4:2:0, 1.5): about 245 MB at 3840x2160,
// 61 MB at 1080p.
size_t exportComposerBytes(QSize frameSize);

// The frame buffers all composers of one export may hold together.
inline constexpr size_t kExportComposeBudget = size_t(768) << 20;

// The plan for frames of `frameSize` (the encoder's size) on `cores` cores.
ExportThreadPlan exportThreadPlan(QSize frameSize, int cores);

}  // namespace morvane::media
