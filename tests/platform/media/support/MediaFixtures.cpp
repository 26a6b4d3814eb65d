/*
 * Makes small media files by running ffmpeg, keeps them in the build tree for later runs, and
 * reads files back through ffprobe and ffmpeg to get times and pictures to compare against. The
 * clip functions pass a name and arguments to make(), which returns the finished file's path, or
 * an empty string on failure; truncatedMp4() cuts the output of cfrH264() instead. Processes share
 * the files through recipe-tagged names and a final rename, while mutexes in make() and
 * referenceFrames() keep the threads of one process apart.
 */
#include "MediaFixtures.h"

#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QProcess>

#include <cmath>
#include <limits>

namespace morvane::test::media {

// Failures without an exit code come back negative: -1 when the program did not start within 10 s,
// -2 when it ran past timeoutMs, -3 when it crashed. The first two leave *out as it was.
int run(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs) {
    QProcess p;
    // Callers that ask for output parse it or read it as raw pixels, so stderr must not be mixed
    // in.
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        return -2;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

namespace {

QString fixtureDir() {
    const QString dir = buildDir() + QStringLiteral("/test-media");
    QDir().mkpath(dir);
    return dir;
}

// Makes `name` with ffmpeg `args` (the output path is appended) unless a file
// made from the same recipe exists already.
QString make(const QString& name, const QStringList& args) {
    // Held while ffmpeg runs: the temporary name below differs only by process id, so two threads
    // making one fixture would otherwise write the same file.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    // Only args are hashed; the fixed flags added further down do not affect the tag.
    const QByteArray recipe = args.join(QLatin1Char(' ')).toUtf8();
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(recipe, QCryptographicHash::Sha1).toHex().left(10));
    const QFileInfo fi(name);
    const QString path = fixtureDir() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('-') + tag +
                         QLatin1Char('.') + fi.suffix();
    // size() is 0 for a missing file as well as an empty one, so both go on to ffmpeg.
    if (QFileInfo(path).size() > 0) return path;
    // Several test processes may make the same fixture at once: each writes
    // its own temporary file and the rename decides.
    const QString tmp = path + QStringLiteral(".tmp%1.").arg(QCoreApplication::applicationPid()) + fi.suffix();
    // The temporary name ends in the real suffix because ffmpeg picks the container from it; -y
    // overwrites a leftover of the same name instead of asking.
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    all << args << tmp;
    const int rc = run(QStringLiteral("ffmpeg"), all);
    // QFile::rename() does not replace an existing file, so it fails for the process that comes
    // second; the file already there has the same recipe and serves as well.
    if (rc == 0 && !QFile::rename(tmp, path) && QFileInfo(path).size() > 0) {
        QFile::remove(tmp);  // another process finished first
        return path;
    }
    if (rc != 0 || !QFileInfo::exists(path)) {
        qWarning("fixture %s failed (%d)", qPrintable(name), rc);
        QFile::remove(tmp);
        return QString();
    }
    return path;
}

QStringList split(const char* s) { return QString::fromLatin1(s).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

}  // namespace

// 60 frames with a keyframe at least every 12, that is every 0.4 s. +faststart moves the index in
// front of the media data, so it survives the cut in truncatedMp4().
QString cfrH264() {
    return make(QStringLiteral("cfr.mp4"),
                split("-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                      "-c:v libx264 -preset veryfast -g 12 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 128k -shortest -movflags +faststart"));
}

QString madeClip(const QString& name, const QString& args) {
    return make(name, args.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

QString bt709H264() {
    return make(QStringLiteral("bt709.mp4"),
                split("-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -preset veryfast -g 12 -bf 2 "
                      "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -movflags +faststart"));
}

// settb makes one tick a millisecond, then setpts places frame N: frames 0 to 24 at 0, 40, ... 960
// and frames 25 to 74 at 1000, 1020, ... 1980. The passthrough mode and the 1/1000 time bases
// carry those times into the file. Commas inside the expression are escaped, since a bare one
// would start the next filter.
QString vfrH264() {
    return make(QStringLiteral("vfr.mp4"),
                QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc2=size=320x240:rate=50:duration=2"), QStringLiteral("-vf"),
                            QStringLiteral("settb=1/1000,setpts=if(lt(N\\,25)\\,N*40\\,1000+(N-25)*20)"),
                            QStringLiteral("-frames:v"), QStringLiteral("75"), QStringLiteral("-fps_mode"),
                            QStringLiteral("passthrough"), QStringLiteral("-enc_time_base"), QStringLiteral("1/1000"),
                            QStringLiteral("-video_track_timescale"), QStringLiteral("1000"), QStringLiteral("-c:v"),
                            QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                            QStringLiteral("-g"), QStringLiteral("10"), QStringLiteral("-bf"), QStringLiteral("0"),
                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
}

QString hevcClip() {
    return make(QStringLiteral("hevc.mp4"),
                split("-f lavfi -i testsrc2=size=320x240:rate=24:duration=1 -c:v libx265 -preset ultrafast "
                      "-x265-params log-level=error:keyint=12 -pix_fmt yuv420p -tag:v hvc1"));
}

QString rotatedClip() {
    // The rotation tag only reaches the display matrix when remuxing.
    const QString base = make(QStringLiteral("rotated-base.mp4"),
                              split("-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v libx264 -preset veryfast -g 15 "
                                    "-pix_fmt yuv420p"));
    // The path in base carries its own recipe tag and is hashed with the other arguments, so a
    // changed base recipe renames this file too.
    return make(QStringLiteral("rotated.mp4"), QStringList{QStringLiteral("-i"), base, QStringLiteral("-c"), QStringLiteral("copy"),
                                                          QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")});
}

QString openGopH264() {
    return make(QStringLiteral("open-gop.mp4"),
                split("-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 -c:v libx264 -preset medium "
                      "-x264-params keyint=30:bframes=8:b-pyramid=strict:open-gop=1:b-adapt=0:scenecut=0 -pix_fmt yuv420p"));
}

QString packedAvi() {
    return make(QStringLiteral("packed.avi"),
                split("-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 -c:v libxvid -bf 2 -g 12"));
}

QString toneWav() {
    return make(QStringLiteral("tone.wav"),
                split("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -af volume=0.5 -c:a pcm_s16le -ac 1"));
}

QString toneM4a() {
    return make(QStringLiteral("tone.m4a"),
                split("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a aac -ac 2 -b:a 128k"));
}

QString stillPng() {
    return make(QStringLiteral("still.png"), split("-f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 1"));
}

QString truncatedMp4() {
    const QString src = cfrH264();
    const QString path = fixtureDir() + QStringLiteral("/truncated-") + QFileInfo(src).completeBaseName() + QStringLiteral(".mp4");
    if (QFileInfo(path).size() > 0) return path;
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) return QString();
    const QByteArray all = in.readAll();
    const QString tmp = path + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid());
    {
        // The inner block closes the file, which flushes it, before the rename.
        QFile out(tmp);
        if (!out.open(QIODevice::WriteOnly)) return QString();
        out.write(all.left(all.size() * 4 / 10));
    }
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);
    return QFileInfo(path).size() > 0 ? path : QString();
}

// Finds the last entry at or before t, which relies on pts ascending. The slack covers rounding:
// frame 2 at 30 fps is at 0.0666667 but prints as 0.066667, and without slack that t would give
// frame 1.
int ReferenceFrames::indexAt(double t) const {
    int best = -1;
    for (size_t i = 0; i < pts.size(); ++i)
        if (pts[i] <= t + 5e-6) best = int(i);  // the tool prints 6 decimals
    return best;
}

// Decodes once per path. The returned reference stays valid because entries are never removed and
// QMap insertions leave the others in place. The lock covers the decoding too, so a second caller
// waits and then finds the entry.
const ReferenceFrames& referenceFrames(const QString& path) {
    static QMutex mutex;
    static QMap<QString, ReferenceFrames> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(path);
    if (it != cache.end()) return *it;
    ReferenceFrames ref;
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
        &out);
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const double v = line.split(',').value(0).trimmed().toDouble(&ok);
        if (ok) ref.pts.push_back(v);
    }
    // indexAt() needs ascending times, and entry i must belong to picture i of the decode below.
    std::sort(ref.pts.begin(), ref.pts.end());
    const QString w = probeStream(path, QStringLiteral("v:0"), QStringLiteral("width"));
    const QString h = probeStream(path, QStringLiteral("v:0"), QStringLiteral("height"));
    QByteArray raw;
    // passthrough writes each decoded frame once; a constant-rate output could repeat or drop
    // frames of a variable-rate clip and shift the pictures against pts.
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), path,
         QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
         QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")},
        &raw);
    int fw = w.toInt(), fh = h.toInt();
    // The tool turns the picture by the display matrix: a quarter turn swaps the sides.
    QByteArray rot;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream_side_data=rotation"), QStringLiteral("-of"),
         QStringLiteral("default=nw=1:nk=1"), path},
        &rot);
    // Both 90 and -90 count as a quarter turn; 180, or no answer (read as 0), leaves the sides
    // alone.
    if (std::abs(rot.trimmed().toInt()) % 180 == 90) std::swap(fw, fh);
    const qsizetype frameBytes = qsizetype(fw) * fh * 4;
    // A 320x240 frame takes 307200 bytes. When probing failed, frameBytes is 0 and the loop must
    // not start, as off would never advance; an incomplete last frame is left out.
    for (qsizetype off = 0; frameBytes > 0 && off + frameBytes <= raw.size(); off += frameBytes) {
        QImage im(reinterpret_cast<const uchar*>(raw.constData() + off), fw, fh, fw * 4, QImage::Format_ARGB32_Premultiplied);
        // im only points into raw, which ends with this call, so the copy is what may be kept.
        ref.images.push_back(im.copy());
    }
    return *cache.insert(path, ref);
}

double psnr(const QImage& a0, const QImage& b0) {
    if (a0.size() != b0.size() || a0.isNull()) return 0;
    const QImage a = a0.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = b0.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double se = 0;
    int64_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(pa[x * 4 + c]) - double(pb[x * 4 + c]);
                se += d * d;
                ++n;
            }
    }
    if (se == 0) return std::numeric_limits<double>::infinity();
    // An error of 1 in every value gives a mean square of 1 and 48.13 dB; an error of 5 gives 25
    // and 34.15 dB.
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

QString probeStream(const QString& path, const QString& stream, const QString& entry) {
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream, QStringLiteral("-show_entries"),
         QStringLiteral("stream=") + entry, QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path},
        &out);
    return QString::fromUtf8(out).trimmed().split(QLatin1Char('\n')).value(0).trimmed();
}

QString probeFormat(const QString& path, const QString& entry) {
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), QStringLiteral("format=") + entry,
         QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path},
        &out);
    return QString::fromUtf8(out).trimmed();
}

}  // namespace morvane::test::media
