// The YouTube publisher against a fake Google on 127.0.0.1: the injected
// browser follows the authorization URL's redirect to the listener; tokens,
// refresh, sign-out with revocation, keyring failure; the two-step upload
// with its Location check, a cut connection and the request shape of a
// long upload; and no secret in the log. The wire rules as tables.
#include "export/youtube/YouTubePublisher.h"

#include "platform/http/HttpClient.h"
#include "platform/keychain/SecretStore.h"
#include "support/ExportFixtures.h"
#include "support/FakeHttpServer.h"
#include "support/Fixtures.h"

#include <QFile>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

using namespace morvane;
namespace fx = morvane::test::exporting;
using test::FakeHttpServer;
using test::RecordedRequest;
using test::ScriptedReply;

namespace {

// A browser that goes to the redirect address with the given query items
// (and the URL's own state unless told otherwise).
void browse(const QUrl& authorization, std::vector<std::pair<QString, QString>> items, bool keepState = true) {
    // The redirect address arrives percent-encoded inside another URL. FullyDecoded turns escapes
    // such as %3A and %2F back into ":" and "/", so that the result parses as a URL with its own
    // host and port.
    const QUrlQuery q(authorization);
    QUrl redirect(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery back;
    for (auto& [k, v] : items) back.addQueryItem(k, v);
    // With keepState false a caller can pass a state of its own in items, or none, and play a
    // callback that doesn't belong to this sign-in.
    if (keepState) back.addQueryItem(QStringLiteral("state"), q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    redirect.setQuery(back);
    const std::string request = "GET " + redirect.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int port = redirect.port();
    // Runs detached so that browse() returns at once; it is called from inside signIn(), which
    // must not wait for a page that its own listener has yet to serve. The request and port are
    // captured by value because the thread outlives this call.
    std::thread([request, port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port));
        // If nobody listens any more, the connect fails and the thread just closes its socket,
        // without failing the test.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buf[512];
            // Reads and discards the reply until the listener closes the connection or an error
            // occurs, so the socket isn't closed under a reply still on its way.
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
        ::close(fd);
    }).detach();
}

// The world around one publisher: the server that plays all the endpoints, the keyring and the
// browser. The options hold a pointer to this object, so it must stay in place and outlive the
// publisher; the tests declare it first for that reason.
struct Google {
    FakeHttpServer server;
    std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();
    std::vector<QUrl> opened;
    std::function<void(const QUrl&)> browser;  // what the browser does

