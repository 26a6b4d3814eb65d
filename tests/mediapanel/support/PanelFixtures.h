#pragma once
// Fixtures of the media panel tests: small media files made with the ffmpeg
// command-line tool on first use (shared by the tests in the build folder),
// imports that wait for their answer, and a log recorder.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "model/MediaAsset.h"

namespace morvane {
class MediaLibrary;
}

namespace morvane::test::panel {

QString fixtureDir();
// Runs ffmpeg with `args` to make `name` unless it is there already; the
// path, or empty when ffmpeg failed.
QString ffmpegFixture(const QString& name, const QStringList& args);

QString video(int seconds, int fps = 30);  // testsrc, 320x180, no sound
QString tone(int seconds);                 // 440 Hz, 48 kHz stereo WAV
QString picture(const QString& name);      // 64x48 PNG
QString broken();                          // a ".mp4" holding text

// Imports and waits; none when the library refused the file.
std::optional<MediaAsset> importNow(MediaLibrary& library, const QString& path, double fps = 30);
// Spins the event loop until `pred` holds (or the time runs out).
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000);

// Every log line written while it lives.
class LogLines {
public:
    LogLines();
    ~LogLines();
    QStringList lines;
    int count(const QString& prefix) const;
};

}  // namespace morvane::test::panel
