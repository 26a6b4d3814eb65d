#include "model/fonts/BundledFonts.h"

#include "model/fonts/FontCatalog.h"
#include "model/fonts/FontIndex.h"
#include "model/ModelLog.h"
#include "model/resources/AppResources.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace morvane::BundledFonts {

namespace {

std::recursive_mutex registerMutex;
bool didRegister = false;
std::atomic<int> count{0};

}  // namespace

QStringList fontFileURLs(const QString& folder) {
    QStringList out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return out;
    // Without QDir::Hidden, hidden files are skipped and hidden folders are
    // not descended into.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile()) continue;
        const QString ext = info.suffix().toLower();
        if (ext == QLatin1String("ttf") || ext == QLatin1String("otf")) out << info.absoluteFilePath();
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace detail {

int registerFolder(const std::optional<QString>& folder) {
    if (!folder) {
        qCWarning(lcModel).noquote() << "BundledFonts: Fonts directory not found in resource bundle";
        return 0;
    }
    const QStringList urls = fontFileURLs(*folder);
    if (urls.isEmpty()) return 0;

    QStringList errors;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        for (const QString& path : urls) errors << path + QStringLiteral(": no font database (no QGuiApplication)");
    } else {
        // Fontconfig reads the folder through its cache of it, so no font
        // file is parsed once the cache exists; Qt's font database lists
        // fontconfig's fonts, these among them, when it fills.
        const std::vector<std::vector<FontIndex::Face>> faces = FontIndex::addFolder(*folder, urls);
        for (qsizetype i = 0; i < urls.size(); ++i)
            if (faces[size_t(i)].empty()) errors << urls[i] + QStringLiteral(": the font file could not be registered");
        // Taking back a font registered through Qt empties its database, so
        // that one filled before the folder was configured lists
        // fontconfig's fonts anew when next asked; one not filled yet stays
        // so.
        const int id = QFontDatabase::addApplicationFont(urls[0]);
        if (id >= 0) QFontDatabase::removeApplicationFont(id);
    }
    if (!errors.isEmpty()) {
        qCWarning(lcModel).noquote() << QStringLiteral("BundledFonts: %1 font file(s) failed to register: [%2]")
                                    .arg(errors.size())
                                    .arg(errors.join(QStringLiteral(", ")));
    }
    FontCatalog::invalidateInstalledFamilies();
    return static_cast<int>(urls.size());
}

}  // namespace detail

int registerIfNeeded() {
    std::lock_guard lock(registerMutex);  // recursive: a slot of the font database may resolve a font
    if (didRegister) return count.load();
    // Set first, so a failed attempt is never repeated.
    didRegister = true;
    const int n = detail::registerFolder(AppResources::directoryURL(QStringLiteral("Fonts")));
    count.store(n);
    return n;
}

int registeredCount() { return count.load(); }

}  // namespace morvane::BundledFonts
