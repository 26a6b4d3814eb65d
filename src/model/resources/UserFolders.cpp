/*
 * Looks up the desktop's export folders through QStandardPaths and leaves any creation to make(),
 * which adds one directory level at most.
 */
#include "model/resources/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

namespace morvane {

namespace {

constexpr QStandardPaths::StandardLocation kExportLocations[] = {
    QStandardPaths::MoviesLocation, QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation};

// Makes `folder` (one level) unless it is the home folder or the root.
bool make(const QString& folder) {
    if (QFileInfo(folder).isDir()) return true;
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty() || clean == QDir::cleanPath(QDir::homePath()) || clean == QLatin1String("/")) return false;
    if (!QFileInfo(QFileInfo(clean).path()).isDir()) return false;
    // EEXIST passes because another process may have made the folder since the first check; the
    // last test then rejects a plain file of that name.
    if (::mkdir(QFile::encodeName(clean).constData(), 0755) != 0 && errno != EEXIST) return false;
    return QFileInfo(clean).isDir();
}

}  // namespace

QString userFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    // Must come before make(), which accepts any existing directory and would therefore hand back
    // the home folder as an export folder.
    if (folder.isEmpty() || QDir::cleanPath(folder) == QDir::cleanPath(QDir::homePath())) return {};
    return make(folder) ? QDir::cleanPath(folder) : QString();
}

bool makeUserFolderIfNamed(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    for (const auto location : kExportLocations) {
        const QString own = QStandardPaths::writableLocation(location);
        if (!own.isEmpty() && QDir::cleanPath(own) == clean) return make(clean);
    }
    // Any other folder is only tested for existence, never created.
    return QFileInfo(clean).isDir();
}

}  // namespace morvane
