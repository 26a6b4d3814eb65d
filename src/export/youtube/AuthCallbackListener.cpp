/*
 * Serves a tiny HTTP endpoint on the loopback address until one valid sign-in redirect arrives or
 * it is stopped. start() opens the socket and a wake pipe and launches a thread; run() polls both
 * along with the open connections, and answer() replies to each whole head according to judge().
 * The callback is shared between threads under a mutex, and two atomic flags carry the running
 * state. The callback runs on the listener's thread and may itself call stop(), which shapes the
 * order of the last steps in run() and answer().
 */
#include "export/youtube/AuthCallbackListener.h"

#include "platform/crypto/Crypto.h"

#include <QStringDecoder>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace morvane {

namespace {

bool isUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder; without it hasError() would have nothing
    // to report.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the browser into an error return; otherwise
        // SIGPIPE could end the whole application.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the browser went away; nothing more to do
        }
        // send() may take just part of the bytes, so the loop goes on from where it stopped.
        sent += n;
    }
}

}  // namespace

AuthCallbackListener::AuthCallbackListener() = default;

AuthCallbackListener::~AuthCallbackListener() { stop(); }

std::optional<int> AuthCallbackListener::start(QByteArray expectedState, std::function<void(Params)> onCallback,
                                               QString* error) {
    auto fail = [&](const char* what) -> std::optional<int> {
        if (error) *error = QStringLiteral("loopback listener failed to start: ") + QString::fromLatin1(what);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return std::nullopt;
    };
    if (listening_ || thread_.joinable()) return fail("already started");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname() below reads back which one it chose.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(std::strerror(errno));
    if (::listen(listenFd_, 8) != 0) return fail(std::strerror(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(std::strerror(errno));
    // The thread sleeps in poll(), possibly without a timeout, so stop() needs a descriptor it can
    // write to in order to wake it.
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    // Set before the thread starts and not changed by it, so the thread reads it without the lock.
    expectedState_ = std::move(expectedState);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onCallback_ = std::move(onCallback);
    }
    // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
    // ending run() stores.
    listening_ = true;
    thread_ = std::thread([this] { run(); });
    return int(ntohs(addr.sin_port));
}

void AuthCallbackListener::stop() {
    {
        // Forgetting the callback comes first: an answer() that has not yet copied it then finds
        // it empty and calls nothing.
        std::lock_guard<std::mutex> lock(mutex_);
        onCallback_ = nullptr;
    }
    // The flag is set before the byte is written, so a thread woken by the pipe, or about to poll,
    // finds out that it must end.
    stopping_ = true;
    if (wakeFds_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable()) {
        // A thread cannot join itself, so a stop() from within the callback lets it go instead;
        // run() then returns without using the object again.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    // On the joining path the thread has ended by now, so it cannot poll a descriptor number the
    // system has already given to something else.
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    for (int& fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    listening_ = false;
}

void AuthCallbackListener::run() {
    using Clock = std::chrono::steady_clock;
    // Connections whose head is still arriving, oldest first. They are read
    // side by side, so one that says nothing holds up no other.
    struct Waiting {
        int fd;
        QByteArray head;
        // Fixed when the connection is accepted; bytes that arrive later do not extend it.
        Clock::time_point deadline;
    };
    std::vector<Waiting> waiting;
    bool accepted = false;
    while (!stopping_ && !accepted) {
        // Slot 0 is the listening socket, slot 1 the wake pipe, and the connection at index i sits
        // in slot i + 2. The loop below relies on this order.
        std::vector<pollfd> fds = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        for (const Waiting& w : waiting) fds.push_back({w.fd, POLLIN, 0});
        int timeoutMs = -1;
        const Clock::time_point now = Clock::now();
        for (const Waiting& w : waiting) {
            // The cast drops fractions: 0.6 ms left becomes 0, and the added 1 makes poll() wait
            // past the deadline rather than return early and spin.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
            // The nearest deadline wins, and a passed one gives 0. With no connections the timeout
            // stays at -1, which waits without limit.
            timeoutMs = int(std::max<long long>(0, timeoutMs < 0 ? left : std::min<long long>(timeoutMs, left)));
        }
        const int r = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN) || stopping_) break;

        // Bytes, or an end, on the connections already taken.
        std::vector<Waiting> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            bool done = false;
            // Tests for any event, not just POLLIN, so a hang-up or socket error also reaches
            // recv() and the connection gets closed. Once a callback was accepted the rest are not
            // read.
            if (!accepted && fds[i + 2].revents) {
                char buf[4096];
                const ssize_t n = ::recv(w.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    done = true;
                } else {
                    w.head.append(buf, n);
                    if (w.head.contains("\r\n\r\n")) {
                        done = true;
                        // A head judged invalid gives false here: its connection is closed below,
                        // and the listener keeps waiting for the right one.
                        accepted = answer(w.fd, w.head);
                    } else if (w.head.size() > kMaxHeadBytes) {
                        done = true;  // closed unanswered
                    }
                }
            }
            if (!done && Clock::now() >= w.deadline) done = true;  // a head not whole in time
            if (done)
                ::close(w.fd);
            else
                still.push_back(std::move(w));
        }
        waiting = std::move(still);
        // Leaves without testing stopping_ again, because the callback may have destroyed this
        // object by now.
        if (accepted) break;

        if (fds[0].revents & POLLIN) {
            // Takes one connection per round. Others stay in the system's queue, and the next
            // poll() reports them at once.
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (int(waiting.size()) >= kMaxConnections) {
                    ::close(waiting.front().fd);  // the one that has waited longest makes room
                    waiting.erase(waiting.begin());
                }
                waiting.push_back({fd, QByteArray(), Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs)});
            }
        }
    }
    for (const Waiting& w : waiting) ::close(w.fd);
    if (accepted) return;  // the callback may have stopped (and let go of) this listener
    listening_ = false;
}

