#pragma once
// The Model Context Protocol server: a JSON-RPC 2.0 endpoint that answers the
// initialisation handshake, ping, tools/list and tools/call, and the stateless
// Streamable HTTP transport that feeds it from the loopback listener.
//
// Stateless means: no session id, no server-sent event stream. Every POST
// carries one JSON-RPC message (or a batch); requests are answered with
// `application/json`, notifications and client responses with 202 and no
// body; GET and DELETE answer 405.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/MCPHTTPListener.h"

namespace morvane {

class MCPServer {
public:
    using Json = nlohmann::json;
    using OrderedJson = nlohmann::ordered_json;

    // Answers the `tools` array of a tools/list result.
    using ToolsListHandler = std::function<OrderedJson()>;
    // Answers a whole CallToolResult object ({"content":[...],"isError":...}).
    using ToolsCallHandler = std::function<OrderedJson(const std::string& name, const Json& arguments)>;

    // JSON-RPC error codes used by the server.
    static constexpr int kParseError = -32700;
    static constexpr int kInvalidRequest = -32600;
    static constexpr int kMethodNotFound = -32601;
    static constexpr int kInvalidParams = -32602;
    static constexpr int kInternalError = -32603;
    // A request of a batch left unrun because the batch's answers are already
    // as large as a reply may grow (MCPStatelessHTTPTransport::BatchLimits).
    static constexpr int kBatchLimitReached = -32001;

    MCPServer(std::string name, std::string version);

    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }

    void setToolsListHandler(ToolsListHandler h) { toolsList_ = std::move(h); }
    void setToolsCallHandler(ToolsCallHandler h) { toolsCall_ = std::move(h); }

    // The protocol revisions this server speaks, newest first.
    static const std::vector<std::string>& supportedProtocolVersions();
    static const std::string& latestProtocolVersion();

    // Handles one JSON-RPC message. Answers the response object for a
    // request (a result or an error), nothing for a notification or for a
    // response sent by the client. Safe to call from several threads.
    std::optional<OrderedJson> handleMessage(const Json& message) const;

    static OrderedJson errorResponse(const Json& id, int code, const std::string& message);

private:
    OrderedJson dispatch(const std::string& method, const Json& params, const Json& id) const;

    std::string name_;
    std::string version_;
    ToolsListHandler toolsList_;
    ToolsCallHandler toolsCall_;
};

class MCPStatelessHTTPTransport : public MCPHTTPTransport {
public:
    // What one batch may ask of the server. A batch of more messages is
    // refused whole (400, Invalid Request) before any of it runs. Requests
    // are run in order while the reply written so far is smaller than
    // `maxAnswerBytes`; each later request is answered with
    // kBatchLimitReached and not run, so a reply grows at most by one answer
    // past the bound (a single answer is as large as its tool makes it).
    struct BatchLimits {
        std::size_t maxMessages = 1000;
        std::size_t maxAnswerBytes = std::size_t(32) << 20;
    };

    explicit MCPStatelessHTTPTransport(std::shared_ptr<const MCPServer> server, int allowedPort = 0);
    MCPStatelessHTTPTransport(std::shared_ptr<const MCPServer> server, int allowedPort, BatchLimits limits);

    // The port that Host headers must name (the listener's bound port).
    void setAllowedPort(int port) { allowedPort_.store(port); }
    int allowedPort() const { return allowedPort_.load(); }

    HTTPResponse handleRequest(const HTTPRequest& request) override;

    // Request checks against DNS rebinding and cross-site calls, exposed for
    // tests. A request with more than one Host or Origin header (in any
    // letter case) is answered 400 before either is looked at.
    static bool isAllowedHost(const std::string& host, int port);
    static bool isLoopbackOrigin(const std::string& origin);
    static bool isJsonContentType(const std::string& contentType);

private:
    HTTPResponse handleBatch(const MCPServer::Json& batch) const;

    std::shared_ptr<const MCPServer> server_;
    std::atomic<int> allowedPort_;
    BatchLimits batchLimits_;
};

}  // namespace morvane
