// The libcurl client against the scripted loopback server: what goes on the
// wire, what comes back, and every way a request ends early.
#include <gtest/gtest.h>

#include "platform/http/HttpClient.h"
#include "support/FakeHttpServer.h"
#include "support/Fixtures.h"

#include <QFile>

#include <thread>

using namespace morvane;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::ScriptedReply;

namespace {

// The 20 s limit keeps a broken exchange from hanging the run; tests about time-outs or cancelling
// set their own.
http::Request requestTo(const FakeHttpServer& s, const QString& path, QByteArray method = "GET")
{
    http::Request rq;
    rq.method = method;
    rq.url = s.baseUrl() + path;
    rq.timeout = 20s;
    return rq;
}

// The file is closed when f goes out of scope, so its bytes are flushed before a caller hands the
// path to the client.
QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = test::scratchDir("http") + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Sends the request expecting an HttpError and returns its kind, with the message in text if asked
// for. Any other exception passes through and fails the test.
http::HttpError::Kind failureKind(const http::Request& rq, std::stop_token stop = {}, std::string* text = nullptr)
{
    try {
        http::sharedClient().send(rq, stop);
    } catch (const http::HttpError& e) {
        if (text)
            *text = e.what();
        return e.kind();
    }
    // Reached when send() returns normally. The recorded failure is what counts: the kind returned
    // below merely fills the return value, and a test expecting InvalidRequest still fails.
    ADD_FAILURE() << "request did not fail";
    return http::HttpError::InvalidRequest;
}

}  // namespace

TEST(HttpClient, SendsEachBodyFormAsGiven)
{
    const QByteArray fileBytes = QByteArray("0123456789").repeated(5000);
    const QString upload = writeFile("upload.bin", fileBytes);
    struct Case {
        const char* label;
        QByteArray method;
        QByteArray body;
        QString file;
        // A length of -1 means up to the end of the file. With the 50000 bytes above, offset 7 and
        // length 12 give "789012345678", and offset 49990 with -1 gives the last ten bytes,
        // "0123456789".
        int64_t offset, length;
        std::string wireBody;
    } cases[] = {
        {"GET has no body", "GET", {}, {}, 0, -1, ""},
        {"POST from memory", "POST", R"({"a":[1,2]})", {}, 0, -1, R"({"a":[1,2]})"},
        {"PATCH from memory", "PATCH", "x=1", {}, 0, -1, "x=1"},
        {"PUT streamed from a file", "PUT", {}, upload, 0, -1, fileBytes.toStdString()},
        {"PUT of a file range", "PUT", {}, upload, 7, 12, fileBytes.mid(7, 12).toStdString()},
        {"POST streamed from a file", "POST", {}, upload, 49990, -1, fileBytes.mid(49990).toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new server for each case, so the count of one and the first recorded request belong to
        // this case alone.
        FakeHttpServer server;
        server.enqueue(ScriptedReply::text(200, "fine"));
        http::Request rq = requestTo(server, "/v1/things?x=1", c.method);
        rq.headers = {{"Authorization", "Bearer abc"}, {"X-Custom", "one two"}};
        rq.body = c.body;
        rq.uploadFile = c.file;
        rq.uploadOffset = c.offset;
        rq.uploadLength = c.length;
        const http::Response r = http::sharedClient().send(rq);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "fine");
        // Must stop the test on failure, since the next line indexes the first request.
        ASSERT_EQ(server.requestCount(), 1u);
        const test::RecordedRequest got = server.requests()[0];
        EXPECT_EQ(got.method, c.method.toStdString());
        EXPECT_EQ(got.target, "/v1/things?x=1");
        EXPECT_EQ(got.header("Authorization"), "Bearer abc");
        EXPECT_EQ(got.header("X-Custom"), "one two");
        // libcurl can add "Expect: 100-continue" to uploads by itself and then hold the body back
        // for an interim answer, so its absence is checked for each body form.
        EXPECT_FALSE(got.hasHeader("Expect"));
        EXPECT_FALSE(got.hasHeader("Cookie"));
        EXPECT_EQ(got.body, c.wireBody);
    }
}

