#pragma once
// Media fixtures for the media-library, waveform and composition tests,
// generated with the ffmpeg command-line tool on first use and shared by the
// test processes of one build tree (test-fixtures/library).

#include <QString>
#include <QStringList>

#include <functional>

namespace morvane::test::library {

// The fixture folder (created on demand).
QString fixtureDir();

// Runs ffmpeg with `args` to make `name` in the fixture folder unless it is
// there already; answers its path, or an empty string when ffmpeg failed.
// The file is written under a temporary name and renamed, so concurrent
// test processes never see half a file.
QString ffmpegFixture(const QString& name, const QStringList& args);

// The standard fixtures.
QString videoWithBlackTail(int blackFrames);  // 10 s, 30 fps, 320x180, no sound
QString videoWithSound();                     // 2 s testsrc + 440 Hz stereo, "clip.MOV"
QString rotatedVideo();                       // 320x180 stored, rotation 90
QString toneWav(double seconds, int rate = 48000, int channels = 2);
QString longStereoAudio(int seconds);         // sine, 48 kHz stereo, AAC in M4A
QString pngImage();                           // 64x48
QString stillImage(const QString& extension); // 64x48 written by ffmpeg, e.g. "tiff", "webp"
QString truncatedVideo();                     // the first 4 KiB of a movie
QString textFile();                           // plain text named notes.txt
QString webmVideo();                          // VP8 in ".webm"
QString oggAudio();                           // Vorbis in ".ogg"

// Processes events until `pred` holds or `timeoutMs` passes; answers `pred()`.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

}  // namespace morvane::test::library

#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
