/*
 * Keeps crash and error reports as JSON files in one folder until they are sent or deleted. Caught
 * failures are written by writeReport(), while install() hands the signal path a prepared report
 * head. submitPendingReports() then adds symbols, trims the folder and follows the stored consent,
 * starting a detached thread when reports may be sent. That thread runs uploadAllPending(), which
 * checks and scrubs each file again before the uploader sees it. The settings sit in one State
 * behind a mutex, and the uploader, site provider and prompt are copied out under it and called
 * after it is released. Without both a site provider and an uploader, a pass returns at once and
 * the files stay.
 */
#include "platform/crash/CrashReporter.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/crash/CrashSignals.h"

Q_LOGGING_CATEGORY(lcCrash, "morvane.crash")

namespace morvane::CrashReporter {

namespace {

// These limits count graphemes, not bytes, and apply after scrubbing. Cutting first could leave
// half a name or path that the patterns no longer recognise.
constexpr int kErrorTypeLimit = 191;
constexpr int kMessageLimit = 10000;
constexpr int kStackLimit = 190000;

struct State {
    std::mutex mutex;  // guards everything below for the upload threads
    bool installed = false;
    QString appVersion = QStringLiteral("1.2.0");
    QString osVersion;
    QString deviceID;
    QString folder;
    // Monotonic time, zero until install() runs; writeReport() then gives an uptime of 0.
    std::int64_t launchNs = 0;
    std::function<QUrl()> siteURL;
    Uploader uploader;
    ConsentPrompt prompt;
};

// The mutex is not recursive: code that holds it must not call reportFolder(), isInstalled() or
// the setters, which lock it themselves.
State& state() {
    static State s;
    return s;
}

// Background upload passes, counted so tests and shutdown can wait for them.
std::mutex g_passMutex;
std::condition_variable g_passDone;
// Guarded by g_passMutex rather than the State mutex, because a running pass needs the State mutex
// to make progress.
int g_runningPasses = 0;

void startBackgroundUpload() {
    {
        // Counted before the thread exists, so a wait that begins right after this function
        // returns already sees the pass.
        std::lock_guard lock(g_passMutex);
        ++g_runningPasses;
    }
    std::thread([] {
        uploadAllPending();
        // Changing the count under the lock keeps a waiter from missing the wake-up between
        // testing the count and going to sleep.
        std::lock_guard lock(g_passMutex);
        --g_runningPasses;
        g_passDone.notify_all();
    }).detach();
}

// An unset key gives an empty string, which matches neither "always" nor "never" and so leads to
// the question.
QString consent() { return QSettings().value(QLatin1String(kConsentKey)).toString(); }

QString defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Morvane/CrashReports");
}

QString jsonString(const QString& text) {
    // A one-element array is the simplest way to get Qt's JSON escaping.
    QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Dropping the brackets leaves the quoted literal: a"b is serialised as ["a\"b"], 8
    // characters, and the middle 6 are kept, quotes included.
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool acceptableSite(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl uploadURL(QUrl base) {
    QString path = base.path();
    // The base may have a path of its own, with or without a final slash: "/app" and "/app/" both
    // give "/app/api/crash-reports".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    base.setPath(path + QStringLiteral("api/crash-reports"));
    return base;
}

// Only decides the hadCrash flag of the consent question, so an unreadable file simply counts as
// no crash.
bool isCrashFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isObject() && doc.object().value(QLatin1String("kind")) == QLatin1String("crash");
}

void removeAll(const QStringList& files) {
    for (const QString& f : files) QFile::remove(f);
}

// Stacks written by the signal path of an earlier run name modules and
// offsets only; where this run has the same module loaded, add the nearest
// symbol, marked approximate (the build may differ).
void symbolisePending() {
    // The line must end right after the offset, as in "#3 libfoo.so+0x1a2b". A line that already
    // carries a symbol does not match, so later launches do not add a second one.
    static const QRegularExpression bare(QStringLiteral("^(#\\d+ )(\\S+)\\+0x([0-9a-f]+)$"));
    for (const QString& path : pendingReportURLs()) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxUploadBytes) continue;
        const QByteArray bytes = f.readAll();
        // Only stacks of module offsets need a look.
        if (!bytes.contains("\"kind\":\"crash\"") || !bytes.contains("+0x")) continue;
        QJsonDocument doc = QJsonDocument::fromJson(bytes);
        f.close();
        if (!doc.isObject()) continue;
        QJsonObject o = doc.object();
        // The byte search above is only a quick filter and could hit text inside a message; the
        // parsed member decides.
        if (o.value(QLatin1String("kind")) != QLatin1String("crash")) continue;
        // An offset means something only in the build it came from; in another version it could
        // fall in an unrelated function.
        if (o.value(QLatin1String("app_version")).toString() != state().appVersion) continue;
        QStringList lines = o.value(QLatin1String("stack_trace")).toString().split(QLatin1Char('\n'));
        bool changed = false;
        for (QString& line : lines) {
            const auto m = bare.match(line);
            if (!m.hasMatch()) continue;
            const QString symbol = detail::approximateSymbol(m.captured(2), m.captured(3).toULongLong(nullptr, 16));
            if (symbol.isEmpty()) continue;
            line += QLatin1Char(' ') + symbol + QStringLiteral(" (approximate)");
            changed = true;
        }
        if (!changed) continue;
        // The added symbols lengthen the text, so the limit is applied again.
        o.insert(QLatin1String("stack_trace"), cutGraphemes(lines.join(QLatin1Char('\n')), kStackLimit));
        // Rewriting would make an old report look like the newest. Both trimming and upload order
        // go by modification time, so the old time is put back after the commit.
        const QDateTime modified = QFileInfo(path).lastModified();
        // QSaveFile replaces the report only on commit, so a failed write leaves the earlier
        // contents in place.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) continue;
        out.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        if (out.commit()) {
            QFile keep(path);
            if (keep.open(QIODevice::ReadWrite)) keep.setFileTime(modified, QFileDevice::FileModificationTime);
        }
    }
}

}  // namespace

