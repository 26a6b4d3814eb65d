#pragma once
// CrashReporter: a small local store of crash and error reports, sent to the
// web service only with the user's consent.
//
// install() arms an uncaught-exception hook (std::set_terminate) and handlers
// for SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS and SIGTRAP on an alternate
// signal stack. A crash leaves one JSON report file in the report folder
// ($XDG_DATA_HOME/Morvane/CrashReports); the next launch trims the folder to
// the newest 20 reports and uploads, deletes or offers them according to the
// stored consent ("MorvaneCrashReportsConsent": "always", "never", or unset,
// which asks). Caught failures that matter (a failed export) are written as
// "error" reports by reportNonFatal().
//
// A report is one compact JSON object with exactly the members kind,
// app_version, os_version, device_id, error_type, message, stack_trace and
// metadata {uptime_seconds, locale}. Texts are scrubbed before they are
// written and again before they are sent: the home folder becomes "~", the
// login and real name "<user>", other absolute paths "<path>" plus their
// extension, and module paths in stack traces their file names.
//
// Threads: install(), submitPendingReports() and the consent question run on
// the GUI thread; uploads run on a background thread, one file at a time. The
// signal path allocates nothing and takes no lock: everything it writes that
// does not depend on the signal is prepared by install(), and the file is
// written with plain system calls under a temporary name and renamed, so a
// report is complete or absent. The once-flag lets only the first fatal
// signal write; a fault inside the handler itself still leaves one (shorter)
// report. Only the thread that called install() has the alternate stack, so a
// stack overflow on another thread ends the process without a report.
//
// Every file-system failure is ignored: the worst outcome is a missing or
// lingering report.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace morvane::CrashReporter {

inline constexpr const char* kConsentKey = "MorvaneCrashReportsConsent";
inline constexpr const char* kDeviceIDKey = "MorvaneDeviceID";
inline constexpr int kMaxReports = 20;
inline constexpr qint64 kMaxUploadBytes = 256 * 1024;

// The consent question's answer: send or not, and whether to remember it.
struct ConsentReply {
    bool send = false;
    bool always = false;  // "Always do this automatically" was checked
};

// Sends one report body; answers the HTTP status, or none when the request
// failed (no answer, transport error, time-out). Called on a worker thread.
using Uploader = std::function<std::optional<int>(const QUrl& url, const QByteArray& body)>;
// Asks the user whether to send the pending reports (GUI thread); none when
// nobody could be asked (the reports then wait for the next launch).
using ConsentPrompt = std::function<std::optional<ConsentReply>(bool hadCrash)>;

struct InstallOptions {
    QString appVersion = QStringLiteral("1.2.0");
    // The report folder; empty: <XDG data home>/Morvane/CrashReports.
    QString folder;
    // Install the exception hook and the signal handlers (tests that only
    // exercise the store leave them alone).
    bool armHandlers = true;
};

// Sets the process-wide state (versions, device id, launch time, folder),
// creates the folder and arms the handlers. Call once, on the GUI thread,
// after the application's organisation and name are set.
void install(const InstallOptions& options = {});
bool isInstalled();

// The web service's base URL, read at each upload ("api/crash-reports" is
// appended). Unset: no upload happens. Only https, or http to a loopback
// host, is used.
void setSiteURLProvider(std::function<QUrl()> provider);
void setUploader(Uploader uploader);
void setConsentPrompt(ConsentPrompt prompt);

// Trims to the newest 20, then uploads (in the background), deletes or asks.
void submitPendingReports();
// An "error" report for a caught failure; under "always" it is sent at once,
// under "never" nothing is written.
void reportNonFatal(const QString& errorType, const QString& context, const QString& description);
// Builds one report and stores it as a new file. Never throws.
void writeReport(const QString& kind, const QString& errorType, const QString& message, const QString& stack);
// The pending report files (extension exactly "json"), oldest first.
QStringList pendingReportURLs();
// Sends every pending report that passes the upload checks, oldest first, one
// at a time; blocking (call it on a worker). Files that are too large or are
// not well-formed reports are deleted unsent.
void uploadAllPending();
// Waits until the background uploads started so far have finished (tests,
// shutdown).
void waitForBackgroundUploads();

QString reportFolder();
QString osVersion();
QString deviceID();

// The serialised report (compact JSON, scrubbed and cut) for the given texts
// and the installed state.
QByteArray reportJSON(const QString& kind, const QString& errorType, const QString& message,
                      const QString& stack, qint64 uptimeSeconds, const QString& locale);
// The report re-written from a file's bytes when they hold exactly the
// members of a report with the right types (scrubbed again); none otherwise.
std::optional<QByteArray> sanitisedForUpload(const QByteArray& fileBytes);

// The calling thread's stack as "#n module+0xoffset symbol" lines.
QString currentStack(int skipFrames = 0);

// Cuts to at most `limit` user-perceived characters, never splitting one.
QString cutGraphemes(const QString& text, int limit);

// What scrubbing replaces: the home folder, the login and the real name.
struct ScrubContext {
    QString home;
    QString login;
    QString realName;
    static ScrubContext current();
};
QString scrubText(const QString& text, const ScrubContext& context);
// Module paths in stack lines become file names, then scrubText.
QString scrubStack(const QString& stack, const ScrubContext& context);

namespace testing {
// Forgets the installed state (the handlers stay armed). Tests only.
void reset();
// Makes the signal handler fault while it captures the stack, to exercise the
// fault-inside-the-handler path. Child processes of the crash tests only.
void faultInsideHandler(bool on);
}  // namespace testing

}  // namespace morvane::CrashReporter
