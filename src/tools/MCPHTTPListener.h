#pragma once
// MCPHTTPListener: the tool server's own minimal HTTP/1.1 server.
//
// It listens on 127.0.0.1 only, reads exactly one request from each
// connection, hands requests for its one path to the transport, writes the
// transport's response back and closes the connection. Any other path gets a
// plain "404 not found". Heads that cannot be parsed are answered with 400,
// heads or bodies above the limits with 413, and a peer that stops sending
// before its request is complete gets 408 once the idle time has passed.
//
// No local process can keep the others out by holding connections open: a
// connection whose request is still being read after slowAfterMs is slow,
// and so is one whose answer the peer has not taken slowAfterMs after it
// began (an answer not taken within idleTimeoutMs of no progress, or
// requestTimeoutMs in all, is given up and the connection reset). A
// peer address holds at most maxSlowPerPeer slow connections (a new one
// costs it its slowest), and when all maxConnections places are taken a
// newcomer is let in by dropping the slowest slow connection (lowest bytes
// per second, the oldest of equals) with "503 too many connections"; only
// when none is slow is the newcomer itself answered 503 (a dropped answer
// is cut off with a reset). A connection whose request is complete and
// whose answer is still being worked out is never dropped.
//
// The listener knows nothing of tools or JSON-RPC; everything behind the
// transport belongs to the tool service.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane {

// Header lists keep the order in which the headers were sent (or added);
// names keep their letter case. A name sent again (in the same letter case)
// replaces the earlier value, except Content-Length, Host and Origin, each
// of whose occurrences is kept.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequest {
    std::string method;
    HTTPHeaders headers;
    std::optional<std::string> body;  // absent when the request has no body
    std::optional<std::string> path;  // the target without its query string

    // The value of the first header whose name equals `name` ignoring ASCII case.
    std::optional<std::string> header(const std::string& name) const;
};

struct HTTPResponse {
    int status = 200;
    HTTPHeaders headers;
    std::optional<std::string> body;
};

// The receiver of every request for the served path. Called on connection
// threads, possibly several at once; implementations serialise their own state.
class MCPHTTPTransport {
public:
    virtual ~MCPHTTPTransport() = default;
    virtual HTTPResponse handleRequest(const HTTPRequest& request) = 0;
};

class MCPHTTPListener {
public:
    struct Limits {
        std::size_t maxHeadBytes = 32 * 1024;          // request line and headers
        std::size_t maxBodyBytes = 8 * 1024 * 1024;     // declared Content-Length
        int idleTimeoutMs = 10'000;                     // no byte from the peer for this long: 408
        int requestTimeoutMs = 30'000;                  // whole request not in after this long: 408
        int maxConnections = 64;                        // more at once are answered 503
        int slowAfterMs = 1'000;                        // a request still being read after this long is slow
        int maxSlowPerPeer = 16;                        // slow connections one peer address may hold
    };

    // Outcome of parsing a receive buffer.
    enum class ParseStatus { Incomplete, Complete, Malformed, HeadTooLarge, BodyTooLarge, LengthRequired, VersionNotSupported };
    struct ParseResult {
        ParseStatus status = ParseStatus::Incomplete;
        HTTPRequest request;  // filled when Complete
    };

    // `port` 0 to 65,535 (0 asks the system for a free port, see boundPort()).
    MCPHTTPListener(int port, std::string path, std::shared_ptr<MCPHTTPTransport> transport);
    MCPHTTPListener(int port, std::string path, std::shared_ptr<MCPHTTPTransport> transport, Limits limits);
    ~MCPHTTPListener();

    MCPHTTPListener(const MCPHTTPListener&) = delete;
    MCPHTTPListener& operator=(const MCPHTTPListener&) = delete;

    // Binds 127.0.0.1:port and starts accepting. Throws std::system_error
    // (with the system's description) when the socket cannot be bound, e.g.
    // because the port is taken. Calling it again while listening does nothing.
    void start();
    // Stops accepting and closes the listening socket. Connections already
    // accepted are still served; idle connection workers end.
    void stop();

    bool isListening() const { return listening_.load(); }
    // The port actually bound (differs from the requested one for port 0).
    int boundPort() const { return boundPort_.load(); }
    // Connection workers waiting for the next connection (a worker stays a
    // while after serving and is handed the next one before a thread is
    // started).
    int idleWorkers() const;
    const std::string& path() const { return path_; }

    // Parses the whole buffer from its first byte (see the class comment for
    // the answers to bad input).
    static ParseResult parseRequest(const std::string& buffer, const Limits& limits);
    static std::string reasonPhrase(int status);
    // The bytes written for a transport response.
    static std::string formatResponse(const HTTPResponse& response);
    // The bytes of a plain-text reply.
    static std::string formatPlain(int status, const std::string& body);

private:
    struct Shared;
    struct Connection;
    void acceptLoop();
    // Under Shared::lock: whether `incoming` may be served, after making
    // room (see the class comment); when so it is listed as open.
    static bool admit(Shared& shared, const std::shared_ptr<Connection>& incoming);
    static void serveConnection(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection);
    // Reads the request and works out the bytes to answer (none: close quietly).
    static std::optional<std::string> answer(Shared& shared, Connection& connection);
    // Hands an accepted connection to an idle worker, or starts one.
    static void dispatch(const std::shared_ptr<Shared>& shared, std::shared_ptr<Connection> connection);
    static void workerLoop(std::shared_ptr<Shared> shared);

    int port_;
    std::string path_;
    Limits limits_;
    std::shared_ptr<Shared> shared_;
    std::thread acceptThread_;
    std::atomic<bool> listening_{false};
    std::atomic<int> boundPort_{0};
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
};

}  // namespace morvane