// ---- Texts -------------------------------------------------------------------

QString cutGraphemes(const QString& text, int limit) {
    if (limit <= 0) return {};
    if (text.size() <= limit) return text;  // never more graphemes than code units
    // Counts user-perceived characters, so an "e" followed by a combining accent is one. With "x"
    // after them and a limit of 1, the first boundary is at 2 and both code units of the accented
    // letter are kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        // No further boundary before the limit was reached means the whole text fits.
        if (next < 0) return text;
        end = next;
        ++count;
    }
    return text.left(end);
}

ScrubContext ScrubContext::current() {
    ScrubContext c;
    // cleanPath() removes a trailing slash, which the home pattern in scrubText() relies on: it
    // expects the slash after the folder name.
    c.home = QDir::cleanPath(QDir::homePath());
    // getpwuid() returns storage that a later call may overwrite, so the fields are copied into
    // strings at once.
    if (const passwd* pw = getpwuid(getuid())) {
        c.login = QString::fromLocal8Bit(pw->pw_name);
        // The first comma-separated field holds the full name; the remaining ones are cut off.
        c.realName = QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
    }
    if (c.login.isEmpty()) c.login = qEnvironmentVariable("USER");
    return c;
}

// Looks for an extension in the last component only: "/srv/a/photo.png" becomes "<path>.png",
// "/srv/a.b/notes" becomes "<path>".
static QString pathReplacement(const QString& path) {
    static const QRegularExpression ext(QStringLiteral("\\.([A-Za-z0-9]{1,10})$"));
    const QString last = path.section(QLatin1Char('/'), -1);
    const auto m = ext.match(last);
    return m.hasMatch() ? QStringLiteral("<path>.") + m.captured(1) : QStringLiteral("<path>");
}