bool AuthCallbackListener::answer(int fd, QByteArray head) {
    // Drops whatever arrived after the blank line and keeps the four bytes of the line ends, so
    // the size test covers the head alone.
    head.truncate(head.indexOf("\r\n\r\n") + 4);
    if (head.size() > kMaxHeadBytes) return false;

    Params params;
    switch (judge(head, expectedState_, &params)) {
    case Verdict::close:
        return false;
    case Verdict::notFound:
        sendAll(fd, reply("404 Not Found", "not found"));
        return false;
    case Verdict::badState:
        sendAll(fd, reply("400 Bad Request", "This sign-in link does not belong to the running sign-in."));
        return false;
    case Verdict::accepted:
        break;
    }
    // Sent before the callback runs, so the browser has its page however long the callback takes.
    sendAll(fd, reply("200 OK", confirmationPage()));
    std::function<void(Params)> callback;
    {
        // Copied under the lock but called outside it: a callback that calls stop() would
        // otherwise wait for a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(mutex_);
        callback = onCallback_;
    }
    // Stored before the call, as the members may be gone once the callback returns.
    listening_ = false;  // the first valid callback ends the attempt's listening
    if (callback) callback(std::move(params));
    return true;
}

AuthCallbackListener::Params AuthCallbackListener::parseQuery(const QByteArray& target) {
    Params out;
    const qsizetype q = target.indexOf('?');
    if (q < 0) return out;
    QByteArray query = target.mid(q + 1);
    if (const qsizetype hash = query.indexOf('#'); hash >= 0) query.truncate(hash);
    // Items apply from left to right: "a=1&b=x%20y&a=2&b" leaves just a = "2". Splitting comes
    // before decoding, so an encoded "%26" stays inside its value.
    for (const QByteArray& item : query.split('&')) {
        if (item.isEmpty()) continue;
        const qsizetype eq = item.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(eq < 0 ? item : item.left(eq));
        if (eq < 0) {
            out.erase(name);
            continue;
        }
        out[name] = QUrl::fromPercentEncoding(item.mid(eq + 1));
    }
    return out;
}

AuthCallbackListener::Verdict AuthCallbackListener::judge(const QByteArray& head, const QByteArray& expectedState,
                                                          Params* params) {
    // The tests run from cheapest to most specific, and the state is looked at after the path
    // matched. For "GET /callback?code=x&state=y HTTP/1.1" the second piece is the target, and "y"
    // must equal the expected state.
    if (head.isEmpty() || !isUtf8(head)) return Verdict::close;
    const qsizetype eol = head.indexOf("\r\n");
    const QByteArray line = eol < 0 ? head : head.left(eol);
    QList<QByteArray> pieces;
    for (const QByteArray& p : line.split(' '))
        if (!p.isEmpty()) pieces << p;
    if (pieces.size() < 2) return Verdict::close;
    const QByteArray& target = pieces[1];
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    if (path != "/callback") return Verdict::notFound;
    Params p = parseQuery(target);
    const auto state = p.find(QStringLiteral("state"));
    if (state == p.end() || !crypto::constantTimeEquals(state->second.toUtf8(), expectedState)) return Verdict::badState;
    // The caller's map is written on acceptance alone; the other verdicts leave it untouched.
    if (params) *params = std::move(p);
    return Verdict::accepted;
}

QByteArray AuthCallbackListener::reply(const QByteArray& status, const QByteArray& body) {
    // The length counts the bytes of the body, not its characters. "Connection: close" matches
    // run(), which closes a connection after its answer.
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray AuthCallbackListener::confirmationPage() {
    // The styles are inline, so showing the page asks nothing more of a listener that is about to
    // close.
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Morvane</title></head>"
        "<body style=\"font-family:-apple-system, sans-serif;background:#fbfbfa;color:#1a1a18;display:flex;"
        "align-items:center;justify-content:center;height:100vh;margin:0\">"
        "<div style=\"text-align:center\"><div style=\"font-size:40px;margin-bottom:12px\">\xE2\x9C\x93</div>"
        "<h1 style=\"font-size:22px;margin:0 0 8px\">Signed in to Morvane</h1>"
        "<p style=\"color:#6b6b64;margin:0\">You can close this window and return to the app.</p></div>"
        "</body></html>");
}

}  // namespace morvane
