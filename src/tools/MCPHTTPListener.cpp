#include "tools/MCPHTTPListener.h"

#include "tools/ToolsLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <system_error>

namespace morvane {

namespace {

constexpr std::size_t kReadChunk = 65536;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trimSpaceTab(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> splitDroppingEmpty(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t next = s.find(sep, start);
        if (next == std::string::npos) next = s.size();
        if (next > start) out.push_back(s.substr(start, next - start));
        start = next + 1;
    }
    return out;
}

bool validUtf8(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(p[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// A decimal integer with an optional sign and nothing else.
std::optional<long long> parseDecimal(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') { negative = s[0] == '-'; i = 1; }
    if (i >= s.size()) return std::nullopt;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const unsigned d = unsigned(s[i] - '0');
        if (v > (static_cast<unsigned long long>(INT64_MAX) - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return negative ? -static_cast<long long>(v) : static_cast<long long>(v);
}

// Sends `bytes` unless the peer stops taking them: false when nothing moved
// for `idle`, `deadline` passed first, or sending failed. `sent` counts what
// went.
bool sendAll(int fd, const std::string& bytes, std::chrono::milliseconds idle,
             std::chrono::steady_clock::time_point deadline, std::atomic<std::size_t>& sent) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += std::size_t(n);
            sent.fetch_add(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, int(std::min(idle, left).count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            continue;
        }
        return false;  // the connection is closed anyway
    }
    return true;
}

// Sends the final message. Bytes the peer still sends (a pipelined request)
// are read and dropped for a moment so that closing does not reset the
// connection before the peer has read the answer. A peer that does not take
// the answer is not waited for past the limits: the connection is reset, so
// that what it still held is freed at once.
void finish(int fd, const std::string& bytes, const MCPHTTPListener::Limits& limits, std::atomic<std::size_t>& sent) {
    const auto now = std::chrono::steady_clock::now();
    if (!sendAll(fd, bytes, std::chrono::milliseconds(limits.idleTimeoutMs),
                 now + std::chrono::milliseconds(limits.requestTimeoutMs), sent)) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r <= 0) break;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
    }
}

}  // namespace

std::optional<std::string> HTTPRequest::header(const std::string& name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want) return v;
    return std::nullopt;
}

// One accepted connection, from its accept until its descriptor is about to
// be closed.
struct MCPHTTPListener::Connection {
    int fd = -1;
    uint32_t peer = 0;  // the peer's IPv4 address
    std::chrono::steady_clock::time_point accepted;
    std::atomic<std::size_t> received{0};  // request bytes read so far
    std::atomic<std::size_t> sent{0};      // answer bytes sent so far
    // Under Shared::lock:
    bool reading = true;   // its request is not complete yet
    bool writing = false;  // its answer is being sent, since writingSince
    std::chrono::steady_clock::time_point writingSince;
    bool dropped = false;  // let go to make room; a reader's worker answers 503
};

struct MCPHTTPListener::Shared {
    std::string path;
    std::shared_ptr<MCPHTTPTransport> transport;
    Limits limits;
    // Connection workers stay for a while after serving: a thread started
    // and ended per request costs the whole process a page-table flush on
    // every processor at its end, which under many clients took a third of
    // the serving time.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Connection>> accepted;  // waiting for a worker
    int idle = 0;                                      // workers waiting for a connection
    bool stopping = false;
    // Every connection whose descriptor is open, queued ones included. Only
    // an entry of this list is ever shut down by another thread, and a worker
    // takes its connection out before it closes the descriptor.
    std::list<std::shared_ptr<Connection>> open;
};

namespace {
constexpr auto kWorkerIdleLife = std::chrono::seconds(30);
}  // namespace

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

bool MCPHTTPListener::admit(Shared& shared, const std::shared_ptr<Connection>& incoming) {
    const Clock::time_point now = Clock::now();
    // Bytes per second: of its request since the accept, or of its answer
    // since that began.
    const auto receiveRate = [](const Connection& c, Clock::time_point at) {
        const Clock::time_point since = c.writing ? c.writingSince : c.accepted;
        const double age = std::max(1e-3, std::chrono::duration<double>(at - since).count());
        return double(c.writing ? c.sent.load() : c.received.load()) / age;
    };
    const auto slowAfter = std::chrono::milliseconds(shared.limits.slowAfterMs);
    // Still reading its request, or still sending its answer, after slowAfter.
    const auto isSlow = [&](const Connection& c) {
        return !c.dropped && ((c.reading && now - c.accepted >= slowAfter) ||
                              (c.writing && now - c.writingSince >= slowAfter));
    };
    // The slow connection with the lowest receive rate (the oldest of equals)
    // among those `which` accepts, or null.
    const auto slowest = [&](auto which) -> Connection* {
        Connection* pick = nullptr;
        double pickRate = 0;
        for (const auto& c : shared.open) {
            if (!isSlow(*c) || !which(*c)) continue;
            const double rate = receiveRate(*c, now);
            if (!pick || rate < pickRate || (rate == pickRate && c->accepted < pick->accepted)) {
                pick = c.get();
                pickRate = rate;
            }
        }
        return pick;
    };
    const auto drop = [](Connection& c) {
        c.dropped = true;
        // Wakes its worker's wait for bytes (the worker answers and closes),
        // or ends the sending of an answer nobody takes.
        ::shutdown(c.fd, c.writing ? SHUT_RDWR : SHUT_RD);
    };

    // A peer holds at most maxSlowPerPeer slow connections: a new one costs
    // it its slowest.
    int mine = 0;
    for (const auto& c : shared.open) mine += isSlow(*c) && c->peer == incoming->peer;
    for (; mine >= std::max(1, shared.limits.maxSlowPerPeer); --mine)
        drop(*slowest([&](const Connection& c) { return c.peer == incoming->peer; }));

    // When every place is taken, the slowest connection of all makes room;
    // when none is slow, the newcomer is turned away.
    int live = 0;
    for (const auto& c : shared.open) live += !c->dropped;
    if (live >= shared.limits.maxConnections) {
        Connection* victim = slowest([](const Connection&) { return true; });
        if (!victim) return false;
        drop(*victim);
    }
    shared.open.push_back(incoming);
    return true;
}

void MCPHTTPListener::dispatch(const std::shared_ptr<Shared>& shared, std::shared_ptr<Connection> connection) {
    {
        std::lock_guard<std::mutex> g(shared->lock);
        shared->accepted.push_back(std::move(connection));
        if (int(shared->accepted.size()) <= shared->idle) {
            shared->wake.notify_one();
            return;
        }
    }
    std::thread([shared] { workerLoop(shared); }).detach();
}

void MCPHTTPListener::workerLoop(std::shared_ptr<Shared> shared) {
    std::unique_lock<std::mutex> g(shared->lock);
    for (;;) {
        if (!shared->accepted.empty()) {
            std::shared_ptr<Connection> connection = std::move(shared->accepted.front());
            shared->accepted.pop_front();
            g.unlock();
            serveConnection(shared, std::move(connection));
            g.lock();
            continue;
        }
        if (shared->stopping) return;
        ++shared->idle;
        const bool work = shared->wake.wait_for(g, kWorkerIdleLife,
                                                [&] { return !shared->accepted.empty() || shared->stopping; });
        --shared->idle;
        if (!work) return;
    }
}

MCPHTTPListener::MCPHTTPListener(int port, std::string path, std::shared_ptr<MCPHTTPTransport> transport)
    : MCPHTTPListener(port, std::move(path), std::move(transport), Limits{}) {}

MCPHTTPListener::MCPHTTPListener(int port, std::string path, std::shared_ptr<MCPHTTPTransport> transport, Limits limits)
    : port_(port), path_(std::move(path)), limits_(limits) {
    if (port_ < 0 || port_ > 65535) throw std::invalid_argument("port must be 0 to 65535");
    shared_ = std::make_shared<Shared>();
    shared_->path = path_;
    shared_->transport = std::move(transport);
    shared_->limits = limits_;
}

MCPHTTPListener::~MCPHTTPListener() { stop(); }

int MCPHTTPListener::idleWorkers() const {
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->idle;
}

void MCPHTTPListener::start() {
    if (listening_.load()) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "bind 127.0.0.1:" + std::to_string(port_));
    }
    if (::listen(fd, 128) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "listen 127.0.0.1:" + std::to_string(port_));
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "pipe");
    }
    listenFd_ = fd;
    boundPort_.store(ntohs(bound.sin_port));
    listening_.store(true);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void MCPHTTPListener::stop() {
    if (!acceptThread_.joinable()) return;
    listening_.store(false);
    const char b = 'x';
    [[maybe_unused]] ssize_t w = ::write(wakePipe_[1], &b, 1);
    acceptThread_.join();
    {
        // Idle workers leave; busy ones finish what they were given first.
        std::lock_guard<std::mutex> g(shared_->lock);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    listenFd_ = -1;
    wakePipe_[0] = wakePipe_[1] = -1;
}

void MCPHTTPListener::acceptLoop() {
    pthread_setname_np(pthread_self(), "korrin.mcp");
    while (listening_.load()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int c = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (c < 0) continue;
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->fd = c;
        connection->peer = ntohl(peer.sin_addr.s_addr);
        connection->accepted = Clock::now();
        bool admitted;
        {
            std::lock_guard<std::mutex> g(shared_->lock);
            admitted = admit(*shared_, connection);
        }
        if (!admitted) {
            const std::string reply = formatPlain(503, "too many connections");
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(c);
            continue;
        }
        dispatch(shared_, std::move(connection));
    }
}

void MCPHTTPListener::serveConnection(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> connection) {
    const std::optional<std::string> reply = answer(*shared, *connection);
    if (reply) {
        {
            // While its answer is sent the connection keeps its place, and
            // one whose peer does not take the answer is slow.
            std::lock_guard<std::mutex> g(shared->lock);
            connection->writing = true;
            connection->writingSince = Clock::now();
        }
        finish(connection->fd, *reply, shared->limits, connection->sent);
    }
    {
        // From here on no other thread touches the descriptor.
        std::lock_guard<std::mutex> g(shared->lock);
        shared->open.remove(connection);
    }
    ::close(connection->fd);
}

std::optional<std::string> MCPHTTPListener::answer(Shared& shared, Connection& connection) {
    const int fd = connection.fd;
    const auto deadline = Clock::now() + std::chrono::milliseconds(shared.limits.requestTimeoutMs);
    const auto dropped = [&] {
        std::lock_guard<std::mutex> g(shared.lock);
        return connection.dropped;
    };
    const std::string tooMany = formatPlain(503, "too many connections");
    std::string buffer;
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        ParseResult parsed = parseRequest(buffer, shared.limits);
        switch (parsed.status) {
            case ParseStatus::Complete: {
                {
                    // Once its request is in, a connection is no longer let go.
                    std::lock_guard<std::mutex> g(shared.lock);
                    if (connection.dropped) return tooMany;
                    connection.reading = false;
                }
                // Bodies may be megabytes and many connections run at once:
                // the raw bytes go once the request is parsed, the reply
                // once it is on the wire form.
                const HTTPRequest req = std::move(parsed.request);
                std::string().swap(buffer);
                if (!req.path || *req.path != shared.path) return formatPlain(404, "not found");
                try {
                    return formatResponse(shared.transport->handleRequest(req));
                } catch (const std::exception& e) {
                    return formatPlain(500, std::string("internal error: ") + e.what());
                }
            }
            case ParseStatus::Malformed: return formatPlain(400, "malformed request");
            case ParseStatus::HeadTooLarge: return formatPlain(413, "request head too large");
            case ParseStatus::BodyTooLarge: return formatPlain(413, "request body too large");
            case ParseStatus::LengthRequired: return formatPlain(411, "Content-Length required");
            case ParseStatus::VersionNotSupported: return formatPlain(505, "HTTP version not supported");
            case ParseStatus::Incomplete: break;
        }
        if (dropped()) return tooMany;
        const auto toDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (toDeadline <= 0) return formatPlain(408, "request timeout");
        const int wait = int(std::max<long long>(0, std::min<long long>(shared.limits.idleTimeoutMs, toDeadline)));
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return formatPlain(408, "request timeout");
        if (dropped()) return tooMany;
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n > 0) {
            buffer.append(chunk.data(), std::size_t(n));
            connection.received.fetch_add(std::size_t(n));
            continue;
        }
        if (n == 0) {  // the peer finished sending before its request was complete
            if (dropped()) return tooMany;
            return std::nullopt;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        qCWarning(lcTools).noquote() << "recv error:" << std::strerror(errno);
        return std::nullopt;
    }
}

