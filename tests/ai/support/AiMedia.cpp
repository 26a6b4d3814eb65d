/*
 * Makes media files with ffmpeg and keeps them in the build tree, so a file is rendered once and
 * then reused by later runs. The file name carries a hash of the arguments, so a changed recipe
 * gives a new file. New files are written under a partial name and renamed, so a reader does not
 * see a half-written one. Cut copies are stored beside their source in the same way.
 */
#include "support/AiMedia.h"

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

namespace morvane::test::ai {

QString ffmpegMedia(const QString& name, const QStringList& args)
{
    const QString dir = buildDir() + "/test-media/ai";
    QDir().mkpath(dir);
    // The unit separator keeps argument borders in the hash: "a b" and "a", "b" give different
    // keys.
    const QByteArray key = QCryptographicHash::hash(args.join('\x1f').toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    const QFileInfo base(name);
    const QString path = dir + "/" + base.completeBaseName() + "-" + key + "." + base.suffix();
    if (QFileInfo::exists(path))
        return path;
    // Test cases run as parallel processes and may ask for the same file:
    // each writes its own partial file and renames it into place.
    const QString partial = path + ".part" + QString::number(QCoreApplication::applicationPid()) + "-" +
                            QString::number(QRandomGenerator::global()->generate()) + "." + base.suffix();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The partial name ends in the real suffix because ffmpeg picks the container from it.
    p.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args + QStringList{partial});
    // Waits up to five minutes; a program that cannot be started fails here too.
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << p.readAll().toStdString();
        return {};
    }
    // QFile::rename does not replace an existing file, so the later process drops its own copy.
    if (!QFile::rename(partial, path)) QFile::remove(partial);  // another process was first
    return path;
}

QString truncatedCopy(const QString& path, double fraction)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    const QFileInfo fi(path);
    // A fraction of 0.4 gives "-cut40".
    const QString out = fi.absolutePath() + "/" + fi.completeBaseName() + "-cut" + QString::number(int(fraction * 100)) + "." + fi.suffix();
    if (QFileInfo::exists(out)) return out;
    const QString partial = out + ".part" + QString::number(QCoreApplication::applicationPid()) + "." + fi.suffix();
    QFile f(partial);
    f.open(QIODevice::WriteOnly);
    f.write(bytes.left(qsizetype(bytes.size() * fraction)));
    f.close();
    if (!QFile::rename(partial, out)) QFile::remove(partial);
    return out;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace morvane::test::ai
