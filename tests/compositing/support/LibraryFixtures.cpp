/*
 * Builds the media files the tests need on first request and keeps them in one directory under the
 * build directory, so later calls and later runs reuse them. A builder looks for the finished name
 * first; otherwise the data goes to a temporary sibling that is renamed once complete, which lets
 * several test processes share the directory. Files encoded by ffmpeg go through one common
 * helper, while the others repeat the same steps by hand. An empty path reports a failure. The
 * file name is the only cache key, so changed arguments under an old name have no effect until the
 * old file is deleted. Apart from the files, a polling helper keeps the Qt event loop running
 * while a test waits.
 */
#include "support/LibraryFixtures.h"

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

namespace morvane::test::library {

QString fixtureDir() {
    const QString dir = buildDir() + QStringLiteral("/test-fixtures/library");
    QDir().mkpath(dir);
    return dir;
}

namespace {

// Stays in the target's directory so that the final rename does not cross file systems. The random
// part keeps parallel processes apart, and the original name at the end preserves the extension,
// as in .tmp-1a2b3c4d-notes.txt.
QString tempSibling(const QString& path) {
    const QFileInfo fi(path);
    return fi.dir().filePath(QStringLiteral(".tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) +
                             QStringLiteral("-") + fi.fileName());
}

}  // namespace

// Takes inputs and encoder options in args and appends the output path itself, so args must not
// name an output. Blocks until ffmpeg ends, for two minutes at most.
QString ffmpegFixture(const QString& name, const QStringList& args) {
    const QString path = QDir(fixtureDir()).filePath(name);
    if (QFileInfo::exists(path)) return path;
    const QString tmp = tempSibling(path);
    QProcess p;
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y")};
    all << args;
    // Keep the container of the final name: tell ffmpeg the format explicitly.
    const QString ext = QFileInfo(name).suffix().toLower();
    // Some format names differ from the extension, such as ipod for m4a. An extension not listed
    // gets no -f, and ffmpeg then goes by the suffix of the temporary name.
    const QMap<QString, QString> formats{{"mp4", "mp4"}, {"mov", "mov"}, {"wav", "wav"}, {"m4a", "ipod"},
                                         {"mpg", "mpeg"}, {"ogg", "ogg"}, {"mkv", "matroska"}, {"webm", "webm"}};
    if (formats.contains(ext)) all << QStringLiteral("-f") << formats.value(ext);
    all << tmp;
    p.start(QStringLiteral("ffmpeg"), all);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning("ffmpeg failed for %s: %s", qPrintable(name), p.readAllStandardError().constData());
        QFile::remove(tmp);
        return QString();
    }
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);  // another process won the race
    // The rename can also fail without another process having delivered the file, so existence
    // decides the result.
    return QFileInfo::exists(path) ? path : QString();
}

// The clip has 10 s * 30 = 300 frames, numbered from 0. With blackFrames = 2 the box is drawn from
// frame 298, blacking out 298 and 299; with 0 the condition n >= 300 is never met.
QString videoWithBlackTail(int blackFrames) {
    const int first = 300 - blackFrames;
    return ffmpegFixture(QStringLiteral("black-tail-%1.mp4").arg(blackFrames),
                         {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=10", "-vf",
                          QStringLiteral("drawbox=enable='gte(n,%1)':x=0:y=0:w=iw:h=ih:color=black:t=fill").arg(first),
                          "-c:v", "libx264", "-crf", "10", "-g", "30", "-pix_fmt", "yuv420p", "-an"});
}

QString videoWithSound() {
    // The upper-case extension stays in the file name, while the format lookup uses its lower-case
    // form.
    return ffmpegFixture(QStringLiteral("clip.MOV"),
                         {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

QString rotatedVideo() {
    const QString plain = ffmpegFixture(QStringLiteral("unrotated.mp4"),
                                        {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=1", "-c:v",
                                         "libx264", "-pix_fmt", "yuv420p"});
    if (plain.isEmpty()) return QString();
    // The second pass copies the encoded stream unchanged and only passes a rotate tag, so the
    // pixels are still stored as 320x180.
    return ffmpegFixture(QStringLiteral("rotated.mp4"), {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

QString toneWav(double seconds, int rate, int channels) {
    // All three parameters are part of the name, so each combination gets its own file: 30 s at
    // 44100 Hz mono is tone-30s-44100-1.wav.
    return ffmpegFixture(QStringLiteral("tone-%1s-%2-%3.wav").arg(seconds).arg(rate).arg(channels),
                         {"-f", "lavfi", "-i",
                          QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
                          "-ac", QString::number(channels), "-c:a", "pcm_s16le"});
}

QString longStereoAudio(int seconds) {
    return ffmpegFixture(QStringLiteral("long-%1s.m4a").arg(seconds),
                         {"-f", "lavfi", "-i",
                          QStringLiteral("sine=frequency=220:sample_rate=48000:duration=%1").arg(seconds), "-ac", "2",
                          "-c:a", "aac", "-b:a", "96k"});
}

QString pngImage() {
    const QString path = QDir(fixtureDir()).filePath(QStringLiteral("picture.png"));
    if (QFileInfo::exists(path)) return path;
    // Drawn by Qt itself, so this fixture does not need ffmpeg.
    QImage im(64, 48, QImage::Format_RGB32);
    im.fill(QColor(200, 40, 40));
    const QString tmp = tempSibling(path);
    if (!im.save(tmp, "PNG")) return QString();
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);
    return path;
}

QString stillImage(const QString& extension) {
    return ffmpegFixture(QStringLiteral("picture.") + extension,
                         {"-f", "lavfi", "-i", "color=c=0x2060c0:size=64x48", "-frames:v", "1"});
}

QString truncatedVideo() {
    const QString path = QDir(fixtureDir()).filePath(QStringLiteral("truncated.mp4"));
    if (QFileInfo::exists(path)) return path;
    const QString full = videoWithBlackTail(0);
    QFile in(full);
    if (full.isEmpty() || !in.open(QIODevice::ReadOnly)) return QString();
    // ffmpeg writes the MP4 index at the end of the file unless told otherwise, so the first 4096
    // bytes start like a real video but lack the index.
    const QByteArray head = in.read(4096);
    const QString tmp = tempSibling(path);
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly) || out.write(head) != head.size()) return QString();
    // Closing flushes the buffered bytes, so the file is complete before it gets its final name.
    out.close();
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);
    return path;
}

QString textFile() {
    const QString path = QDir(fixtureDir()).filePath(QStringLiteral("notes.txt"));
    if (QFileInfo::exists(path)) return path;
    const QString tmp = tempSibling(path);
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write("Shot list\n1. wide\n2. close-up\n");
    f.close();
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);
    return path;
}

QString webmVideo() {
    return ffmpegFixture(QStringLiteral("clip.webm"), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                                       "-c:v", "libvpx", "-b:v", "500k"});
}

QString oggAudio() {
    return ffmpegFixture(QStringLiteral("voice.ogg"),
                         {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=2", "-c:a", "libvorbis"});
}

// Tests the condition before anything else, so one that already holds succeeds even with a zero
// timeout. Events are processed on the calling thread, which lets queued signals and timers there
// run and change the outcome.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last look after the deadline, since the condition may have become true since the
        // loop tested it.
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace morvane::test::library
