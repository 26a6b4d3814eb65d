#pragma once
// Sources shared by the preview's timed programs: made with the ffmpeg tool
// once and kept under $MORVANE_BENCH_DIR (default /tmp/morvane-preview-bench),
// so every program of the area plays the same 1080p scene source; the
// standard scene's lanes and title; and the event-loop wait they share.

#include "editor/EditorViewModel.h"
#include "model/MediaAsset.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace previewbench {

inline QString benchDir() {
    const char* env = std::getenv("MORVANE_BENCH_DIR");
    const QString d = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath() + "/morvane-preview-bench";
    QDir().mkpath(d);
    return d;
}

// The cached file `name`, made by ffmpeg from `args` (its output path is added
// last) when missing; empty when the tool fails.
inline QString ffmpegSource(const QString& name, const QStringList& args) {
    const QString path = benchDir() + "/" + name;
    if (QFileInfo(path).size() > 0) return path;
    std::printf("generating %s ...\n", qPrintable(path));
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args + QStringList{path + ".part.mp4"});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) return {};
    QFile::rename(path + ".part.mp4", path);
    return path;
}

// The scene's video source: `secs` seconds of a 1920 x 1080 test pattern at 30 fps.
inline QString video1080p(int secs) {
    return ffmpegSource(QString("scene-1080p30-%1s.mp4").arg(secs),
                        {"-f", "lavfi", "-i", QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(secs), "-c:v",
                         "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

// The scene's sound: `secs` seconds of a 440 Hz tone.
inline QString tone(int secs) {
    return ffmpegSource(QStringLiteral("tone-%1s.mp4").arg(secs),
                        {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(secs),
                         "-c:a", "aac", "-f", "mp4"});
}

// The standard scene's timeline at `size`, `frames` long: lane V2 (on top)
// the picture-in-picture layer and V1 the base layer, `video` repeated on
// both, and `sound` below them. The layers' looks are each program's own.
inline void layStandardLanes(morvane::EditorViewModel& editor, const morvane::MediaAsset& video,
                             const morvane::MediaAsset& sound, int64_t frames, QSize size) {
    morvane::Timeline tl = morvane::EditorViewModel::emptyTimeline();
    tl.formatChosenByUser = true;
    tl.width = size.width();
    tl.height = size.height();
    editor.setTimeline(tl);
    const int64_t len = video.durationFrames;
    for (int64_t at = 0; at < frames; at += len) {
        const int64_t d = std::min(len, frames - at);
        editor.addClips({video.id}, 0, at, std::vector<int64_t>{d}, QStringList{"pip"});
        editor.addClips({video.id}, 1, at, std::vector<int64_t>{d}, QStringList{"base"});
    }
    editor.addClips({sound.id}, 2, 0, std::vector<int64_t>{std::min(sound.durationFrames, frames)}, QStringList{"tone"});
}

// The title over the standard scene's picture-in-picture layer, at `k`
// times its 1080p size and place.
inline morvane::TextOverlay standardTitle(double k = 1) {
    morvane::TextOverlay title = morvane::TextOverlay::withContent("Morvane standard scene");
    title.fontName = "DejaVu Sans";
    title.fontSize = 72 * k;
    title.effect = QString("glow");
    title.positionY = -350 * k;
    return title;
}

// The cached PNG `name` of one colour, written when missing.
inline QString solidPng(const QString& name, int width, int height, const QColor& color) {
    const QString path = benchDir() + "/" + name;
    if (!QFileInfo::exists(path)) {
        QImage im(width, height, QImage::Format_RGB32);
        im.fill(color);
        im.save(path);
    }
    return path;
}

// Serves the event loop until `pred` holds; false after timeoutMs.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs, int pollUs = 200) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(static_cast<unsigned long>(pollUs));
    }
    return true;
}

}  // namespace previewbench
