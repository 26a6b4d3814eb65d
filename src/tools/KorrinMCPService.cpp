/*
 * Serves the tool catalogue and tool calls over HTTP by joining a ToolRunner to an MCP server, a
 * transport and a listener. start() builds these in that order and stores them in the members only
 * once the listener has started; stop() takes them away again. mutex_ guards these members
 * together with isRunning_ and lastError_, and the status getters lock it as well. Tool calls do
 * not go through the members: the handler holds its own reference to the runner.
 */
#include "tools/KorrinMCPService.h"

#include <cstdlib>

#include "tools/KorrinToolCatalog.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"

namespace morvane {

KorrinMCPService::KorrinMCPService(ToolHost* app, int port)
    : KorrinMCPService(std::make_shared<MCPToolExecutor>(app), port) {}

KorrinMCPService::KorrinMCPService(std::shared_ptr<ToolRunner> runner, int port) : port_(port), runner_(std::move(runner)) {}

KorrinMCPService::~KorrinMCPService() { stop(); }

int KorrinMCPService::defaultPort() {
    const char* env = std::getenv("MORVANE_MCP_PORT");
    if (!env || !*env) return kDefaultPort;
    // Wrapped as a JSON string so that the integer reader used for tool arguments also decides
    // what counts as a number here. Unset, empty, unreadable or out-of-range values give the
    // default; 0 is accepted.
    const nlohmann::json text = std::string(env);
    const auto v = MCPToolExecutor::intValue(&text);
    if (!v || *v < 0 || *v > 65535) return kDefaultPort;
    return int(*v);
}

MCPServer::OrderedJson KorrinMCPService::toolList() {
    MCPServer::OrderedJson tools = MCPServer::OrderedJson::array();
    for (const KorrinToolCatalog::Tool& t : KorrinToolCatalog::all()) {
        MCPServer::OrderedJson schema;
        try {
            schema = MCPServer::OrderedJson::parse(t.inputSchemaJSON.toStdString());
        } catch (const std::exception&) {
            schema = nullptr;
        }
        // Covers both text that failed to parse and valid JSON that is not an object. The tool is
        // still listed, with a schema that names no properties, so one bad entry cannot spoil the
        // whole list.
        if (!schema.is_object()) schema = MCPServer::OrderedJson{{"type", "object"}, {"properties", MCPServer::OrderedJson::object()}};
        MCPServer::OrderedJson tool;
        tool["name"] = t.name.toStdString();
        tool["description"] = t.description.toStdString();
        tool["inputSchema"] = std::move(schema);
        tools.push_back(std::move(tool));
    }
    return tools;
}

MCPServer::OrderedJson KorrinMCPService::callTool(ToolRunner& runner, const std::string& name, const nlohmann::json& arguments) {
    // An answer may hold megabytes (a timeline with long texts), and many
    // calls run at once: each form of it is let go as soon as the next one
    // exists, and none is copied on the way into the reply.
    std::string text;
    bool isError = false;
    try {
        QByteArray utf8;
        {
            const QString answer = runner.executeAsJSON(QString::fromStdString(name), arguments);
            utf8 = answer.toUtf8();
        }
        text.assign(utf8.constData(), std::size_t(utf8.size()));
    } catch (const std::exception& e) {
        // A failing tool becomes an ordinary result marked isError instead of an exception leaving
        // the handler. The `replace` handler matters because dump() would otherwise throw on a
        // message that is not valid UTF-8.
        text = nlohmann::json{{"error", e.what()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        isError = true;
    }
    MCPServer::OrderedJson item = MCPServer::OrderedJson::object();
    item.get_ref<MCPServer::OrderedJson::object_t&>().reserve(2);  // no copy of "text" when the keys grow
    item["type"] = "text";
    item["text"] = std::move(text);
    MCPServer::OrderedJson content = MCPServer::OrderedJson::array();
    content.push_back(std::move(item));
    MCPServer::OrderedJson result = MCPServer::OrderedJson::object();
    result.get_ref<MCPServer::OrderedJson::object_t&>().reserve(2);
    result["content"] = std::move(content);
    result["isError"] = isError;
    return result;
}

void KorrinMCPService::start() {
    std::lock_guard lock(mutex_);
    if (isRunning_) return;
    auto server = std::make_shared<MCPServer>("Morvane", "0.1.0");
    server->setToolsListHandler([] { return toolList(); });
    // The handler captures this copy rather than `this`, so the runner lives as long as the
    // server's handler does.
    std::shared_ptr<ToolRunner> runner = runner_;
    server->setToolsCallHandler([runner](const std::string& name, const nlohmann::json& arguments) {
        return callTool(*runner, name, arguments);
    });
    auto transport = std::make_shared<MCPStatelessHTTPTransport>(server, port_);
    // Declared outside the try block so that the catch can stop a listener that was constructed
    // but failed to start; it is still null if the constructor threw.
    std::unique_ptr<MCPHTTPListener> listener;
    try {
        listener = std::make_unique<MCPHTTPListener>(port_, "/mcp", transport);
        listener->start();
    } catch (const std::exception& e) {
        lastError_ = QString::fromLocal8Bit(e.what());
        if (listener) listener->stop();
        return;
    }
    // Has to follow listener->start(): the port actually bound is known only then and may differ
    // from port_ when that is 0.
    transport->setAllowedPort(listener->boundPort());
    server_ = std::move(server);
    transport_ = std::move(transport);
    listener_ = std::move(listener);
    isRunning_ = true;
    lastError_.reset();
}

void KorrinMCPService::stop() {
    std::unique_ptr<MCPHTTPListener> listener;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but stopped after it is released, so status getters are not
        // blocked while the listener shuts down. A repeated stop() finds null and does nothing
        // more.
        listener = std::move(listener_);
        server_.reset();
        transport_.reset();
        isRunning_ = false;
    }
    if (listener) listener->stop();
}

bool KorrinMCPService::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}

std::optional<QString> KorrinMCPService::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

int KorrinMCPService::port() const {
    std::lock_guard lock(mutex_);
    // While a listener is held this is the port really bound, otherwise the one asked for.
    return listener_ ? listener_->boundPort() : port_;
}

QString KorrinMCPService::statusText() const {
    std::lock_guard lock(mutex_);
    if (isRunning_ && listener_) return QStringLiteral("listening on 127.0.0.1:%1").arg(listener_->boundPort());
    if (lastError_) return *lastError_;
    // Reached whenever nothing is listening and no error is stored, which includes the time before
    // the first start().
    return QStringLiteral("failed");
}

}  // namespace morvane