    // Points all four endpoints at the fake server. A test may still change the returned options,
    // such as the clock or the timeout, before it builds the publisher.
    YouTubePublisher::Options options() {
        YouTubePublisher::Options o;
        o.endpoints.authorization = server.baseUrl() + "/o/oauth2/v2/auth";
        o.endpoints.token = server.baseUrl() + "/token";
        o.endpoints.revocation = server.baseUrl() + "/revoke";
        o.endpoints.upload = server.baseUrl();
        // The empty secret stands for a client that relies on PKCE alone, so token requests should
        // carry no client_secret.
        o.client = YouTubePublisher::Client{QStringLiteral("client-123.apps"), QString()};
        // The store is shared, not copied, so a test can put a refresh token in beforehand, read
        // what the publisher wrote, or hand the same keyring to a second publisher.
        o.secrets = secrets;
        // Each URL is recorded even when no browser is set; the test can then take it from opened
        // and call browse() itself, when and how it likes. The browser member is read at the time
        // of the call.
        o.openBrowser = [this](const QUrl& u) {
            opened.push_back(u);
            if (browser) browser(u);
        };
        return o;
    }
    // Matches on the path without the query, so the upload session's request is found in spite of
    // its uploadType and part items. It returns copies, which stay valid while the server records
    // more.
    std::vector<RecordedRequest> at(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }
};

// A form body has the syntax of a URL query, so QUrlQuery can take it apart. Escapes are undone,
// for example "stored%2Drefresh" gives "stored-refresh"; a missing name gives an empty string.
QString formValue(const std::string& body, const QString& name) {
    return QUrlQuery(QString::fromStdString(body)).queryItemValue(name, QUrl::FullyDecoded);
}

// A null refresh leaves the field out, as in the answer to a refresh request: tokens("a", nullptr)
// gives {"access_token":"a","expires_in":3600}. The values are pasted in without escaping, so they
// must not contain quotes.
ScriptedReply tokens(const char* access, const char* refresh, int expires = 3600) {
    std::string body = std::string(R"({"access_token":")") + access + R"(","expires_in":)" + std::to_string(expires);
    if (refresh) body += std::string(R"(,"refresh_token":")") + refresh + "\"";
    return ScriptedReply::json(200, body + "}");
}

// The content is filler, not a playable movie; these tests depend on the name, the extension and
// the exact size. The file is flushed and closed when f goes out of scope, before the caller uses
// the path.
QString movie(const char* name, int bytes) {
    const QString path = test::scratchDir(QStringLiteral("youtube-upload")) + "/" + QString::fromLatin1(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(bytes, 'm'));
    return path;
}

// Receives an upload's outcome. The outer optional is empty until the callback has run, the inner
// one is empty if the upload failed, so *result tells success and **result is the link. Pass it
// with std::ref, since a copy would take the result and leave this one waiting.
struct Upload {
    std::optional<std::optional<QUrl>> result;
    QString error;
    void operator()(std::optional<QUrl> link, QString e) {
        result = link;
        error = e;
    }
};

// A Google that answers the upload session and the PUT.
void serveUploads(Google& g, std::function<ScriptedReply(const RecordedRequest&)> put,
                  std::string location = {}) {
    // Without a given location the session lives on the fake itself, at the path the handler below
    // passes to put. A foreign location lets a test see how the publisher treats an address
    // elsewhere.
    const std::string loc = location.empty() ? g.server.baseUrl().toStdString() + "/upload/session-1" : location;
    // Answers the three steps of an upload: the refresh for an access token, the request that
    // opens the session, and the PUT of the file. The token reply holds no new refresh token, so
    // the publisher has to go on with the one it has.
    g.server.setHandler([put, loc](const RecordedRequest& r) {
        if (r.path() == "/token") return tokens("fresh-access", nullptr);
        if (r.path() == "/upload/youtube/v3/videos") {
            ScriptedReply s = ScriptedReply::json(200, "{}");
            // The address for the file comes in this header and not in the body, which is an empty
            // object.
            s.headers.push_back({"Location", loc});
            return s;
        }
        if (r.path() == "/upload/session-1") return put(r);
        return ScriptedReply::text(404, "no");
    });
}

}  // namespace

// ---- Rules ----------------------------------------------------------------------------------

TEST(YouTubeRules, PkceVerifierAndChallenge) {
    // S256: base64url of the SHA-256 of the verifier's bytes ("abc": ba7816bf…15ad), unpadded.
    EXPECT_EQ(YouTubePublisher::challengeFor("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // Collects the verifiers: 50 rounds must leave 50 different entries, so a constant or
    // repeating generator is noticed.
    QSet<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        auto p = YouTubePublisher::makePkce();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->verifier.size(), 64);
        // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character that takes 43
        // characters once the padding is dropped.
        EXPECT_EQ(p->challenge.size(), 43);
        for (const QByteArray& s : {p->verifier, p->challenge})
            for (char c : s) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
        EXPECT_EQ(p->challenge, YouTubePublisher::challengeFor(p->verifier));
        seen.insert(p->verifier);
    }
    EXPECT_EQ(seen.size(), 50);
}

// Stricter than usual URL encoding: even "-", ".", "_" and "~" are escaped, and a space becomes
// %20, not "+". Whatever is escaped is written byte by byte from its UTF-8 form, so the emoji
// gives four escapes, while the accented letter stays as its two raw bytes.
TEST(YouTubeRules, FormEncodingKeepsOnlyLettersMarksAndNumbers) {
    struct Row {
        const char* value;
        const char* encoded;
    };
    const Row rows[] = {
        {"abc123", "abc123"},
        {"a-b.c_d~e", "a%2Db%2Ec%5Fd%7Ee"},
        {"http://127.0.0.1:5/callback", "http%3A%2F%2F127%2E0%2E0%2E1%3A5%2Fcallback"},
        {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
        {"\u00e9t\u00e9", "\u00e9t\u00e9"},                    // letters stay, in UTF-8
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},                  // an emoji is not a letter
        {"4/0AbC", "4%2F0AbC"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(YouTubePublisher::formEncode({{"v", QString::fromUtf8(r.value)}}), QByteArray("v=") + r.encoded) << r.value;
    // The pairs keep their order, and the "=" and "&" between them stay unescaped, unlike the same
    // signs inside a value.
    EXPECT_EQ(YouTubePublisher::formEncode({{"a", "1"}, {"b", "2"}}), "a=1&b=2");
}

// Known reasons come first and win over the reply's own message, as the quota row shows with its
// "x". The sign-up row has no JSON at all, so that reason must be found in the plain text. Next
// comes error.message, and last the bare status, also where "error" is a string instead of an
// object.
TEST(YouTubeRules, FriendlyMessages) {
    struct Row {
        int status;
        const char* body;
        const char* message;
    };
    const Row rows[] = {
        {403, R"({"error":{"errors":[{"reason":"uploadLimitExceeded"}]}})", "YouTube says this channel hit its upload limit \u2014 try again later."},
        {403, R"({"error":{"errors":[{"reason":"quotaExceeded"}],"message":"x"}})", "The app's daily YouTube API quota is used up \u2014 try again tomorrow."},
        {401, "youtubeSignupRequired", "This Google account has no YouTube channel yet \u2014 create one on youtube.com first."},
        {400, R"({"error":{"message":"Invalid title"}})", "Invalid title"},
        {400, R"({"error":"invalid_grant"})", "YouTube returned an error (HTTP 400)."},
        {500, "<html>oops</html>", "YouTube returned an error (HTTP 500)."},
        {200, "not json", "YouTube returned an error (HTTP 200)."},
        {0, "", "YouTube returned an error (HTTP 0)."},
    };
    for (const Row& r : rows) EXPECT_EQ(YouTubePublisher::friendly(r.status, r.body), QString::fromUtf8(r.message)) << r.body;
}

TEST(YouTubeRules, UploadLocationsAndIds) {
    YouTubePublisher::Options o;
    o.client = YouTubePublisher::Client{"id", ""};
    o.secrets = std::make_shared<keychain::MemorySecretStore>();
    // The order matters: this publisher is built while the options still hold the default upload
    // endpoint, and the next one after they have been pointed at a local address.
    YouTubePublisher remote(o);
    o.endpoints.upload = QStringLiteral("http://127.0.0.1:8123");
    YouTubePublisher loopback(o);
    struct Row {
        YouTubePublisher* publisher;
        const char* location;
        bool allowed;
    };
    const Row rows[] = {
        {&remote, "https://www.googleapis.com/upload/youtube/v3/videos?upload_id=x", true},
        {&remote, "https://WWW.googleapis.com:443/upload/x", true},
        {&remote, "http://www.googleapis.com/upload/x", false},
        {&remote, "https://evil.example/upload/x", false},
        {&remote, "https://www.googleapis.com.evil.example/x", false},
        {&remote, "https://www.googleapis.com:8443/x", false},
        {&remote, "https://user@www.googleapis.com/x", false},
        {&remote, "/relative/path", false},
        {&loopback, "http://127.0.0.1:8123/upload/session", true},
        {&loopback, "http://127.0.0.1:9999/upload/session", false},
        {&loopback, "http://localhost:8123/upload/session", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.publisher->uploadLocationAllowed(QUrl(QString::fromLatin1(r.location))), r.allowed) << r.location;

    // The id becomes part of the public link, so it is limited to ASCII letters, digits, "-" and
    // "_". A slash, a question mark or a space could change where that link leads.
    for (const char* ok : {"dQw4w9WgXcQ", "a", "A_b-9"}) EXPECT_TRUE(YouTubePublisher::validVideoID(ok)) << ok;
    for (const char* bad : {"", "a/b", "a b", "../x", "x?y", "\u00e9"}) EXPECT_FALSE(YouTubePublisher::validVideoID(QString::fromUtf8(bad))) << bad;
    // Each character is allowed here, so it is the length alone that gets this id refused.
    EXPECT_FALSE(YouTubePublisher::validVideoID(QString(65, 'a')));

    // The extension is compared without regard to case, and a name without one is taken as MP4.
    EXPECT_EQ(YouTubePublisher::contentTypeFor("/a/Trip.MOV"), "video/quicktime");
    EXPECT_EQ(YouTubePublisher::contentTypeFor("/a/Trip.mp4"), "video/mp4");
    EXPECT_EQ(YouTubePublisher::contentTypeFor("/a/Trip"), "video/mp4");
}

// ---- Sign-in --------------------------------------------------------------------------------

TEST(YouTubeSignIn, BrowserRedirectCodeExchangeAndTheKeyring) {
    Google g;
    // The reply has to be queued before signIn(), because the browser follows the redirect from a
    // thread of its own and the exchange may come soon after.
    g.server.enqueue(tokens("access-1", "refresh-1"));
    g.browser = [](const QUrl& u) { browse(u, {{"code", "4/code-xyz"}}); };
    YouTubePublisher yt(g.options());
    EXPECT_FALSE(yt.isSignedIn());
    yt.signIn();
    // The browser has already been sent off inside signIn(), but the attempt stays open until the
    // redirect has come in and the code has been exchanged.
    EXPECT_TRUE(yt.signingIn());
    ASSERT_TRUE(fx::waitUntil([&] { return !yt.signingIn(); }, 20000));
    EXPECT_TRUE(yt.isSignedIn());
    EXPECT_FALSE(yt.errorText().has_value());

    // The authorization URL: the six items in order, then a random state.
    ASSERT_EQ(g.opened.size(), 1u);
    const QUrl auth = g.opened[0];
    EXPECT_EQ(auth.path(), "/o/oauth2/v2/auth");
    // queryItems() returns the items in the order of the URL, so comparing the names as a list
    // checks their order and that nothing else was added.
    const auto items = QUrlQuery(auth).queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto& [k, v] : items) names << k;
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                  "code_challenge_method", "state"}));
    const QUrlQuery q(auth);
    EXPECT_EQ(q.queryItemValue("client_id"), "client-123.apps");
    // The port differs from run to run, so the address is checked by its beginning and its end.
    EXPECT_TRUE(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded)).toString().startsWith("http://127.0.0.1:"));
    EXPECT_TRUE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).endsWith("/callback"));
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), "https://www.googleapis.com/auth/youtube.upload");
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_GE(q.queryItemValue("state").size(), 43);

    // The exchange proves the verifier behind the challenge; no secret without the environment's client.
    const auto exchanges = g.at("/token");
    ASSERT_EQ(exchanges.size(), 1u);
    const std::string& body = exchanges[0].body;
    EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(formValue(body, "grant_type"), "authorization_code");
    EXPECT_EQ(formValue(body, "code"), "4/code-xyz");
    // The exchange must repeat the redirect address exactly as the authorization URL gave it, port
    // included.
    EXPECT_EQ(formValue(body, "redirect_uri"), q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    // Hashes the verifier from the exchange again and compares it with the challenge sent earlier.
    // The URL's list of names above shows that the verifier itself wasn't sent to the browser.
    EXPECT_EQ(YouTubePublisher::challengeFor(formValue(body, "code_verifier").toLatin1()), q.queryItemValue("code_challenge"));
    EXPECT_EQ(body.find("client_secret"), std::string::npos);
    EXPECT_EQ(g.secrets->read(YouTubePublisher::kRefreshTokenItem).value, "refresh-1");

    // A later publisher starts signed in from the keyring.
    YouTubePublisher later(g.options());
    EXPECT_TRUE(later.isSignedIn());
}

