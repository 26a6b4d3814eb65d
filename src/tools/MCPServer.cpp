/*
 * Answers JSON-RPC 2.0 messages posted over HTTP for a tool server that keeps no session between
 * requests. A request passes through handleRequest, which judges its headers, then parses the body
 * and gives a single message to handleMessage or an array to handleBatch, which calls
 * handleMessage for its entries. handleMessage checks the envelope and dispatch runs the method,
 * reaching the tools through the toolsList_ and toolsCall_ callbacks. An empty optional on the way
 * back means there is nothing to answer and becomes status 202 without a body. Requests can arrive
 * on several threads at once, so the callbacks must cope with concurrent calls.
 */
#include "tools/MCPServer.h"

#include "tools/JsonDepth.h"

#include <algorithm>

namespace morvane {

namespace {

// Folds A to Z only, whatever the locale; other bytes pass unchanged. Host names, schemes, media
// types and header names are compared through it.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s) {
    // The kept text is the half-open range [b, e). Both loops stop when the two meet, so a string
    // of blanks gives an empty one.
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Matches whole names, with the IPv6 form in brackets because splitHostPort leaves them on.
// "LOCALHOST" passes, "localhost.example" does not.
bool isLoopbackHostName(const std::string& host) {
    const std::string h = lowerAscii(host);
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

// Splits "host[:port]" (host may be a bracketed IPv6 literal).
bool splitHostPort(const std::string& s, std::string& host, std::optional<int>& port) {
    // Cleared first so that a true return with no port means none was given. After a false return,
    // host and port may hold partial results and must not be used.
    port.reset();
    std::size_t hostEnd;
    if (!s.empty() && s[0] == '[') {
        hostEnd = s.find(']');
        if (hostEnd == std::string::npos) return false;
        // Steps past the bracket so that it stays part of the host: "[::1]:8080" gives host
        // "[::1]" and port 8080.
        ++hostEnd;
    } else {
        hostEnd = s.find(':');
        if (hostEnd == std::string::npos) hostEnd = s.size();
    }
    host = s.substr(0, hostEnd);
    // An IPv6 address without brackets that starts with a colon, such as "::1", ends here, since
    // its host part is empty.
    if (host.empty()) return false;
    if (hostEnd == s.size()) return true;
    if (s[hostEnd] != ':') return false;
    const std::string p = s.substr(hostEnd + 1);
    // At most five digits reach stoi, so it can neither throw nor overflow: 99999 converts and is
    // then refused by the range check. A bare trailing colon, as in "localhost:", is refused too.
    if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = std::stoi(p);
    return *port <= 65535;
}

HTTPResponse jsonResponse(int status, const MCPServer::OrderedJson& body) {
    HTTPResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    // Indent -1 writes compact JSON. The replace handler puts U+FFFD in place of invalid UTF-8,
    // where the default handler would throw, so a tool may return odd bytes and still be answered.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

// For refusals made before any one message is taken up, hence the null id.
HTTPResponse httpError(int status, int code, const std::string& message) {
    return jsonResponse(status, MCPServer::errorResponse(nullptr, code, message));
}

// Refuses null, fractions, booleans and containers: 7 and "a" are valid ids, 7.5 is not.
bool validId(const MCPServer::Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

MCPServer::MCPServer(std::string name, std::string version) : name_(std::move(name)), version_(std::move(version)) {}

// Order matters: latestProtocolVersion takes the front entry, so a new version belongs at the
// front. The list also decides which MCP-Protocol-Version headers handleRequest accepts.
const std::vector<std::string>& MCPServer::supportedProtocolVersions() {
    static const std::vector<std::string> v = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return v;
}

const std::string& MCPServer::latestProtocolVersion() { return supportedProtocolVersions().front(); }

MCPServer::OrderedJson MCPServer::errorResponse(const Json& id, int code, const std::string& message) {
    OrderedJson r;
    r["jsonrpc"] = "2.0";
    r["id"] = id;
    r["error"] = OrderedJson{{"code", code}, {"message", message}};
    return r;
}

// Envelope errors echo the id when it is usable and null otherwise. These checks come before the
// notification test, so a message without an id still gets an error if its version or method is
// bad.
std::optional<MCPServer::OrderedJson> MCPServer::handleMessage(const Json& message) const {
    if (!message.is_object()) return errorResponse(nullptr, kInvalidRequest, "Invalid Request: not a JSON-RPC object");
    const auto version = message.find("jsonrpc");
    const auto method = message.find("method");
    const auto id = message.find("id");
    const bool hasId = id != message.end();
    if (version == message.end() || *version != "2.0") {
        return errorResponse(hasId && validId(*id) ? *id : Json(nullptr), kInvalidRequest,
                             "Invalid Request: jsonrpc must be \"2.0\"");
    }
    if (method == message.end()) {
        // A response from the client (to a request the server never sends in
        // stateless mode): accepted and dropped.
        if (hasId && (message.contains("result") || message.contains("error"))) return std::nullopt;
        return errorResponse(hasId && validId(*id) ? *id : Json(nullptr), kInvalidRequest, "Invalid Request: no method");
    }
    if (!method->is_string())
        return errorResponse(hasId && validId(*id) ? *id : Json(nullptr), kInvalidRequest, "Invalid Request: method must be a string");
    // Returns before dispatch, so a tools/call sent without an id does not run the tool.
    if (!hasId) return std::nullopt;  // a notification: nothing to answer
    if (!validId(*id)) return errorResponse(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");

    // A static object gives params something lasting to refer to when the message has none.
    static const Json kNoParams = Json::object();
    const auto paramsIt = message.find("params");
    const Json& params = paramsIt == message.end() ? kNoParams : *paramsIt;  // not copied: it may hold megabytes
    // An explicit null is refused here. An array gets through, and each method then decides:
    // initialize ignores it, tools/call rejects it.
    if (!params.is_object() && !params.is_array())
        return errorResponse(*id, kInvalidRequest, "Invalid Request: params must be an object");
    // An exception from a tool callback becomes an error answer under the same id, so one failing
    // call does not cost a batch its other answers.
    try {
        return dispatch(method->get<std::string>(), params, *id);
    } catch (const std::exception& e) {
        return errorResponse(*id, kInternalError, std::string("Internal error: ") + e.what());
    }
}

// Failures return a finished error at once; success fills result and falls through to the shared
// envelope at the end.
MCPServer::OrderedJson MCPServer::dispatch(const std::string& method, const Json& params, const Json& id) const {
    OrderedJson result;
    if (method == "initialize") {
        // A client asking for a listed version gets it back; a missing, non-string or unlisted one
        // gets the latest.
        std::string version = latestProtocolVersion();
        if (params.is_object()) {
            const auto it = params.find("protocolVersion");
            if (it != params.end() && it->is_string()) {
                const auto& all = supportedProtocolVersions();
                if (std::find(all.begin(), all.end(), it->get<std::string>()) != all.end()) version = it->get<std::string>();
            }
        }
        result["protocolVersion"] = version;
        result["capabilities"] = OrderedJson{{"tools", OrderedJson{{"listChanged", false}}}};
        result["serverInfo"] = OrderedJson{{"name", name_}, {"version", version_}};
    } else if (method == "ping") {
        // Without this the result would be serialised as null instead of {}.
        result = OrderedJson::object();
    } else if (method == "tools/list") {
        // With no callback set the method is reported as unknown, just like a misspelt name.
        if (!toolsList_) return errorResponse(id, kMethodNotFound, "Method not found: " + method);
        result["tools"] = toolsList_();
    } else if (method == "tools/call") {
        if (!toolsCall_) return errorResponse(id, kMethodNotFound, "Method not found: " + method);
        if (!params.is_object()) return errorResponse(id, kInvalidParams, "Invalid params: expected an object");
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            return errorResponse(id, kInvalidParams, "Invalid params: tools/call needs a tool name");
        static const Json kNoArguments = Json::object();
        const auto args = params.find("arguments");
        // A pointer avoids copying the arguments, which may be large. Missing and null arguments
        // both leave it on the static empty object, so the callback is always handed an object.
        const Json* arguments = &kNoArguments;
        if (args != params.end() && !args->is_null()) {
            if (!args->is_object()) return errorResponse(id, kInvalidParams, "Invalid params: arguments must be an object");
            arguments = &*args;
        }
        result = toolsCall_(name->get<std::string>(), *arguments);
    } else {
        return errorResponse(id, kMethodNotFound, "Method not found: " + method);
    }
    OrderedJson r;
    r["jsonrpc"] = "2.0";
    r["id"] = id;
    r["result"] = std::move(result);
    return r;
}

MCPStatelessHTTPTransport::MCPStatelessHTTPTransport(std::shared_ptr<const MCPServer> server, int allowedPort)
    : MCPStatelessHTTPTransport(std::move(server), allowedPort, BatchLimits{}) {}

MCPStatelessHTTPTransport::MCPStatelessHTTPTransport(std::shared_ptr<const MCPServer> server, int allowedPort,
                                                     BatchLimits limits)
    : server_(std::move(server)), allowedPort_(allowedPort), batchLimits_(limits) {}

// Entries are handled in order, and the reply is 200 even when some or all answers are errors. An
// entry that is not an object gets its own error through handleMessage.
HTTPResponse MCPStatelessHTTPTransport::handleBatch(const MCPServer::Json& batch) const {
    if (batch.empty()) return httpError(400, MCPServer::kInvalidRequest, "Invalid Request: empty batch");
    if (batch.size() > batchLimits_.maxMessages)
        return httpError(400, MCPServer::kInvalidRequest,
                         "Invalid Request: a batch holds at most " + std::to_string(batchLimits_.maxMessages) +
                             " messages (this one has " + std::to_string(batch.size()) + "); send them in smaller batches");
    // Each answer is written into the reply as soon as it exists and then
    // let go, so the batch never holds its answers twice.
    std::string body = "[";
    std::size_t answers = 0;
    for (const auto& m : batch) {
        std::optional<MCPServer::OrderedJson> r;
        const bool request = m.is_object() && m.contains("method") && m.contains("id");
        // The size is tested before a request runs, so the answer that crosses the limit is still
        // kept whole. With a limit of 1 MiB, a first answer of 3 MiB is sent and the next request
        // is refused. Entries lacking a method or id still go to handleMessage, which runs no tool
        // for them.
        if (request && body.size() >= batchLimits_.maxAnswerBytes) {
            const auto& id = m["id"];
            r = MCPServer::errorResponse(validId(id) ? id : MCPServer::Json(nullptr), MCPServer::kBatchLimitReached,
                                         "Batch limit reached: the answers before this request already hold " +
                                             std::to_string(batchLimits_.maxAnswerBytes >> 20) +
                                             " MiB, so it was not run; send it again in another request");
        } else {
            r = server_->handleMessage(m);
        }
        if (!r) continue;
        // Puts a comma before every answer but the first, so skipped notifications leave no gap:
        // request, notification, request gives "[a,b]".
        if (answers++) body += ',';
        body += r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // JSON-RPC does not allow an empty array as a reply, so the opened bracket is discarded.
    if (answers == 0) return HTTPResponse{202, {}, std::nullopt};
    body += ']';
    HTTPResponse out;
    out.status = 200;
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = std::move(body);
    return out;
}

// The port is compulsory and must match: for port 8080 "localhost:8080" passes, while "localhost"
// and "localhost:8081" fail.
bool MCPStatelessHTTPTransport::isAllowedHost(const std::string& hostHeader, int port) {
    std::string host;
    std::optional<int> p;
    if (!splitHostPort(trimmed(hostHeader), host, p)) return false;
    return isLoopbackHostName(host) && p && *p == port;
}

bool MCPStatelessHTTPTransport::isLoopbackOrigin(const std::string& originHeader) {
    const std::string origin = trimmed(originHeader);
    const std::size_t sep = origin.find("://");
    if (sep == std::string::npos) return false;
    const std::string scheme = lowerAscii(origin.substr(0, sep));
    if (scheme != "http" && scheme != "https") return false;
    std::string rest = origin.substr(sep + 3);
    // An origin is only scheme, host and port, so a path, even a lone trailing slash, or user
    // information makes it invalid.
    if (rest.find('/') != std::string::npos || rest.find('@') != std::string::npos) return false;
    std::string host;
    std::optional<int> p;
    if (!splitHostPort(rest, host, p)) return false;
    return isLoopbackHostName(host);
}

bool MCPStatelessHTTPTransport::isJsonContentType(const std::string& contentType) {
    // With no semicolon, find gives npos and substr takes the whole value. "Application/JSON;
    // charset=utf-8" is accepted.
    std::string media = contentType.substr(0, contentType.find(';'));
    return lowerAscii(trimmed(media)) == "application/json";
}

// The Host and Origin checks come first, so a request that fails them is refused before its method
// or body is considered.
HTTPResponse MCPStatelessHTTPTransport::handleRequest(const HTTPRequest& request) {
    // Which of two would be judged is a guess a proxy or browser may make
    // differently: a request with more than one is refused.
    for (const char* name : {"host", "origin"}) {
        int seen = 0;
        // Adds 1 for each match, whatever its letter case. This relies on the listener keeping
        // repeated Host and Origin headers instead of merging them.
        for (const auto& [k, v] : request.headers) seen += lowerAscii(k) == name;
        if (seen > 1)
            return httpError(400, -32000, std::string("Bad Request: more than one ") +
                                              (name[0] == 'h' ? "Host" : "Origin") + " header");
    }
    const auto host = request.header("Host");
    if (!host) return httpError(400, -32000, "Bad Request: missing Host header");
    if (!isAllowedHost(*host, allowedPort_.load()))
        return httpError(403, -32000, "Forbidden: invalid Host header '" + *host + "'");
    // A missing Origin is accepted, since clients other than browsers usually send none.
    if (const auto origin = request.header("Origin"); origin && !isLoopbackOrigin(*origin))
        return httpError(403, -32000, "Forbidden: invalid Origin header '" + *origin + "'");

    if (request.method != "POST") {
        HTTPResponse r = httpError(405, -32000, "Method not allowed: this server is stateless and takes POST only");
        r.headers.emplace_back("Allow", "POST");
        return r;
    }
    const auto contentType = request.header("Content-Type");
    if (!contentType || !isJsonContentType(*contentType))
        return httpError(415, -32000, "Unsupported Media Type: Content-Type must be application/json");
    // The header is optional; initialize settles the version in the message body instead.
    if (const auto v = request.header("MCP-Protocol-Version")) {
        const auto& all = MCPServer::supportedProtocolVersions();
        if (std::find(all.begin(), all.end(), trimmed(*v)) == all.end())
            return httpError(400, -32000, "Bad Request: unsupported protocol version '" + *v + "'");
    }

    MCPServer::Json message;
    // Both branches yield a temporary string, which the reference keeps alive until the function
    // ends. An absent body becomes empty text, which is not valid JSON and so ends in a 400.
    const std::string& body = request.body ? *request.body : std::string();
    // Works on the raw text, so an overly deep body is turned away before a JSON value is built
    // from it.
    if (!jsonDepthWithin(body))
        return httpError(400, MCPServer::kParseError, "Parse error: the body nests deeper than 512 levels");
    try {
        message = MCPServer::Json::parse(body);
    } catch (const std::exception&) {
        return httpError(400, MCPServer::kParseError, "Parse error: the body is not valid JSON");
    }

    if (message.is_array()) return handleBatch(message);
    if (!message.is_object()) return httpError(400, MCPServer::kInvalidRequest, "Invalid Request: expected a JSON-RPC message");
    auto response = server_->handleMessage(message);
    if (!response) return HTTPResponse{202, {}, std::nullopt};
    // Only a faulty envelope maps to 400; an unknown method, bad params or an internal error
    // travels as 200 with an error body. contains must come first, because operator[] on this
    // non-const object would insert a null "error" into a successful answer.
    const bool invalid = response->contains("error") && (*response)["error"]["code"] == MCPServer::kInvalidRequest;
    return jsonResponse(invalid ? 400 : 200, *response);
}

}  // namespace morvane
