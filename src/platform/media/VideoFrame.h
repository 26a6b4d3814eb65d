#pragma once
// VideoFrame: one decoded or composed picture.
//
// Pixels are 8-bit BGRA in memory (QImage::Format_ARGB32_Premultiplied on a
// little-endian machine); decoded footage is opaque (alpha 255). An OpenCV
// view without copying: cv::Mat(h, w, CV_8UC4, image.bits(), image.bytesPerLine())
// (channels B, G, R, A).
// `presentationTime` is the frame's time in its own timeline (source time for
// decoded frames, composition time for composed ones), `duration` how long it
// is shown (its presentation interval is [presentationTime, + duration)).

#include "platform/media/MediaTime.h"

#include <QImage>

namespace morvane::media {

struct VideoFrame {
    QImage image;  // Format_ARGB32_Premultiplied (BGRA bytes)
    MediaTime presentationTime;
    MediaTime duration;

    bool isValid() const { return !image.isNull(); }
    int width() const { return image.width(); }
    int height() const { return image.height(); }

    // A new black, opaque BGRA image of the given size.
    static QImage blackImage(int width, int height) {
        QImage im(width, height, QImage::Format_ARGB32_Premultiplied);
        im.fill(0xff000000u);
        return im;
    }
};

}  // namespace morvane::media
