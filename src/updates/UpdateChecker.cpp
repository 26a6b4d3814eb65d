/*
 * Fetches the update feed, accepts an offer only after checking its signature and fields, and then
 * downloads, hashes, stores and opens the package. Network and hashing work runs on detached
 * threads that hold copies of what they need; their results are queued to the main thread, where
 * all state changes and signals happen. Since a worker can outlive the checker or its own purpose,
 * each queued result first tests a QPointer, and download results also compare a generation number
 * that cancelDownload() raises. A download passes through downloadAndOpen(), startDownload() and
 * verifyAndOpen(), with the phase telling views where it stands.
 */
#include "updates/UpdateChecker.h"

#include <fcntl.h>
#include <stdio.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrlQuery>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "model/resources/PrivatePaths.h"
#include "ui/FileManager.h"
#include "updates/FeedSignature.h"
#include "updates/UpdateTransport.h"

Q_LOGGING_CATEGORY(lcUpdates, "morvane.updates")

#ifndef MORVANE_UPDATE_PUBLIC_KEY
#define MORVANE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef MORVANE_UPDATE_SIGNATURE_LABEL
#define MORVANE_UPDATE_SIGNATURE_LABEL "morvane-update-feed-v1"
#endif

namespace morvane {

namespace {

// Always queued, even when called on the main thread, so `f` runs only after the caller has
// returned to the event loop. Workers use it to hand over results, and check() relies on it to
// never call back from inside itself.
void onMain(std::function<void()> f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

void log(const QString& line) { qCInfo(lcUpdates).noquote() << line; }

// UpdateError carries its text as a QString; other exceptions have only what(), read here as
// UTF-8. The pointer form of dynamic_cast yields null instead of throwing when the type differs.
QString errorText(const std::exception& e) {
    if (auto* u = dynamic_cast<const UpdateChecker::UpdateError*>(&e)) return u->message();
    return QString::fromUtf8(e.what());
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

// The web service may be reached only over https, or plain http on this computer.
bool acceptableSite(const QUrl& site) {
    if (!site.isValid() || site.host().isEmpty()) return false;
    const QString scheme = site.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(site.host()));
}

// Keeps a path the site already has: a base path of /app with "changelog" becomes /app/changelog,
// and an empty path becomes /changelog.
QUrl withPath(QUrl base, const QString& component) {
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    base.setPath(path + component);
    return base;
}

std::optional<QDateTime> internetDate(const QString& text) {
    // The pattern fixes the shape first, because Qt::ISODate also accepts looser forms such as a
    // bare date. Fractional seconds are refused. Qt then rejects impossible values, for example a
    // 30 February.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime d = QDateTime::fromString(text, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d;
}

// A copy of the settings that validation needs, taken on the main thread so that the worker in
// check() never touches the checker itself.
struct ValidationInput {
    QByteArray publicKey;
    QByteArray label;
    QUrl site;
};

// Turns a decoded feed into an offer or throws with a text for the user. The order counts:
// presence of key, signature and fields first, then the signature, then the contents. sha256 and
// size must be known to be present before they are dereferenced for the message.
AvailableUpdate validateWith(const UpdateChecker::Feed& feed, const ValidationInput& in) {
    using E = UpdateChecker::UpdateError;
    if (in.publicKey.isEmpty()) throw E(QStringLiteral("Update verification key missing in this build."));
    std::optional<QByteArray> signature;
    if (feed.signature) signature = updates::decodeStrictBase64(feed.signature->toUtf8());
    if (!signature) throw E(QStringLiteral("Update feed is not signed — ignoring it."));
    const QUrl url(feed.url, QUrl::StrictMode);
    if (feed.url.isEmpty() || !url.isValid() || !feed.sha256 || !feed.size)
        throw E(QStringLiteral("Update feed is incomplete."));
    // The signed message is six lines joined by line feeds with none at the end: label, platform,
    // version, url, sha256, size. Each text goes in exactly as the feed spelled it and the size in
    // decimal, so trimming or changing case before this point would make a valid signature fail.
    const QByteArray message = in.label + '\n' + feed.platform.toUtf8() + '\n' + feed.version.toUtf8() + '\n' +
                               feed.url.toUtf8() + '\n' + feed.sha256->toUtf8() + '\n' + QByteArray::number(*feed.size);
    if (!updates::verifyEd25519(in.publicKey, message, *signature))
        throw E(QStringLiteral("Update feed signature is invalid — refusing it."));
    // From here on the checks read only values that the signature covers.
    if (feed.platform != QLatin1String("linux"))
        throw E(QStringLiteral("Update feed is for another platform (%1) — ignoring it.").arg(feed.platform));
    if (!UpdateChecker::isTrustedDownloadURL(url, in.site)) {
        const QString host = in.site.host().isEmpty() ? QStringLiteral("the website") : in.site.host();
        throw E(QStringLiteral("Update download host is not %1 — refusing it.").arg(host));
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!hex.match(*feed.sha256).hasMatch()) throw E(QStringLiteral("Update feed hash is malformed."));
    // The version later becomes part of the package's file name in verifyAndOpen(), so it must be
    // fit for that before an offer exists.
    if (!UpdateChecker::isSafeVersionName(feed.version))
        throw E(QStringLiteral("Update feed version cannot be used as a file name — refusing it."));
    AvailableUpdate u;
    u.version = feed.version;
    u.downloadURL = url;
    // sha256HexOfFile() returns lower-case digits, so lowering the feed's hash lets
    // verifyAndOpen() compare the two as plain strings.
    u.sha256 = feed.sha256->toLower();
    u.sizeBytes = *feed.size;
    u.notes = feed.notes.value_or(QString());
    if (feed.publishedAt) u.publishedAt = internetDate(*feed.publishedAt);
    return u;
}

void openVerified(const QString& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    // No handler for Debian packages on this desktop: show the file instead.
    FileManager::reveal(path);
}

void warningAlert(const QString& message, const QString& info) {
    // exec() runs its own event loop until the box is closed. The call blocks its caller, while
    // queued results are still delivered.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"), message, QMessageBox::Ok);
    box.setInformativeText(info);
    box.exec();
}

}  // namespace

// ---- Feed ----------------------------------------------------------------------

UpdateChecker::Feed UpdateChecker::Feed::decode(const QByteArray& json) {
    // Throws every time, so the code after a fail() call can rely on the condition that was
    // tested.
    const auto fail = [](const QString& what) {
        throw UpdateError(QStringLiteral("The update feed could not be read: %1").arg(what));
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) fail(error.errorString() + QStringLiteral(" at byte %1").arg(error.offset));
    if (!doc.isObject()) fail(QStringLiteral("it is not a JSON object."));
    const QJsonObject o = doc.object();
    // A JSON null counts as missing, for required and optional fields alike; a value of another
    // type is an error in both, never converted.
    const auto required = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) fail(QStringLiteral("\u201C%1\u201D is missing.").arg(QLatin1String(key)));
        if (!v.isString()) fail(QStringLiteral("\u201C%1\u201D is not a text.").arg(QLatin1String(key)));
        return v.toString();
    };
    const auto optionalText = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) fail(QStringLiteral("\u201C%1\u201D is not a text.").arg(QLatin1String(key)));
        return v.toString();
    };
    Feed f;
    f.platform = required("platform");
    f.version = required("version");
    f.url = required("url");
    f.sha256 = optionalText("sha256");
    f.signature = optionalText("signature");
    f.notes = optionalText("notes");
    f.publishedAt = optionalText("published_at");
    const QJsonValue size = o.value(QLatin1String("size"));
    if (!size.isUndefined() && !size.isNull()) {
        const double d = size.toDouble(std::nan(""));
        // JSON numbers arrive as doubles. The limit is 2 to the power of 53, up to which a double
        // holds every whole number exactly, so the cast to qint64 loses nothing. 1500 passes;
        // 1500.5 and a quoted "1500" are refused.
        if (!size.isDouble() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
            fail(QStringLiteral("\u201Csize\u201D is not a whole number."));
        f.size = qint64(d);
    }
    return f;
}

