// The sign-in redirect listener over a real loopback socket: heads read to
// their end, only "/callback" with the attempt's state accepted, foreign or
// malformed requests answered or dropped, and closing after the first valid
// callback. Query parsing as a table.
#include "export/youtube/AuthCallbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

using namespace morvane;
using Params = AuthCallbackListener::Params;

namespace {

// Sends the pieces (with a pause between them) and reads the whole answer.
std::string exchange(int port, const std::vector<std::string>& pieces) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    // A refused connection returns a marker, so a test can tell a listener that is gone from one
    // that closed without answering, which gives an empty string.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    for (const std::string& p : pieces) {
        ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        // The pause makes it likely that the pieces reach the listener in separate reads instead
        // of merged into one.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ::shutdown(fd, SHUT_WR);
    // Reading goes on until the other side closes or an error occurs, so the call returns only
    // once the listener has finished with this connection.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Records what the listener reports. The tests block in exchange while a request is served, so the
// callback runs on another thread and the list is guarded by the mutex.
struct Calls {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Params> got;
    std::function<void(Params)> fn() {
        return [this](Params p) {
            std::lock_guard<std::mutex> l(m);
            got.push_back(std::move(p));
            cv.notify_all();
        };
    }
    size_t count() {
        std::lock_guard<std::mutex> l(m);
        return got.size();
    }
};

}  // namespace

