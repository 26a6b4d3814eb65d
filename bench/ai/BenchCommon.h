#pragma once
// Shared bits of the analysis benches: a headless application, wall-clock
// timing, the load average, and running the ffmpeg tool.
#include <QApplication>

#include <memory>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void startApp(int& argc, char** argv, std::unique_ptr<QApplication>& app)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
}

inline double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

inline QString loadAverage()
{
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// Runs ffmpeg with the arguments; the wall time in seconds, or -1.
inline double timeFfmpeg(const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error"} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return seconds(t);
}

}  // namespace bench
