/*
 * Renders test videos with captions drawn over a moving coloured background, and computes where
 * each caption should appear so that results can be checked against it. A clip's parameters are
 * hashed into its file name, so a clip already on disk is returned without being rendered again.
 * Otherwise each frame is painted into one reused image and encoded, and a rotated clip then goes
 * through two ffmpeg passes. Drawing and the expected boxes share the same font choice, which
 * keeps the two in agreement.
 */
#include "support/TextClips.h"

#include "platform/media/Writers.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>

#include <cmath>

namespace morvane::test::ai {

namespace {

QString latinFamily()
{
    // A function-local static, so the font file is registered once per process and later calls
    // reuse the family name.
    static const QString family = [] {
        const QString path = sourceDir() + "/resources/Morvane_Morvane.bundle/Fonts/noto-sans/NotoSans_700Bold.ttf";
        const int id = QFileInfo::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
            return QFontDatabase::applicationFontFamilies(id).front();
        return QStringLiteral("Noto Sans");  // the system's copy
    }();
    return family;
}

QFont fontFor(const Caption& c)
{
    QFont f(c.cjk ? QStringLiteral("Noto Sans CJK SC") : latinFamily());
    f.setPixelSize(c.pixelSize);
    f.setBold(true);
    return f;
}

// Text form of what decides the picture, hashed into the file name. The drawing code and encoder
// settings are not in it, so after changing those, raise the leading v4 or old files stay in use.
QString recipe(const TextClip& clip)
{
    QString r = QStringLiteral("v4 %1x%2@%3 %4s r%5 %6").arg(clip.width).arg(clip.height).arg(clip.fps).arg(clip.seconds).arg(clip.rotation).arg(latinFamily());
    for (const Caption& c : clip.captions)
        r += QStringLiteral("|%1 %2 %3 %4 %5 %6").arg(c.text).arg(c.start).arg(c.end).arg(c.centerY).arg(c.pixelSize).arg(c.cjk);
    return r;
}

void drawFrame(QImage& image, const TextClip& clip, double t)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int W = clip.width, H = clip.height;
    QLinearGradient g(0, 0, W, H);
    // The hue goes round once every 5 seconds; fmod keeps it below 1, the range fromHsvF accepts.
    const double phase = std::fmod(t * 0.2, 1.0);
    g.setColorAt(0, QColor::fromHsvF(phase, 0.6, 0.5));
    g.setColorAt(1, QColor::fromHsvF(std::fmod(phase + 0.4, 1.0), 0.7, 0.35));
    p.fillRect(0, 0, W, H, g);
    for (int i = 0; i < 6; ++i) {
        const double x = std::fmod(0.17 * i + t * (0.05 + 0.02 * i), 1.0) * W;
        const double y = (0.15 + 0.12 * i) * H * 0.6 + 40 * std::sin(t + i);
        p.setBrush(QColor::fromHsvF(std::fmod(0.13 * i + 0.5, 1.0), 0.5, 0.8, 0.7));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(x, y), 0.06 * W, 0.05 * H);
    }
    for (const Caption& c : clip.captions) {
        // The end is exclusive: at 30 fps a caption from 1 to 2 shows on frames 30 to 59.
        if (t < c.start || t >= c.end)
            continue;
        const QFont f = fontFor(c);
        const QFontMetricsF fm(f);
        const double width = fm.horizontalAdvance(c.text);
        // centerY is a fraction of the height measured from the bottom, while the painter counts
        // down from the top. With H 1000, centerY 0.25, ascent 40 and descent 10, the baseline is
        // 765, so the text spans 725 to 775, centred on 750.
        const double baseline = H * (1 - c.centerY) + (fm.ascent() - fm.descent()) / 2;
        QPainterPath path;
        path.addText(QPointF((W - width) / 2, baseline), f, c.text);
        // The stroke straddles the glyph edge and the white fill drawn next covers its inner half,
        // so a 48-pixel font gets a 4-pixel pen and about 2 visible pixels of outline.
        p.setPen(QPen(QColor(20, 20, 20), std::max(3.0, c.pixelSize / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(path);
    }
}

}  // namespace

// Expected box in fractions of the frame, with y growing upwards like centerY. It spans the text
// advance and the font's ascent plus descent, without the outline.
QRectF captionBox(const TextClip& clip, const Caption& c)
{
    const QFontMetricsF fm(fontFor(c));
    const double w = fm.horizontalAdvance(c.text) / clip.width;
    const double h = (fm.ascent() + fm.descent()) / clip.height;
    return QRectF(0.5 - w / 2, c.centerY - h / 2, w, h);
}

// Returns an empty path after a non-fatal test failure, so the caller carries on and must check
// for it.
QString renderTextClip(const QString& name, const TextClip& clip)
{
    const QString dir = buildDir() + "/test-media/ai";
    QDir().mkpath(dir);
    const QByteArray key = QCryptographicHash::hash(recipe(clip).toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    const QString path = dir + "/" + name + "-" + key + ".mp4";
    if (QFileInfo::exists(path))
        return path;
    const QString upright = dir + "/" + name + "-" + key + ".upright.mp4";
    media::MovieWriter writer(clip.rotation ? upright : path, media::ContainerType::Mpeg4);
    media::VideoEncoderSettings s;
    s.width = clip.width;
    s.height = clip.height;
    s.crf = 20;
    s.preset = "veryfast";
    if (!writer.addVideoInput(s) || !writer.startWriting()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    // Rounded because a product can land just under a whole number: 0.29 s at 100 fps would
    // truncate to 28 frames.
    const int frames = int(std::lround(clip.seconds * clip.fps));
    QImage image(clip.width, clip.height, QImage::Format_ARGB32_Premultiplied);
    for (int n = 0; n < frames; ++n) {
        drawFrame(image, clip, double(n) / clip.fps);
        if (!writer.appendVideoFrame(image, media::MediaTime(n, clip.fps))) {
            ADD_FAILURE() << "cannot encode frame " << n;
            return {};
        }
    }
    if (!writer.finishWriting()) {
        ADD_FAILURE() << "cannot finish " << path.toStdString();
        return {};
    }
    if (clip.rotation) {
        // Stored turned, shown upright: what a phone records.
        const QString turn = clip.rotation == 90 ? "transpose=1" : clip.rotation == 270 ? "transpose=2" : "hflip,vflip";
        // The rotation tag only reaches the display matrix when remuxing.
        const QString turned = dir + "/" + name + "-" + key + ".turned.mp4";
        auto ffmpeg = [](const QStringList& args) {
            QProcess ff;
            ff.setProcessChannelMode(QProcess::MergedChannels);
            ff.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args);
            ff.waitForFinished(300000);
            if (ff.exitCode() != 0)
                ADD_FAILURE() << "ffmpeg: " << ff.readAll().toStdString();
            return ff.exitCode() == 0;
        };
        // The second pass runs only if the first succeeded, and it alone writes the final path.
        const bool ok = ffmpeg({"-i", upright, "-vf", turn, "-c:v", "libx264", "-crf", "18", "-preset", "veryfast",
                                "-pix_fmt", "yuv420p", turned})
            && ffmpeg({"-i", turned, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(clip.rotation), path});
        QFile::remove(upright);
        QFile::remove(turned);
        if (!ok)
            return {};
    }
    return path;
}

}  // namespace morvane::test::ai