// All three callbacks carry the right state, so they are accepted as answers to this attempt and
// end it. None yields a usable code, so no token request may follow, even where a code stands
// beside the error.
TEST(YouTubeSignIn, RedirectOutcomes) {
    struct Case {
        const char* label;
        std::vector<std::pair<QString, QString>> items;
        const char* error;
    };
    const Case cases[] = {
        {"refused consent", {{"error", "access_denied"}}, "Google sign-in failed: access_denied."},
        {"error and code: the error wins", {{"error", "x"}, {"code", "c"}}, "Google sign-in failed: x."},
        {"neither", {{"scope", "s"}}, "Google did not return an authorization code."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Google g;
        auto items = c.items;
        g.browser = [items](const QUrl& u) { browse(u, items); };
        YouTubePublisher yt(g.options());
        yt.signIn();
        ASSERT_TRUE(fx::waitUntil([&] { return !yt.signingIn(); }, 20000));
        EXPECT_EQ(yt.errorText(), QString::fromUtf8(c.error));
        EXPECT_FALSE(yt.isSignedIn());
        EXPECT_TRUE(g.at("/token").empty());
    }
}

TEST(YouTubeSignIn, ForeignCallbacksAreRefusedAndTheWaitGoesOn) {
    Google g;
    g.server.enqueue(tokens("access-1", "refresh-1"));
    YouTubePublisher yt(g.options());
    // No browser is set, so the URL is just recorded and the test sends both callbacks itself.
    yt.signIn();
    ASSERT_EQ(g.opened.size(), 1u);
    // The false keeps the real state out, which leaves the guessed one as the sole state in the
    // query.
    browse(g.opened[0], {{"code", "forged"}, {"state", "guessed"}}, false);
    // The condition is never met; this just gives the forged callback 300 ms to arrive and do its
    // harm before the checks.
    fx::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(yt.signingIn());
    EXPECT_TRUE(g.at("/token").empty());
    browse(g.opened[0], {{"code", "real"}});
    ASSERT_TRUE(fx::waitUntil([&] { return !yt.signingIn(); }, 20000));
    EXPECT_TRUE(yt.isSignedIn());
    // The first token request already has the real code, so the forged one wasn't exchanged, not
    // even late.
    EXPECT_EQ(formValue(g.at("/token").at(0).body, "code"), "real");
}

TEST(YouTubeSignIn, AnAbandonedAttemptEndsWithAMessage) {
    Google g;
    YouTubePublisher::Options o = g.options();
    // Short enough for a test. With no browser set nothing answers, so the attempt can end in no
    // other way than by this limit.
    o.signInTimeout = std::chrono::milliseconds(200);
    YouTubePublisher yt(o);
    yt.signIn();
    EXPECT_TRUE(yt.signingIn());
    ASSERT_TRUE(fx::waitUntil([&] { return !yt.signingIn(); }, 5000));
    EXPECT_TRUE(yt.errorText()->startsWith("Sign-in timed out"));
    // The listener is gone: the late browser finds nobody.
    yt.signIn();
    yt.cancelSignIn();
    EXPECT_EQ(yt.errorText(), "Sign-in was cancelled.");
    EXPECT_FALSE(yt.signingIn());
}

TEST(YouTubeSignIn, AKeyringThatCannotKeepTheTokenSignsInForThisSession) {
    Google g;
    // Every use of the keyring is meant to fail from here on, so the refresh token can survive
    // only in the publisher's memory.
    g.secrets->setFailing(true);
    g.server.enqueue(tokens("access-1", "refresh-1"));
    g.server.enqueue(tokens("access-2", nullptr));
    g.browser = [](const QUrl& u) { browse(u, {{"code", "c"}}); };
    YouTubePublisher::Options o = g.options();
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock is captured by reference so that the test can move it while the publisher runs;
    // the variable must therefore outlive yt.
    o.now = [&] { return now; };
    YouTubePublisher yt(o);
    yt.signIn();
    ASSERT_TRUE(fx::waitUntil([&] { return !yt.signingIn(); }, 20000));
    EXPECT_TRUE(yt.isSignedIn());
    ASSERT_TRUE(yt.errorText().has_value());
    // The sign-in has succeeded and still leaves a text in errorText(), so that text alone doesn't
    // mean the user is signed out.
    EXPECT_TRUE(yt.errorText()->contains("this session only"));
    // The session's refresh token still works once the access token expired.
    now = now.addSecs(3600);
    serveUploads(g, [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"id":"vid1"})"); });
    Upload up;
    yt.upload(movie("s.mp4", 100), "t", "", YouTubePublisher::Privacy::unlisted, std::ref(up));
    ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }, 20000));
    ASSERT_TRUE(*up.result) << up.error.toStdString();
    // The last token request is the refresh. The first was the code exchange, which is why this
    // looks at the back of the list.
    EXPECT_EQ(formValue(g.at("/token").back().body, "refresh_token"), "refresh-1");
}

