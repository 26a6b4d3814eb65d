/*
 * Runs a small HTTP server on a loopback port so that a test can script replies, including slow,
 * cut-off and missing ones, and read back what its client sent. One thread accepts connections and
 * gives each its own thread, which reads a single request, records it, fetches the reply and
 * closes. The recorded requests, the reply queue, the handler and the list of threads share one
 * mutex. Each poll also watches a wake pipe, so the destructor can end the waits with a single
 * byte and then join the threads.
 */
#include "support/FakeHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace morvane::test {

namespace {

std::string lower(std::string s)
{
    // Taking the character as unsigned matters, because tolower is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

const char* reasonFor(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool sendAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; otherwise SIGPIPE could end the whole test process.
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

std::string RecordedRequest::path() const
{
    const size_t q = target.find('?');
    return q == std::string::npos ? target : target.substr(0, q);
}

std::string RecordedRequest::header(const std::string& name) const
{
    const std::string n = lower(name);
    // Searches from the back, so a repeated header gives its last value. A missing header and an
    // empty one both give an empty string; hasHeader tells them apart.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (lower(it->first) == n)
            return it->second;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    const std::string n = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == n; });
}

ScriptedReply ScriptedReply::json(int status, std::string body)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

ScriptedReply ScriptedReply::text(int status, std::string body)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

FakeHttpServer::FakeHttpServer()
{
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error("FakeHttpServer: pipe failed");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("FakeHttpServer: socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers in parallel tests don't collide. The
    // number chosen is read back below.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("FakeHttpServer: bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the loop uses the listening socket and the wake pipe at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer()
{
    // The wake pipe stays readable once written: every wait sees the stop.
    const char c = 'x';
    [[maybe_unused]] ssize_t w = ::write(wakeFds_[1], &c, 1);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // The acceptor has ended, so no thread can be added any more. The list is moved out and joined
    // without the lock, because a connection thread may need the mutex to record its request and
    // would otherwise never finish. The descriptors are closed only after that.
    std::vector<std::thread> conns;
    {
        std::lock_guard lock(mutex_);
        conns.swap(connections_);
    }
    for (std::thread& t : conns)
        t.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void FakeHttpServer::enqueue(ScriptedReply reply)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeHttpServer::setHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeHttpServer::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool FakeHttpServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeHttpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

bool FakeHttpServer::waitReadable(int fd, int timeoutMs) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    // A timeout, an error and a server stop all give false, so callers simply give up. A hang-up
    // counts as readable, and the recv that follows then sees the end.
    if (n <= 0 || fds[1].revents)
        return false;
    return fds[0].revents != 0;
}

bool FakeHttpServer::sleepUnlessStopped(std::chrono::milliseconds d) const
{
    pollfd fd{wakeFds_[0], POLLIN, 0};
    // Zero means the whole delay passed without a byte in the wake pipe.
    return ::poll(&fd, 1, static_cast<int>(d.count())) == 0;
}

ScriptedReply FakeHttpServer::replyFor(const RecordedRequest& rq)
{
    // The handler is copied and called outside the lock, so it may take its time or call the
    // server's own locking methods. While one is set, the queue is not used; without one, replies
    // are served in order and then a 500.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
        if (!handler) {
            if (nextReply_ < queue_.size())
                return queue_[nextReply_++];
            return ScriptedReply::text(500, "no scripted reply");
        }
    }
    return handler(rq);
}

void FakeHttpServer::serve(int fd)
{
    std::string buf;
    char chunk[16384];
    auto readMore = [&]() -> bool {
        if (!waitReadable(fd, 10000))
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buf.append(chunk, static_cast<size_t>(n));
        return true;
    };

    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos)
        if (!readMore())
            return;

    RecordedRequest rq;
    {
        const std::string head = buf.substr(0, headEnd);
        size_t lineStart = 0;
        bool first = true;
        while (lineStart <= head.size()) {
            size_t lineEnd = head.find("\r\n", lineStart);
            if (lineEnd == std::string::npos)
                lineEnd = head.size();
            const std::string line = head.substr(lineStart, lineEnd - lineStart);
            if (first) {
                // "POST /v1?x=1 HTTP/1.1" splits at its two spaces into the method "POST" and the
                // target "/v1?x=1".
                const size_t s1 = line.find(' ');
                const size_t s2 = line.find(' ', s1 + 1);
                rq.method = line.substr(0, s1);
                rq.target = line.substr(s1 + 1, s2 - s1 - 1);
                first = false;
            } else if (!line.empty()) {
                const size_t colon = line.find(':');
                if (colon != std::string::npos)
                    rq.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            }
            lineStart = lineEnd + 2;
        }
    }
    // The last read may have brought the start of the body along; it stays in the buffer for the
    // code below.
    buf.erase(0, headEnd + 4);

    // Such a client holds its body back until it gets this answer, so it must go out before the
    // body is read.
    if (lower(rq.header("Expect")) == "100-continue") {
        const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        sendAll(fd, cont.data(), cont.size());
    }

    if (lower(rq.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        for (;;) {
            size_t eol;
            while ((eol = buf.find("\r\n")) == std::string::npos)
                if (!readMore())
                    return;
            const size_t size = std::stoul(buf.substr(0, eol), nullptr, 16);
            // Waits for the size line, the data and the line end after it. For "5\r\nhello\r\n"
            // that is 1 + 2 + 5 + 2 = 10 bytes.
            while (buf.size() < eol + 2 + size + 2)
                if (!readMore())
                    return;
            rq.body.append(buf, eol + 2, size);
            buf.erase(0, eol + 2 + size + 2);
            if (size == 0)
                break;
        }
    } else {
        const std::string cl = rq.header("Content-Length");
        const size_t length = cl.empty() ? 0 : std::stoul(cl);
        while (buf.size() < length)
            if (!readMore())
                return;
        rq.body = buf.substr(0, length);
    }

    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is sent, so a test whose client has its answer already finds
        // the request here, and one closed without a reply is counted too.
        requests_.push_back(rq);
    }
    recorded_.notify_all();

    const ScriptedReply reply = replyFor(rq);
    if (reply.closeWithoutReply)
        return;
    if (reply.delay.count() > 0 && !sleepUnlessStopped(reply.delay))
        return;
    if (reply.hang) {
        // Until the client gives up (readable at EOF) or the server stops.
        while (waitReadable(fd, -1))
            if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
                return;
        return;
    }

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers)
        out += k + ": " + v + "\r\n";
    // Without a length the client can tell the body's end only by the connection closing.
    if (!reply.omitContentLength)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!sendAll(fd, out.data(), out.size()))
        return;
    // A negative value turns stalling off. Otherwise the headers go out in full, but only this
    // many body bytes follow: 0 sends headers alone, and a value of at least the body's size sends
    // everything.
    if (reply.stallAfterBytes >= 0 && static_cast<size_t>(reply.stallAfterBytes) < reply.body.size()) {
        if (!sendAll(fd, reply.body.data(), static_cast<size_t>(reply.stallAfterBytes)))
            return;
        while (waitReadable(fd, -1))
            if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
                return;
        return;
    }
    // Closing with unread input can reset the connection and lose the reply, so the sending side
    // is shut first and the input drained.
    sendAll(fd, reply.body.data(), reply.body.size());
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket closes.
    while (waitReadable(fd, 2000))
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            break;
}

}  // namespace morvane::test
