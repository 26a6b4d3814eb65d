#pragma once
// OpenCV views of QImage pixels for the analysis code.
#include <QImage>

#include <opencv2/core.hpp>

namespace morvane::vision {

// A CV_8UC4 (B, G, R, A) view of `image` without copying when it is 32-bit
// already; other formats are converted into `holder`, which must outlive the
// view.
inline cv::Mat bgraView(const QImage& image, QImage& holder)
{
    holder = image;
    if (holder.format() != QImage::Format_ARGB32_Premultiplied && holder.format() != QImage::Format_ARGB32
        && holder.format() != QImage::Format_RGB32)
        holder = holder.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return cv::Mat(holder.height(), holder.width(), CV_8UC4, const_cast<uchar*>(holder.constBits()),
                   size_t(holder.bytesPerLine()));
}

}  // namespace morvane::vision