TEST(YouTubeTokens, RefreshAnd400SignsOutAndRevokes) {
    Google g;
    // Must be in the store before the publisher is built, which reads its signed-in state from
    // there.
    g.secrets->write(YouTubePublisher::kRefreshTokenItem, "stored-refresh");
    YouTubePublisher yt(g.options());
    EXPECT_TRUE(yt.isSignedIn());
    g.server.setHandler([](const RecordedRequest& r) {
        // A 400 to a refresh means the token is no longer accepted. The publisher must then drop
        // it from memory and keyring, whereas a 401 keeps it, as the last test shows.
        if (r.path() == "/token") return ScriptedReply::json(400, R"({"error":"invalid_grant"})");
        return ScriptedReply::text(200, "");
    });
    Upload up;
    yt.upload(movie("r.mp4", 10), "t", "", YouTubePublisher::Privacy::publicVideo, std::ref(up));
    ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }, 20000));
    EXPECT_FALSE(*up.result);
    EXPECT_EQ(yt.errorText(), QString::fromUtf8("YouTube session expired \u2014 sign in again."));
    EXPECT_FALSE(yt.isSignedIn());
    EXPECT_FALSE(yt.isUploading());
    EXPECT_FALSE(g.secrets->read(YouTubePublisher::kRefreshTokenItem).found());
    // The upload's callback may run before the revocation has reached the server, so this waits
    // for both requests, the refresh and the revocation.
    ASSERT_TRUE(g.server.waitForRequests(2, std::chrono::seconds(10)));
    const auto revokes = g.at("/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_EQ(revokes[0].body, "token=stored%2Drefresh");
    EXPECT_EQ(formValue(g.at("/token")[0].body, "grant_type"), "refresh_token");

    // Signed out: an upload asks to sign in, and sign-out again revokes nothing.
    Upload again;
    yt.upload(movie("r.mp4", 10), "t", "", YouTubePublisher::Privacy::publicVideo, std::ref(again));
    ASSERT_TRUE(fx::waitUntil([&] { return again.result.has_value(); }));
    EXPECT_EQ(again.error, "Sign in with Google first.");
    yt.signOut();
    // A wrong second revocation would be sent in the background, so it gets 200 ms to show up
    // before the requests are counted.
    fx::waitUntil([] { return false; }, 200);
    EXPECT_EQ(g.at("/revoke").size(), 1u);
}

