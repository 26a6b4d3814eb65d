#include "updates/UpdateTransport.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <chrono>

#include "model/resources/PrivatePaths.h"
#include "platform/http/HttpClient.h"

namespace morvane::updates {

namespace {
QByteArray userAgent(const QString& version) { return QStringLiteral("Morvane/%1 (Linux)").arg(version).toUtf8(); }

[[noreturn]] void badStatus(int status) {
    throw UpdateChecker::UpdateError(QStringLiteral("The update server answered with HTTP status %1.").arg(status));
}
}  // namespace

UpdateChecker::FetchFn defaultFetch(const QString& currentVersion) {
    return [agent = userAgent(currentVersion)](const QUrl& url) {
        http::Request rq;
        rq.url = url.toString(QUrl::FullyEncoded);
        rq.headers = {{"User-Agent", agent}, {"Accept", "application/json"}};
        rq.timeout = std::chrono::seconds(15);
        rq.maxResponseBytes = 1 << 20;
        const http::Response r = http::sharedClient().send(rq);
        if (r.status < 200 || r.status > 299) badStatus(r.status);
        return r.body;
    };
}

UpdateChecker::DownloadFn defaultDownload(const QString& currentVersion) {
    return [agent = userAgent(currentVersion)](const QUrl& url, qint64 expected, std::function<void(double)> progress,
                                               std::stop_token stop) {
        const QString folder = privateTempDir();
        if (folder.isEmpty()) throw UpdateChecker::UpdateError(QStringLiteral("No private temporary folder is available."));
        const QString file = QDir(folder).filePath(
            QStringLiteral("morvane-update-%1.deb").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
        http::Request rq;
        rq.url = url.toString(QUrl::FullyEncoded);
        rq.headers = {{"User-Agent", agent}};
        rq.downloadFile = file;
        rq.maxResponseBytes = expected > 0 ? expected : -1;
        rq.idleTimeout = std::chrono::seconds(60);
        rq.onDownloadProgress = [progress](const http::Progress& p) {
            if (p.total > 0 && progress) progress(double(p.done) / double(p.total));
        };
        http::Response r;
        try {
            r = http::sharedClient().send(rq, stop);
        } catch (const http::HttpError& e) {
            QFile::remove(file);
            if (e.kind() == http::HttpError::TooLarge)
                throw UpdateChecker::UpdateError(QStringLiteral(
                    "The download is larger than the update feed announced. It was discarded — try again later."));
            throw;
        }
        if (r.status < 200 || r.status > 299) {
            QFile::remove(file);
            badStatus(r.status);
        }
        if (!QFile::exists(file)) {  // an empty body creates no file
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly)) throw UpdateChecker::UpdateError(QStringLiteral("Could not save the download."));
        }
        return file;
    };
}

}  // namespace morvane::updates
