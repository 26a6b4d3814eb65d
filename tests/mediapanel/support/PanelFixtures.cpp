/*
 * Makes the media files the panel tests import, and helps them wait for asynchronous work and read
 * the log. Movies and sounds come from the ffmpeg program and stay in the build folder, so later
 * runs reuse them. Imports are turned into plain calls by running the event loop until the
 * callback has arrived. A LogLines object collects Qt's messages for as long as it lives.
 */
#include "support/PanelFixtures.h"

#include "compositing/MediaLibrary.h"
#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QUuid>

namespace morvane::test::panel {

QString fixtureDir() {
    const QString dir = buildDir() + QStringLiteral("/test-fixtures/mediapanel");
    QDir().mkpath(dir);
    return dir;
}

QString ffmpegFixture(const QString& name, const QStringList& args) {
    const QString path = QDir(fixtureDir()).filePath(name);
    // The name alone decides about reuse. After changing the arguments of a fixture, change its
    // name or delete the old file.
    if (QFileInfo::exists(path)) return path;
    // Written under a random name first, so a test running in parallel never picks up a
    // half-written file.
    const QString tmp = QDir(fixtureDir()).filePath(QStringLiteral(".tmp-") +
                                                    QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) +
                                                    QStringLiteral("-") + name);
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    all << args;
    const QString ext = QFileInfo(name).suffix().toLower();
    if (ext == QLatin1String("mp4")) all << QStringLiteral("-f") << QStringLiteral("mp4");
    if (ext == QLatin1String("wav")) all << QStringLiteral("-f") << QStringLiteral("wav");
    all << tmp;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), all);
    // Waits up to two minutes. It also fails when ffmpeg cannot be started.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("ffmpeg failed for %s: %s", qPrintable(name), p.readAllStandardError().constData());
        QFile::remove(tmp);
        return QString();
    }
    // QFile::rename does not overwrite. If another process finished first, this copy is dropped
    // and the existing file is used.
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);
    return QFileInfo::exists(path) ? path : QString();
}

QString video(int seconds, int fps) {
    // Both values are part of the name, so each combination gets its own file.
    return ffmpegFixture(QStringLiteral("video-%1s-%2fps.mp4").arg(seconds).arg(fps),
                         {"-f", "lavfi", "-i", QStringLiteral("testsrc=size=320x180:rate=%1:duration=%2").arg(fps).arg(seconds),
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", "-an"});
}

QString tone(int seconds) {
    return ffmpegFixture(QStringLiteral("tone-%1s.wav").arg(seconds),
                         {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                          "-ac", "2"});
}

QString picture(const QString& name) {
    const QString path = QDir(fixtureDir()).filePath(name);
    if (!QFileInfo::exists(path)) {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(QColor(200, 80, 40));
        // The suffix in the name selects the image format.
        img.save(path);
    }
    return path;
}

// Has a movie's suffix but plain text inside, for imports that should fail.
QString broken() {
    const QString path = QDir(fixtureDir()).filePath(QStringLiteral("not-a-movie.mp4"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write("this is not a movie\n");
    return path;
}

std::optional<MediaAsset> importNow(MediaLibrary& library, const QString& path, double fps) {
    std::optional<MediaLibrary::ImportResult> result;
    library.importFile(path, fps, nullptr, [&](const MediaLibrary::ImportResult& r) { result = r; });
    waitUntil([&] { return result.has_value(); });
    // A timeout and a failed import both end as nullopt.
    if (!result || !result->ok()) return std::nullopt;
    return result->asset;
}

// Tests the condition before the deadline, so one that already holds succeeds without running any
// events. The short sleep keeps the loop from using a full core.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

namespace {
// A message handler is a plain function and cannot capture an object, so the active collector is
// kept in a static.
LogLines*& current() {
    static LogLines* c = nullptr;
    return c;
}
QtMessageHandler& previous() {
    static QtMessageHandler p = nullptr;
    return p;
}
void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (current()) current()->lines << msg;
    // Passes messages on, so they still show up in the test output.
    if (previous()) previous()(type, ctx, msg);
}
}  // namespace

LogLines::LogLines() {
    // Set before the handler is installed, so that no message is missed. There is one slot, so use
    // one collector at a time.
    current() = this;
    previous() = qInstallMessageHandler(&handler);
}

LogLines::~LogLines() {
    qInstallMessageHandler(previous());
    current() = nullptr;
}

int LogLines::count(const QString& prefix) const {
    int n = 0;
    for (const QString& l : lines) n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

}  // namespace morvane::test::panel