TEST(HttpClient, UploadProgressReachesTheFileSize)
{
    const QByteArray bytes(300000, 'z');
    const QString upload = writeFile("progress.bin", bytes);
    FakeHttpServer server;
    server.enqueue(ScriptedReply::text(200, ""));
    http::Request rq = requestTo(server, "/up", "PUT");
    rq.uploadFile = upload;
    std::vector<http::Progress> seen;
    rq.onUploadProgress = [&](const http::Progress& p) { seen.push_back(p); };
    http::sharedClient().send(rq);
    ASSERT_FALSE(seen.empty());
    // The last report must show the upload complete, 300000 of 300000, rather than stop at the
    // last chunk before the end.
    EXPECT_EQ(seen.back().done, bytes.size());
    EXPECT_EQ(seen.back().total, bytes.size());
    // Equal neighbours are allowed because libcurl may report progress again with nothing new
    // sent.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].done, seen[i - 1].done);
}

TEST(HttpClient, AnswersEveryStatusWithHeadersAndDoesNotFollowRedirects)
{
    FakeHttpServer server;
    // The replies are used in the order they are queued: the redirect for /a, the 503 for /b and
    // the plain 200 for /c. The 308 must come back as an ordinary response, with its Location left
    // to the caller.
    ScriptedReply redirect = ScriptedReply::text(308, "moved");
    redirect.headers.push_back({"Location", "http://127.0.0.1:1/elsewhere"});
    redirect.headers.push_back({"Set-Cookie", "session=1"});
    server.enqueue(redirect);
    server.enqueue(ScriptedReply::json(503, R"({"error":"busy"})"));
    server.enqueue(ScriptedReply::text(200, "again"));

    const http::Response first = http::sharedClient().send(requestTo(server, "/a"));
    EXPECT_EQ(first.status, 308);
    // Asked for in lower case although the server sent "Location": header names match regardless
    // of case.
    EXPECT_EQ(first.header("location"), "http://127.0.0.1:1/elsewhere");
    EXPECT_EQ(first.body, "moved");

    // An error status is an answer, not a failure: send() returns it with headers and body instead
    // of throwing.
    const http::Response second = http::sharedClient().send(requestTo(server, "/b"));
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.header("Content-Type"), "application/json");
    EXPECT_EQ(second.body, R"({"error":"busy"})");

    // Sent for its recorded headers. It goes through the same shared client that received
    // Set-Cookie with the first reply, so a kept cookie would show up here.
    http::sharedClient().send(requestTo(server, "/c"));
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_FALSE(server.requests()[2].hasHeader("Cookie")) << "no cookie is kept between requests";
}

TEST(HttpClient, DownloadsStreamToAFileWithProgress)
{
    FakeHttpServer server;
    // Since 31 is odd, i * 31 runs through all 256 byte values before repeating. The payload
    // therefore holds zeros, CR and LF, and would expose text conversion or a string cut at a zero
    // byte.
    std::string payload(200000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31);
    server.enqueue(ScriptedReply::text(200, payload));
    const QString target = test::scratchDir("http-download") + "/file.bin";
    http::Request rq = requestTo(server, "/file");
    rq.downloadFile = target;
    // The bound equals the payload size, so a body of exactly the permitted length must pass. The
    // early-end test below covers one byte more.
    rq.maxResponseBytes = payload.size();
    int64_t lastDone = 0;
    rq.onDownloadProgress = [&](const http::Progress& p) { lastDone = p.done; };
    const http::Response r = http::sharedClient().send(rq);
    EXPECT_EQ(r.status, 200);
    // The bytes went to the file, so none are held in memory as well.
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(lastDone, static_cast<int64_t>(payload.size()));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), payload);
}

