/*
 * Tests crash reports from the moment of writing to their sending or deletion. Fatal paths run in
 * a forked child program, because each one ends its process; the parent then reads the signal and
 * the files left behind. The store tests run in this process on a fixture that puts the reports in
 * a temporary folder, records uploads in memory and lets a test choose the site address and the
 * reply status. The remaining tests check the text rules directly: cutting, scrubbing and the JSON
 * layout. Consent lives in QSettings, which outlasts a single test, so it has to be cleared around
 * the tests that depend on it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <mutex>

#include "platform/crash/CrashReporter.h"
#include "platform/crash/CrashUpload.h"
#include "support/FakeHttpServer.h"

using namespace morvane;
namespace CR = morvane::CrashReporter;

namespace {

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. If the
// file can't be opened or parsed, the result is an empty object and the caller's member checks
// fail in turn.
QJsonObject readObject(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Runs the crash child and answers the signal that ended it (0: it exited).
int runChild(const QString& folder, const char* how) {
    const pid_t pid = fork();
    if (pid == 0) {
        const QByteArray dir = folder.toLocal8Bit();
        // The child program replaces the forked copy of the test process, so the signal hits a
        // fresh program and not a half-copied test runner. The argument list must end with a null
        // char pointer.
        execl(CRASH_CHILD_PATH, CRASH_CHILD_PATH, dir.constData(), how, static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or print twice. The caller then gets 0, which
        // matches none of the signals expected.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Hidden is included so that a leftover dot file would also count and break the tests that expect
// exactly one file. A missing folder gives an empty list.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

// Gives each test an empty report folder, unset consent and a recording uploader. Tests steer it
// through site and status, which the callbacks read when a report is sent, so both can change
// after SetUp.
class CrashStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // This subfolder does not exist yet, so the code under test has to create it.
        folder = dir.path() + QStringLiteral("/reports");
        QSettings().remove(QLatin1String(CR::kConsentKey));
        CR::InstallOptions options;
        options.folder = folder;
        // Signal handlers stay off in the test process; only the child program is meant to crash.
        options.armHandlers = false;
        CR::install(options);
        CR::setSiteURLProvider([this] { return site; });
        // Sending can happen on a background thread, so the record is filled under the mutex. The
        // returned status plays the server's answer, and an empty optional stands for no answer.
        CR::setUploader([this](const QUrl& url, const QByteArray& body) -> std::optional<int> {
            std::lock_guard lock(mutex);
            uploads.push_back({url, body});
            return status;
        });
    }
    void TearDown() override {
        // The callbacks from SetUp capture this fixture, so the reporter has to be reset while the
        // fixture still exists.
        CR::testing::reset();
        QSettings().remove(QLatin1String(CR::kConsentKey));
    }
    // Writes a report, finds its path, then sets its modification time so that a test can place it
    // at a chosen age. The path is needed because writeReport's result isn't used here.
    QString addReport(const QString& kind, const QDateTime& modified) {
        CR::writeReport(kind, QStringLiteral("T"), QStringLiteral("m"), QString());
        const QStringList all = CR::pendingReportURLs();
        // The newest file is the one just written (modification time now).
        QString newest;
        QDateTime newestTime;
        for (const QString& p : all) {
            // The new report is the one whose path is not yet in known. If several are unknown the
            // last one listed wins, so other reports should be gone, or already in known, before
            // this is called.
            if (known.contains(p)) continue;
            newest = p;
        }
        known << newest;
        QFile f(newest);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(modified, QFileDevice::FileModificationTime);
        return newest;
    }

    QTemporaryDir dir;
    QString folder;
    QUrl site = QUrl(QStringLiteral("https://reports.example.test/base"));
    std::optional<int> status = 204;
    std::mutex mutex;
    std::vector<std::pair<QUrl, QByteArray>> uploads;
    // Paths already handed out by addReport. Loops that delete their reports clear it each round,
    // so an old entry can't hide a new file.
    QStringList known;
};

}  // namespace

// ---- The fatal paths, in child processes ------------------------------------

TEST(CrashReporterFatal, EachSignalLeavesExactlyOneCompleteReportAndEndsByThatSignal) {
    const struct {
        const char* how;
        int signal;
    } rows[] = {{"SIGABRT", SIGABRT}, {"SIGILL", SIGILL}, {"SIGSEGV", SIGSEGV},
                {"SIGFPE", SIGFPE},   {"SIGBUS", SIGBUS}, {"SIGTRAP", SIGTRAP}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/r");
        // The handler must let the process die by the original signal after writing, so that the
        // parent sees the true cause and not a normal exit.
        EXPECT_EQ(runChild(folder, row.how), row.signal);
        const QStringList files = filesIn(folder);
        ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(files[0].startsWith(QLatin1String("report-")) && files[0].endsWith(QLatin1String(".json")));
        const QJsonObject o = readObject(folder + QLatin1Char('/') + files[0]);
        // The eight are app_version, device_id, error_type, kind, message, metadata, os_version
        // and stack_trace. Uptime and locale sit inside metadata and are not counted.
        EXPECT_EQ(o.size(), 8);
        EXPECT_EQ(o.value("kind").toString(), "crash");
        EXPECT_EQ(o.value("error_type").toString(), QString::fromLatin1(row.how));
        EXPECT_EQ(o.value("message").toString(), QStringLiteral("Fatal signal ") + QString::fromLatin1(row.how));
        EXPECT_EQ(o.value("app_version").toString(), "1.2.0");
        EXPECT_TRUE(o.value("os_version").toString().startsWith("Linux "));
        // QUuid gives a null id for text it can't parse, so this checks the format as well as the
        // presence.
        EXPECT_FALSE(QUuid(o.value("device_id").toString()).isNull());
        const QString stack = o.value("stack_trace").toString();
        EXPECT_TRUE(stack.startsWith("#0 ")) << stack.toStdString();
        EXPECT_TRUE(stack.contains("platform_crash_child+0x")) << stack.toStdString();
        EXPECT_FALSE(stack.contains(QLatin1Char('/')));  // module file names only
        const QJsonObject meta = o.value("metadata").toObject();
        EXPECT_TRUE(meta.value("uptime_seconds").isDouble());
        // toInteger also answers 0 for a missing value, which is why isDouble is checked first.
        // Zero means the child died within its first second.
        EXPECT_EQ(meta.value("uptime_seconds").toInteger(), 0);
        EXPECT_TRUE(meta.value("locale").isString());
    }
}

// Here error_type is the exception's class name, although the process still ends by SIGABRT. The
// path in the message is replaced but its .mov ending stays, which keeps the file type visible.
TEST(CrashReporterFatal, AnUncaughtExceptionGivesOneScrubbedReportThenAborts) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/r");
    EXPECT_EQ(runChild(folder, "exception"), SIGABRT);
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 1);  // the abort that follows writes no second one
    const QJsonObject o = readObject(folder + QLatin1Char('/') + files[0]);
    EXPECT_EQ(o.value("kind").toString(), "crash");
    EXPECT_EQ(o.value("error_type").toString(), "std::runtime_error");
    EXPECT_EQ(o.value("message").toString(), "the render queue gave up on <path>.mov");
    EXPECT_TRUE(o.value("stack_trace").toString().contains("+0x"));
}

// Even in this case the one file must parse as JSON and carry the usual signal message and a stack
// trace that isn't empty.
TEST(CrashReporterFatal, AFaultInsideTheHandlerStillLeavesOneReport) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/r");
    EXPECT_EQ(runChild(folder, "fault"), SIGSEGV);
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const QJsonObject o = readObject(folder + QLatin1Char('/') + files[0]);
    EXPECT_EQ(o.value("error_type").toString(), "SIGSEGV");
    EXPECT_EQ(o.value("message").toString(), "Fatal signal SIGSEGV");
    EXPECT_FALSE(o.value("stack_trace").toString().isEmpty());
}

TEST(CrashReporterFatal, TheNextLaunchOffersACrashReport) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/r");
    ASSERT_EQ(runChild(folder, "SIGSEGV"), SIGSEGV);
    // A stored answer would be used instead of the prompt, so it must be gone before the reports
    // are submitted.
    QSettings().remove(QLatin1String(CR::kConsentKey));
    CR::InstallOptions options;
    options.folder = folder;
    options.armHandlers = false;
    CR::install(options);
    // The optional tells three outcomes apart: never asked, asked without a crash, and asked with
    // one.
    std::optional<bool> askedWithCrash;
    // The lambda refers to a local variable, so nothing may call this prompt after the test
    // returns.
    CR::setConsentPrompt([&](bool crash) -> std::optional<CR::ConsentReply> {
        askedWithCrash = crash;
        return CR::ConsentReply{false, false};
    });
    CR::submitPendingReports();
    EXPECT_EQ(askedWithCrash, std::optional<bool>(true));
    EXPECT_TRUE(CR::pendingReportURLs().isEmpty());  // "Don't Send" deletes them
    CR::testing::reset();
}

// ---- The store -----------------------------------------------------------------

TEST_F(CrashStore, TwentyFiveReportsAreTrimmedToTheNewestTwentyWhateverTheConsent) {
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    QStringList byAge;
    // The first report is dated 25 minutes after base and the last one a minute after it, so byAge
    // runs from newest to oldest until it is reversed. Trimming must go by modification time: by
    // order of writing, the wrong five would be dropped.
    for (int i = 0; i < 25; ++i) byAge << addReport(QStringLiteral("error"), base.addSecs(60 * (25 - i)));
    std::reverse(byAge.begin(), byAge.end());  // oldest first
    // A file with a foreign name in the same folder must neither count towards the twenty nor be
    // deleted.
    QFile other(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // Saying no here would delete every report. The twenty that remain therefore also show that
    // the stored "always" was used and the prompt was not.
    CR::setConsentPrompt([](bool) -> std::optional<CR::ConsentReply> { return CR::ConsentReply{false, false}; });
    CR::setUploader({});  // nothing may be sent
    QSettings().setValue(QLatin1String(CR::kConsentKey), QStringLiteral("always"));
    CR::submitPendingReports();
    CR::waitForBackgroundUploads();
    const QStringList left = CR::pendingReportURLs();
    // Of 25 paths, oldest first, mid(5) skips the five oldest and leaves twenty. The comparison
    // also fixes the order of pendingReportURLs as oldest first.
    EXPECT_EQ(left, byAge.mid(5));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/notes.txt")));
}

// The reply's first field says whether to send, the second whether to remember the answer. So
// {false, true} uploads nothing, deletes the report and stores "never", while {true, false} sends
// it and leaves the setting unset. An unknown stored value is treated as unset, but is only
// overwritten when the user asks for the answer to be remembered.
TEST_F(CrashStore, ConsentDecidesWhatHappensToPendingReports) {
    struct Row {
        const char* label;
        const char* stored;     // consent before, nullptr: unset
        // In the first two rows this contradicts the stored consent, so a prompt shown by mistake
        // would also change whether the report is uploaded.
        CR::ConsentReply reply;  // the user's answer, if asked
        bool expectAsked;
        bool expectUploaded;
        bool expectFilesLeft;
        const char* storedAfter;  // nullptr: unset
    } rows[] = {
        {"never deletes unsent", "never", {true, false}, false, false, false, "never"},
        {"always sends unasked", "always", {false, false}, false, true, false, "always"},
        {"send once", nullptr, {true, false}, true, true, false, nullptr},
        {"send, always", nullptr, {true, true}, true, true, false, "always"},
        {"don't send, always", nullptr, {false, true}, true, false, false, "never"},
        {"unknown value asks", "sometimes", {false, false}, true, false, false, "sometimes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        uploads.clear();
        known.clear();
        if (row.stored) QSettings().setValue(QLatin1String(CR::kConsentKey), QString::fromLatin1(row.stored));
        else QSettings().remove(QLatin1String(CR::kConsentKey));
        addReport(QStringLiteral("error"), QDateTime::currentDateTimeUtc().addSecs(-10));
        bool asked = false;
        CR::setConsentPrompt([&](bool crash) -> std::optional<CR::ConsentReply> {
            asked = true;
            // The pending report is of kind "error", so the prompt must not speak of a crash.
            EXPECT_FALSE(crash);
            return row.reply;
        });
        CR::submitPendingReports();
        // Uploads are read below without the lock, so background sending has to be finished first.
        CR::waitForBackgroundUploads();
        EXPECT_EQ(asked, row.expectAsked);
        EXPECT_EQ(!uploads.empty(), row.expectUploaded);
        EXPECT_EQ(!CR::pendingReportURLs().isEmpty(), row.expectFilesLeft);
        const QVariant after = QSettings().value(QLatin1String(CR::kConsentKey));
        if (row.storedAfter) EXPECT_EQ(after.toString(), QString::fromLatin1(row.storedAfter));
        else EXPECT_FALSE(after.isValid());
        // A report left over from a failed row would otherwise be sent in the next one and blur
        // its result.
        for (const QString& p : CR::pendingReportURLs()) QFile::remove(p);
    }
}

// A report goes once the service has taken it (200, 204) or refused its content with 422. With
// 404, 500 or no answer at all it stays for another try.
TEST_F(CrashStore, TheServiceAnswerDecidesWhetherAReportIsKept) {
    const struct {
        std::optional<int> status;
        bool kept;
    } rows[] = {{204, false}, {200, false}, {422, false}, {500, true}, {404, true}, {std::nullopt, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status.value_or(-1));
        known.clear();
        uploads.clear();
        status = row.status;
        const QString path = addReport(QStringLiteral("crash"), QDateTime::currentDateTimeUtc());
        CR::uploadAllPending();
        // One entry means that a failed send is not repeated within the same call.
        ASSERT_EQ(uploads.size(), 1u);
        // The API path is appended to the site's own path, so "/base" must survive.
        EXPECT_EQ(uploads[0].first.toString(), "https://reports.example.test/base/api/crash-reports");
        EXPECT_EQ(QFile::exists(path), row.kept);
        QFile::remove(path);
    }
}

// Plain http is accepted only for the local machine; a private network address is not enough, and
// ftp is refused even on loopback.
TEST_F(CrashStore, OnlyHttpsOrLoopbackAddressesReceiveReports) {
    const struct {
        const char* url;
        bool sent;
    } rows[] = {{"https://morvane.app", true},   {"http://127.0.0.1:8123", true}, {"http://localhost:9/x/", true},
                {"http://morvane.app", false},   {"ftp://127.0.0.1", false},      {"http://10.0.0.1", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        known.clear();
        uploads.clear();
        site = QUrl(QString::fromLatin1(row.url));
        const QString path = addReport(QStringLiteral("error"), QDateTime::currentDateTimeUtc());
        CR::uploadAllPending();
        EXPECT_EQ(!uploads.empty(), row.sent);
        // A refused address leaves the report in place, and the next row would then send it along
        // with its own.
        QFile::remove(path);
    }
}

TEST_F(CrashStore, FilesThatAreNotReportsOfOursAreDeletedUnsent) {
    // A valid report from which the broken ones are made, each with a single change. The check at
    // the end that this one is accepted shows that the rows fail because of their change and not
    // because of the base.
    const QByteArray good = CR::reportJSON("error", "E", "m", "#0 x+0x1", 3, "en_US");
    QJsonObject extra = QJsonDocument::fromJson(good).object();
    extra.insert("home", "/home/someone");
    QJsonObject wrongType = QJsonDocument::fromJson(good).object();
    wrongType.insert("message", 5);
    QJsonObject badMeta = QJsonDocument::fromJson(good).object();
    badMeta.insert("metadata", QJsonObject{{"uptime_seconds", 1.5}, {"locale", "en"}});
    QJsonObject missing = QJsonDocument::fromJson(good).object();
    missing.remove("device_id");
    // In the "too large" row a valid report follows the padding. Leading spaces are legal in JSON,
    // so only the size limit can reject it.
    const struct {
        const char* label;
        QByteArray bytes;
    } rows[] = {
        {"extra member", QJsonDocument(extra).toJson()},
        {"wrong type", QJsonDocument(wrongType).toJson()},
        {"fractional uptime", QJsonDocument(badMeta).toJson()},
        {"missing member", QJsonDocument(missing).toJson()},
        {"not JSON", QByteArray("crash!")},
        {"too large", QByteArray(CR::kMaxUploadBytes + 1, ' ') + good},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        uploads.clear();
        // The name must start with "report-" and end in ".json", or the file would not be taken
        // for a pending report and would stay untouched.
        const QString path = folder + QStringLiteral("/report-X.json");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row.bytes);
        f.close();
        CR::uploadAllPending();
        EXPECT_TRUE(uploads.empty());
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_TRUE(CR::sanitisedForUpload(good).has_value());
}

// Goes through the three consent states in order, and the last step relies on the report left by
// the second. "never" leaves no file, unset keeps the report without sending it, and "always"
// sends whatever is pending.
TEST_F(CrashStore, ANonFatalReportFollowsTheConsent) {
    QSettings().setValue(QLatin1String(CR::kConsentKey), QStringLiteral("never"));
    CR::reportNonFatal("ExportError", "Export", "the encoder stopped");
    EXPECT_TRUE(CR::pendingReportURLs().isEmpty());

    QSettings().remove(QLatin1String(CR::kConsentKey));
    CR::reportNonFatal("ExportError", "Export", "the encoder stopped");
    // Without this wait, the check for no uploads could pass just because a send had not happened
    // yet.
    CR::waitForBackgroundUploads();
    ASSERT_EQ(CR::pendingReportURLs().size(), 1);
    EXPECT_TRUE(uploads.empty());
    const QJsonObject o = readObject(CR::pendingReportURLs().first());
    EXPECT_EQ(o.value("kind").toString(), "error");
    EXPECT_EQ(o.value("error_type").toString(), "ExportError");
    EXPECT_EQ(o.value("message").toString(), "Export: the encoder stopped");
    EXPECT_TRUE(o.value("stack_trace").toString().startsWith("#0 "));

    QSettings().setValue(QLatin1String(CR::kConsentKey), QStringLiteral("always"));
    CR::reportNonFatal("ExportError", "Export", "again");
    CR::waitForBackgroundUploads();
    // One is the report kept while consent was unset, the other the one just made.
    EXPECT_EQ(uploads.size(), 2u);  // both pending reports went out
    EXPECT_TRUE(CR::pendingReportURLs().isEmpty());
}

// ---- Texts -----------------------------------------------------------------------

TEST(CrashReporterText, CutsKeepWholeCharacters) {
    const QString e = QStringLiteral("e\u0301");  // e + combining acute: one character
    // Counted in code units this text passes the limit at 10001 before "zz". Counted in
    // characters, 9999 letters and the accented e make exactly 10000, so the accent stays and only
    // "zz" goes.
    EXPECT_EQ(CR::cutGraphemes(QString(9999, QLatin1Char('a')) + e + QStringLiteral("zz"), 10000),
              QString(9999, QLatin1Char('a')) + e);
    EXPECT_EQ(CR::cutGraphemes(QString(12000, QLatin1Char('b')), 10000).size(), 10000);
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");  // one flag, four code units
    // With a limit of 2 the flag is the third character and is dropped whole. With 3 it is kept
    // whole, so the result has six code units. Half a flag would leave a stray symbol.
    EXPECT_EQ(CR::cutGraphemes(QStringLiteral("ab") + flag, 2), QStringLiteral("ab"));
    EXPECT_EQ(CR::cutGraphemes(QStringLiteral("ab") + flag, 3), QStringLiteral("ab") + flag);
    EXPECT_EQ(CR::cutGraphemes(QStringLiteral("short"), 191), QStringLiteral("short"));
}

TEST(CrashReporterText, ScrubbingRemovesTheUserAndTheirPaths) {
    // The names are fixed here so that the result does not depend on the account running the
    // tests.
    CR::ScrubContext ctx;
    ctx.home = QStringLiteral("/home/alice");
    ctx.login = QStringLiteral("alice");
    ctx.realName = QStringLiteral("Alice Moreau");
    // The home folder becomes "~", other absolute paths become "<path>" plus any file extension,
    // and names become "<user>". A path may contain spaces, as the holiday folder shows. A folder
    // that merely begins with the home folder's name is an ordinary path, so the match must end at
    // a slash. Web addresses and fractions such as 3/4 keep their slashes.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"could not open /home/alice/Videos/cut.mp4", "could not open ~/Videos/cut.mp4"},
        {"could not write /media/usb/Holiday 2024/cut.mov: disk full", "could not write <path>.mov: disk full"},
        {"could not write \"/media/usb/Holiday 2024/cut.mov\"", "could not write \"<path>.mov\""},
        {"no such folder /srv/projects", "no such folder <path>"},
        {"Alice Moreau's export failed for alice", "<user>'s export failed for <user>"},
        {"https://example.test/api/x stays, 3/4 stays", "https://example.test/api/x stays, 3/4 stays"},
        {"file:///home/alice/a.png", "file://~/a.png"},
        {"/home/alicebob/x.txt is not the home folder", "<path>.txt is not the home folder"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CR::scrubText(QString::fromUtf8(row.in), ctx), QString::fromUtf8(row.out)) << row.in;
    }
    // In a stack each module is cut to its file name, even below the home folder. Offsets and
    // symbol names stay, as they are what locates the fault.
    EXPECT_EQ(CR::scrubStack(QStringLiteral("#0 /usr/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1f00 qt_assert\n#1 /home/alice/bin/morvane+0x20"), ctx),
              QStringLiteral("#0 libQt6Core.so.6+0x1f00 qt_assert\n#1 morvane+0x20"));
}

TEST(CrashReporterText, AReportIsCompactJsonWithExactlyItsMembers) {
    QTemporaryDir dir;
    CR::InstallOptions options;
    options.folder = dir.path();
    options.armHandlers = false;
    CR::install(options);
    // Both texts are longer than allowed on purpose: 300 characters are cut to 191 for the type,
    // and 10005 to 10000 for the message.
    const QByteArray body = CR::reportJSON("error", QString(300, QLatin1Char('T')), QString(10005, QLatin1Char('m')),
                                           QStringLiteral("#0 a+0x1"), 42, "de_DE");
    EXPECT_FALSE(body.contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    // QJsonObject lists its keys sorted, so this compares the set of members and not their order
    // in the body.
    EXPECT_EQ(o.keys(), (QStringList{"app_version", "device_id", "error_type", "kind", "message", "metadata", "os_version",
                                      "stack_trace"}));
    EXPECT_EQ(o.value("error_type").toString().size(), 191);
    EXPECT_EQ(o.value("message").toString().size(), 10000);
    EXPECT_EQ(o.value("metadata").toObject().value("uptime_seconds").toInteger(), 42);
    EXPECT_EQ(o.value("metadata").toObject().value("locale").toString(), "de_DE");
    EXPECT_EQ(o.value("device_id").toString(), CR::deviceID());  // stored once, reused
    EXPECT_EQ(CR::deviceID(), QSettings().value(CR::kDeviceIDKey).toString());
    CR::testing::reset();
}

// No answer differs from a refusal, which would delete the report. Both a prompt that returns
// nothing and no prompt at all leave it waiting.
TEST_F(CrashStore, ReportsWaitWhenNobodyCanBeAsked) {
    addReport(QStringLiteral("crash"), QDateTime::currentDateTimeUtc());
    CR::setConsentPrompt([](bool) -> std::optional<CR::ConsentReply> { return std::nullopt; });
    CR::submitPendingReports();
    EXPECT_EQ(CR::pendingReportURLs().size(), 1);
    CR::setConsentPrompt({});
    CR::submitPendingReports();
    EXPECT_EQ(CR::pendingReportURLs().size(), 1);
    EXPECT_TRUE(uploads.empty());
}

// Swaps the recording uploader for the real HTTP one, so results are read from the server's
// request list and uploads plays no part.
TEST_F(CrashStore, ReportsGoToTheServiceAsJsonPosts) {
    test::FakeHttpServer server;
    site = QUrl(server.baseUrl() + QStringLiteral("/svc"));
    CR::setUploader(CR::httpUploader());
    const struct {
        int status;
        bool kept;
    } rows[] = {{204, false}, {422, false}, {500, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        known.clear();
        const QString path = addReport(QStringLiteral("crash"), QDateTime::currentDateTimeUtc());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The bytes must be read before sending, because a 204 or 422 deletes the file.
        const QByteArray stored = f.readAll();
        f.close();
        // The reply has to be queued first, since the upload waits for its answer and the checks
        // follow directly.
        server.enqueue(test::ScriptedReply::json(row.status, "{}"));
        CR::uploadAllPending();
        const auto rq = server.requests().back();
        EXPECT_EQ(rq.method, "POST");
        EXPECT_EQ(rq.target, "/svc/api/crash-reports");
        EXPECT_EQ(rq.header("Content-Type"), "application/json");
        EXPECT_EQ(rq.header("Accept"), "application/json");
        // Parsed documents are compared, so a difference in spacing or member order between file
        // and body does not matter.
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(rq.body)), QJsonDocument::fromJson(stored));
        EXPECT_EQ(QFile::exists(path), row.kept);
        QFile::remove(path);
    }
    // Nobody listening: the report stays for a later launch.
    known.clear();
    const QString path = addReport(QStringLiteral("error"), QDateTime::currentDateTimeUtc());
    // A refused connection gives no status at all, which counts like a server error and not like a
    // rejection of the report.
    site = QUrl(QStringLiteral("http://127.0.0.1:1"));
    CR::uploadAllPending();
    EXPECT_TRUE(QFile::exists(path));
}
