// Media library, import and export tools.

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

#include "compositing/MediaLibrary.h"
#include "model/resources/UserFolders.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"

namespace morvane {

using namespace toolbody;

QString MCPToolExecutor::Tools::getMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        Json media = Json::array();
        for (const MediaAsset& m : app->mediaAssets()) media.push_back(serialize(m));
        return json({{"media", media}});
    });
}

QString MCPToolExecutor::Tools::searchMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto query = textArg(a, "query");
    if (!query) throw ExecutorError("query");
    const auto kind = textArg(a, "kind");
    const QString q = *query;
    return onMain([=] {
        const std::vector<MediaAsset> all = app->mediaAssets();
        Json results = Json::array();
        for (const MediaAsset& m : searchAssets(all, q, kind)) results.push_back(serialize(m));
        Json out = {{"results", results}};
        if (results.empty()) {
            Json media = Json::array();
            for (const MediaAsset& m : all) media.push_back(serialize(m));
            out["hint"] = "no name/kind match \u2014 full library listed below";
            out["media"] = media;
        }
        return json(out);
    });
}

const QStringList& MCPToolExecutor::mediaExtensions() {
    static const QStringList sorted = [] {
        QStringList l = {"mp4", "mov", "m4v",  "mpg",  "mpeg", "avi", "webm", "mkv", "mp3",
                         "wav", "m4a", "aac",  "aiff", "aif",  "caf", "flac", "ogg", "png",
                         "jpg", "jpeg", "heic", "heif", "gif", "webp", "tiff", "tif", "bmp"};
        l.sort();
        return l;
    }();
    return sorted;
}

QString MCPToolExecutor::expandTilde(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

QString MCPToolExecutor::Tools::importMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto url = textArg(a, "url");
    if (!url || url->isEmpty()) throw ExecutorError("url");
    if (url->startsWith(QLatin1String("http")))
        return json({{"error", "only local file paths are supported"}, {"ok", false}});
    const QString path = expandTilde(*url);
    const QString last = path.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : last.mid(dot + 1).toLower();
    if (!mediaExtensions().contains(ext)) {
        Json supported = Json::array();
        for (const QString& e : mediaExtensions()) supported.push_back(e.toStdString());
        return json({{"error", "unsupported file type '." + ext.toStdString() + "' \u2014 media files only"},
                     {"ok", false},
                     {"supported", supported}});
    }
    const QFileInfo info(path);
    if (!info.exists()) return json({{"error", "file not found: " + path.toStdString()}, {"ok", false}});
    // Only a regular file is imported, and under its resolved name: a
    // folder, a pipe or a device with a media extension would hang the probe
    // or list something that is no file.
    const QString resolved = info.canonicalFilePath();
    struct stat st {};
    if (resolved.isEmpty() || ::stat(QFile::encodeName(resolved).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return json({{"error", "not a regular file: " + path.toStdString()}, {"ok", false}});

    double fps = 30;
    MediaLibrary* library = nullptr;
    onMain([&] {
        fps = app->editor()->timeline().fps;
        library = app->mediaLibrary();
        return QString();
    });
    const auto failed = [] { return json({{"error", "import failed (unsupported format?)"}, {"ok", false}}); };
    if (!library) return failed();
    const std::optional<MediaAsset> imported = waitOnMain<std::optional<MediaAsset>>(
        [&](std::function<void(std::optional<MediaAsset>)> done) {
            library->importFile(resolved, fps, library, [done](const MediaLibrary::ImportResult& r) { done(r.asset); });
        },
        std::nullopt);
    if (!imported) return failed();
    const MediaAsset asset = *imported;
    return onMain([asset] { return json({{"asset", serialize(asset)}, {"ok", true}}); });
}

namespace {
// How get_export_status tells a client to stop a running export.
constexpr const char* kCancelHint = "call export_project with {\"cancel\": true} to stop this export";
}  // namespace

QString MCPToolExecutor::Tools::getExportStatus(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        const auto progress = app->exportProgress();
        const auto status = app->exportStatusText();
        Json out = {{"running", progress.has_value()}};
        if (progress) {
            out["progress"] = std::isfinite(*progress) ? std::round(*progress * 100.0) / 100.0 : 0.0;
            out["cancel"] = kCancelHint;
        }
        if (status) out["status"] = status->toStdString();
        return json(out);
    });
}

namespace {

// The path with links resolved, or empty when nothing is there.
QString resolvedFolder(const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath(); }

bool isInside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + u'/');
}