// ---- Upload ---------------------------------------------------------------------------------

TEST(YouTubeUpload, AnnouncesThenStreamsTheFile) {
    Google g;
    g.secrets->write(YouTubePublisher::kRefreshTokenItem, "stored-refresh");
    // Status 201 counts as success just as 200 does, and fields other than the id are ignored.
    serveUploads(g, [](const RecordedRequest&) { return ScriptedReply::json(201, R"({"id":"abc_DEF-1","kind":"youtube#video"})"); });
    YouTubePublisher yt(g.options());
    const QString file = movie("Trip.MOV", 300000);
    Upload up;
    yt.upload(file, "", "About the trip", YouTubePublisher::Privacy::unlisted, std::ref(up));
    EXPECT_TRUE(yt.isUploading());
    // A second upload meanwhile is refused without touching the first.
    Upload second;
    // The refusal comes through the callback before upload() returns, so its error can be checked
    // without waiting.
    yt.upload(file, "x", "", YouTubePublisher::Privacy::publicVideo, std::ref(second));
    EXPECT_EQ(second.error, "An upload is already running.");
    EXPECT_TRUE(yt.isUploading());
    ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }, 30000));
    ASSERT_TRUE(*up.result) << up.error.toStdString();
    // The link is built from the id in the reply to the PUT.
    EXPECT_EQ(**up.result, QUrl("https://youtu.be/abc_DEF-1"));
    EXPECT_DOUBLE_EQ(yt.uploadProgress(), 1.0);
    EXPECT_FALSE(yt.isUploading());

    const auto opens = g.at("/upload/youtube/v3/videos");
    ASSERT_EQ(opens.size(), 1u);
    // The whole target is compared, so the comma between the two parts must stay as it is and not
    // turn into %2C.
    EXPECT_EQ(opens[0].target, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
    // This is the token the fake's refresh gave out, not the refresh token from the keyring.
    EXPECT_EQ(opens[0].header("Authorization"), "Bearer fresh-access");
    EXPECT_EQ(opens[0].header("X-Upload-Content-Type"), "video/quicktime");
    EXPECT_EQ(opens[0].header("X-Upload-Content-Length"), "300000");
    const QJsonObject meta = QJsonDocument::fromJson(QByteArray::fromStdString(opens[0].body)).object();
    EXPECT_EQ(meta["snippet"]["title"].toString(), "Trip");  // empty title: the file's name
    EXPECT_EQ(meta["snippet"]["description"].toString(), "About the trip");
    EXPECT_EQ(meta["status"]["privacyStatus"].toString(), "unlisted");
    // The fallback of true makes a missing field fail: the flag must be present in the request and
    // be false.
    EXPECT_EQ(meta["status"]["selfDeclaredMadeForKids"].toBool(true), false);
    const auto puts = g.at("/upload/session-1");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].header("Content-Type"), "video/quicktime");
    EXPECT_EQ(puts[0].body.size(), 300000u);
}