static QString replaceWord(QString text, const QString& word) {
    // An empty word would match at positions throughout the text, and a single letter would hit
    // ordinary prose.
    if (word.size() < 2) return text;
    // Lookarounds keep the match to whole words, so the login "ann" leaves "annual" alone. The
    // name is escaped because it may hold pattern characters, and Unicode properties make accented
    // letters count as word characters.
    const QRegularExpression re(QStringLiteral("(?<![\\w])") + QRegularExpression::escape(word) + QStringLiteral("(?![\\w])"),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return text.replace(re, QStringLiteral("<user>"));
}

QString scrubText(const QString& input, const ScrubContext& context) {
    QString text = input;
    // The home folder, wherever it starts a path.
    if (context.home.size() > 1) {
        // The home folder must be followed by a slash, the end, or a character that cannot
        // continue its name. With "/home/ann" as home, "/home/anna/x.txt" is not turned into
        // "~a/x.txt" but left for the general path rule.
        const QRegularExpression home(QRegularExpression::escape(context.home) + QStringLiteral("(?=/|$|[^\\w.-])"));
        text.replace(home, QStringLiteral("~"));
    }
    // Quoted absolute paths may hold blanks: replace the whole quoted text.
    static const QRegularExpression quoted(QStringLiteral("([\"'\\x{201C}\\x{2018}])(/[^\"'\\x{201D}\\x{2019}\\n]*)([\"'\\x{201D}\\x{2019}])"));
    {
        QString out;
        qsizetype last = 0;
        // The replacement depends on each match's extension, so the text is rebuilt piece by
        // piece: the stretch before the match, then the replacement between its original quotes.
        auto it = quoted.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            out += text.mid(last, m.capturedStart() - last);
            out += m.captured(1) + pathReplacement(m.captured(2)) + m.captured(3);
            last = m.capturedEnd();
        }
        text = out + text.mid(last);
    }
    // Other absolute paths: a slash that starts a word (not a URL's "//", not
    // a fraction like 1/2, not a path under "~").
    // A blank belongs to the path when the word after it goes on with "/".
    static const QRegularExpression bare(
        QStringLiteral("(?<![\\w.~:/<>-])(/(?:[^\\s\"'<>:;,()\\[\\]{}\\x{201C}\\x{201D}]| (?=[^\\s/]*/))+)"));
    {
        QString out;
        qsizetype last = 0;
        // In "open /srv/my files/a.txt failed" the blank before "files/" belongs to the path,
        // since a slash follows that word, but the one before "failed" ends it. The result is
        // "open <path>.txt failed".
        auto it = bare.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            if (m.captured(1).size() < 2) continue;
            out += text.mid(last, m.capturedStart() - last);
            out += pathReplacement(m.captured(1));
            last = m.capturedEnd();
        }
        text = out + text.mid(last);
    }
    // The real name before the login: it may contain it.
    text = replaceWord(text, context.realName);
    text = replaceWord(text, context.login);
    return text;
}

QString scrubStack(const QString& stack, const ScrubContext& context) {
    static const QRegularExpression modulePath(QStringLiteral("(?<![\\w.~:])(?:/[^\\s/]+)*/([^\\s/+]+)(?=\\+0x)"));
    QString text = stack;
    // Has to come before scrubText(), which would reduce "/usr/lib/libc.so.6+0x2a" to "<path>" and
    // lose module and offset; here it first becomes "libc.so.6+0x2a".
    text.replace(modulePath, QStringLiteral("\\1"));
    return scrubText(text, context);
}

// ---- State ---------------------------------------------------------------------

QString osVersion() {
    utsname u{};
    if (uname(&u) != 0) return QStringLiteral("Linux");
    return QStringLiteral("Linux ") + QString::fromLocal8Bit(u.release);
}

QString deviceID() {
    QSettings settings;
    const QString stored = settings.value(QLatin1String(kDeviceIDKey)).toString();
    const QUuid parsed(stored);
    // Only the exact form written below is kept: upper case, no braces, not the null UUID.
    // Anything else stored under the key is replaced by a new id.
    if (!parsed.isNull() && stored == parsed.toString(QUuid::WithoutBraces).toUpper()) return stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    settings.setValue(QLatin1String(kDeviceIDKey), fresh);
    return fresh;
}

QString reportFolder() {
    std::lock_guard lock(state().mutex);
    // The default folder serves calls made before install() or after a reset, when no folder is
    // set.
    return state().folder.isEmpty() ? defaultFolder() : state().folder;
}

