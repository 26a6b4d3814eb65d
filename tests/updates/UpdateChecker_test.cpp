/*
 * Drives the updater from signed feed to opened package against a local scripted HTTP server. The
 * rule tests call static functions directly, while the others build a checker on a fixture that
 * holds the keys, the feed fields, a temporary downloads folder and lists recording what the
 * checker opened, alerted and presented. A check fetches and validates the feed and leaves an
 * offer; a download then fetches that offer's package, compares it with the signed size and digest
 * and opens it. Feed fields must be set before the feed is served, because they are signed at that
 * moment. Results arrive through the event loop, so the tests spin until they show.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include "support/FakeHttpServer.h"
#include "updates/support/UpdateFixtures.h"
#include "updates/FeedSignature.h"
#include "updates/UpdateChecker.h"

using namespace morvane;
using Phase = UpdateChecker::Phase;
using test::KeyPair;
using test::ManualTimer;
using test::feedJSON;
using test::FeedFields;
using test::spinUntil;

namespace {

// Common ground for the tests that need a checker. The callbacks given to a checker write into
// this fixture, so every checker made in one test adds to the same `opened`, `alerts` and
// `presented` lists.
class Checker : public ::testing::Test {
protected:
    // The skipped version lives in QSettings and would carry over into the next test, so it is
    // removed both before and after. The package address is on the test server itself, because
    // validation refuses a host other than the site's.
    void SetUp() override {
        QSettings().remove(UpdateChecker::kSkippedVersionKey);
        site = server.baseUrl();
        feed.url = site + "/downloads/Morvane-1.3.0.deb";
    }
    void TearDown() override { QSettings().remove(UpdateChecker::kSkippedVersionKey); }

    // Builds a checker that runs as version 1.2.0. Without an argument `key` is null and the
    // fixture's own public key is used, which matches the key that signs the feed; a test passes
    // other text to get a checker without a usable key.
    std::unique_ptr<UpdateChecker> make(QByteArray key = {}) {
        UpdateChecker::Options o;
        o.currentVersion = "1.2.0";
        // Read through a function, so a test can change `site` after the checker was built.
        o.siteURL = [this] { return QUrl(site); };
        o.publicKeyBase64 = key.isNull() ? keys.publicBase64() : key;
        o.signatureLabel = test::kLabel;
        o.downloadsFolder = downloads.path();
        o.open = [this](const QString& p) { opened << p; };
        o.alert = [this](const QString& m, const QString& i) { alerts << m + " | " + i; };
        auto t = std::make_unique<ManualTimer>();
        // The plain pointer is taken before ownership moves on. It refers to the timer of the
        // checker made last and is valid only as long as that timer exists.
        timer = t.get();
        o.timer = std::move(t);
        auto c = std::make_unique<UpdateChecker>(std::move(o));
        c->presenter = [this](UpdateChecker&, bool shown) { presented.push_back(shown); };
        return c;
    }
    // Starts a check and spins the event loop until its callback has run. An empty result means
    // that nothing is offered, whether through a failure, a skipped version or an up-to-date
    // program.
    std::optional<AvailableUpdate> checkNow(UpdateChecker& c, bool manual) {
        std::optional<AvailableUpdate> result;
        bool done = false;
        c.check(manual, [&](std::optional<AvailableUpdate> r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return result;
    }
    // Queues one reply, signed with the fields as they stand now. Each check uses up one, so a
    // test calls this before every check.
    void serveFeed() { server.enqueue(test::ScriptedReply::json(200, feedJSON(feed, keys).toStdString())); }

    test::FakeHttpServer server;
    KeyPair keys;
    QString site;
    FeedFields feed;
    QTemporaryDir downloads;
    ManualTimer* timer = nullptr;
    QStringList opened;
    QStringList alerts;
    std::vector<bool> presented;
};

UpdateChecker::Feed parsed(const QByteArray& json) { return UpdateChecker::Feed::decode(json); }

}  // namespace

// ---- Rules --------------------------------------------------------------------

TEST(UpdateRules, VersionComparison) {
    // Components compare as numbers and missing ones count as 0: 1.10 is newer than 1.9, and 1.2
    // equals 1.2.0. Text without digits also counts as 0, so 0.0.1 is newer than "nightly" but 0
    // is not. A component too large for 64 bits does not win: the one with twenty nines is not
    // newer than 1.1.
    const struct {
        const char* candidate;
        const char* running;
        bool newer;
    } rows[] = {
        {"1.2.1", "1.2.0", true},  {"1.2", "1.2.0", false},   {"1.2.0.1", "1.2.0", true}, {"1.10", "1.9", true},
        {"1.2.0", "1.2.0", false}, {"release 2.1-rc", "2.0.9", true}, {"2.0 (45)", "2.0", false}, {"", "0.0.1", false},
        {"0.0.1", "nightly", true}, {"0", "nightly", false},  {"1.99999999999999999999", "1.1", false},
        {"\u0661.\u0662", "0.1", false},  // Arabic-Indic digits read as 0
    };
    for (const auto& r : rows)
        EXPECT_EQ(UpdateChecker::isNewer(QString::fromUtf8(r.candidate), QString::fromUtf8(r.running)), r.newer)
            << r.candidate << " vs " << r.running;
    // Reading starts at the first digit and ends at the first character that is neither a digit
    // nor a dot, so the build number in brackets is left out.
    EXPECT_EQ(UpdateChecker::components("release 2.1-rc"), (std::vector<qint64>{2, 1}));
    EXPECT_EQ(UpdateChecker::components("2.0 (45)"), (std::vector<qint64>{2, 0}));
}

TEST(UpdateRules, TrustedDownloadAddresses) {
    const struct {
        const char* url;
        const char* site;
        bool trusted;
    } rows[] = {
        {"https://morvane.app/d/x.deb", "https://morvane.app", true},
        {"https://MORVANE.app/d/x.deb", "https://morvane.app/base", true},
        {"http://morvane.app/d/x.deb", "https://morvane.app", false},
        {"https://cdn.example.test/x.deb", "https://morvane.app", false},
        {"http://localhost:9000/x.deb", "http://localhost:8000", true},
        {"http://127.0.0.1:9000/x.deb", "http://localhost:8000", false},
        {"http://127.0.0.1/x.deb", "https://127.0.0.1", false},
        {"http://example.test/x.deb", "http://example.test", false},
        {"file:///x.deb", "https://morvane.app", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(UpdateChecker::isTrustedDownloadURL(QUrl(r.url), QUrl(r.site)), r.trusted) << r.url << " on " << r.site;
}

// Needs whole groups of four from the standard alphabet, with padding just at the very end. "TW8="
// gives "Mo", but "TW8" without its padding is refused, as is "TW9-" from the URL alphabet. Qt's
// default decoding skips characters it does not know and would let several of these through.
TEST(UpdateRules, StrictBase64) {
    EXPECT_EQ(updates::decodeStrictBase64("TW9y"), QByteArray("Mor"));
    EXPECT_EQ(updates::decodeStrictBase64("TW8="), QByteArray("Mo"));
    EXPECT_EQ(updates::decodeStrictBase64("TQ=="), QByteArray("M"));
    for (const char* bad : {"TW8", "TW8=\n", "T W8=", "TQ=A", "=TQ=", "TW9y====", "", "TW9-", "TQ==TQ=="})
        EXPECT_FALSE(updates::decodeStrictBase64(bad).has_value()) << bad;
}

// The version becomes part of the package's file name, so path separators, a leading dot, spaces
// and shell characters are refused, as is a name of 65 characters.
TEST(UpdateRules, SafeVersionNames) {
    for (const char* ok : {"1.3.0", "1.3.0+git~1", "2.0-rc1"}) EXPECT_TRUE(UpdateChecker::isSafeVersionName(ok)) << ok;
    const QByteArray tooLong(65, '1');
    for (const char* bad : {"", ".hidden", "1.3/../../x", "1 3", "1.3;rm", tooLong.constData()})
        EXPECT_FALSE(UpdateChecker::isSafeVersionName(bad)) << bad;
}

// ---- Validation -------------------------------------------------------------------

TEST_F(Checker, ValidationRefusesEachFaultWithItsMessage) {
    auto c = make();
    const QString host = QUrl(site).host();
    KeyPair other;
    // `json` is a function, so each feed is built and signed when its row is reached.
    struct Row {
        const char* label;
        std::function<QByteArray()> json;
        QString message;  // empty: accepted
    };
    // Makes a producer that signs a good feed first and applies the edit afterwards. The old
    // signature stays, so changing a signed field shows up as an invalid signature. Removing the
    // size or digest is reported as incomplete instead, which shows that presence is checked
    // before the signature.
    const auto edit = [&](std::function<void(QJsonObject&)> f, bool resign = false, FeedFields fields = {}) {
        // Captures by copy, because the returned function runs in the loop below, after the
        // parameters of `edit` are gone.
        return [=, this]() {
            FeedFields ff = fields;
            ff.url = feed.url;
            QJsonObject o = QJsonDocument::fromJson(feedJSON(ff, keys)).object();
            f(o);
            return QJsonDocument(o).toJson();
        };
    };
    std::vector<Row> rows = {
        {"good", edit([](QJsonObject&) {}), ""},
        {"no signature", edit([](QJsonObject& o) { o.remove("signature"); }), "Update feed is not signed — ignoring it."},
        {"signature with a line break",
         edit([](QJsonObject& o) { o["signature"] = o["signature"].toString().insert(8, "\n"); }),
         "Update feed is not signed — ignoring it."},
        {"no size", edit([](QJsonObject& o) { o.remove("size"); }), "Update feed is incomplete."},
        {"no digest", edit([](QJsonObject& o) { o.remove("sha256"); }), "Update feed is incomplete."},
        {"empty url", edit([](QJsonObject& o) { o["url"] = ""; }), "Update feed is incomplete."},
        {"tampered version", edit([](QJsonObject& o) { o["version"] = "9.9.9"; }),
         "Update feed signature is invalid — refusing it."},
        {"tampered size", edit([](QJsonObject& o) { o["size"] = 1001; }), "Update feed signature is invalid — refusing it."},
        {"another key",
         [&] {
             // The feed is sound in itself; only the key that signed it is not the checker's.
             FeedFields ff;
             ff.url = feed.url;
             return feedJSON(ff, other);
         },
         "Update feed signature is invalid — refusing it."},
        {"another platform",
         [&] {
             // Signed with the right key after the change, as are the rows below, so the feed
             // passes the signature check and meets the rule under test.
             FeedFields ff;
             ff.url = feed.url;
             ff.platform = "macos";
             return feedJSON(ff, keys);
         },
         "Update feed is for another platform (macos) — ignoring it."},
        {"foreign host",
         [&] {
             FeedFields ff;
             ff.url = "https://cdn.example.test/x.deb";
             return feedJSON(ff, keys);
         },
         "Update download host is not " + host + " — refusing it."},
        {"malformed digest",
         [&] {
             FeedFields ff;
             ff.url = feed.url;
             // One hex digit short of the 64 that a SHA-256 digest has.
             ff.sha256 = QString(63, QLatin1Char('a'));
             return feedJSON(ff, keys);
         },
         "Update feed hash is malformed."},
        {"version unusable as a file name",
         [&] {
             FeedFields ff;
             ff.url = feed.url;
             ff.version = "1.3/../../evil";
             return feedJSON(ff, keys);
         },
         "Update feed version cannot be used as a file name — refusing it."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            const AvailableUpdate u = c->validate(parsed(row.json()));
            // Reaching this line with a row that expects a message is a failure: the feed should
            // have been refused. If the good row throws, the comparison in the handler fails
            // instead.
            EXPECT_TRUE(row.message.isEmpty());
            EXPECT_EQ(u.version, "1.3.0");
            EXPECT_EQ(u.sizeBytes, 1000);
        } catch (const UpdateChecker::UpdateError& e) {
            EXPECT_EQ(e.message(), row.message);
        }
    }
    // Without a usable key nothing validates.
    auto keyless = make("not base64!");
    EXPECT_FALSE(keyless->hasPublicKey());
    try {
        // The good feed from row 0, so the missing key is the sole reason for the refusal.
        keyless->validate(parsed(rows[0].json()));
        ADD_FAILURE();
    } catch (const UpdateChecker::UpdateError& e) {
        EXPECT_EQ(e.message(), "Update verification key missing in this build.");
    }
}

TEST_F(Checker, AnUpperCaseDigestIsSignedAsReceivedAndStoredInLowerCase) {
    auto c = make();
    // The signature covers the upper-case text. Turning the digest to lower case before verifying
    // would make this valid feed fail.
    feed.sha256 = QString(64, QLatin1Char('A'));
    const AvailableUpdate u = c->validate(parsed(feedJSON(feed, keys)));
    EXPECT_EQ(u.sha256, QString(64, QLatin1Char('a')));
}

TEST(UpdateFeed, DecodingNeedsItsTextsAndAWholeSize) {
    // Platform, version and url must all be present as texts, so a version given as a number is
    // refused. The size must be a number, not a text holding one. A null `notes` reads as absent,
    // and unknown keys such as `extra` are ignored.
    EXPECT_THROW(UpdateChecker::Feed::decode(R"({"version":"1","url":"x"})"), UpdateChecker::UpdateError);
    EXPECT_THROW(UpdateChecker::Feed::decode(R"({"platform":"linux","version":1,"url":"x"})"), UpdateChecker::UpdateError);
    EXPECT_THROW(UpdateChecker::Feed::decode(R"({"platform":"linux","version":"1","url":"x","size":"12"})"),
                 UpdateChecker::UpdateError);
    EXPECT_THROW(UpdateChecker::Feed::decode("[1]"), UpdateChecker::UpdateError);
    const auto f = UpdateChecker::Feed::decode(
        R"({"platform":"linux","version":"1","url":"x","size":12,"notes":null,"published_at":"2025-03-01T09:30:00Z","extra":true})");
    EXPECT_EQ(f.size, 12);
    EXPECT_FALSE(f.notes.has_value());
}

// ---- Checks ---------------------------------------------------------------------------

TEST_F(Checker, AutomaticChecksRaiseTheWindowOncePerVersionAndManualOnesEveryTime) {
    auto c = make();
    serveFeed();
    ASSERT_TRUE(checkNow(*c, false).has_value());
    // `presented` gets true when the checker asks for its window and false when the window is
    // closed.
    ASSERT_EQ(presented, std::vector<bool>{true});
    const auto rq = server.requests().back();
    EXPECT_EQ(rq.target, "/api/app/latest?platform=linux");
    EXPECT_EQ(rq.header("User-Agent"), "Morvane/1.2.0 (Linux)");

    serveFeed();
    checkNow(*c, false);
    EXPECT_EQ(presented.size(), 1u);  // same version, window already raised
    c->setDialogVisible(false);       // the user closed it
    serveFeed();
    checkNow(*c, false);
    EXPECT_EQ(presented, (std::vector<bool>{true, false}));  // not again automatically
    // A manual check overrides both reasons for silence, the earlier showing of this version and
    // the snooze, and it ends the snooze.
    c->setSnoozed(true);
    serveFeed();
    checkNow(*c, true);
    EXPECT_EQ(presented, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(c->snoozed());
    EXPECT_FALSE(c->checking());
    EXPECT_TRUE(c->lastChecked().has_value());
}

TEST_F(Checker, ASkippedVersionIsOfferedOnlyByTheMenu) {
    auto c = make();
    serveFeed();
    checkNow(*c, false);
    // Skipping stores the offered version and withdraws the offer.
    c->skip();
    EXPECT_EQ(QSettings().value(UpdateChecker::kSkippedVersionKey).toString(), "1.3.0");
    EXPECT_FALSE(c->available().has_value());
    serveFeed();
    // An automatic check still fetches the feed but yields nothing for the stored version; the
    // manual check below offers it again.
    EXPECT_FALSE(checkNow(*c, false).has_value());
    EXPECT_FALSE(c->available().has_value());
    serveFeed();
    EXPECT_TRUE(checkNow(*c, true).has_value());
    c->skip();
    c->skip();  // nothing offered: the stored version goes
    EXPECT_FALSE(QSettings().contains(UpdateChecker::kSkippedVersionKey));
}

TEST_F(Checker, FailuresKeepTheOfferAndTheMenuSaysWhy) {
    auto c = make();
    serveFeed();
    checkNow(*c, false);
    // A failed check proves nothing about the version, so the earlier offer survives and only the
    // error is recorded.
    server.enqueue(test::ScriptedReply::text(404, "gone"));
    EXPECT_FALSE(checkNow(*c, false).has_value());
    EXPECT_TRUE(c->available().has_value());
    ASSERT_TRUE(c->lastError().has_value());
    EXPECT_TRUE(c->lastError()->contains("404"));

    // The same version as the running one: a successful check with nothing newer, unlike the
    // failure above.
    feed.version = "1.2.0";
    serveFeed();
    c->checkFromMenu();
    ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_FALSE(c->available().has_value());  // up to date clears the offer
    EXPECT_EQ(alerts[0], "You're up to date | Morvane 1.2.0 is the newest version.");

    // The alert must name the missing key, not claim that the program is up to date.
    auto keyless = make(QByteArray(""));
    keyless->checkFromMenu();
    ASSERT_TRUE(spinUntil([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts[1], "Couldn't check for updates | Update verification key missing in this build.");
}

TEST_F(Checker, OnlyHttpsOrLoopbackServicesAreAsked) {
    auto c = make();
    site = "http://example.test";
    // An unchanged count shows that the address was refused before any request left.
    const size_t before = server.requestCount();
    EXPECT_FALSE(checkNow(*c, false).has_value());
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_TRUE(c->lastError().has_value());
    EXPECT_FALSE(c->changelogURL().has_value());
}

TEST_F(Checker, PeriodicChecksWaitFiveSecondsThenADayAfterEachCheck) {
    auto c = make();
    c->startPeriodicChecks(5);
    // `waits` lists the delays asked for in seconds; `fire` ends the current one at once, so no
    // real time passes.
    ASSERT_EQ(timer->waits, std::vector<double>{5});
    serveFeed();
    timer->fire();
    ASSERT_TRUE(spinUntil([&] { return timer->waits.size() == 2; }));
    // 86400 seconds are 24 hours. The next wait is asked for once the check has finished, so a
    // slow check cannot overlap with the following one.
    EXPECT_EQ(timer->waits[1], 86400);
    EXPECT_EQ(server.requestCount(), 1u);
    server.enqueue(test::ScriptedReply::text(500, "down"));
    timer->fire();
    ASSERT_TRUE(spinUntil([&] { return timer->waits.size() == 3; }));  // a failure does not end the loop
}

// ---- Downloads ---------------------------------------------------------------------------

namespace {
// Repeatable content without a random source: 3, 10, 17 and so on, wrapping at 256. Since 7 is
// odd, all 256 byte values occur before the pattern repeats.
QByteArray packageBytes(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(char(i * 7 + 3));
    return b;
}
// Goes through a file because the updater's hash function takes a path. Closing it first writes
// out the buffered bytes; otherwise the hash could cover a shorter file.
QString sha256Of(const QByteArray& bytes) {
    QTemporaryDir d;
    QFile f(d.filePath("x"));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    return updates::sha256HexOfFile(d.filePath("x"));
}
}  // namespace

// Adds a server that answers both the feed and the package request, and a checker that already
// holds an offer when `offer` returns.
class Download : public Checker {
protected:
    // Announces the size and digest of `bytes` but sends `served` when it is given, which is how a
    // test gets a package that disagrees with its signed feed. Each call replaces both the
    // server's handler and the checker.
    void offer(const QByteArray& bytes, std::optional<QByteArray> served = std::nullopt, bool withLength = true) {
        feed.sha256 = sha256Of(bytes);
        feed.size = bytes.size();
        const QByteArray body = served.value_or(bytes);
        // `body` is copied, but the feed is built from the fixture's fields at every request, so a
        // later change to `feed` shows in the next check.
        server.setHandler([this, body, withLength](const test::RecordedRequest& rq) {
            if (rq.path() == "/api/app/latest") return test::ScriptedReply::json(200, feedJSON(feed, keys).toStdString());
            if (rq.path() != "/downloads/Morvane-1.3.0.deb") return test::ScriptedReply::text(404, "no");
            test::ScriptedReply r;
            r.status = 200;
            r.body = body.toStdString();
            r.omitContentLength = !withLength;
            return r;
        });
        checker = make();
        // The check is what creates the offer that `downloadAndOpen` works on.
        ASSERT_TRUE(checkNow(*checker, false).has_value());
    }
    bool waitForPhase(Phase::Kind kind) {
        return spinUntil([&] { return checker->phase().kind == kind; });
    }
    std::unique_ptr<UpdateChecker> checker;
};

TEST_F(Download, AVerifiedPackageLandsInDownloadsAndOpens) {
    const QByteArray bytes = packageBytes(300000);
    offer(bytes);
    std::vector<double> fractions;
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (checker->phase().kind == Phase::downloading) fractions.push_back(checker->phase().progress);
    });
    checker->downloadAndOpen();
    // The phase changes before the call returns, so there is no moment in which the download has
    // been asked for but not shown.
    EXPECT_EQ(checker->phase(), Phase::makeDownloading(0));
    ASSERT_TRUE(waitForPhase(Phase::ready)) << checker->phase().message.toStdString();
    const QString path = downloads.filePath("Morvane-1.3.0.deb");
    EXPECT_EQ(checker->phase().file, path);
    EXPECT_EQ(opened, QStringList{path});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    // Progress may stand still but must not go backwards.
    for (size_t i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);

    // Open again: the file is checked again, not downloaded again.
    const size_t requests = server.requestCount();
    checker->downloadAndOpen();
    // A second entry in `opened` marks the end of this run, as the phase was ready already and
    // would tell nothing.
    ASSERT_TRUE(spinUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(Download, WithoutALengthTheProgressStaysAtZero) {
    // The feed still announces 50000 bytes, yet progress is measured against the length in the
    // reply, which is left out here.
    offer(packageBytes(50000), std::nullopt, false);
    std::vector<double> fractions;
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (checker->phase().kind == Phase::downloading) fractions.push_back(checker->phase().progress);
    });
    checker->downloadAndOpen();
    ASSERT_TRUE(waitForPhase(Phase::ready));
    for (double f : fractions) EXPECT_EQ(f, 0.0);
}

TEST_F(Download, FaultyDownloadsFailWithAClearMessageAndLeaveNothing) {
    const QByteArray bytes = packageBytes(20000);
    QByteArray tampered = bytes;
    // Flips one bit and keeps the length, so the size check passes and the digest alone can tell
    // the difference.
    tampered[100] = char(tampered[100] ^ 1);
    const struct {
        const char* label;
        QByteArray served;
        const char* messagePart;
    } rows[] = {
        {"digest mismatch", tampered, "did not match the signed checksum"},
        {"longer than announced", bytes + "extra", "larger than the update feed announced"},
        {"shorter than announced", bytes.left(19000), "ended after 19000 of 20000 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        offer(bytes, row.served);
        checker->downloadAndOpen();
        ASSERT_TRUE(waitForPhase(Phase::failed));
        EXPECT_TRUE(checker->phase().message.contains(row.messagePart)) << checker->phase().message.toStdString();
        // No partial or rejected file may stay behind in the downloads folder.
        EXPECT_TRUE(QDir(downloads.path()).isEmpty());
        EXPECT_TRUE(opened.isEmpty());
    }
    // A 404 for the package.
    offer(bytes);
    // The handler knows just one package path and answers 404 for this one. The checker is made
    // anew and checks again because the one from `offer` holds the old address.
    feed.url = site + "/downloads/missing.deb";
    checker = make();
    ASSERT_TRUE(checkNow(*checker, false).has_value());
    checker->downloadAndOpen();
    ASSERT_TRUE(waitForPhase(Phase::failed));
    EXPECT_TRUE(checker->phase().message.contains("404"));
}

TEST_F(Download, TakenNamesGetANumber) {
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement. With the plain name and -2 taken, the next free one is -3.
    QFile(downloads.filePath("Morvane-1.3.0.deb")).open(QIODevice::WriteOnly);
    QFile(downloads.filePath("Morvane-1.3.0-2.deb")).open(QIODevice::WriteOnly);
    offer(packageBytes(1000));
    checker->downloadAndOpen();
    ASSERT_TRUE(waitForPhase(Phase::ready));
    EXPECT_EQ(checker->phase().file, downloads.filePath("Morvane-1.3.0-3.deb"));
    // Still empty, so the existing file was not overwritten.
    EXPECT_EQ(QFileInfo(downloads.filePath("Morvane-1.3.0.deb")).size(), 0);
}

TEST_F(Download, SkippingStopsTheDownloadAndItsLateResultOpensNothing) {
    const QByteArray bytes = packageBytes(4000);
    feed.sha256 = sha256Of(bytes);
    feed.size = bytes.size();
    server.setHandler([&](const test::RecordedRequest& rq) {
        if (rq.path() == "/api/app/latest") return test::ScriptedReply::json(200, feedJSON(feed, keys).toStdString());
        test::ScriptedReply r;
        r.body = bytes.toStdString();
        // Holds the package back long enough for the skip to arrive while the download is under
        // way.
        r.delay = std::chrono::milliseconds(400);
        return r;
    });
    checker = make();
    ASSERT_TRUE(checkNow(*checker, false).has_value());
    checker->downloadAndOpen();
    // The feed is the first request and the package the second. Skipping before the second has
    // arrived would not test a running download.
    ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(5)));
    checker->skip();
    EXPECT_EQ(checker->phase(), Phase::makeIdle());
    // Outlasts the 400 ms delay, so the late reply has had its chance to do damage before the
    // state is checked again.
    QTest::qWait(900);
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(checker->phase(), Phase::makeIdle());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(QDir(downloads.path()).isEmpty());
}

TEST_F(Download, APackageChangedInDownloadsIsFetchedAgainBeforeItOpens) {
    const QByteArray bytes = packageBytes(8000);
    offer(bytes);
    checker->downloadAndOpen();
    ASSERT_TRUE(waitForPhase(Phase::ready));
    const QString path = checker->phase().file;
    {
        // The inner scope closes the file, so the change is on disk before the checker reads it.
        // Byte 10 was 10 * 7 + 3 = 73, the letter I, so writing X changes the digest but not the
        // size.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(10);
        f.write("X");
    }
    const size_t requests = server.requestCount();
    // Emptied so that the wait below sees the new opening and not the first one.
    opened.clear();
    checker->downloadAndOpen();
    ASSERT_TRUE(spinUntil([&] { return opened.size() == 1; }));
    // One request more, for the package: the signed offer is still held, so the feed is not
    // fetched again.
    EXPECT_EQ(server.requestCount(), requests + 1);  // downloaded anew
    // Reads the path that was handed over for opening, which need not be the name of the first
    // download.
    QFile f(opened[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
}