TEST(YouTubeUpload, BadRepliesFailWithAClearMessage) {
    struct Case {
        const char* label;
        std::function<ScriptedReply(const RecordedRequest&)> put;
        std::string location;  // empty: the fake's own session address
        const char* message;   // start of errorText
        bool putSent;
    };
    // A status of 200 isn't enough for success: the reply must hold an id, and the id must pass
    // the same rule as in the table of ids above.
    const Case cases[] = {
        {"a foreign Location gets no token", nullptr, "https://evil.example/upload/session-1",
         "YouTube answered with an upload address on another server", false},
        {"the connection is cut", [](const RecordedRequest&) { ScriptedReply r; r.closeWithoutReply = true; return r; }, {},
         "The connection to YouTube dropped during the upload", true},
        {"5xx", [](const RecordedRequest&) { return ScriptedReply::text(503, "busy"); }, {},
         "YouTube returned an error (HTTP 503).", true},
        {"200 without an id", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"kind":"x"})"); }, {},
         "YouTube returned an error (HTTP 200).", true},
        {"an id that is a path", [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"id":"../x"})"); }, {},
         "YouTube answered with a video id that is not one.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Google g;
        g.secrets->write(YouTubePublisher::kRefreshTokenItem, "r");
        // The first case has no put function, and calling an empty std::function would throw, so a
        // reply that would count as success stands in for it.
        serveUploads(g, c.put ? c.put : [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"id":"x"})"); },
                     c.location);
        YouTubePublisher yt(g.options());
        Upload up;
        yt.upload(movie("b.mp4", 2000), "t", "", YouTubePublisher::Privacy::privateVideo, std::ref(up));
        ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }, 30000));
        EXPECT_FALSE(*up.result);
        ASSERT_TRUE(yt.errorText().has_value());
        EXPECT_TRUE(yt.errorText()->startsWith(QString::fromUtf8(c.message))) << yt.errorText()->toStdString();
        EXPECT_FALSE(yt.isUploading());
        // Where the file was sent, there is exactly one PUT, so neither a cut connection nor a 503
        // makes the publisher send it again.
        EXPECT_EQ(g.at("/upload/session-1").size(), c.putSent ? 1u : 0u);
    }
}

