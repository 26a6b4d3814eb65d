#pragma once
// Test media made by the ffmpeg command-line tool on first use (into the build
// tree, reused while the recipe is unchanged), and reference decodes made by
// the same tool to check the engine's frames against.

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace morvane::media {
// Readable times in test failures.
inline void PrintTo(const MediaTime& t, std::ostream* os) { *os << t.debugString().toStdString(); }
inline void PrintTo(const TimeRange& r, std::ostream* os) { *os << r.debugString().toStdString(); }
}  // namespace morvane::media

namespace morvane::test::media {

struct Fixture {
    QString path;
};

// Short clips (2 s unless noted):
QString cfrH264();      // 320x240, 30 fps, H.264 with B-frames, GOP 12, 440 Hz AAC stereo 48 kHz (peak 1/8 at -3 dB per channel)
QString bt709H264();    // cfrH264 without sound, its colours tagged BT.709
QString vfrH264();      // 320x240, 25 fps for 1 s then 50 fps for 1 s (VFR, 75 frames), no audio
QString hevcClip();     // 320x240, 24 fps, HEVC, 1 s
QString rotatedClip();  // stored 320x240, rotation 90 (presents 240x320), 30 fps, 1 s
QString openGopH264();  // 160x120, 30 fps, 3 s, H.264 with open GOPs (keyframes every 30 that later frames need not start from) and 8 B-frames
QString packedAvi();    // 160x120, 30 fps, 3 s, MPEG-4 part 2 with B-frames packed in AVI: most packets carry no time
QString toneWav();      // 44.1 kHz mono PCM, 440 Hz sine of peak 1/16, 2 s
QString toneM4a();      // AAC stereo 48 kHz, 440 Hz of peak 1/8 at -3 dB per channel, 2 s
QString stillPng();     // 64x48 PNG
QString truncatedMp4(); // cfrH264 cut after 40 % of its bytes (moov in front)
// A clip ffmpeg makes from `args` (inputs, codec, options; the output path is
// appended), made once per recipe like the ones above; `name` gives its
// container.
QString madeClip(const QString& name, const QString& args);

// Runs a program; returns its exit code (stdout kept in *out when given).
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 120000);

struct ReferenceFrames {
    std::vector<double> pts;     // seconds, presentation order
    std::vector<QImage> images;  // BGRA, as the ffmpeg tool converts them (rotation applied)
    // Index of the frame showing at t (largest pts <= t), -1 before the first.
    int indexAt(double t) const;
};
// Every frame of the first video stream decoded by the ffmpeg tool.
const ReferenceFrames& referenceFrames(const QString& path);

// Peak signal-to-noise ratio over B, G, R (infinity for equal images).
double psnr(const QImage& a, const QImage& b);

// ffprobe's answer for one stream entry, e.g. probeStream(p, "v:0", "codec_name").
QString probeStream(const QString& path, const QString& stream, const QString& entry);
QString probeFormat(const QString& path, const QString& entry);

}  // namespace morvane::test::media