TEST(HttpClient, EndsEarlyWithTheRightKindAndLeavesNoPartialDownload)
{
    const QString target = test::scratchDir("http-fail") + "/partial.bin";
    struct Case {
        const char* label;
        ScriptedReply reply;
        // A zero limit must not fire. The stalled row has a zero whole-request limit and must end
        // through its 300 ms idle limit; the silent server has it the other way round.
        std::chrono::milliseconds timeout, idle;
        int64_t maxBytes;
        http::HttpError::Kind kind;
    };
    ScriptedReply hang;
    hang.hang = true;
    ScriptedReply stall = ScriptedReply::text(200, std::string(100000, 'a'));
    // The reply announces 100000 bytes but stops after 5000, so part of the download has already
    // arrived when the idle limit ends it.
    stall.stallAfterBytes = 5000;
    // One byte over the 100000 allowed.
    ScriptedReply big = ScriptedReply::text(200, std::string(100001, 'b'));
    ScriptedReply bigNoLength = big;
    // Without a Content-Length the client cannot refuse the body from its headers and has to count
    // the bytes as they arrive.
    bigNoLength.omitContentLength = true;
    ScriptedReply dropped;
    dropped.closeWithoutReply = true;
    const Case cases[] = {
        {"server never answers: whole-request time-out", hang, 300ms, 0ms, -1, http::HttpError::Timeout},
        {"body stops part-way: idle time-out", stall, 0ms, 300ms, -1, http::HttpError::IdleTimeout},
        {"body over the bound", big, 20s, 0ms, 100000, http::HttpError::TooLarge},
        {"body over the bound, length unknown", bigNoLength, 20s, 0ms, 100000, http::HttpError::TooLarge},
        {"connection closed unanswered", dropped, 20s, 0ms, -1, http::HttpError::Transport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeHttpServer server;
        server.enqueue(c.reply);
        http::Request rq = requestTo(server, "/x");
        rq.timeout = c.timeout;
        rq.idleTimeout = c.idle;
        rq.maxResponseBytes = c.maxBytes;
        rq.downloadFile = target;
        std::string text;
        EXPECT_EQ(failureKind(rq, {}, &text), c.kind) << text;
        EXPECT_FALSE(text.empty());
        // All cases share one target, so this also shows that the next case starts without a
        // leftover file.
        EXPECT_FALSE(QFile::exists(target));
    }
}

TEST(HttpClient, TransportFailuresCarryCurlsText)
{
    // A port that was just free: nothing listens there.
    int port;
    {
        // The inner scope destroys the server before the request is made, which frees the port;
        // the number alone outlives it.
        FakeHttpServer probe;
        port = probe.port();
    }
    http::Request rq;
    rq.url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    std::string text;
    EXPECT_EQ(failureKind(rq, {}, &text), http::HttpError::Transport);
    // Leaves out the first letter so that both "Connect" and "connect" match, as the wording
    // depends on the libcurl version.
    EXPECT_NE(text.find("onnect"), std::string::npos) << text;
}

TEST(HttpClient, StopTokenEndsAWaitingRequestAtOnce)
{
    FakeHttpServer server;
    ScriptedReply hang;
    hang.hang = true;
    server.enqueue(hang);
    std::stop_source source;
    // Stops once the server has seen the request, so the cancellation meets one that is already
    // waiting for its reply and not one still to be sent.
    std::thread stopper([&] {
        server.waitForRequests(1, 20s);
        source.request_stop();
    });
    http::Request rq = requestTo(server, "/wait");
    rq.timeout = 60s;
    EXPECT_EQ(failureKind(rq, source.get_token()), http::HttpError::Cancelled);
    // Needed before the thread object goes out of scope, as destroying a joinable std::thread
    // terminates the program. The check above is an EXPECT, so a mismatch still gets here.
    stopper.join();

    std::stop_source already;
    already.request_stop();
    FakeHttpServer quiet;
    EXPECT_EQ(failureKind(requestTo(quiet, "/"), already.get_token()), http::HttpError::Cancelled);
    EXPECT_EQ(quiet.requestCount(), 0u) << "a stopped token sends nothing";
}

TEST(HttpClient, RefusesMalformedRequestsBeforeSending)
{
    // Two schemes other than http and https, a text with no scheme, and a URL with an empty host.
    const char* urls[] = {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "http:///nohost"};
    for (const char* u : urls) {
        SCOPED_TRACE(u);
        http::Request rq;
        rq.url = QString::fromLatin1(u);
        EXPECT_EQ(failureKind(rq), http::HttpError::InvalidRequest);
    }
    FakeHttpServer server;
    http::Request injected = requestTo(server, "/");
    // Written out unchecked, the CR LF would end X-A and begin a second header line, so the whole
    // request is refused.
    injected.headers = {{"X-A", "v\r\nX-Injected: 1"}};
    EXPECT_EQ(failureKind(injected), http::HttpError::InvalidRequest);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpBodies, MultipartBytesAreExact)
{
    // The file part's data starts with a zero byte, hence the explicit length of 4. It also ends
    // in CR LF, which must survive: the delimiter adds a CR LF of its own, so two stand in a row
    // before the closing boundary. Quotes in the file name become %22, and the part without a file
    // name or type gets neither.
    const http::MultipartBody body = http::buildMultipart(
        {
            {"model", "whisper-1", {}, {}},
            {"file", QByteArray("\x00\x01\r\n", 4), "a \"b\".m4a", "audio/mp4"},
        },
        "BOUNDARY");
    EXPECT_EQ(body.contentType, "multipart/form-data; boundary=BOUNDARY");
    const QByteArray expected = QByteArray(
        "--BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"model\"\r\n"
        "\r\n"
        "whisper-1\r\n"
        "--BOUNDARY\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"a %22b%22.m4a\"\r\n"
        "Content-Type: audio/mp4\r\n"
        "\r\n")
        + QByteArray("\x00\x01\r\n", 4) + QByteArray("\r\n--BOUNDARY--\r\n");
    EXPECT_EQ(body.bytes, expected);

    // With no boundary given, each call makes one. The content type carries it, so comparing the
    // two types compares the boundaries.
    const http::MultipartBody random1 = http::buildMultipart({{"a", "1", {}, {}}});
    const http::MultipartBody random2 = http::buildMultipart({{"a", "1", {}, {}}});
    EXPECT_NE(random1.contentType, random2.contentType) << "boundaries are random";
}

TEST(HttpBodies, FormEncoding)
{
    // Fields keep their order. A space becomes "+", while "/" becomes %2F; "~-._" stay as they
    // are, and "é" is encoded as its two UTF-8 bytes, C3 and A9.
    struct Row {
        std::vector<std::pair<QByteArray, QByteArray>> fields;
        QByteArray expected;
    } rows[] = {
        {{}, ""},
        {{{"a", "1"}}, "a=1"},
        {{{"grant_type", "authorization_code"}, {"code", "4/0A b"}}, "grant_type=authorization_code&code=4%2F0A+b"},
        {{{"redirect_uri", "http://127.0.0.1:5/callback?x=y&z"}}, "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback%3Fx%3Dy%26z"},
        {{{"k~-._", "é"}}, "k~-._=%C3%A9"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(http::formUrlEncode(r.fields), r.expected);
}

TEST(HttpUrlPolicy, HttpsAnywhereHttpOnlyOnLoopback)
{
    // Plain http is allowed for the whole 127.x.x.x range, localhost and ::1. The host is judged
    // as a whole, so 127.0.0.1.example.com does not pass for its beginning. A user name and
    // password rule out even an https URL, and a loopback host does not excuse another scheme such
    // as ftp.
    struct Row {
        const char* url;
        bool allowed;
    } rows[] = {
        {"https://api.example.com", true},
        {"https://api.example.com:8443/base/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.9.9.9", true},
        {"http://localhost:1234/x", true},
        {"http://[::1]:99/", true},
        {"http://example.com", false},
        {"http://10.0.0.1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"https://user:pw@api.example.com", false},
        {"ftp://127.0.0.1", false},
        {"file:///tmp/x", false},
        {"", false},
        {"https://", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(http::isAllowedServiceUrl(QString::fromLatin1(r.url)), r.allowed) << r.url;
}