// ---- Construction and state -------------------------------------------------------

UpdateChecker::UpdateChecker(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // publicKey_ stays empty when the configured key is not usable. check() and validateWith()
    // both treat an empty key as a reason to refuse, so a bad key stops updates instead of
    // skipping verification.
    if (updates::isUsablePublicKey(options_.publicKeyBase64))
        publicKey_ = *updates::decodeStrictBase64(options_.publicKeyBase64);
    if (options_.signatureLabel.isEmpty()) options_.signatureLabel = buildSignatureLabel();
    // Callers may supply their own functions and timer; only the empty ones get the real
    // implementation. The later code therefore calls them without testing for null.
    if (!options_.fetch) options_.fetch = updates::defaultFetch(options_.currentVersion);
    if (!options_.download) options_.download = updates::defaultDownload(options_.currentVersion);
    if (!options_.open) options_.open = &openVerified;
    if (!options_.alert) options_.alert = &warningAlert;
    if (!options_.timer) options_.timer = makeBootClockTimer();
}

UpdateChecker::~UpdateChecker() {
    // Stops what can be stopped. Detached threads are not joined, so they may finish after the
    // checker is gone; their queued results then find a null QPointer and leave the state alone.
    periodic_ = false;
    cancelDownload();
    if (options_.timer) options_.timer->stop();
}

