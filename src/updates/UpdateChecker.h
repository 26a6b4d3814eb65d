#pragma once
// UpdateChecker: asks the web service whether a newer Morvane exists, and
// downloads, verifies and hands off the package it offers.
//
// The feed (GET <site>/api/app/latest?platform=linux) is one JSON object
// describing one build; it is accepted only when its essential fields carry
// an Ed25519 signature under the key built into this program, it is meant
// for Linux, its download lies on the web service's own host and its digest
// is well formed. The outcome is published as the checker's state, which the
// banner in the main window and the update window both show.
//
// A download streams into the private temporary folder, is refused as soon
// as it grows beyond the announced size or ends shorter, is checked against
// the signed SHA-256, and is then moved into the Downloads folder as
// "Morvane-<version>.deb" (then -2, -3, …) and opened with the desktop's
// default handler; when none is registered the file manager shows it. The
// file is checked again before every later open. Skipping the version or a
// check offering another one stops a running download; its late result is
// dropped.
//
// Thread: the checker and every field live on the GUI thread. Network
// requests and hashing run on worker threads; their results come back as
// queued calls and are dropped when the checker is gone or the work was
// superseded. A check never throws: failures are `lastError` and one log line
// ("UpdateChecker: check failed — …").
//
// Without a usable public key every check fails at once with "Update
// verification key missing in this build." and no request is made.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace morvane {

// A validated offer from the feed.
struct AvailableUpdate {
    QString version;
    QUrl downloadURL;
    QString sha256;  // lower case, 64 hexadecimal digits
    qint64 sizeBytes = 0;
    QString notes;
    std::optional<QDateTime> publishedAt;
    bool operator==(const AvailableUpdate&) const = default;
};

// Runs a callback once after a delay on a clock that keeps counting while
// the computer sleeps. The default counts CLOCK_BOOTTIME through a timerfd;
// tests use a manual one.
class WakeTimer {
public:
    virtual ~WakeTimer() = default;
    // Replaces any pending wait.
    virtual void start(double seconds, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};
std::unique_ptr<WakeTimer> makeBootClockTimer();

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSkippedVersionKey = "MorvaneSkippedUpdateVersion";
    static constexpr double kCheckInterval = 86400.0;

    struct Phase {
        enum Kind { idle, downloading, verifying, ready, failed };
        Kind kind = idle;
        double progress = 0;  // downloading
        QString file;         // ready: the verified file
        QString message;      // failed
        static Phase makeIdle() { return {}; }
        static Phase makeDownloading(double p) { return {downloading, p, {}, {}}; }
        static Phase makeVerifying() { return {verifying, 0, {}, {}}; }
        static Phase makeReady(const QString& f) { return {ready, 0, f, {}}; }
        static Phase makeFailed(const QString& m) { return {failed, 0, {}, m}; }
        bool operator==(const Phase&) const = default;
    };

    class UpdateError : public std::runtime_error {
    public:
        explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
        QString message() const { return message_; }

    private:
        QString message_;
    };

    // The feed as received. Keys are matched exactly; null counts as absent.
    struct Feed {
        QString platform;
        QString version;
        QString url;
        std::optional<QString> sha256;
        std::optional<qint64> size;
        std::optional<QString> signature;
        std::optional<QString> notes;
        std::optional<QString> publishedAt;
        // Throws UpdateError naming what is wrong with the bytes.
        static Feed decode(const QByteArray& json);
    };

    // Called on a worker thread; throws std::exception with a readable text.
    using FetchFn = std::function<QByteArray(const QUrl& url)>;
    // Downloads into a new temporary file and answers its path; refuses a
    // body larger than `expectedBytes` (when above 0); reports the fraction
    // done while the server states the length. Worker thread; throws.
    using DownloadFn =
        std::function<QString(const QUrl& url, qint64 expectedBytes, std::function<void(double)> progress, std::stop_token stop)>;
    // Opens a verified file (GUI thread).
    using OpenFn = std::function<void(const QString& path)>;
    // The menu check's modal alert (GUI thread).
    using AlertFn = std::function<void(const QString& message, const QString& informativeText)>;