void install(const InstallOptions& options) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.appVersion = options.appVersion;
        s.osVersion = osVersion();
        s.folder = options.folder.isEmpty() ? defaultFolder() : options.folder;
        s.launchNs = detail::monotonicNowNs();
        s.installed = true;
    }
    // Called without the lock, as it reads the settings and may write them.
    const QString id = deviceID();
    {
        std::lock_guard lock(s.mutex);
        s.deviceID = id;
    }
    QDir().mkpath(reportFolder());
    if (!options.armHandlers) return;

    const ScrubContext ctx = ScrubContext::current();
    detail::SignalReportTemplate tpl;
    tpl.folder = reportFolder();
    // The head stops inside the open error_type string, so whatever is appended continues that
    // value. The jsonString() results bring their own quotes, and the three-argument arg()
    // substitutes in one pass, so a "%2" inside a value is not expanded.
    tpl.head = QStringLiteral("{\"kind\":\"crash\",\"app_version\":%1,\"os_version\":%2,\"device_id\":%3,\"error_type\":\"")
                   .arg(jsonString(scrubText(s.appVersion, ctx)), jsonString(scrubText(s.osVersion, ctx)), jsonString(id))
                   .toUtf8();
    tpl.localeJSON = jsonString(QLocale::system().name()).toUtf8();
    tpl.launchMonotonicNs = s.launchNs;
    // Arming comes last, once the folder has been requested and the template is filled in.
    detail::armFatalHandlers(tpl);
}

bool isInstalled() {
    std::lock_guard lock(state().mutex);
    return state().installed;
}

void setSiteURLProvider(std::function<QUrl()> provider) {
    std::lock_guard lock(state().mutex);
    state().siteURL = std::move(provider);
}

void setUploader(Uploader uploader) {
    std::lock_guard lock(state().mutex);
    state().uploader = std::move(uploader);
}

void setConsentPrompt(ConsentPrompt prompt) {
    std::lock_guard lock(state().mutex);
    state().prompt = std::move(prompt);
}

// ---- Reports -------------------------------------------------------------------

