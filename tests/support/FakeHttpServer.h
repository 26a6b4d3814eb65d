#pragma once
// FakeHttpServer: a scripted, recording HTTP/1.1 server for tests.
//
//   test::FakeHttpServer server;                      // 127.0.0.1, a free port
//   server.enqueue(test::ScriptedReply::json(200, R"({"ok":true})"));
//   … point the code under test at server.baseUrl() …
//   ASSERT_EQ(server.requests().size(), 1u);
//   EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer k");
//
// It listens on its own thread from construction to destruction and serves
// every connection on a thread of its own, one request per connection
// ("Connection: close"). Request bodies are read by Content-Length or
// chunked transfer coding; "Expect: 100-continue" is answered.
//
// A request is recorded once it has been read whole, before it is answered.
// The answer comes from the handler when one is set, else from the queue of
// scripted replies in order; with neither, 500 "no scripted reply".
// A handler may refuse a request as a real service would (say a 400 for a
// malformed conversation): that is how tests show a request shape is wrong.
//
// Replies can be delayed, hang until the client leaves or the server stops,
// stall after part of the body (for idle time-outs) or close without a word.
// Destruction wakes every waiting connection; nothing is left running.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>

namespace morvane::test {

struct RecordedRequest {
    std::string method;                                        // "POST"
    std::string target;                                        // "/v1/x?y=1"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;                                          // de-chunked

    // The path part of the target, without the query.
    std::string path() const;
    // Value of the last header of that name (case-insensitive), "" if none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::chrono::milliseconds delay{0};   // wait before answering
    bool hang = false;                    // never answer
    int64_t stallAfterBytes = -1;         // send that much of the body, then wait
    bool closeWithoutReply = false;       // drop the connection unanswered
    bool omitContentLength = false;       // body ends at connection close

    static ScriptedReply json(int status, std::string body);
    static ScriptedReply text(int status, std::string body);
};

class FakeHttpServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void enqueue(ScriptedReply reply);
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Blocks until at least n requests were recorded or the time passed.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

private:
    void acceptLoop();
    void serve(int fd);
    ScriptedReply replyFor(const RecordedRequest& rq);
    // Waits until fd is readable or the server stops; false on stop/time-out.
    bool waitReadable(int fd, int timeoutMs) const;
    bool sleepUnlessStopped(std::chrono::milliseconds d) const;

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<RecordedRequest> requests_;
    std::vector<ScriptedReply> queue_;
    size_t nextReply_ = 0;
    Handler handler_;
    std::vector<std::thread> connections_;
};

}  // namespace morvane::test