namespace {
// Plays a service whose upload takes two hours of (pretend) time.
class SlowLineClient : public http::HttpClient {
public:
    // Keeps each request in the order sent: the token refresh, the opening of the session, then
    // the PUT.
    std::vector<http::Request> seen;
    // Tells the steps apart by URL and method and answers at once. Two hours pass in the progress
    // reports alone, so the test itself stays quick.
    http::Response send(const http::Request& rq, std::stop_token) override {
        seen.push_back(rq);
        http::Response r;
        r.status = 200;
        if (rq.url.endsWith("/token")) {
            r.body = R"({"access_token":"a","expires_in":3600})";
        } else if (rq.method == "POST") {
            // This publisher keeps the default endpoints, so the session address must be on that
            // host or the upload would be refused before the PUT.
            r.headers.push_back({"Location", "https://www.googleapis.com/upload/session"});
        } else {
            // One progress report per simulated minute for 120 minutes.
            for (int minute = 1; minute <= 120; ++minute) rq.onUploadProgress({minute * 1000, 120 * 1000});
            r.body = R"({"id":"slow1"})";
        }
        return r;
    }
};
}  // namespace

TEST(YouTubeUpload, ALongUploadIsLimitedOnlyByIdleTime) {
    SlowLineClient line;
    YouTubePublisher::Options o;
    o.client = YouTubePublisher::Client{"id", ""};
    o.secrets = std::make_shared<keychain::MemorySecretStore>();
    o.secrets->write(YouTubePublisher::kRefreshTokenItem, "r");
    // Passed as a plain pointer, so the client is declared before the publisher and outlives it.
    o.httpClient = &line;
    YouTubePublisher yt(o);
    Upload up;
    yt.upload(movie("long.mp4", 10), "t", "", YouTubePublisher::Privacy::publicVideo, std::ref(up));
    ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }));
    ASSERT_TRUE(*up.result) << up.error.toStdString();
    ASSERT_EQ(line.seen.size(), 3u);
    const http::Request& put = line.seen[2];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.timeout.count(), 0);                  // no overall limit: two hours are fine
    EXPECT_EQ(put.idleTimeout, std::chrono::seconds(60));  // but a stalled line ends
    // The file is handed over as a path and the body stays empty, so a long movie doesn't have to
    // be held in memory.
    EXPECT_FALSE(put.uploadFile.isEmpty());
    EXPECT_TRUE(put.body.isEmpty());
    // The reports end at 120000 of 120000, so the progress is full even though the file on disk
    // has just 10 bytes.
    EXPECT_DOUBLE_EQ(yt.uploadProgress(), 1.0);
}

TEST(YouTubePublisher, NoSecretReachesTheLog) {
    QStringList lines;
    // A message handler is a plain function pointer, so the lambda can't capture the local list;
    // it reaches it through this static pointer.
    static QStringList* sink = nullptr;
    sink = &lines;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink) *sink << m;
    });
    {
        // The inner block destroys the publisher and the server while the handler is still
        // installed, so messages from their clean-up are collected too.
        Google g;
        g.server.setHandler([&g](const RecordedRequest& r) {
            if (r.path() == "/token") return tokens("secret-access-token", "secret-refresh-token");
            if (r.path() == "/upload/youtube/v3/videos") {
                ScriptedReply s = ScriptedReply::json(200, "{}");
                s.headers.push_back({"Location", g.server.baseUrl().toStdString() + "/upload/session-1"});
                return s;
            }
            // Answers the PUT and any other path, the revocation among them, so that sign-in,
            // upload and sign-out all run through and each gets its chance to log.
            return ScriptedReply::json(200, R"({"id":"v"})");
        });
        g.browser = [](const QUrl& u) { browse(u, {{"code", "secret-code"}}); };
        YouTubePublisher yt(g.options());
        yt.signIn();
        ASSERT_TRUE(fx::waitUntil([&] { return !yt.signingIn(); }, 20000));
        Upload up;
        yt.upload(movie("log.mp4", 10), "t", "", YouTubePublisher::Privacy::publicVideo, std::ref(up));
        ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }, 20000));
        yt.signOut();
    }
    // The old handler goes back first, then the pointer is cleared, so that no message can be
    // written to the list after it is gone.
    qInstallMessageHandler(previous);
    sink = nullptr;
    // The verifier is random and can't be searched for by value. Its field name serves instead,
    // since a logged form body would contain it.
    for (const QString& l : lines)
        for (const char* secret : {"secret-access-token", "secret-refresh-token", "secret-code", "code_verifier"})
            EXPECT_FALSE(l.contains(QLatin1String(secret))) << l.toStdString();
}