MCPHTTPListener::ParseResult MCPHTTPListener::parseRequest(const std::string& buffer, const Limits& limits) {
    ParseResult out;
    // The head ends at the first empty line. Lines end with CRLF or, as
    // recipients may accept, a bare LF.
    std::size_t term = std::string::npos, bodyStart = 0;
    for (std::size_t i = buffer.find('\n'); i != std::string::npos; i = buffer.find('\n', i + 1)) {
        std::size_t next = i + 1;
        if (next < buffer.size() && buffer[next] == '\r') ++next;
        if (next < buffer.size() && buffer[next] == '\n') {
            term = i;
            bodyStart = next + 1;
            break;
        }
        if (next >= buffer.size()) break;
    }
    if (term == std::string::npos) {
        if (buffer.size() > limits.maxHeadBytes) out.status = ParseStatus::HeadTooLarge;
        return out;
    }
    if (term > limits.maxHeadBytes) {
        out.status = ParseStatus::HeadTooLarge;
        return out;
    }
    std::string head = buffer.substr(0, term);
    if (!head.empty() && head.back() == '\r') head.pop_back();
    if (head.find('\0') != std::string::npos || !validUtf8(head.data(), head.size())) {
        out.status = ParseStatus::Malformed;
        return out;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t next = head.find('\n', start);
        std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    // Request line: method SP target SP HTTP/1.0 or HTTP/1.1.
    const std::vector<std::string> requestLine = splitDroppingEmpty(lines.front(), ' ');
    if (requestLine.size() != 3 || requestLine[2].rfind("HTTP/", 0) != 0) {
        out.status = ParseStatus::Malformed;
        return out;
    }
    if (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0") {
        out.status = ParseStatus::VersionNotSupported;
        return out;
    }
    HTTPRequest& req = out.request;
    req.method = requestLine[0];
    const std::string& target = requestLine[1];
    const std::vector<std::string> segments = splitDroppingEmpty(target, '?');
    req.path = segments.empty() ? target : segments.front();

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t colon = line.find(':');
        // A field line needs a name directly before its colon: no colon, an
        // empty name or white space before the colon make the head unreadable.
        if (colon == std::string::npos || colon == 0 || line[colon - 1] == ' ' || line[colon - 1] == '\t' ||
            line[0] == ' ' || line[0] == '\t') {
            out.status = ParseStatus::Malformed;
            return out;
        }
        std::string name = line.substr(0, colon);
        std::string value = trimSpaceTab(line.substr(colon + 1));
        bool replaced = false;
        // Two lengths must be compared, not merged; a second Host or Origin
        // is kept for the service to refuse rather than silently win.
        const std::string key = lower(name);
        const bool keepEach = key == "content-length" || key == "host" || key == "origin";
        for (auto& [k, v] : req.headers) {
            if (k == name && !keepEach) {
                v = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) req.headers.emplace_back(std::move(name), std::move(value));
    }

    if (req.header("transfer-encoding")) {
        out.status = ParseStatus::LengthRequired;
        return out;
    }
    long long length = 0;
    std::optional<long long> seen;
    for (const auto& [k, v] : req.headers) {
        if (lower(k) != "content-length") continue;
        // Digits only: no sign, no blank. A length that is not a number or
        // two that disagree cannot be trusted to find the end of the body.
        const bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
        const auto n = digits ? parseDecimal(v) : std::nullopt;
        if (!n || *n < 0 || (seen && *seen != *n)) {
            out.status = ParseStatus::Malformed;
            return out;
        }
        seen = n;
    }
    if (seen) length = *seen;
    if (static_cast<unsigned long long>(length) > limits.maxBodyBytes) {
        out.status = ParseStatus::BodyTooLarge;
        return out;
    }
    const std::size_t available = buffer.size() - bodyStart;
    if (available < static_cast<std::size_t>(length)) return out;  // incomplete
    if (length >= 1) req.body = buffer.substr(bodyStart, std::size_t(length));
    out.status = ParseStatus::Complete;
    return out;
}

std::string MCPHTTPListener::reasonPhrase(int status) {
    switch (status) {
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 505: return "HTTP Version Not Supported";
        case 415: return "Unsupported Media Type";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "OK";
    }
}

std::string MCPHTTPListener::formatResponse(const HTTPResponse& response) {
    const std::size_t bodyLen = response.body ? response.body->size() : 0;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    bool hasLength = false, hasConnection = false;
    for (const auto& [k, v] : response.headers) {
        if (k == "Content-Length") hasLength = true;
        if (k == "Connection") hasConnection = true;
    }
    HTTPHeaders headers = response.headers;
    if (!hasLength) headers.emplace_back("Content-Length", std::to_string(bodyLen));
    if (!hasConnection) headers.emplace_back("Connection", "close");
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    if (response.body) out += *response.body;
    return out;
}

std::string MCPHTTPListener::formatPlain(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace morvane
