#pragma once
// AuthCallbackListener: the loopback HTTP/1.1 endpoint that receives the
// browser after a sign-in, for the length of one attempt.
//
//   AuthCallbackListener l;
//   auto port = l.start(state, [](AuthCallbackListener::Params p) { … });   // on l's thread
//   … redirect address "http://127.0.0.1:<port>/callback" …
//   l.stop();                                                               // always
//
// - Binds 127.0.0.1 on a port the system picks; serves on a thread of its
//   own, up to 16 connections side by side (a browser's spare connection, or
//   anything local that connects and says nothing, holds up no other; a 17th
//   closes the one that has waited longest).
// - Reads each request to the end of its head (at most 16 KiB, at most 5 s),
//   then judges it by its request line: a path other than "/callback" gets
//   "404 Not Found"; a callback whose `state` does not equal the attempt's
//   (compared in constant time) gets "400 Bad Request" and the wait goes
//   on; a valid callback gets the "Signed in to Morvane" page, its query
//   parameters go to the callback, and the listener closes. A head that is
//   not whole, too large, not UTF-8 or without a target is closed unanswered.
// - Query items are percent-decoded (a "+" stays a plus sign); a later item
//   replaces an earlier one of the same name; an item without "=" removes it.
// - Nothing about a request is logged: it carries the authorization code.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace morvane {

class AuthCallbackListener {
public:
    using Params = std::map<QString, QString>;
    static constexpr int kMaxHeadBytes = 16384;
    static constexpr int kHeadTimeoutMs = 5000;
    static constexpr int kMaxConnections = 16;

    AuthCallbackListener();
    ~AuthCallbackListener();
    AuthCallbackListener(const AuthCallbackListener&) = delete;
    AuthCallbackListener& operator=(const AuthCallbackListener&) = delete;

    // Starts listening; the port, or none with `error` set ("loopback
    // listener failed to start: …"). Each object is started once.
    std::optional<int> start(QByteArray expectedState, std::function<void(Params)> onCallback,
                             QString* error = nullptr);
    // Closes the port and forgets the callback; waits for the thread unless
    // called from the callback itself.
    void stop();
    bool listening() const { return listening_.load(); }

    // ---- Rules, apart from the socket ----
    // The parameters of a request target's query.
    static Params parseQuery(const QByteArray& target);
    enum class Verdict { close, notFound, badState, accepted };
    // What a whole request head deserves; `params` filled when accepted.
    static Verdict judge(const QByteArray& head, const QByteArray& expectedState, Params* params);
    // The complete reply for a status line text and body.
    static QByteArray reply(const QByteArray& status, const QByteArray& body);
    static QByteArray confirmationPage();

private:
    void run();
    // Answers a whole head; true when it was the valid callback.
    bool answer(int fd, QByteArray head);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    QByteArray expectedState_;
    std::mutex mutex_;
    std::function<void(Params)> onCallback_;
    std::thread thread_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace morvane
