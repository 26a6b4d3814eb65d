#pragma once
// KorrinMCPService: the 40 tools over the Model Context Protocol for outside
// AI clients, on the loopback port (19790 unless MORVANE_MCP_PORT or the
// application says otherwise), path "/mcp".
//
// It owns the protocol server ("Morvane" "0.1.0", tools only), its stateless
// HTTP transport, the loopback listener that feeds the transport, and one
// tool runner for every call. start() never throws: afterwards isRunning()
// and lastError() tell the outcome, and statusText() is the line the agent
// panel shows. Stopping is for tests and shutdown; the application keeps one
// service for its whole run.

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include "tools/MCPHTTPListener.h"
#include "tools/MCPServer.h"

namespace morvane {

class ToolHost;
class ToolRunner;

class KorrinMCPService {
public:
    static constexpr int kDefaultPort = 19790;

    // A service whose tool calls run on a new MCPToolExecutor for `app`.
    KorrinMCPService(ToolHost* app, int port);
    // A service over any tool runner (tests, other front ends).
    KorrinMCPService(std::shared_ptr<ToolRunner> runner, int port);
    ~KorrinMCPService();

    // The port to use: MORVANE_MCP_PORT when it holds a port number
    // (0 to 65535), else 19790.
    static int defaultPort();

    // Creates the server, transport and listener and starts listening;
    // nothing when already running. A failure (port taken, ...) leaves
    // isRunning() false and lastError() with the system's reason.
    void start();
    void stop();

    bool isRunning() const;
    std::optional<QString> lastError() const;
    // "listening on 127.0.0.1:<port>", the last error, or "failed".
    QString statusText() const;
    // The port given at creation, or the bound port once running (they
    // differ when 0 was given).
    int port() const;

    // The tools/list result's `tools` array (catalog order; a schema that
    // does not parse becomes an empty object schema).
    static MCPServer::OrderedJson toolList();
    // The tools/call result for one call through `runner`.
    static MCPServer::OrderedJson callTool(ToolRunner& runner, const std::string& name, const nlohmann::json& arguments);

private:
    int port_;
    std::shared_ptr<ToolRunner> runner_;
    mutable std::mutex mutex_;
    bool isRunning_ = false;
    std::optional<QString> lastError_;
    std::shared_ptr<MCPServer> server_;
    std::shared_ptr<MCPStatelessHTTPTransport> transport_;
    std::unique_ptr<MCPHTTPListener> listener_;
};

}  // namespace morvane
