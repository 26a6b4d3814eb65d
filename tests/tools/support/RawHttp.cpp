/*
 * Speaks HTTP over a bare loopback socket so that tests control exactly which bytes go out and
 * when. A request, often built by mcpPost, is sent piece by piece by rawExchange, which collects
 * the raw answer in a RawReply. The reply methods then parse those bytes on demand and store
 * nothing.
 */
#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace morvane::test {

namespace {
// The cast matters: tolower is undefined for negative char values.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// The prefix is 9 bytes and the code 3, hence the minimum of 12.
int RawReply::status() const {
    if (bytes.rfind("HTTP/1.1 ", 0) != 0 || bytes.size() < 12) return 0;
    return std::stoi(bytes.substr(9, 3));
}

std::string RawReply::body() const {
    const auto p = bytes.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : bytes.substr(p + 4);
}

// Searches a lowercased copy but cuts the value from the original bytes, so its case survives; the
// offsets agree because lowercasing keeps the length. The leading line break in the key stops a
// match inside another header's name.
std::string RawReply::header(const std::string& name) const {
    const auto end = bytes.find("\r\n\r\n");
    const std::string head = lower(bytes.substr(0, end));
    const std::string key = "\r\n" + lower(name) + ": ";
    const auto p = head.find(key);
    if (p == std::string::npos) return {};
    const auto s = p + key.size();
    const auto e = head.find("\r\n", s);
    // The last header has no line break after it within the head, so its value runs to the end.
    return bytes.substr(s, (e == std::string::npos ? head.size() : e) - s);
}

// Needs only the colon, whereas header() also expects a space after it.
bool RawReply::hasHeader(const std::string& name) const {
    const auto end = bytes.find("\r\n\r\n");
    return lower(bytes.substr(0, end)).find("\r\n" + lower(name) + ":") != std::string::npos;
}

RawReply rawExchange(int port, const std::vector<std::string>& segments, int pauseMs, bool halfClose, int timeoutMs) {
    RawReply r;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return r;
    }
    r.connected = true;
    // MSG_NOSIGNAL keeps a server that hangs up early from killing the test with SIGPIPE.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        ::send(fd, segments[i].data(), segments[i].size(), MSG_NOSIGNAL);
    }
    // Ends the sending side only; the reply can still be read.
    if (halfClose) ::shutdown(fd, SHUT_WR);
    // One deadline for the whole read, so a slow trickle of bytes cannot extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Only an orderly close sets the flag; a timeout or a socket error leaves it false with
        // the bytes received so far.
        if (n == 0) {
            r.closedByServer = true;
            break;
        }
        if (n < 0) break;
        r.bytes.append(buf, std::size_t(n));
    }
    ::close(fd);
    return r;
}

std::string mcpPost(int port, const std::string& body, const std::vector<std::string>& extraHeaders) {
    std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
    for (const auto& h : extraHeaders) req += h + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return req;
}

}  // namespace morvane::test