QByteArray UpdateChecker::buildPublicKey() { return QByteArray(MORVANE_UPDATE_PUBLIC_KEY); }
QByteArray UpdateChecker::buildSignatureLabel() { return QByteArray(MORVANE_UPDATE_SIGNATURE_LABEL); }

QUrl UpdateChecker::siteURL() const { return options_.siteURL ? options_.siteURL() : QUrl(); }

void UpdateChecker::setSnoozed(bool snoozed) {
    if (snoozed_ == snoozed) return;
    snoozed_ = snoozed;
    emit changed();
}

void UpdateChecker::setDialogVisible(bool visible) {
    if (dialogVisible_ == visible) return;
    dialogVisible_ = visible;
    // Listeners hear of the new state before the presenter acts on it. The early return above
    // keeps the presenter from being called twice for the same state.
    emit changed();
    if (presenter) presenter(*this, visible);
}

void UpdateChecker::setPhase(Phase phase) {
    // An equal phase emits nothing, so repeated progress reports with the same fraction cause no
    // redraw.
    if (phase_ == phase) return;
    phase_ = std::move(phase);
    emit changed();
}

QUrl UpdateChecker::feedURL() const {
    QUrl url = withPath(siteURL(), QStringLiteral("api/app/latest"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    url.setQuery(query);
    return url;
}

std::optional<QUrl> UpdateChecker::changelogURL() const {
    const QUrl site = siteURL();
    // No link is offered for a site that check() would refuse to contact.
    if (!acceptableSite(site)) return std::nullopt;
    return withPath(site, QStringLiteral("changelog"));
}

// ---- Rules -----------------------------------------------------------------------------

bool UpdateChecker::isTrustedDownloadURL(const QUrl& url, const QUrl& site) {
    // The download must come from the same host as the site, over https. Plain http passes only
    // when the host is one of the three local names and the site itself uses http, which allows a
    // local test server but no step down from an https site.
    if (url.host().isEmpty() || site.host().isEmpty()) return false;
    if (url.host().toLower() != site.host().toLower()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    const QString host = url.host().toLower();
    return scheme == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1")) &&
           site.scheme().toLower() == QLatin1String("http");
}

std::vector<qint64> UpdateChecker::components(const QString& version) {
    // Takes the first unbroken run of digits and dots and ignores the rest: "v1.2.3-beta4" gives
    // 1, 2, 3. Empty pieces are dropped, so "1..2" gives 1, 2, and a text without such a run gives
    // an empty list.
    qsizetype start = -1, end = -1;
    for (qsizetype i = 0; i < version.size(); ++i) {
        const QChar c = version[i];
        const bool part = c == QLatin1Char('.') || c.isNumber();
        if (part && start < 0) start = i;
        if (!part && start >= 0) {
            end = i;
            break;
        }
    }
    if (start < 0) return {};
    if (end < 0) end = version.size();
    std::vector<qint64> out;
    for (const QString& piece : version.mid(start, end - start).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // isNumber() above also lets non-ASCII digits into the run. A piece containing them, or
        // one too large for qint64, counts as 0 but keeps its place, so the pieces after it do not
        // shift.
        bool ascii = true;
        for (QChar c : piece) ascii = ascii && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const qint64 v = ascii ? piece.toLongLong(&ok) : 0;
        out.push_back(ok ? v : 0);
    }
    return out;
}

bool UpdateChecker::isNewer(const QString& candidate, const QString& running) {
    // Compares numerically from the left, with missing pieces as 0: 1.10 is newer than 1.9, while
    // 1.2 and 1.2.0 are equal. Suffixes play no part, so 1.2-beta does not count as older than
    // 1.2.
    const auto a = components(candidate), b = components(running);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

bool UpdateChecker::isSafeVersionName(const QString& version) {
    // The slash is not in the set and a dot may not come first, so neither "../x" nor ".."
    // matches. The pattern allows one character plus up to 63 more.
    static const QRegularExpression safe(QStringLiteral("^[0-9A-Za-z+~-][0-9A-Za-z.+~-]{0,63}$"));
    return safe.match(version).hasMatch();
}

AvailableUpdate UpdateChecker::validate(const Feed& feed) const {
    return validateWith(feed, {publicKey_, options_.signatureLabel, siteURL()});
}

// ---- Checks -------------------------------------------------------------------------------

void UpdateChecker::check(bool manual, std::function<void(std::optional<AvailableUpdate>)> done) {
    // A counter rather than a flag, since a manual and a periodic check can overlap. finishCheck()
    // lowers it exactly once for each check.
    ++checking_;
    emit changed();
    QPointer<UpdateChecker> self(this);
    // The one way out of a check, for refusals and worker results alike. It exists so that `done`
    // runs later on the main thread, and not at all if the checker has been destroyed meanwhile.
    const auto finish = [self, manual, done](std::optional<AvailableUpdate> offer, std::optional<QString> error) {
        onMain([=] {
            if (self) self->finishCheck(manual, offer, error, done);
        });
    };
    if (publicKey_.isEmpty()) {
        finish(std::nullopt, QStringLiteral("Update verification key missing in this build."));
        return;
    }
    const QUrl site = siteURL();
    if (!acceptableSite(site)) {
        finish(std::nullopt, QStringLiteral("The update service address is not an https address — not checking."));
        return;
    }
    const QUrl url = feedURL();
    const ValidationInput input{publicKey_, options_.signatureLabel, site};
    // The thread gets copies of the fetch function, address and settings and does not use `this`.
    // Decoding and validation happen here too, so one catch turns a network, format or signature
    // failure into the check's error text.
    std::thread([fetch = options_.fetch, url, input, finish] {
        try {
            const Feed feed = Feed::decode(fetch(url));
            finish(validateWith(feed, input), std::nullopt);
        } catch (const std::exception& e) {
            finish(std::nullopt, errorText(e));
        }
    }).detach();
}

void UpdateChecker::finishCheck(bool manual, std::optional<AvailableUpdate> offer, std::optional<QString> error,
                                const std::function<void(std::optional<AvailableUpdate>)>& done) {
    // Stays empty on an error, when up to date and for a skipped version; only an announced offer
    // reaches `done`. A failed check leaves available_ alone, so an earlier offer survives a lost
    // connection.
    std::optional<AvailableUpdate> result;
    if (error) {
        lastError_ = error;
        log(QStringLiteral("UpdateChecker: check failed — ") + *error);
    } else {
        lastError_.reset();
        const AvailableUpdate& u = *offer;
        // A skipped version is matched by its exact text and only in automatic checks. A check the
        // user asked for offers it again, and a later version is offered either way.
        const QString skipped = QSettings().value(QLatin1String(kSkippedVersionKey)).toString();
        if (!isNewer(u.version, options_.currentVersion)) {
            available_.reset();
            log(QStringLiteral("UpdateChecker: up to date (current %1, feed %2)").arg(options_.currentVersion, u.version));
        } else if (!manual && !skipped.isEmpty() && skipped == u.version) {
            log(QStringLiteral("UpdateChecker: %1 available but skipped by user").arg(u.version));
            available_.reset();
        } else {
            // Finding the same offer again must not disturb a running download or a finished one.
            // Only a different offer resets the phase, set directly because the single changed()
            // further down covers it.
            if (!available_ || !(*available_ == u)) {
                cancelDownload();  // a late result would open a version no longer offered
                phase_ = Phase::makeIdle();
            }
            available_ = u;
            bool raise = true;
            // A manual check ends "Later" and always raises the dialog. An automatic one raises it
            // once per version and otherwise only refreshes the offer, so a periodic check does
            // not nag.
            if (manual) snoozed_ = false;
            else raise = dialogShownFor_ != u.version;
            log(QStringLiteral("UpdateChecker: update available %1 (current %2)").arg(u.version, options_.currentVersion));
            result = u;
            if (raise) {
                dialogShownFor_ = u.version;
                // The check is counted as finished before the dialog opens, so that listeners and
                // the presenter do not see it as still running. This path returns early because
                // the same bookkeeping follows below for the others.
                --checking_;
                lastChecked_ = QDateTime::currentDateTime();
                emit changed();
                setDialogVisible(true);
                if (done) done(result);
                return;
            }
        }
    }
    --checking_;
    lastChecked_ = QDateTime::currentDateTime();
    emit changed();
    if (done) done(result);
}

void UpdateChecker::checkFromMenu() {
    QPointer<UpdateChecker> self(this);
    check(true, [self](std::optional<AvailableUpdate> offer) {
        // An offer already has its dialog. Without one, lastError_ tells failure from being up to
        // date; finishCheck() sets or clears it before calling back.
        if (!self || offer) return;
        if (self->lastError_) self->options_.alert(QStringLiteral("Couldn't check for updates"), *self->lastError_);
        else
            self->options_.alert(QStringLiteral("You're up to date"),
                                 QStringLiteral("Morvane %1 is the newest version.").arg(self->options_.currentVersion));
    });
}

void UpdateChecker::startPeriodicChecks(double initialDelay) {
    // Calling this again restarts the schedule from the new delay. periodic_ must be set before
    // the timer fires, since its callback gives up without it.
    options_.timer->stop();
    periodic_ = true;
    scheduleNext(initialDelay);
}

void UpdateChecker::scheduleNext(double seconds) {
    QPointer<UpdateChecker> self(this);
    // The next round is scheduled only when the check has ended, successfully or not, so
    // timer-driven checks never overlap and the interval counts from the end of the last one.
    // periodic_ is tested again after the check because the state may have changed meanwhile.
    options_.timer->start(seconds, [self] {
        if (!self || !self->periodic_) return;
        self->check(false, [self](std::optional<AvailableUpdate>) {
            if (self && self->periodic_) self->scheduleNext(kCheckInterval);
        });
    });
}

void UpdateChecker::skip() {
    QSettings settings;
    // Must run before available_ is reset, as it stores that version. Without an offer the call
    // clears the remembered choice instead.
    if (available_) settings.setValue(QLatin1String(kSkippedVersionKey), available_->version);
    else settings.remove(QLatin1String(kSkippedVersionKey));
    available_.reset();
    cancelDownload();
    phase_ = Phase::makeIdle();
    emit changed();
}

// ---- Download --------------------------------------------------------------------------

void UpdateChecker::cancelDownload() {
    // Raising the number makes results still on their way stale, even those already queued, which
    // a stop request alone could not reach. Callers that start new work must read generation_
    // after this call.
    ++generation_;
    if (downloadStop_) downloadStop_->request_stop();
    downloadStop_.reset();
}

void UpdateChecker::downloadAndOpen() {
    if (!available_) return;
    // A second click during a download or check changes nothing. Idle, failed, and ready with its
    // file gone all lead to a new download.
    if (phase_.kind == Phase::downloading || phase_.kind == Phase::verifying) return;
    if (phase_.kind == Phase::ready && QFileInfo::exists(phase_.file)) {
        // The file sat in Downloads meanwhile: check it again before opening.
        cancelDownload();
        // Passes false because the file is already in its final place: it is not moved again, and
        // a stale result must not delete it.
        verifyAndOpen(phase_.file, *available_, generation_, false);
        return;
    }
    startDownload();
}

void UpdateChecker::startDownload() {
    cancelDownload();
    const std::uint64_t generation = generation_;
    downloadStop_ = std::make_shared<std::stop_source>();
    setPhase(Phase::makeDownloading(0));
    // Copied so that the worker and its result keep the offer they began with, even if available_
    // changes. An offer must be held when this runs.
    const AvailableUpdate update = *available_;
    QPointer<UpdateChecker> self(this);
    // Called from the download; the state is touched only in the queued part. Testing the phase as
    // well as the generation keeps a late report from turning a later phase back into downloading.
    auto progress = [self, generation](double fraction) {
        onMain([=] {
            if (self && self->generation_ == generation && self->phase_.kind == Phase::downloading)
                self->setPhase(Phase::makeDownloading(fraction));
        });
    };
    std::thread([download = options_.download, update, progress, stop = downloadStop_->get_token(), self, generation] {
        try {
            const QString file = download(update.downloadURL, update.sizeBytes, progress, stop);
            onMain([=] {
                if (!self || self->generation_ != generation) {
                    QFile::remove(file);  // superseded: nobody will open it
                    return;
                }
                // The size is compared first to give a clearer message than a hash mismatch: 400
                // bytes of an announced 1000 is reported as an early end. An announced size of 0
                // or less skips the comparison and leaves the decision to the hash.
                const qint64 got = QFileInfo(file).size();
                if (update.sizeBytes > 0 && got != update.sizeBytes) {
                    QFile::remove(file);
                    const QString message =
                        got < update.sizeBytes
                            ? QStringLiteral("The download ended after %1 of %2 bytes. It was discarded — try again later.")
                                  .arg(got)
                                  .arg(update.sizeBytes)
                            : QStringLiteral("The download is larger than the update feed announced. It was discarded — try again later.");
                    log(QStringLiteral("UpdateChecker: download failed — ") + message);
                    self->setPhase(Phase::makeFailed(message));
                    return;
                }
                // Hands on the same generation, so one cancelDownload() covers both the transfer
                // and the hashing.
                self->verifyAndOpen(file, update, generation, true);
            });
        } catch (const std::exception& e) {
            const QString message = errorText(e);
            onMain([=] {
                // A cancelled transfer that ends in an exception also arrives here. Its generation
                // is out of date, so the user sees no failure for it.
                if (!self || self->generation_ != generation) return;
                log(QStringLiteral("UpdateChecker: download failed — ") + message);
                self->setPhase(Phase::makeFailed(message));
            });
        }
    }).detach();
}

// `file` and `update` are taken by value on purpose: callers pass phase_.file and *available_, and
// the first setPhase() below overwrites the former. `downloaded` tells a fresh temporary file,
// which this method owns, from one already saved.
void UpdateChecker::verifyAndOpen(QString file, AvailableUpdate update, std::uint64_t generation, bool downloaded) {
    setPhase(Phase::makeVerifying());
    QPointer<UpdateChecker> self(this);
    const QString folder = options_.downloadsFolder;
    std::thread([=] {
        // Exactly one of the two is set when the thread ends, so after the error test below the
        // digest can be dereferenced.
        std::optional<QString> digest, error;
        try {
            digest = updates::sha256HexOfFile(file);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        onMain([=] {
            if (!self || self->generation_ != generation) {
                // A fresh file has no other owner and is removed; a saved one belongs to the
                // user's folder and stays.
                if (downloaded) QFile::remove(file);
                return;
            }
            const auto fail = [&](const QString& message) {
                log(QStringLiteral("UpdateChecker: download failed — ") + message);
                self->setPhase(Phase::makeFailed(message));
            };
            if (error) return fail(*error);
            if (*digest != update.sha256) {
                QFile::remove(file);
                if (!downloaded) {
                    // The saved package changed since it was verified: fetch it again.
                    log(QStringLiteral("UpdateChecker: %1 no longer matches its checksum; downloading it again").arg(file));
                    // Cannot loop: the new file comes back with `downloaded` set, and a second
                    // mismatch then ends in the failed phase.
                    self->startDownload();
                    return;
                }
                return fail(QStringLiteral(
                    "Downloaded file did not match the signed checksum. It was discarded — try again later."));
            }
            QString finalPath = file;
            if (downloaded) {
                // The configured folder comes first, then the desktop's Downloads folder, then the
                // temporary folder.
                QString target = folder;
                if (target.isEmpty()) target = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
                if (target.isEmpty()) target = QDir::tempPath();
                try {
                    finalPath = moveToDownloads(file, QStringLiteral("Morvane-%1.deb").arg(update.version), target);
                } catch (const std::exception& e) {
                    return fail(errorText(e));
                }
                log(QStringLiteral("UpdateChecker: verified %1 → %2").arg(update.version, finalPath));
            }
            // The phase is set before opening, so the strip already shows the result whatever the
            // opener does, and the path is kept for the "Open" button.
            self->setPhase(Phase::makeReady(finalPath));
            self->options_.open(finalPath);
        });
    }).detach();
}

QString UpdateChecker::moveToDownloads(const QString& source, const QString& name, const QString& folder) {
    // Tries the plain name and then numbered ones until one is free, without ever replacing a
    // file. Returns the path used and throws when the move fails or no name is left. A failed
    // mkpath() shows up as a failing rename or copy.
    QDir().mkpath(folder);
    const QByteArray from = QFile::encodeName(source);
    for (int n = 1; n < 10000; ++n) {
        QString candidateName = name;
        // For version 1.4 the second attempt is Morvane-1.4-2.deb, the third Morvane-1.4-3.deb.
        if (n > 1) candidateName.replace(QStringLiteral(".deb"), QStringLiteral("-%1.deb").arg(n));
        const QString candidate = QDir(folder).filePath(candidateName);
        const QByteArray to = QFile::encodeName(candidate);
        // exists() follows links, so a link to a missing target looks free; the second test makes
        // such a name count as taken.
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) continue;
        // RENAME_NOREPLACE lets the kernel refuse an existing target in the same step. A file
        // created since the test above gives EEXIST and leads to the next number instead of being
        // overwritten.
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return candidate;
        if (errno == EEXIST) continue;
        // These three mean that the rename cannot work here, not that the move is impossible:
        // another file system, a flag the file system does not support, or a kernel without the
        // call. Anything else, such as missing permission, is final.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
            throw UpdateError(QStringLiteral("Could not move the update into %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        // Another file system: copy (never over a file), then remove the original.
        if (!QFile::copy(source, candidate)) {
            // QFile::copy() refuses an existing target, so a file that is there now means the name
            // was taken and the next one is tried.
            if (QFileInfo::exists(candidate)) continue;
            throw UpdateError(QStringLiteral("Could not copy the update into %1.").arg(folder));
        }
        QFile::remove(source);
        return candidate;
    }
    throw UpdateError(QStringLiteral("Could not find a free name for the update in %1.").arg(folder));
}

}  // namespace morvane