bool entryExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;  // links count, dangling ones too
}

}  // namespace

std::optional<QString> MCPToolExecutor::safeExportURL(const QString& text) {
    const QString expanded = expandTilde(text);
    if (expanded.isEmpty()) return std::nullopt;
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(expanded));
    QString name = path.section(u'/', -1);
    const QString ext = name.contains(u'.') ? name.section(u'.', -1).toLower() : QString();
    if (ext != QLatin1String("mp4") && ext != QLatin1String("mov")) name += QStringLiteral(".mp4");
    const QString parent = resolvedFolder(path.section(u'/', 0, -2).isEmpty() ? QStringLiteral("/") : path.section(u'/', 0, -2));
    if (parent.isEmpty()) return std::nullopt;

    const QString home = resolvedFolder(QDir::homePath());
    // A folder the desktop has disabled points at home itself; it is no
    // export folder then.
    QString root;
    for (const auto location : {QStandardPaths::MoviesLocation, QStandardPaths::DesktopLocation,
                                QStandardPaths::DocumentsLocation}) {
        const QString folder = resolvedFolder(QStandardPaths::writableLocation(location));
        if (folder.isEmpty() || folder == home || folder == QLatin1String("/")) continue;
        if (isInside(parent, folder)) {
            root = folder;
            break;
        }
    }
    if (root.isEmpty()) return std::nullopt;

    // Never into a source tree: every folder from the parent up to (not
    // including) the home folder is looked at, so a home folder kept under
    // version control does not refuse every export. An export folder outside
    // home is looked at up to itself.
    static const char* const kMarkers[] = {"Package.swift", ".git", "Cargo.toml", "package.json"};
    for (QString folder = parent;;) {
        const bool underHome = !home.isEmpty() && folder.startsWith(home + u'/');
        if (!underHome && !isInside(folder, root)) break;
        for (const char* marker : kMarkers)
            if (entryExists(folder + u'/' + QLatin1String(marker))) return std::nullopt;
        const qsizetype cut = folder.lastIndexOf(u'/');
        if (cut <= 0) break;
        folder.truncate(cut);
    }
    return parent + u'/' + name;
}

QString MCPToolExecutor::unusedExportPath(const QString& path) {
    if (!entryExists(path)) return path;
    const QString folder = path.section(u'/', 0, -2);
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot <= 0 ? name : name.left(dot);
    const QString suffix = dot <= 0 ? QString() : name.mid(dot);
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1/%2 %3%4").arg(folder, base).arg(n).arg(suffix);
        if (!entryExists(candidate)) return candidate;
    }
}

QString MCPToolExecutor::Tools::exportProject(ToolHost* app, const Json& a, std::stop_token stop) {
    if (boolArg(a, "cancel").value_or(false))
        return onMain([app] {
            if (!app->exportProgress() || !app->cancelExport())
                return json({{"error", "no export is running"}, {"ok", false}});
            return json({{"note", "export cancelled \u2014 poll get_export_status"}, {"ok", true}});
        });
    const QString requested = textArg(a, "path").value_or(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Morvane Export.mp4"));
    // A new account may not have its Videos (or Desktop, Documents) folder
    // yet: the one the path names as its folder is made as the desktop would.
    if (const QString expanded = expandTilde(requested); !expanded.isEmpty())
        makeUserFolderIfNamed(QDir::cleanPath(QDir::current().absoluteFilePath(expanded)).section(u'/', 0, -2));
    const auto safe = safeExportURL(requested);
    if (!safe)
        return json({{"error", "path must end in .mp4/.mov and live under Videos, Desktop or Documents"}, {"ok", false}});
    const QString target = *safe;
    return onMain([app, target] {
        if (app->exportProgress()) return json({{"error", "export_already_running"}, {"ok", false}});
        // A timeline that would run for days is refused here, not left
        // crawling at 0 %.
        if (const QString refusal = app->exportRefusal(); !refusal.isEmpty())
            return json({{"error", refusal.toStdString()}, {"ok", false}});
        // The name is chosen on the GUI thread, where exports start, so two
        // calls cannot pick the same free name.
        const QString path = unusedExportPath(target);
        if (!app->startExport(QUrl::fromLocalFile(path), false))
            return json({{"error", "the export could not be started"}, {"ok", false}});
        return json({{"note", "export started \u2014 poll get_export_status"}, {"ok", true}, {"path", path.toStdString()}});
    });
}

}  // namespace morvane
