#include "model/resources/AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace morvane::AppResources {

namespace {

constexpr int kMaxBuildTreeDepth = 4;

// True when any user may write into `path` (mode o+w). Such a folder (a shared
// temporary folder, say) can hold a resource folder planted by someone else.
bool writableByOthers(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return (st.st_mode & S_IWOTH) != 0;
}

bool isUsableBase(const QString& base) {
    if (!QFileInfo(base).isDir()) return false;
    if (writableByOthers(base)) return false;
    const QString bundle = base + QLatin1Char('/') + QLatin1String(kBundleName);
    if (QFileInfo::exists(bundle) && writableByOthers(bundle)) return false;
    return true;
}

// The value of `key` in a CMakeCache.txt ("KEY:TYPE=value" lines).
QString cacheValue(const QByteArray& cache, const QByteArray& key) {
    for (const QByteArray& line : cache.split('\n')) {
        if (!line.startsWith(key) || line.size() <= key.size() || line.at(key.size()) != ':') continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        return QString::fromUtf8(line.mid(eq + 1)).trimmed();
    }
    return QString();
}

// Resource folders of the build tree that holds `appDir`: walks up to the
// first folder with a CMakeCache.txt and stops there, whatever it says; only a
// cache of this project contributes.
QStringList buildTreeBases(const QString& appDir) {
    QDir dir(appDir);
    for (int level = 0; level <= kMaxBuildTreeDepth; ++level) {
        QFile cache(dir.filePath(QStringLiteral("CMakeCache.txt")));
        if (cache.exists()) {
            QStringList out;
            if (!cache.open(QIODevice::ReadOnly)) return out;
            const QByteArray text = cache.read(4 << 20);
            if (cacheValue(text, "CMAKE_PROJECT_NAME") != QLatin1String("Morvane")) return out;
            out << dir.filePath(QStringLiteral("resources"));
            const QString source = cacheValue(text, "CMAKE_HOME_DIRECTORY");
            if (!source.isEmpty() && QDir::isAbsolutePath(source))
                out << QDir(source).filePath(QStringLiteral("resources"));
            return out;
        }
        if (!dir.cdUp()) break;
    }
    return {};
}

}  // namespace

namespace detail {

QStringList baseCandidatesFor(const QString& appDir, const QString& sourceDirEnv) {
    QStringList raw;
    if (!appDir.isEmpty()) {
        const QString exeDir = QDir::cleanPath(QDir(appDir).absolutePath());
        raw << QDir::cleanPath(exeDir + QStringLiteral("/../share/morvane"));
        raw << exeDir;
        raw << buildTreeBases(exeDir);
    }
    if (!sourceDirEnv.isEmpty() && QDir::isAbsolutePath(sourceDirEnv))
        raw << QDir(sourceDirEnv).filePath(QStringLiteral("resources"));

    QStringList out;
    for (const QString& base : raw) {
        const QString clean = QDir::cleanPath(base);
        if (!out.contains(clean) && isUsableBase(clean)) out << clean;
    }
    return out;
}

std::optional<QString> urlIn(const QStringList& bases, const QString& resource, const QString& extension) {
    const QString leaf = resource + QLatin1Char('.') + extension;
    for (const QString& base : bases) {
        const QString candidate = base + QLatin1Char('/') + QLatin1String(kBundleName) + QLatin1Char('/') + leaf;
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<QString> directoryIn(const QStringList& bases, const QString& name) {
    for (const QString& base : bases) {
        const QString candidate = base + QLatin1Char('/') + QLatin1String(kBundleName) + QLatin1Char('/') + name;
        if (QFileInfo(candidate).isDir()) return candidate;
    }
    return std::nullopt;
}

}  // namespace detail

QStringList baseCandidates() {
    // applicationDirPath() needs a QCoreApplication; before one exists only
    // the environment's source tree is known.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return detail::baseCandidatesFor(appDir, qEnvironmentVariable("MORVANE_SOURCE_DIR"));
}

std::optional<QString> url(const QString& resource, const QString& extension) {
    return detail::urlIn(baseCandidates(), resource, extension);
}

std::optional<QString> directoryURL(const QString& name) {
    return detail::directoryIn(baseCandidates(), name);
}

}  // namespace morvane::AppResources