TEST(AuthCallbackQuery, ItemsInOrder) {
    struct Row {
        const char* target;
        Params expected;
    };
    // For a repeated name the last value wins, and a bare repeat such as "a=1&a" leaves no entry
    // for it, while "empty=" gives an entry with an empty value. Percent escapes are decoded in
    // names and values, but a plus sign stays a plus. A fragment is cut off before the items are
    // read.
    const Row rows[] = {
        {"/callback?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"/callback?a=1&a=2", {{"a", "2"}}},
        {"/callback?a=1&a", {}},
        {"/callback?v=a%20b+c", {{"v", "a b+c"}}},
        {"/callback?n%61me=%E2%9C%93", {{"name", QString::fromUtf8("\u2713")}}},
        {"/callback", {}},
        {"/callback?", {}},
        {"/callback?code=x#frag", {{"code", "x"}}},
        {"/callback?empty=", {{"empty", ""}}},
    };
    for (const Row& r : rows) EXPECT_EQ(AuthCallbackListener::parseQuery(r.target), r.expected) << r.target;
}

TEST(AuthCallbackJudge, RequestLines) {
    using V = AuthCallbackListener::Verdict;
    struct Row {
        const char* label;
        QByteArray head;
        V verdict;
    };
    // The path is judged before the state: "/callbackxyz" carries the right state and is still not
    // found. The state must match in full, so "S" fails against "S1". The method plays no part. A
    // head without a second token, or with the byte 0xff, which cannot occur in UTF-8, is closed
    // without an answer.
    const Row rows[] = {
        {"valid GET", "GET /callback?code=c&state=S1 HTTP/1.1\r\nHost: x\r\n\r\n", V::accepted},
        {"POST is judged alike", "POST /callback?code=c&state=S1 HTTP/1.1\r\n\r\n", V::accepted},
        {"wrong state", "GET /callback?code=c&state=S2 HTTP/1.1\r\n\r\n", V::badState},
        {"state missing", "GET /callback?code=c HTTP/1.1\r\n\r\n", V::badState},
        {"state prefix only", "GET /callback?code=c&state=S HTTP/1.1\r\n\r\n", V::badState},
        {"another path", "GET /favicon.ico HTTP/1.1\r\n\r\n", V::notFound},
        {"root", "GET / HTTP/1.1\r\n\r\n", V::notFound},
        {"only a prefix of the path", "GET /callbackxyz?state=S1 HTTP/1.1\r\n\r\n", V::notFound},
        {"one token", "GARBAGE\r\n\r\n", V::close},
        {"empty", "", V::close},
        {"not UTF-8", "GET /callback?state=S1\xff HTTP/1.1\r\n\r\n", V::close},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Params p;
        EXPECT_EQ(AuthCallbackListener::judge(r.head, "S1", &p), r.verdict);
    }
}

TEST(AuthCallbackListener, ServesUntilTheFirstValidCallbackThenCloses) {
    AuthCallbackListener listener;
    Calls calls;
    QString error;
    // The listener picks the port and returns it, or returns nothing and fills in the error.
    const auto port = listener.start("the-state", calls.fn(), &error);
    ASSERT_TRUE(port) << error.toStdString();

    EXPECT_EQ(statusLine(exchange(*port, {"GET /favicon.ico HTTP/1.1\r\n\r\n"})), "HTTP/1.1 404 Not Found");
    // A wrong state is answered but neither reported nor taken as the end of the wait, so a stray
    // request cannot use up the sign-in attempt.
    EXPECT_EQ(statusLine(exchange(*port, {"GET /callback?code=evil&state=guess HTTP/1.1\r\n\r\n"})),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(exchange(*port, {"NONSENSE\r\n\r\n"}), "");  // closed without a word
    EXPECT_EQ(calls.count(), 0u);

    // The head arrives in pieces; the listener waits for its end.
    const std::string reply =
        exchange(*port, {"GET /callback?code=4%2F0Ab&sta", "te=the-state HTTP/1.1\r\nHost: 127.0.0.1\r\n", "\r\n"});
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    const QByteArray page = AuthCallbackListener::confirmationPage();
    // The length counts the bytes of the encoded page, not its characters.
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Signed in to Morvane"), std::string::npos);
    // The count is read without waiting, so the callback must have run by the time the listener
    // closes the connection.
    ASSERT_EQ(calls.count(), 1u);
    // The code arrives as "4%2F0Ab" and is handed over decoded.
    EXPECT_EQ(calls.got[0].at("code"), "4/0Ab");

    // Closed after the valid callback.
    for (int i = 0; i < 100 && listener.listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Closing may lag a little behind the reply, so the loop above allows it up to 100 x 10 ms,
    // about one second.
    EXPECT_FALSE(listener.listening());
    // Stopping a listener that has already closed itself must work as well.
    listener.stop();
    EXPECT_EQ(exchange(*port, {"GET /callback?state=the-state HTTP/1.1\r\n\r\n"}), "<no connection>");
    EXPECT_EQ(calls.count(), 1u);
}

TEST(AuthCallbackListener, AnOversizedHeadIsDroppedAndTheWaitGoesOn) {
    AuthCallbackListener listener;
    Calls calls;
    const auto port = listener.start("s", calls.fn());
    ASSERT_TRUE(port);
    // The path and state are valid, so the 20000 bytes of padding are the only reason to turn this
    // request down.
    const std::string huge = "GET /callback?state=s&pad=" + std::string(20000, 'x') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(exchange(*port, {huge}), "");
    EXPECT_EQ(calls.count(), 0u);
    // The same listener still accepts a normal callback, so the oversized one ended only its own
    // connection.
    EXPECT_EQ(statusLine(exchange(*port, {"GET /callback?state=s HTTP/1.1\r\n\r\n"})), "HTTP/1.1 200 OK");
    EXPECT_EQ(calls.count(), 1u);
}

// Browsers open spare connections, and anything local may connect and say
// nothing: the real callback is answered while those are still open.
TEST(AuthCallbackListener, IdleConnectionsDoNotHoldUpTheCallback) {
    AuthCallbackListener listener;
    Calls calls;
    const auto port = listener.start("s", calls.fn());
    ASSERT_TRUE(port);
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(*port));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // These 17 bytes are the whole of the string, and no blank line follows, so the listener
        // keeps waiting for the rest of this head.
        if (i == 1) ::send(fd, "GET /callback?sta", 17, MSG_NOSIGNAL);  // a head begun and never ended
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener has taken them
    EXPECT_EQ(statusLine(exchange(*port, {"GET /favicon.ico HTTP/1.1\r\n\r\n"})), "HTTP/1.1 404 Not Found");
    // Answered while the idle ones were still waiting, not after they gave up.
    for (int fd : idle) {
        // With a zero timeout poll reports the state at this moment. Data or a close from the
        // listener would make the socket readable, so 0 means that it is still being held open.
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "an idle connection was already dealt with";
    }
    EXPECT_EQ(statusLine(exchange(*port, {"GET /callback?code=c&state=s HTTP/1.1\r\n\r\n"})), "HTTP/1.1 200 OK");
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(calls.got[0].at("code"), "c");
    // The idle sockets stay open until the real callback has been answered, as closing them
    // earlier would free the listener from the very wait under test.
    for (int fd : idle) ::close(fd);
    listener.stop();
}
