#include "model/resources/PrivatePaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace morvane {

namespace {

// Makes `path` a private directory of the current user: creates it with mode
// 0700 when missing; accepts an existing one only when it is a real directory
// (no symbolic link) owned by us, tightening its mode to 0700 when needed.
bool ensurePrivateDirectory(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;

    // Open without following a final symbolic link, then check what we opened,
    // so the checks and the chmod apply to the same directory.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 0077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

namespace detail {

QString privateDirUnder(const QString& root, const QString& name) {
    if (root.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) return QString();
    const QString path = QDir(root).absoluteFilePath(name);
    if (!ensurePrivateDirectory(QFile::encodeName(path))) return QString();
    return QDir::cleanPath(path);
}

}  // namespace detail

QString privateCacheDir() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
    // The cache root itself is the user's own; create it with the usual mode.
    if (!QDir().mkpath(base)) return QString();
    return detail::privateDirUnder(base, QStringLiteral("morvane"));
}

QString privateDataDir(const QString& sub) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    if (!QDir().mkpath(base)) return QString();
    const QString dir = detail::privateDirUnder(base, QStringLiteral("morvane"));
    if (dir.isEmpty() || sub.isEmpty()) return dir;
    return detail::privateDirUnder(dir, sub);
}

QString privateTempDir() {
    const QString name = QStringLiteral("morvane-%1").arg(::geteuid());
    const QString dir = detail::privateDirUnder(QDir::tempPath(), name);
    if (!dir.isEmpty()) return dir;
    // Someone else holds the name (or the temporary folder is unusable): fall
    // back to a folder inside the private cache folder.
    const QString cache = privateCacheDir();
    if (cache.isEmpty()) return QString();
    return detail::privateDirUnder(cache, QStringLiteral("tmp"));
}

}  // namespace morvane