TEST(YouTubeConfiguration, ClientFromTheSettingElseTheEnvironment) {
    struct Case {
        const char* label;
        // No value means the key is absent, so the environment decides. An empty string is a
        // choice of its own and switches publishing off, even with a client in the environment.
        std::optional<QString> setting;
        const char* envID;
        const char* envSecret;
        std::optional<QString> id;
        QString secret;
    };
    const Case cases[] = {
        {"nothing configured", std::nullopt, "", "", std::nullopt, ""},
        {"the environment's client with its secret", std::nullopt, "env-id", "env-secret", QStringLiteral("env-id"), "env-secret"},
        {"the environment's client without a secret: PKCE alone", std::nullopt, "env-id", "", QStringLiteral("env-id"), ""},
        {"the setting wins and never takes the environment's secret", QStringLiteral("user-id"), "env-id", "env-secret",
         QStringLiteral("user-id"), ""},
        {"an empty setting turns publishing off", QStringLiteral(""), "env-id", "env-secret", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QSettings settings;
        // An absent setting is removed explicitly, because the value from the previous case would
        // otherwise still be stored.
        if (c.setting) settings.setValue(YouTubePublisher::kClientIDKey, *c.setting);
        else settings.remove(YouTubePublisher::kClientIDKey);
        settings.sync();
        // Both variables are set in every case, if need be to an empty text, so nothing from the
        // machine or the previous case gets in. An empty client id counts as none.
        qputenv("MORVANE_YOUTUBE_CLIENT_ID", c.envID);
        qputenv("MORVANE_YOUTUBE_CLIENT_SECRET", c.envSecret);
        const auto client = YouTubePublisher::configuredClient();
        EXPECT_EQ(client.has_value(), c.id.has_value());
        if (client && c.id) {
            EXPECT_EQ(client->id, *c.id);
            EXPECT_EQ(client->secret, c.secret);
        }
    }
    // The setting and the variables belong to the whole process or outlast it, so they are cleared
    // for the tests that follow.
    QSettings().remove(YouTubePublisher::kClientIDKey);
    qunsetenv("MORVANE_YOUTUBE_CLIENT_ID");
    qunsetenv("MORVANE_YOUTUBE_CLIENT_SECRET");
}

TEST(YouTubeTokens, TheEnvironmentsSecretGoesWithEveryTokenRequestAndA401KeepsTheSignIn) {
    Google g;
    g.secrets->write(YouTubePublisher::kRefreshTokenItem, "stored");
    // Every request gets a 401, so the upload ends at its first step, the refresh of the access
    // token.
    g.server.setHandler([](const RecordedRequest&) { return ScriptedReply::json(401, R"({"error":"unauthorized_client"})"); });
    YouTubePublisher::Options o = g.options();
    o.client = YouTubePublisher::Client{"env-id", "GOCSPX-secret"};
    YouTubePublisher yt(o);
    Upload up;
    yt.upload(movie("s.mp4", 10), "t", "", YouTubePublisher::Privacy::publicVideo, std::ref(up));
    ASSERT_TRUE(fx::waitUntil([&] { return up.result.has_value(); }));
    // The reply's "error" is a string without a message field, so the text falls back to the
    // status.
    EXPECT_EQ(yt.errorText(), "YouTube returned an error (HTTP 401).");
    // Unlike the 400 above, a 401 here speaks against the client and not the refresh token, so the
    // token stays in the keyring and the user stays signed in.
    EXPECT_TRUE(yt.isSignedIn());
    EXPECT_TRUE(g.secrets->read(YouTubePublisher::kRefreshTokenItem).found());
    // The secret comes from the client in the options and is sent with a refresh as well, not just
    // with the code exchange.
    EXPECT_EQ(formValue(g.at("/token").at(0).body, "client_secret"), "GOCSPX-secret");
}
