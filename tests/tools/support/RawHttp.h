#pragma once
// A blocking raw-socket HTTP client for the listener tests: sends bytes in
// segments (optionally pausing between them) and reads until the server closes.

#include <QCoreApplication>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace morvane::test {

struct RawReply {
    bool connected = false;
    std::string bytes;           // everything received until the server closed
    bool closedByServer = false; // the read ended with an orderly close
    int status() const;          // status code of the reply, 0 when none
    std::string body() const;    // bytes after the head
    std::string header(const std::string& name) const;  // first value, "" when none
    bool hasHeader(const std::string& name) const;
};

// Connects to 127.0.0.1:port, sends `segments` with `pauseMs` between them,
// optionally half-closes, then reads until close or `timeoutMs`.
RawReply rawExchange(int port, const std::vector<std::string>& segments, int pauseMs = 0, bool halfClose = false,
                     int timeoutMs = 5000);

// A complete POST /mcp with the headers a well-behaved client sends.
std::string mcpPost(int port, const std::string& body, const std::vector<std::string>& extraHeaders = {});

// Runs `fn` on a worker thread while this (GUI) thread keeps its event loop
// turning, so that work the worker hands to the GUI thread gets done.
template <typename Fn>
auto offMain(Fn fn) -> decltype(fn()) {
    auto fut = std::async(std::launch::async, std::move(fn));
    while (fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return fut.get();
}

}  // namespace morvane::test