    struct Options {
        QString currentVersion = QStringLiteral("1.2.0");
        std::function<QUrl()> siteURL;        // null: ServiceSite's rule
        QByteArray publicKeyBase64;            // the build's feed key
        QByteArray signatureLabel;             // first line of the signed message
        FetchFn fetch;                         // null: HTTPS GET, 15 s
        DownloadFn download;                   // null: streamed HTTPS download
        OpenFn open;                           // null: default handler, else the file manager
        AlertFn alert;                         // null: a warning message box
        std::unique_ptr<WakeTimer> timer;      // null: CLOCK_BOOTTIME
        QString downloadsFolder;               // empty: the XDG Downloads folder
    };

    explicit UpdateChecker(Options options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // The build's settings (CMake options MORVANE_UPDATE_PUBLIC_KEY and
    // MORVANE_UPDATE_SIGNATURE_LABEL).
    static QByteArray buildPublicKey();
    static QByteArray buildSignatureLabel();

    // ---- Published state ----
    const std::optional<AvailableUpdate>& available() const { return available_; }
    bool checking() const { return checking_ > 0; }
    std::optional<QDateTime> lastChecked() const { return lastChecked_; }
    std::optional<QString> lastError() const { return lastError_; }
    const Phase& phase() const { return phase_; }
    bool snoozed() const { return snoozed_; }
    void setSnoozed(bool snoozed);
    bool dialogVisible() const { return dialogVisible_; }
    // Calls the presenter on every change of value.
    void setDialogVisible(bool visible);
    std::optional<QString> dialogShownFor() const { return dialogShownFor_; }
    QString currentVersion() const { return options_.currentVersion; }
    QUrl siteURL() const;
    bool hasPublicKey() const { return !publicKey_.isEmpty(); }

    // Shows (true) or closes (false) the update window.
    std::function<void(UpdateChecker&, bool)> presenter;

    // ---- Operations ----
    QUrl feedURL() const;
    // The first check after `initialDelay` seconds, then one every day after
    // the previous one ended.
    void startPeriodicChecks(double initialDelay);
    // Returns at once; `done` (optional) gets the offered update or none.
    void check(bool manual, std::function<void(std::optional<AvailableUpdate>)> done = {});
    AvailableUpdate validate(const Feed& feed) const;
    void skip();
    void checkFromMenu();
    void downloadAndOpen();

    static bool isTrustedDownloadURL(const QUrl& url, const QUrl& site);
    static bool isNewer(const QString& candidate, const QString& running);
    static std::vector<qint64> components(const QString& version);
    // A version that can be part of a file name: [0-9A-Za-z.+~-], at most 64
    // characters, not starting with a dot.
    static bool isSafeVersionName(const QString& version);
    // Moves `source` into `folder` under `name` ("-2", "-3", … before the
    // extension when taken); works across file systems; never replaces a
    // file. Throws UpdateError.
    static QString moveToDownloads(const QString& source, const QString& name, const QString& folder);
    // The URL of the change log, or none when the site is not acceptable.
    std::optional<QUrl> changelogURL() const;

signals:
    // Any published field changed.
    void changed();

private:
    void finishCheck(bool manual, std::optional<AvailableUpdate> offer, std::optional<QString> error,
                     const std::function<void(std::optional<AvailableUpdate>)>& done);
    void setPhase(Phase phase);
    void cancelDownload();
    void startDownload();
    void verifyAndOpen(QString file, AvailableUpdate update, std::uint64_t generation, bool downloaded);
    void scheduleNext(double seconds);

    Options options_;
    QByteArray publicKey_;
    std::optional<AvailableUpdate> available_;
    int checking_ = 0;
    std::optional<QDateTime> lastChecked_;
    std::optional<QString> lastError_;
    Phase phase_;
    bool snoozed_ = false;
    bool dialogVisible_ = false;
    std::optional<QString> dialogShownFor_;
    bool periodic_ = false;
    std::uint64_t generation_ = 0;  // of the current download
    std::shared_ptr<std::stop_source> downloadStop_;
};

}  // namespace morvane