QByteArray reportJSON(const QString& kind, const QString& errorType, const QString& message, const QString& stack,
                      qint64 uptimeSeconds, const QString& locale) {
    const ScrubContext ctx = ScrubContext::current();
    QString appVersion, os, device;
    {
        // Copies are taken so that scrubbing, which can be slow on a long stack, runs without the
        // lock. osVersion() may be called here because it takes no lock.
        std::lock_guard lock(state().mutex);
        appVersion = state().appVersion;
        os = state().osVersion.isEmpty() ? osVersion() : state().osVersion;
        device = state().deviceID;
    }
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("app_version"), appVersion);
    o.insert(QStringLiteral("os_version"), os);
    o.insert(QStringLiteral("device_id"), device);
    o.insert(QStringLiteral("error_type"), cutGraphemes(scrubText(errorType, ctx), kErrorTypeLimit));
    o.insert(QStringLiteral("message"), cutGraphemes(scrubText(message, ctx), kMessageLimit));
    o.insert(QStringLiteral("stack_trace"), cutGraphemes(scrubStack(stack, ctx), kStackLimit));
    QJsonObject meta;
    meta.insert(QStringLiteral("uptime_seconds"), uptimeSeconds);
    meta.insert(QStringLiteral("locale"), locale);
    o.insert(QStringLiteral("metadata"), meta);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void writeReport(const QString& kind, const QString& errorType, const QString& message, const QString& stack) {
    std::int64_t launch;
    {
        std::lock_guard lock(state().mutex);
        launch = state().launchNs;
    }
    // Whole seconds, rounded down: 2,500,000,000 ns gives 2.
    const qint64 uptime = launch ? (detail::monotonicNowNs() - launch) / 1000000000 : 0;
    const QByteArray body = reportJSON(kind, errorType, message, stack, uptime, QLocale::system().name());
    if (body.isEmpty()) return;
    const QString folder = reportFolder();
    QDir().mkpath(folder);
    // A fresh UUID in each name keeps reports from overwriting one another.
    QSaveFile file(folder + QStringLiteral("/report-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                   QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(body);
    file.commit();
}

QStringList pendingReportURLs() {
    QDir dir(reportFolder());
    if (!dir.exists()) return {};
    // Qt's own sorting is skipped because the order is set below; hidden files are listed too.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    std::vector<QFileInfo> reports;
    for (const QFileInfo& e : entries)
        if (e.suffix() == QLatin1String("json")) reports.push_back(e);
    std::stable_sort(reports.begin(), reports.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime da = a.lastModified(), db = b.lastModified();
        // Files without a valid time sort as the oldest, and two of them compare equal, which
        // keeps the ordering consistent for the sort.
        if (!da.isValid() || !db.isValid()) return !da.isValid() && db.isValid();
        return da < db;
    });
    QStringList out;
    for (const QFileInfo& r : reports) out << r.absoluteFilePath();
    return out;
}

std::optional<QByteArray> sanitisedForUpload(const QByteArray& bytes) {
    if (bytes.size() > kMaxUploadBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    static const QStringList strings = {QStringLiteral("kind"), QStringLiteral("app_version"), QStringLiteral("os_version"),
                                        QStringLiteral("device_id"), QStringLiteral("error_type"), QStringLiteral("message"),
                                        QStringLiteral("stack_trace")};
    // Seven strings plus metadata make eight members. With the count fixed and each expected
    // member checked, an extra or missing one cannot pass.
    if (o.size() != strings.size() + 1) return std::nullopt;
    for (const QString& key : strings)
        if (!o.value(key).isString()) return std::nullopt;
    const QString kind = o.value(QLatin1String("kind")).toString();
    if (kind != QLatin1String("crash") && kind != QLatin1String("error")) return std::nullopt;
    const QJsonValue metaValue = o.value(QLatin1String("metadata"));
    if (!metaValue.isObject()) return std::nullopt;
    const QJsonObject meta = metaValue.toObject();
    if (meta.size() != 2 || !meta.value(QLatin1String("locale")).isString()) return std::nullopt;
    const QJsonValue uptime = meta.value(QLatin1String("uptime_seconds"));
    // Accepts only whole, non-negative seconds: 12 passes, while 12.5 differs from its integer
    // reading and -1 is below zero.
    if (!uptime.isDouble() || uptime.toDouble() != double(uptime.toInteger()) || uptime.toInteger() < 0) return std::nullopt;

    const ScrubContext ctx = ScrubContext::current();
    // Built afresh rather than edited, so nothing outside the known members is carried over. The
    // device id is copied as it stands; the other strings are scrubbed again and cut.
    QJsonObject clean;
    for (const QString& key : strings) {
        QString v = o.value(key).toString();
        if (key == QLatin1String("stack_trace")) v = cutGraphemes(scrubStack(v, ctx), kStackLimit);
        else if (key == QLatin1String("message")) v = cutGraphemes(scrubText(v, ctx), kMessageLimit);
        else if (key == QLatin1String("error_type")) v = cutGraphemes(scrubText(v, ctx), kErrorTypeLimit);
        else if (key != QLatin1String("device_id")) v = cutGraphemes(scrubText(v, ctx), 200);
        clean.insert(key, v);
    }
    QJsonObject cleanMeta;
    cleanMeta.insert(QStringLiteral("uptime_seconds"), uptime.toInteger());
    cleanMeta.insert(QStringLiteral("locale"), cutGraphemes(meta.value(QLatin1String("locale")).toString(), 64));
    clean.insert(QStringLiteral("metadata"), cleanMeta);
    return QJsonDocument(clean).toJson(QJsonDocument::Compact);
}

void uploadAllPending() {
    std::function<QUrl()> site;
    Uploader uploader;
    {
        // With copies, a slow request does not block the setters, and a provider or uploader
        // replaced meanwhile takes effect from the next pass.
        std::lock_guard lock(state().mutex);
        site = state().siteURL;
        uploader = state().uploader;
    }
    if (!site || !uploader) return;
    const QUrl base = site();
    if (!acceptableSite(base)) {
        qCWarning(lcCrash).noquote() << "CrashReporter: the web-service address is not https; reports stay on this computer";
        return;
    }
    const QUrl url = uploadURL(base);
    for (const QString& path : pendingReportURLs()) {
        QFile file(path);
        // The list is a snapshot, so a file may have been removed since, for instance by another
        // pass.
        if (!file.exists()) continue;
        if (file.size() > kMaxUploadBytes) {
            file.remove();
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        file.close();
        const std::optional<QByteArray> body = sanitisedForUpload(bytes);
        if (!body) {
            QFile::remove(path);  // not a report of ours: never sent
            continue;
        }
        const std::optional<int> status = uploader(url, *body);
        // A failed request leaves this file for a later pass, and the loop still tries the next
        // one.
        if (!status) continue;
        // Status 422 means the service understood the request but rejects its content, so sending
        // the same report again is pointless. Others, such as 500, keep the file.
        if ((*status >= 200 && *status <= 299) || *status == 422) QFile::remove(path);
    }
}

void waitForBackgroundUploads() {
    std::unique_lock lock(g_passMutex);
    // The condition is a count of zero, so passes started during the wait are waited for as well.
    // Do not call this with the State mutex held: a pass needs that mutex to finish.
    g_passDone.wait(lock, [] { return g_runningPasses == 0; });
}

void submitPendingReports() {
    detail::refreshModuleTable();
    symbolisePending();
    // Listed oldest first, so taking from the front keeps the newest: of 23 reports the first 3
    // are deleted, whatever the consent says.
    QStringList pending = pendingReportURLs();
    if (pending.isEmpty()) return;
    while (pending.size() > kMaxReports) QFile::remove(pending.takeFirst());

    const QString choice = consent();
    // Reports can still be lying here from before this choice was made.
    if (choice == QLatin1String("never")) {
        removeAll(pending);
        return;
    }
    if (choice == QLatin1String("always")) {
        startBackgroundUpload();
        return;
    }
    ConsentPrompt prompt;
    {
        // The prompt is called after the lock is released, since waiting for the user while
        // holding it would block everything else that reads the State.
        std::lock_guard lock(state().mutex);
        prompt = state().prompt;
    }
    if (!prompt) return;  // nobody to ask: the reports wait
    const bool hadCrash = std::any_of(pending.begin(), pending.end(), isCrashFile);
    const std::optional<ConsentReply> answer = prompt(hadCrash);
    if (!answer) return;
    const ConsentReply reply = *answer;
    // What is remembered is the answer just given: declining with the box checked stores "never".
    // Without the check nothing is stored, and the question comes again.
    if (reply.always)
        QSettings().setValue(QLatin1String(kConsentKey), reply.send ? QStringLiteral("always") : QStringLiteral("never"));
    if (reply.send) startBackgroundUpload();
    else removeAll(pending);
}

void reportNonFatal(const QString& errorType, const QString& context, const QString& description) {
    // With no stored choice the report is still written, and waits for submitPendingReports() to
    // ask.
    const QString choice = consent();
    if (choice == QLatin1String("never")) return;
    // The argument 1 skips this function's own frame in addition to that of currentStack().
    writeReport(QStringLiteral("error"), errorType, context + QStringLiteral(": ") + description, currentStack(1));
    // The pass sends everything pending, not just the report written here.
    if (choice == QLatin1String("always")) startBackgroundUpload();
}

QString currentStack(int skipFrames) {
    void* frames[128];
    const int n = detail::captureStack(frames, 128);
    // Clamped so that a short stack gives an empty rendering, not a negative count: with 5 frames
    // and skipFrames 1, rendering starts at the third and covers 3.
    const int skip = std::clamp(skipFrames + 1, 0, n);  // and this function itself
    return detail::renderStack(frames + skip, n - skip);
}

namespace testing {
void reset() {
    // Must come before the lock: a running pass takes the State mutex, so waiting with it held
    // could block forever.
    waitForBackgroundUploads();
    std::lock_guard lock(state().mutex);
    State& s = state();
    s.installed = false;
    s.folder.clear();
    s.deviceID.clear();
    s.siteURL = {};
    s.uploader = {};
    s.prompt = {};
}
void faultInsideHandler(bool on) { detail::setFaultInsideHandler(on); }
}  // namespace testing

}  // namespace morvane::CrashReporter
