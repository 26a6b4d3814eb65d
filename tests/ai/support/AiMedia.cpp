#include "support/AiMedia.h"

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace morvane::test::ai {

QString ffmpegMedia(const QString& name, const QStringList& args)
{
    const QString dir = buildDir() + "/test-media/ai";
    QDir().mkpath(dir);
    const QByteArray key = QCryptographicHash::hash(args.join('\x1f').toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    const QFileInfo base(name);
    const QString path = dir + "/" + base.completeBaseName() + "-" + key + "." + base.suffix();
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + ".part." + base.suffix();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args + QStringList{partial});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << p.readAll().toStdString();
        return {};
    }
    QFile::rename(partial, path);
    return path;
}

QString truncatedCopy(const QString& path, double fraction)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    const QFileInfo fi(path);
    const QString out = fi.absolutePath() + "/" + fi.completeBaseName() + "-cut" + QString::number(int(fraction * 100)) + "." + fi.suffix();
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    f.write(bytes.left(qsizetype(bytes.size() * fraction)));
    return out;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace morvane::test::ai
