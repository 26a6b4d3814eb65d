/*
 * Draws a clip whose motion is known exactly, so that a result can be compared with centreAt. A
 * still noisy background and a checkered patch are drawn once, then each frame is a fresh copy of
 * the background with the patch at its computed place. The frames go to an H.264 writer in order,
 * and the finished file is reused while the parameters stay the same.
 */
#include "support/MotionClips.h"

#include "platform/media/Writers.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <random>

namespace morvane::test::ai {

QString renderMovingPatch(const QString& name, const MovingPatch& c)
{
    // Only the parameters enter the hash. A change to the drawing or encoding below needs a new
    // prefix here, or old files are reused.
    const QString recipe = QStringLiteral("v1 %1x%2@%3 %4 %5 %6,%7 %8,%9")
                               .arg(c.width).arg(c.height).arg(c.fps).arg(c.seconds).arg(c.patch)
                               .arg(c.from.x()).arg(c.from.y()).arg(c.velocity.x()).arg(c.velocity.y());
    const QString dir = buildDir() + "/test-media/ai";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + "-"
        + QCryptographicHash::hash(recipe.toUtf8(), QCryptographicHash::Sha1).toHex().left(10) + ".mp4";
    if (QFileInfo::exists(path))
        return path;

    QImage background(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
    // The fixed seed repeats the same noise on each run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grey(70, 150);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // One third noise and two thirds a gradient from 100 at the left to 139 at the right,
            // so values stay within 90 to 142.
            const int v = (grey(rng) + 2 * (100 + x * 40 / c.width)) / 3;
            background.setPixel(x, y, qRgb(v, v, v + 10));
        }
    QImage patch(c.patch, c.patch, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&patch);
        // The side should be a multiple of 4, since the cells alone fill the image: 64 gives cells
        // of 16.
        const int cell = c.patch / 4;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                p.fillRect(i * cell, j * cell, cell, cell, (i + j) % 2 ? QColor(240, 40, 40) : QColor(20, 20, 200));
        p.setBrush(Qt::yellow);
        p.drawEllipse(QPointF(c.patch / 2.0, c.patch / 2.0), c.patch / 5.0, c.patch / 5.0);
    }

    media::MovieWriter writer(path, media::ContainerType::Mpeg4);
    media::VideoEncoderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.crf = 16;
    s.preset = "veryfast";
    if (!writer.addVideoInput(s) || !writer.startWriting()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    const int frames = int(c.seconds * c.fps);
    for (int n = 0; n < frames; ++n) {
        // Starting from the clean background leaves no trail of earlier patches.
        QImage frame = background.copy();
        QPainter p(&frame);
        const QPointF centre = c.centreAt(n);
        // Converts the centre to the top-left corner: 120,140 becomes 88,108 for a side of 64.
        p.drawImage(QPointF(centre.x() - c.patch / 2.0, centre.y() - c.patch / 2.0), patch);
        // The painter must let go of the image before it is encoded.
        p.end();
        if (!writer.appendVideoFrame(frame, media::MediaTime(n, c.fps))) {
            ADD_FAILURE() << "cannot encode frame " << n;
            return {};
        }
    }
    if (!writer.finishWriting()) {
        ADD_FAILURE() << "cannot finish " << path.toStdString();
        return {};
    }
    return path;
}

}  // namespace morvane::test::ai
