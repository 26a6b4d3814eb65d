/*
 * Finds and deletes unfinished export files, and keeps the list of folders worth searching for
 * them. A file goes when its name fits one pattern and lstat shows a regular file of the current
 * user; the sweep also asks for a minimum age, while removeOwn does not. The folder list lives in
 * QSettings and is joined with the standard folders when the sweep at start collects its targets.
 */
#include "export/PartialExports.h"

#include "export/ExportLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <sys/stat.h>
#include <unistd.h>

namespace morvane::partialExports {

namespace {

// ".Trip.mp4.0a1b2c3d.partial" matches; ".Trip.avi.0a1b2c3d.partial" and "Trip.mp4" do not. The
// expression is compiled once and shared by later calls.
const QRegularExpression& pattern() {
    // The tag is the first 8 digits of a lower-case UUID text; the movie's
    // extension may be written in any case.
    static const QRegularExpression re(
        QStringLiteral("^\\.(.+\\.(?:[mM][pP]4|[mM][oO][vV]))\\.[0-9a-f]{8}\\.partial$"));
    return re;
}

// A regular file of this user (links are not followed), last written before
// `before` (any time when `before` is invalid).
bool removable(const QString& path, const QDateTime& before) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Compares whole seconds, and a file written exactly at the limit stays.
    if (before.isValid() && QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec) >= before) return false;
    return true;
}

bool removeFile(const QString& path) {
    if (!QFile::remove(path)) return false;
    qCInfo(lcExport).noquote() << QStringLiteral("Korrin: removed the unfinished export ") + path;
    return true;
}

int removeMatching(const QString& folder, const QDateTime& before) {
    // An empty path would make QDir mean the working directory, which nobody asked to sweep.
    if (folder.isEmpty()) return 0;
    const QDir dir(folder);
    int removed = 0;
    // The names start with a dot, so without QDir::Hidden none would be listed. The list is
    // complete before the first removal, so deleting does not disturb the loop.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern().match(name);
        if (!m.hasMatch()) continue;
        const QString path = dir.filePath(name);
        if (removable(path, before) && removeFile(path)) ++removed;
    }
    return removed;
}

}  // namespace

bool isPartialName(const QString& fileName) { return pattern().match(fileName).hasMatch(); }

bool removeOwn(const QString& partialPath) {
    // The name is tested before the disk is touched, so a wrong path handed in cannot delete a
    // finished movie such as "Trip.mp4".
    if (partialPath.isEmpty() || !isPartialName(QFileInfo(partialPath).fileName())) return false;
    return removable(partialPath, QDateTime()) && removeFile(partialPath);
}

int sweep(const QStringList& folders, const QDateTime& before) {
    int removed = 0;
    for (const QString& folder : folders) removed += removeMatching(folder, before);
    return removed;
}

void rememberFolder(const QString& folder) {
    // One spelling per folder: "/home/u/a/../Videos" is stored as "/home/u/Videos", so the removal
    // below finds an earlier entry.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QSettings settings;
    QStringList list = settings.value(QString::fromLatin1(kFoldersKey)).toStringList();
    // Removing before prepending moves a known folder to the front instead of listing it twice.
    list.removeAll(clean);
    list.prepend(clean);
    while (list.size() > kRememberedFolders) list.removeLast();
    settings.setValue(QString::fromLatin1(kFoldersKey), list);
}

QStringList exportFolders() {
    QStringList out = QSettings().value(QString::fromLatin1(kFoldersKey)).toStringList();
    for (const auto location :
         {QStandardPaths::MoviesLocation, QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty()) out << QDir::cleanPath(folder);
    }
    out.removeDuplicates();
    return out;
}

void sweepStaleInBackground() {
    // The settings are read and the limit is fixed on the calling thread; the pool thread gets
    // copies and does just the file work.
    const QStringList folders = exportFolders();
    const QDateTime before = QDateTime::currentDateTime().addDays(-1);
    QThreadPool::globalInstance()->start([folders, before] { sweep(folders, before); });
}

}  // namespace morvane::partialExports
