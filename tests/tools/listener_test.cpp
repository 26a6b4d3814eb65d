// The loopback HTTP listener: request parsing, the bytes it writes, and its
// answers to slow, malformed, oversized and stray requests on a real socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <future>
#include <thread>
#include <mutex>
#include <system_error>

#include "support/Fixtures.h"
#include "support/RawHttp.h"
#include "tools/MCPHTTPListener.h"

namespace morvane {
namespace {

using PS = MCPHTTPListener::ParseStatus;

struct ParseCase {
    const char* label;
    std::string buffer;
    PS status;
    std::string path;                  // when Complete
    std::optional<std::string> body;   // when Complete
};

class ToolsListenerParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ToolsListenerParse, ParsesBufferFromItsFirstByte) {
    const ParseCase& c = GetParam();
    MCPHTTPListener::Limits limits;
    limits.maxHeadBytes = 256;
    limits.maxBodyBytes = 64;
    const auto r = MCPHTTPListener::parseRequest(c.buffer, limits);
    ASSERT_EQ(int(r.status), int(c.status)) << c.label;
    if (c.status == PS::Complete) {
        EXPECT_EQ(r.request.path.value_or("<none>"), c.path) << c.label;
        EXPECT_EQ(r.request.body, c.body) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolsListenerParse,
    ::testing::Values(
        ParseCase{"no terminator yet", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n", PS::Incomplete, "", {}},
        ParseCase{"body still arriving", "POST /mcp HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", PS::Incomplete, "", {}},
        ParseCase{"no length header: no body", "POST /mcp HTTP/1.1\r\nHost: x\r\n\r\n", PS::Complete, "/mcp", std::nullopt},
        ParseCase{"zero length: no body", "POST /mcp HTTP/1.1\r\nContent-Length: 0\r\n\r\n", PS::Complete, "/mcp", std::nullopt},
        ParseCase{"lower-case length", "POST /mcp HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc", PS::Complete, "/mcp", "abc"},
        ParseCase{"upper-case length", "POST /mcp HTTP/1.1\r\nCONTENT-LENGTH: 3\r\n\r\nabc", PS::Complete, "/mcp", "abc"},
        ParseCase{"plus-signed length", "POST /mcp HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", PS::Malformed, "", {}},
        ParseCase{"minus zero length", "POST /mcp HTTP/1.1\r\nContent-Length: -0\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"the same length twice", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", PS::Complete,
                  "/mcp", "ab"},
        ParseCase{"two lengths under one spelling",
                  "POST /mcp HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", PS::Malformed, "", {}},
        ParseCase{"header line without a colon", "POST /mcp HTTP/1.1\r\nno colon here\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"blank before the colon", "POST /mcp HTTP/1.1\r\nContent-Length : 2\r\n\r\nab", PS::Malformed, "", {}},
        ParseCase{"line folded onto the next", "POST /mcp HTTP/1.1\r\nX: a\r\n b\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"NUL byte in a header", std::string("POST /mcp HTTP/1.1\r\nX: a\0b\r\n\r\n", 30), PS::Malformed, "", {}},
        ParseCase{"HTTP/1.0 is spoken", "POST /mcp HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", PS::Complete, "/mcp", "{}"},
        ParseCase{"HTTP/2.0 is not", "POST /mcp HTTP/2.0\r\n\r\n", PS::VersionNotSupported, "", {}},
        ParseCase{"HTTP/1.2 is not", "POST /mcp HTTP/1.2\r\n\r\n", PS::VersionNotSupported, "", {}},
        ParseCase{"no version at all", "POST /mcp\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"bare LF line endings throughout", "POST /mcp HTTP/1.1\nContent-Length: 2\n\n{}", PS::Complete, "/mcp", "{}"},
        ParseCase{"bytes after the body are ignored",
                  "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}POST /other HTTP/1.1\r\n\r\n", PS::Complete, "/mcp", "{}"},
        ParseCase{"query string dropped", "POST /mcp?x=1&y=2 HTTP/1.1\r\n\r\n", PS::Complete, "/mcp", std::nullopt},
        ParseCase{"path of only a query keeps the target", "GET ? HTTP/1.1\r\n\r\n", PS::Complete, "?", std::nullopt},
        ParseCase{"several spaces in the request line", "POST   /mcp   HTTP/1.1\r\n\r\n", PS::Complete, "/mcp", std::nullopt},
        ParseCase{"bare LF ends a header line",
                  "POST /mcp HTTP/1.1\r\nX: a\nContent-Length: 5\r\n\r\nhello", PS::Complete, "/mcp", "hello"},
        ParseCase{"non-numeric length", "POST /mcp HTTP/1.1\r\nContent-Length: ten\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"negative length", "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"two disagreeing lengths",
                  "POST /mcp HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab", PS::Malformed, "", {}},
        ParseCase{"single-word request line", "HELLO\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"invalid UTF-8 in the head", "POST /m\xff\xfe HTTP/1.1\r\n\r\n", PS::Malformed, "", {}},
        ParseCase{"chunked body", "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", PS::LengthRequired, "", {}},
        ParseCase{"declared body over the limit", "POST /mcp HTTP/1.1\r\nContent-Length: 65\r\n\r\n", PS::BodyTooLarge, "", {}},
        ParseCase{"head over the limit without terminator", "POST /mcp HTTP/1.1\r\nX: " + std::string(300, 'a'),
                  PS::HeadTooLarge, "", {}}),
    [](const auto& info) {
        std::string s = info.param.label;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(ToolsListenerParseHeaders, TrimsValuesKeepsCaseAndTheLastOfARepeatedName) {
    const std::string buf =
        "POST /mcp HTTP/1.1\r\nX-Name:  \tvalue here \r\nEmpty:\r\nX-Name: replaced\r\nx-name: other\r\n\r\n";
    const auto r = MCPHTTPListener::parseRequest(buf, {});
    ASSERT_EQ(int(r.status), int(PS::Complete));
    const HTTPHeaders expected = {{"X-Name", "replaced"}, {"Empty", ""}, {"x-name", "other"}};
    EXPECT_EQ(r.request.headers, expected);
}

TEST(ToolsListenerFormat, AddsLengthAndCloseOnlyWhenTheTransportDidNot) {
    struct Case {
        HTTPResponse response;
        std::string expected;
    };
    const Case cases[] = {
        {{200, {{"Content-Type", "application/json"}}, std::string("{}")},
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"},
        {{202, {}, std::nullopt}, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {{405, {{"Content-Length", "3"}, {"Connection", "keep-alive"}}, std::string("abc")},
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc"},
        {{401, {}, std::nullopt}, "HTTP/1.1 401 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {{409, {}, std::nullopt}, "HTTP/1.1 409 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(MCPHTTPListener::formatResponse(c.response), c.expected);
    EXPECT_EQ(MCPHTTPListener::formatPlain(404, "not found"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nnot found");
}

std::string postBody(const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A transport that records what reached it and echoes the body.
class RecordingTransport : public MCPHTTPTransport {
public:
    HTTPResponse handleRequest(const HTTPRequest& request) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        return HTTPResponse{200, {{"Content-Type", "text/plain"}}, "echo:" + request.body.value_or("<none>")};
    }
    std::vector<HTTPRequest> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::mutex mutex;
    std::vector<HTTPRequest> requests;
};

class ToolsListenerSocket : public ::testing::Test {
protected:
    void SetUp() override {
        MCPHTTPListener::Limits limits;
        limits.maxHeadBytes = 4096;
        limits.maxBodyBytes = 1 << 20;
        limits.idleTimeoutMs = 300;
        limits.requestTimeoutMs = 1500;
        transport = std::make_shared<RecordingTransport>();
        listener = std::make_unique<MCPHTTPListener>(0, "/mcp", transport, limits);
        listener->start();
        port = listener->boundPort();
        ASSERT_GT(port, 0);
    }
    std::shared_ptr<RecordingTransport> transport;
    std::unique_ptr<MCPHTTPListener> listener;
    int port = 0;
};

TEST_F(ToolsListenerSocket, RequestInManySmallReadsIsRoutedOnceAfterTheLastBodyByte) {
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string req = "POST /mcp HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < req.size(); i += 7) segments.push_back(req.substr(i, 7));
    const auto reply = test::rawExchange(port, segments, 2);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body(), "echo:" + body);
    EXPECT_TRUE(reply.closedByServer);
    ASSERT_EQ(transport->seen().size(), 1u);
}

TEST_F(ToolsListenerSocket, OtherPathsGetTheExact404AndNeverReachTheTransport) {
    const std::string exact =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nnot found";
    for (const char* target : {"/MCP", "/", "/mcp/", "/mcpx", "/other?mcp"}) {
        const auto reply = test::rawExchange(port, {std::string("POST ") + target + " HTTP/1.1\r\n\r\n"});
        EXPECT_EQ(reply.bytes, exact) << target;
    }
    EXPECT_TRUE(transport->seen().empty());
    // The query string is not part of the path.
    EXPECT_EQ(test::rawExchange(port, {"POST /mcp?session=1 HTTP/1.1\r\n\r\n"}).status(), 200);
    // Bare line feeds are answered at once, not after the idle limit.
    EXPECT_EQ(test::rawExchange(port, {"POST /mcp HTTP/1.1\nContent-Length: 0\n\n"}).status(), 200);
}

TEST_F(ToolsListenerSocket, BadInputIsAnsweredAndNeverRouted) {
    struct Case {
        const char* label;
        std::vector<std::string> segments;
        int status;
    };
    const Case cases[] = {
        {"single-word request line", {"GARBAGE\r\n\r\n"}, 400},
        {"non-numeric length", {"POST /mcp HTTP/1.1\r\nContent-Length: x\r\n\r\n"}, 400},
        {"huge head", {"POST /mcp HTTP/1.1\r\nX-Fill: " + std::string(5000, 'a') + "\r\n\r\n"}, 413},
        {"huge declared body", {"POST /mcp HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n"}, 413},
        {"chunked body", {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}, 411},
        {"another HTTP version", {"POST /mcp HTTP/2.0\r\n\r\n"}, 505},
        {"two lengths", {"POST /mcp HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}, 400},
        {"stalled head", {"POST /mcp HTTP/1.1\r\nContent-Le"}, 408},
        {"stalled body", {"POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\""}, 408},
        {"silent client", {}, 408},
    };
    for (const Case& c : cases) {
        const auto reply = test::rawExchange(port, c.segments);
        EXPECT_EQ(reply.status(), c.status) << c.label;
        EXPECT_TRUE(reply.closedByServer) << c.label;
    }
    EXPECT_TRUE(transport->seen().empty());
}

TEST_F(ToolsListenerSocket, TrickleThatNeverCompletesIsCutAtTheRequestDeadline) {
    // One byte every 100 ms stays clear of the idle timeout (300 ms) but not
    // of the whole-request deadline (1.5 s).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string head = "POST /mcp HTTP/1.1\r\nX-Slow: ";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string reply;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, std::size_t(n));
            continue;
        }
        ::send(fd, "X", 1, MSG_NOSIGNAL);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 408");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
}

TEST(ToolsListenerLimits, ConnectionsBeyondTheLimitAreTurnedAway) {
    MCPHTTPListener::Limits limits;
    limits.maxConnections = 2;
    limits.idleTimeoutMs = 1500;
    auto transport = std::make_shared<RecordingTransport>();
    MCPHTTPListener listener(0, "/mcp", transport, limits);
    listener.start();
    const int port = listener.boundPort();
    // Two peers that connect and say nothing hold both places...
    auto hold = [port] { return test::rawExchange(port, {}, 0, false, 3000); };
    auto a = std::async(std::launch::async, hold);
    auto b = std::async(std::launch::async, hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // ...so a third is answered 503 at once.
    const auto third = test::rawExchange(port, {}, 0, false, 1000);
    EXPECT_EQ(third.status(), 503);
    EXPECT_EQ(a.get().status(), 408);
    EXPECT_EQ(b.get().status(), 408);
    // Once they are gone the listener serves again.
    EXPECT_EQ(test::rawExchange(port, {"POST /mcp HTTP/1.1\r\n\r\n"}).status(), 200);
}

// A peer that sends a byte now and then, as a local process holding the
// server open would. From `source` (a loopback address) to 127.0.0.1:port;
// when `reconnect`, a connection the server closed is opened again at once.
class Trickler {
public:
    Trickler(int port, uint32_t source, bool reconnect) : port_(port), source_(source), reconnect_(reconnect) {
        thread_ = std::thread([this] { run(); });
    }
    ~Trickler() {
        stop_ = true;
        thread_.join();
    }
    // Replies the server wrote to this peer's connections before closing them.
    std::vector<std::string> replies() {
        std::lock_guard lock(mutex_);
        return replies_;
    }

private:
    int open() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source_);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        const std::string head = "POST /mcp HTTP/1.1\r\nX-Slow: ";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        return fd;
    }
    void run() {
        int fd = open();
        std::string reply;
        while (!stop_) {
            if (fd < 0) {
                if (!reconnect_) break;
                fd = open();
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[512];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) {
                    reply.append(buf, std::size_t(n));
                    continue;
                }
                {
                    std::lock_guard lock(mutex_);
                    replies_.push_back(reply);
                }
                reply.clear();
                ::close(fd);
                fd = -1;
                continue;
            }
            ::send(fd, "x", 1, MSG_NOSIGNAL);
        }
        if (fd >= 0) ::close(fd);
    }
    int port_;
    uint32_t source_;
    bool reconnect_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> replies_;
    std::thread thread_;
};

constexpr uint32_t kLoopback = 0x7F000001;

// Every place taken by peers trickling a byte at a time, some of them opening
// a new connection as soon as one is closed: another client is still served,
// each time, and the trickling connections are the ones let go.
TEST(ToolsListenerLimits, TricklingPeersNeverKeepAnotherClientOut) {
    MCPHTTPListener::Limits limits;
    limits.maxConnections = 8;
    limits.slowAfterMs = 200;
    limits.idleTimeoutMs = 5000;
    limits.requestTimeoutMs = 30000;
    auto transport = std::make_shared<RecordingTransport>();
    MCPHTTPListener listener(0, "/mcp", transport, limits);
    listener.start();
    const int port = listener.boundPort();
    std::vector<std::unique_ptr<Trickler>> peers;
    for (int i = 0; i < 8; ++i) peers.push_back(std::make_unique<Trickler>(port, kLoopback, /*reconnect=*/i % 2 == 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of them slow by now
    for (int i = 0; i < 12; ++i) {
        const auto reply = test::rawExchange(port, {postBody("hello")}, 0, false, 3000);
        EXPECT_EQ(reply.status(), 200) << "request " << i << ": " << reply.bytes.substr(0, 40);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    int dropped = 0;
    for (auto& p : peers)
        for (const std::string& r : p->replies()) {
            EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 503") << r;
            ++dropped;
        }
    EXPECT_GE(dropped, 1) << "room was made by letting a trickling connection go";
    peers.clear();
    EXPECT_EQ(transport->seen().size(), 12u);
}

// One peer holds at most maxSlowPerPeer slow connections: its next connection
// costs it its slowest, while other peers' slow connections stay.
TEST(ToolsListenerLimits, SlowConnectionsAreBoundedPerPeer) {
    MCPHTTPListener::Limits limits;
    limits.maxSlowPerPeer = 3;
    limits.slowAfterMs = 100;
    limits.idleTimeoutMs = 5000;
    limits.requestTimeoutMs = 30000;
    auto transport = std::make_shared<RecordingTransport>();
    MCPHTTPListener listener(0, "/mcp", transport, limits);
    listener.start();
    const int port = listener.boundPort();
    auto other = std::make_unique<Trickler>(port, 0x7F000003, false);
    std::vector<std::unique_ptr<Trickler>> greedy;
    for (int i = 0; i < 6; ++i) {
        greedy.push_back(std::make_unique<Trickler>(port, 0x7F000002, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int dropped = 0;
    for (auto& p : greedy) dropped += int(p->replies().size());
    EXPECT_EQ(dropped, 3) << "six slow connections from one peer, three kept";
    EXPECT_TRUE(other->replies().empty()) << "another peer's slow connection stays";
}

// Answers every request with `bytes` bytes, far more than the sockets between
// the two ends hold.
class BigAnswerTransport : public MCPHTTPTransport {
public:
    explicit BigAnswerTransport(std::size_t bytes) : bytes_(bytes) {}
    HTTPResponse handleRequest(const HTTPRequest&) override {
        return HTTPResponse{200, {{"Content-Type", "text/plain"}}, std::string(bytes_, 'a')};
    }

private:
    std::size_t bytes_;
};

// A connection from `source` that sends a whole request and then never reads
// its answer, with a receive window of a few kilobytes.
int requestAndNeverRead(int port, uint32_t source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = postBody("give me everything");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// How many of the connections the server has let go of (its end is shut or
// closed), without reading anything from them.
int letGo(const std::vector<int>& fds) {
    int n = 0;
    for (const int fd : fds) {
        pollfd p{fd, POLLRDHUP, 0};
        n += ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    return n;
}

// A peer that asks for large answers and never takes them holds them, and
// a worker each, for as long as it likes: a local process could fill the
// memory that way. An answer not taken is slow like a request still being
// read: one peer holds a few such connections, and none is kept past the
// request time-out.
TEST(ToolsListenerLimits, AnswersNobodyReadsAreNotKeptForever) {
    MCPHTTPListener::Limits limits;
    limits.maxSlowPerPeer = 3;
    limits.slowAfterMs = 100;
    // The time-outs are far enough off that only the bound per peer can let
    // go of an answer before them, however slowly a loaded machine serves.
    limits.idleTimeoutMs = 4000;
    limits.requestTimeoutMs = 4500;
    MCPHTTPListener listener(0, "/mcp", std::make_shared<BigAnswerTransport>(std::size_t(16) << 20), limits);
    listener.start();
    const int port = listener.boundPort();
    const auto started = std::chrono::steady_clock::now();
    std::vector<int> greedy;
    for (int i = 0; i < 6; ++i) {
        greedy.push_back(requestAndNeverRead(port, 0x7F000002));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto letGoBy = [&](int count, std::chrono::steady_clock::time_point deadline) {
        while (letGo(greedy) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return letGo(greedy);
    };
    EXPECT_GE(letGoBy(3, started + std::chrono::milliseconds(3000)), 3)
        << "six answers not taken from one peer, at most three kept";
    EXPECT_EQ(letGoBy(6, started + std::chrono::milliseconds(12000)), 6)
        << "an answer not taken is let go after the request time-out";
    // Another client is served all along.
    EXPECT_EQ(test::rawExchange(port, {postBody("hello")}, 0, false, 3000).status(), 200);
    for (const int fd : greedy) ::close(fd);
}

TEST_F(ToolsListenerSocket, PeerThatClosesBeforeTheRequestIsCompleteGetsNoReply) {
    const auto reply = test::rawExchange(port, {"POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, 0, /*halfClose=*/true);
    EXPECT_TRUE(reply.bytes.empty());
    EXPECT_TRUE(reply.closedByServer);
    EXPECT_TRUE(transport->seen().empty());
}

TEST_F(ToolsListenerSocket, PipelinedSecondRequestIsIgnored) {
    const auto reply = test::rawExchange(
        port, {"POST /mcp HTTP/1.1\r\nContent-Length: 1\r\n\r\nAPOST /mcp HTTP/1.1\r\nContent-Length: 1\r\n\r\nB"});
    EXPECT_EQ(reply.body(), "echo:A");
    EXPECT_EQ(reply.bytes.find("HTTP/1.1", 1), std::string::npos);
    EXPECT_EQ(transport->seen().size(), 1u);
}

TEST_F(ToolsListenerSocket, TakenPortFailsToStartWithTheSystemReason) {
    MCPHTTPListener second(port, "/mcp", transport);
    try {
        second.start();
        FAIL() << "a second listener on a taken port must not start";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EADDRINUSE);
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
    }
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(test::rawExchange(port, {"POST /mcp HTTP/1.1\r\n\r\n"}).status(), 200);  // the first still serves
}

TEST_F(ToolsListenerSocket, ListensOnLoopbackOnly) {
    // The bound address must be 127.0.0.1: connecting through any other local
    // address of this machine is refused.
    EXPECT_TRUE(test::rawExchange(port, {"POST /mcp HTTP/1.1\r\n\r\n"}).connected);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(uint16_t(port));
    self.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2 is loopback but not the bound address
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    ::close(fd);
}

// Records which thread served each request; a request whose body is "wait"
// is held until one whose body is "go" has been served.
class ThreadRecordingTransport : public MCPHTTPTransport {
public:
    HTTPResponse handleRequest(const HTTPRequest& request) override {
        const std::string body = request.body.value_or("");
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        if (body == "wait") {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(5), [&] { return goServed; });
            return HTTPResponse{200, {}, goServed ? "released" : "never released"};
        }
        if (body == "go") {
            std::lock_guard lock(mutex);
            goServed = true;
            released.notify_all();
        }
        return HTTPResponse{200, {}, "ok"};
    }
    std::mutex mutex;
    std::condition_variable released;
    bool goServed = false;
    std::set<std::thread::id> threads;
};

TEST(ToolsListenerWorkers, OneClientAfterAnotherIsServedByOneThread) {
    auto transport = std::make_shared<ThreadRecordingTransport>();
    MCPHTTPListener listener(0, "/mcp", transport);
    listener.start();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(test::rawExchange(listener.boundPort(), {postBody("x")}).status(), 200) << i;
        // The worker that answered waits for the next connection once the
        // peer has closed; a client that comes before then (on a busy
        // machine, any time) rightly gets a new one, so each comes after.
        ASSERT_TRUE(test::events::spinUntil([&] { return listener.idleWorkers() == 1; }))
            << i << ": " << listener.idleWorkers() << " idle";
    }
    // A thread per connection would make 40.
    std::lock_guard lock(transport->mutex);
    EXPECT_EQ(transport->threads.size(), 1u);
}

TEST(ToolsListenerWorkers, ASlowRequestDoesNotHoldUpTheNextConnection) {
    auto transport = std::make_shared<ThreadRecordingTransport>();
    MCPHTTPListener listener(0, "/mcp", transport);
    listener.start();
    const int port = listener.boundPort();
    // Idle workers from earlier requests first, so the slow one takes one of them.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(test::rawExchange(port, {postBody("x")}).status(), 200);
    auto slow = std::async(std::launch::async, [port] { return test::rawExchange(port, {postBody("wait")}, 0, false, 8000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(test::rawExchange(port, {postBody("go")}, 0, false, 3000).status(), 200);
    const auto held = slow.get();
    EXPECT_EQ(held.status(), 200);
    EXPECT_EQ(held.body(), "released");
}

}  // namespace
}  // namespace morvane
