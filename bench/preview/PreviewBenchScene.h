#pragma once
// Sources shared by the preview's timed programs: made with the ffmpeg tool
// once and kept under $MORVANE_BENCH_DIR (default /tmp/morvane-preview-bench),
// so every program of the area plays the same 1080p scene source; and the
// event-loop wait they share.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>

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
