// The tool service over real loopback HTTP: the JSON-RPC handshake, the
// stateless Streamable HTTP rules, the request checks against DNS rebinding
// and cross-site pages, tools/list and tools/call.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "support/RawHttp.h"
#include "tools/KorrinMCPService.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolRunner.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// Echoes the arguments it was given; "missing" throws the missing-argument
// error, "quote" throws an error whose text needs escaping.
class EchoRunner : public ToolRunner {
public:
    // The test thread reads what this stores while the service may call it from elsewhere, so
    // lastArguments is guarded by the mutex and calls is atomic. Any name without a branch of its
    // own is echoed back with its arguments.
    QString executeAsJSON(const QString& name, const Json& arguments) override {
        {
            // The inner scope holds the lock just for the copy, so building a large answer or
            // throwing happens with the mutex free.
            std::lock_guard lock(mutex);
            lastArguments = arguments;
        }
        // Counted before the name is looked at, so calls that end in a throw count too. The batch
        // test relies on this number to tell run requests from refused ones.
        ++calls;
        // The answer is plain text, not JSON. Its characters are ASCII, so the requested count is
        // also its size in UTF-8 bytes: 1 << 20 gives 1,048,576. Without "bytes" the answer is an
        // empty string. The arguments must be a JSON object, since value() throws on other kinds.
        if (name == "big") return QString(int(arguments.value("bytes", 0)), QLatin1Char('x'));
        // Only the argument's name is given here; the test below expects the client to read
        // "missing argument: track_index".
        if (name == "missing") throw MCPToolExecutor::ExecutorError("track_index");
        if (name == "quote") throw std::runtime_error("bad \"value\"\\ with\nnewline");
        return QString::fromStdString(Json{{"tool", name.toStdString()}, {"args", arguments}}.dump());
    }
    std::mutex mutex;
    Json lastArguments;
    std::atomic<int> calls{0};
};

// Starts a real service around an EchoRunner for each test. GoogleTest builds a new fixture object
// per test, so the runner's call count begins at 0 and no arguments are left over from another
// test.
class ToolsProtocol : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which is known only once the service has started;
    // hence port() is read last. A failed ASSERT here makes GoogleTest skip the test body, so no
    // test posts to port 0.
    void SetUp() override {
        runner = std::make_shared<EchoRunner>();
        service = std::make_unique<KorrinMCPService>(runner, 0);
        service->start();
        ASSERT_TRUE(service->isRunning()) << service->statusText().toStdString();
        port = service->port();
    }
    test::RawReply post(const std::string& body, const std::vector<std::string>& headers = {}) {
        return test::rawExchange(port, {test::mcpPost(port, body, headers)});
    }
    // Fits only requests answered with HTTP 200, which includes JSON-RPC errors such as an unknown
    // method. A notification would fail here, as it gets 202 and an empty body. The checks are
    // EXPECTs, so a body that is not JSON still reaches the parse and throws, which fails the
    // test.
    Json rpc(const std::string& method, const Json& params = Json::object(), const Json& id = 1) {
        Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
        const auto reply = post(m.dump());
        EXPECT_EQ(reply.status(), 200) << reply.bytes;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        return Json::parse(reply.body());
    }
    // Shared with the service, so a test can look at the very object that took the calls. Being
    // declared before the service, this pointer is released after it.
    std::shared_ptr<EchoRunner> runner;
    std::unique_ptr<KorrinMCPService> service;
    int port = 0;
};

TEST_F(ToolsProtocol, InitializeEchoesASupportedVersionOrAnswersTheLatest) {
    // The first four versions come back unchanged. An unsupported one gets the latest, not the
    // nearest: 2024-10-07 lies just before the oldest supported 2024-11-05, yet the answer is
    // 2025-11-25.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"1999-01-01", "2025-11-25"},
    };
    for (const auto& [asked, answered] : cases) {
        const Json r = rpc("initialize", {{"protocolVersion", asked},
                                          {"capabilities", Json::object()},
                                          {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
        EXPECT_EQ(r["result"]["protocolVersion"], answered) << asked;
        EXPECT_EQ(r["result"]["serverInfo"], (Json{{"name", "Morvane"}, {"version", "0.1.0"}}));
        EXPECT_EQ(r["result"]["capabilities"], (Json{{"tools", {{"listChanged", false}}}}));
        EXPECT_EQ(r["id"], 1);
    }
}

TEST_F(ToolsProtocol, HttpLevelRulesOfTheStatelessTransport) {
    // Has no line ending of its own, unlike the json string below, so the cases add "\r\n" after
    // it. The requests are written out by hand so that a case can leave Host out or send it twice.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* label;
        std::string request;
        int status;
        std::string bodyContains;
    };
    // The headers must end in "\r\n", because Content-Length is joined straight on to them. It is
    // counted from the body, so the empty body case sends a well-formed request with length 0 and
    // gets the JSON parse error, not an HTTP one.
    auto postWith = [&](const std::string& headers, const std::string& body) {
        return "POST /mcp HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string p = std::to_string(port);
    const Case cases[] = {
        {"ping", postWith(host + "\r\n" + json, ping), 200, R"("result":{})"},
        {"content type with charset", postWith(host + "\r\nContent-Type: Application/JSON; charset=utf-8\r\n", ping), 200, "result"},
        {"notification", postWith(host + "\r\n" + json, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), 202, ""},
        {"client response", postWith(host + "\r\n" + json, R"({"jsonrpc":"2.0","id":3,"result":{}})"), 202, ""},
        {"GET", "GET /mcp HTTP/1.1\r\n" + host + "\r\nAccept: text/event-stream\r\n\r\n", 405, "Method not allowed"},
        {"DELETE", "DELETE /mcp HTTP/1.1\r\n" + host + "\r\n\r\n", 405, "Method not allowed"},
        {"no content type", postWith(host + "\r\n", ping), 415, "application/json"},
        {"text content type", postWith(host + "\r\nContent-Type: text/plain\r\n", ping), 415, "application/json"},
        {"parse error", postWith(host + "\r\n" + json, "{not json"), 400, "-32700"},
        {"empty body", postWith(host + "\r\n" + json, ""), 400, "-32700"},
        {"not an object", postWith(host + "\r\n" + json, "42"), 400, "-32600"},
        {"wrong jsonrpc version", postWith(host + "\r\n" + json, R"({"jsonrpc":"1.0","id":1,"method":"ping"})"), 400, "-32600"},
        {"unknown method", postWith(host + "\r\n" + json, R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})"), 200, "-32601"},
        {"tools/call without name", postWith(host + "\r\n" + json, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})"), 200, "-32602"},
        {"unsupported protocol header", postWith(host + "\r\n" + json + "MCP-Protocol-Version: 2023-01-01\r\n", ping), 400, "protocol version"},
        {"supported protocol header", postWith(host + "\r\n" + json + "mcp-protocol-version: 2025-06-18\r\n", ping), 200, "result"},
        {"missing Host", postWith(json, ping), 400, "Host"},
        {"rebinding Host", postWith("Host: evil.example:" + p + "\r\n" + json, ping), 403, "Host"},
        {"loopback Host on another port", postWith("Host: 127.0.0.1:1\r\n" + json, ping), 403, "Host"},
        {"Host without port", postWith("Host: localhost\r\n" + json, ping), 403, "Host"},
        {"localhost Host", postWith("Host: LocalHost:" + p + "\r\n" + json, ping), 200, "result"},
        {"IPv6 loopback Host", postWith("Host: [::1]:" + p + "\r\n" + json, ping), 200, "result"},
        {"foreign Origin", postWith(host + "\r\n" + json + "Origin: https://evil.example\r\n", ping), 403, "Origin"},
        {"null Origin", postWith(host + "\r\n" + json + "Origin: null\r\n", ping), 403, "Origin"},
        {"look-alike Origin", postWith(host + "\r\n" + json + "Origin: http://localhost.evil.example\r\n", ping), 403, "Origin"},
        {"loopback Origin", postWith(host + "\r\n" + json + "Origin: http://localhost:5173\r\n", ping), 200, "result"},
        // One of each at most: a second Host or Origin is never taken on trust.
        {"a foreign Host before the right one", postWith("Host: evil.example\r\n" + host + "\r\n" + json, ping), 400, "Host"},
        {"the right Host before a foreign one", postWith(host + "\r\nHost: evil.example\r\n" + json, ping), 400, "Host"},
        {"Host twice in other letter cases", postWith(host + "\r\nhost: 127.0.0.1:" + p + "\r\n" + json, ping), 400, "Host"},
        {"two Origins", postWith(host + "\r\n" + json + "Origin: https://evil.example\r\nOrigin: http://localhost\r\n", ping), 400, "Origin"},
        {"two loopback Origins", postWith(host + "\r\n" + json + "Origin: http://localhost\r\norigin: http://127.0.0.1\r\n", ping), 400, "Origin"},
        {"batch of two", postWith(host + "\r\n" + json, R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"n"},{"jsonrpc":"2.0","id":2,"method":"ping"}])"), 200, R"("id":2)"},
        {"batch of notifications", postWith(host + "\r\n" + json, R"([{"jsonrpc":"2.0","method":"n"}])"), 202, ""},
    };
    for (const Case& c : cases) {
        const auto reply = test::rawExchange(port, {c.request});
        EXPECT_EQ(reply.status(), c.status) << c.label << "\n" << reply.bytes;
        // An empty bodyContains means the body itself must be empty. It needs its own comparison,
        // because searching for an empty string succeeds in any body.
        if (c.bodyContains.empty()) EXPECT_EQ(reply.body(), "") << c.label;
        else EXPECT_NE(reply.body().find(c.bodyContains), std::string::npos) << c.label << "\n" << reply.bytes;
        // Checked for refusals as well as successes: no reply may let a page of another origin
        // read it, hand out a session, or keep the connection open.
        EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin")) << c.label;
        EXPECT_FALSE(reply.hasHeader("Mcp-Session-Id")) << c.label;
        EXPECT_EQ(reply.header("Connection"), "close") << c.label;
    }
}

TEST_F(ToolsProtocol, ToolsListGivesTheCatalogInOrderWithObjectSchemas) {
    const Json r = rpc("tools/list");
    const Json& tools = r["result"]["tools"];
    // An ASSERT, since front() and back() below need a non-empty list. Adding or removing a tool
    // changes this count, and one placed at either end changes the names checked below too.
    ASSERT_EQ(tools.size(), 40u);
    EXPECT_FALSE(r["result"].contains("nextCursor"));
    EXPECT_EQ(tools.front()["name"], "get_projects");
    EXPECT_EQ(tools.back()["name"], "get_export_status");
    for (const Json& t : tools) {
        EXPECT_EQ(t["inputSchema"]["type"], "object") << t["name"];
        EXPECT_TRUE(t["inputSchema"]["properties"].is_object()) << t["name"];
        EXPECT_FALSE(t["description"].get<std::string>().empty());
    }
    // Property order of the schema text is kept on the wire.
    const std::string raw = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").body();
    // Looked up in the unparsed body, because nlohmann::json sorts object keys and a parsed copy
    // would lose the order. Sorted, close_gap would come before keep_from_frame and the search
    // would fail. The text must also match in spacing, which is none.
    const std::string trimSchema =
        R"("inputSchema":{"type":"object","properties":{"clip_id":{"type":"string"},"keep_from_frame":{"type":"integer"},)"
        R"("keep_to_frame":{"type":"integer"},"close_gap":{"type":"boolean"},"left_delta_frames":{"type":"integer"},)"
        R"("right_delta_frames":{"type":"integer"}},"required":["clip_id"]})";
    EXPECT_NE(raw.find(trimSchema), std::string::npos);
}

TEST_F(ToolsProtocol, ToolsCallPassesArgumentKindsAndWrapsResultsAndErrors) {
    // One value of each JSON kind. whole_float is the delicate one: 2.0 must arrive as a float and
    // not turn into the integer 2 on the way. In the nested braces, {1, "a"} becomes an array and
    // {{"k", 0.25}} an object.
    const Json args = {{"i", 12}, {"neg", -3}, {"f", 1.5}, {"whole_float", 2.0}, {"b", true},
                       {"s", "x"}, {"n", nullptr}, {"list", {1, "a"}}, {"map", {{"k", 0.25}}}};
    Json r = rpc("tools/call", {{"name", "echo"}, {"arguments", args}});
    EXPECT_EQ(r["result"]["isError"], false);
    ASSERT_EQ(r["result"]["content"].size(), 1u);
    EXPECT_EQ(r["result"]["content"][0]["type"], "text");
    const Json echoed = Json::parse(r["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(echoed["tool"], "echo");
    {
        // Held for the whole block because got is a reference into the runner, not a copy. The
        // block must close before the next rpc: executeAsJSON takes the same mutex, so the call
        // would wait for the lock while the test waited for its reply.
        std::lock_guard lock(runner->mutex);
        const Json& got = runner->lastArguments;
        EXPECT_TRUE(got["i"].is_number_integer());
        EXPECT_TRUE(got["neg"].is_number_integer());
        EXPECT_TRUE(got["f"].is_number_float());
        EXPECT_TRUE(got["whole_float"].is_number_float());
        EXPECT_TRUE(got["b"].is_boolean());
        EXPECT_TRUE(got["n"].is_null());
        EXPECT_EQ(got["map"]["k"], 0.25);
    }
    // No arguments object counts as an empty one.
    r = rpc("tools/call", {{"name", "echo"}});
    EXPECT_EQ(Json::parse(r["result"]["content"][0]["text"].get<std::string>())["args"], Json::object());

    // A throwing tool is still a successful JSON-RPC exchange: rpc checks for status 200, and the
    // failure shows only as isError with the message in the text.
    r = rpc("tools/call", {{"name", "missing"}, {"arguments", Json::object()}});
    EXPECT_EQ(r["result"]["isError"], true);
    EXPECT_EQ(r["result"]["content"][0]["text"], R"({"error":"missing argument: track_index"})");

    r = rpc("tools/call", {{"name", "quote"}});
    EXPECT_EQ(r["result"]["isError"], true);
    // The text is JSON carried inside a JSON string, so it is unescaped twice. An unescaped quote
    // or newline in the inner layer would make this parse throw.
    const Json err = Json::parse(r["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(err["error"], "bad \"value\"\\ with\nnewline");
}

TEST_F(ToolsProtocol, ConcurrentCallsAllComplete) {
    std::vector<std::future<int>> clients;
    for (int c = 0; c < 8; ++c) {
        // std::launch::async forces real threads; deferred tasks would run one after another
        // inside get(). The clients return a count, and the test thread does the expecting.
        clients.push_back(std::async(std::launch::async, [this, c] {
            int ok = 0;
            for (int i = 0; i < 25; ++i) {
                // Ids differ across all 200 calls, as i stays below 1000: client 3's call 7 is
                // 3007. A reply that went to the wrong client therefore does not count as ok.
                const Json m = {{"jsonrpc", "2.0"}, {"id", c * 1000 + i}, {"method", "tools/call"},
                                {"params", {{"name", "echo"}, {"arguments", {{"i", i}}}}}};
                const auto reply = test::rawExchange(port, {test::mcpPost(port, m.dump())});
                if (reply.status() == 200 && Json::parse(reply.body())["id"] == c * 1000 + i) ++ok;
            }
            return ok;
        }));
    }
    for (auto& f : clients) EXPECT_EQ(f.get(), 25);
}

TEST(ToolsServiceStart, TakenPortLeavesTheServiceStoppedWithTheReason) {
    auto runner = std::make_shared<EchoRunner>();
    KorrinMCPService first(runner, 0);
    first.start();
    ASSERT_TRUE(first.isRunning());
    EXPECT_EQ(first.statusText(), QStringLiteral("listening on 127.0.0.1:%1").arg(first.port()));
    first.start();  // a second start while running does nothing
    EXPECT_TRUE(first.isRunning());

    // The first service stays alive and holds the port for the rest of the test. Before start()
    // there is no error yet and the status is just "failed"; after the failed start the status is
    // the error text itself.
    KorrinMCPService second(runner, first.port());
    EXPECT_FALSE(second.lastError().has_value());
    EXPECT_EQ(second.statusText(), "failed");
    second.start();
    EXPECT_FALSE(second.isRunning());
    ASSERT_TRUE(second.lastError().has_value());
    EXPECT_TRUE(second.lastError()->contains("Address already in use")) << second.lastError()->toStdString();
    EXPECT_EQ(second.statusText(), *second.lastError());
}

TEST(ToolsServiceStart, PortComesFromTheEnvironmentWhenItHoldsAPort) {
    // nullptr stands for an unset variable, as opposed to an empty one. The whole text must be a
    // number from 0 to 65535, with 0 accepted; trailing letters, a sign or a leading space give
    // the default 19790 instead of a partly read number.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 19790}, {"", 19790}, {"19791", 19791}, {"0", 0}, {"65535", 65535},
        {"65536", 19790}, {"-1", 19790}, {"80a", 19790}, {" 8080", 19790},
    };
    for (const auto& [value, port] : cases) {
        if (value) setenv("MORVANE_MCP_PORT", value, 1);
        else unsetenv("MORVANE_MCP_PORT");
        EXPECT_EQ(KorrinMCPService::defaultPort(), port) << (value ? value : "(unset)");
    }
    // The environment belongs to the whole process, so the last case's value would otherwise be
    // seen by later tests.
    unsetenv("MORVANE_MCP_PORT");
}


TEST_F(ToolsProtocol, DeepNestingIsRefusedAsAParseErrorAndTheServerLivesOn) {
    // 150,000 levels used to exhaust the listener thread's stack.
    const int depth = 150000;
    std::string params(depth, '[');
    params += std::string(depth, ']');
    // The brackets balance, so this is well-formed JSON and only its depth can get it refused. The
    // expected code is the parse error -32700, not the invalid request -32600.
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + params + "}";
    const auto reply = post(body);
    EXPECT_EQ(reply.status(), 400) << reply.bytes.substr(0, 200);
    const Json error = Json::parse(reply.body());
    EXPECT_EQ(error["error"]["code"], -32700);
    // The same depth as the whole body, and inside a tool's arguments.
    EXPECT_EQ(post(std::string(depth, '{')).status(), 400);
    std::string args = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_timeline","arguments":{"x":)";
    args += std::string(depth, '[') + std::string(depth, ']') + "}}}";
    EXPECT_EQ(post(args).status(), 400);
    // 512 levels are fine; brackets inside strings do not count.
    std::string ok = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":)" + std::string(500, '[') + std::string(500, ']') +
                     R"(,"b":")" + std::string(2000, '[') + R"("}})";
    // The 500 arrays sit inside params and the message object, which makes 502 levels, under the
    // 512. The 2,000 brackets in "b" would go far past it if strings were counted.
    EXPECT_EQ(post(ok).status(), 200);
    EXPECT_EQ(rpc("ping")["id"], 1);
}

// One batch of 4,000 get_timeline calls over a large timeline used to hold
// every answer at once (gigabytes): a batch is bounded in messages and in
// the bytes of its answers, with a JSON-RPC error for what lies past either.
TEST_F(ToolsProtocol, ABatchIsBoundedInMessagesAndAnswerBytes) {
    // Default limits, taken to be those the service runs with, so the expectations follow when
    // they change. The exception is the "at most 1000 messages" text below, which has the number
    // written out.
    const MCPStatelessHTTPTransport::BatchLimits limits;
    auto call = [](int id, const char* name, const Json& args) {
        return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}};
    };
    // Megabyte answers: the requests after the bound are answered, not run.
    Json batch = Json::array();
    // Must be larger than the byte bound in mebibytes, or every request would run and the refused
    // branch below would go untested.
    const int count = 100;
    for (int i = 0; i < count; ++i) batch.push_back(call(i, "big", {{"bytes", 1 << 20}}));
    batch.push_back({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    auto reply = post(batch.dump());
    ASSERT_EQ(reply.status(), 200) << reply.bytes.substr(0, 300);
    const Json answers = Json::parse(reply.body());
    ASSERT_EQ(answers.size(), std::size_t(count)) << "one answer per request, in order, none for the notification";
    const int ran = runner->calls.load();
    // Each answer is 1 MiB plus its JSON wrapping, so n answers come to slightly more than n MiB.
    // With a bound of 8 MiB, say, seven answers stay under it and the eighth passes it, so 8 run:
    // the bound shifted right by 20.
    EXPECT_EQ(std::size_t(ran), limits.maxAnswerBytes >> 20) << "up to the answer that passed the bound";
    // The answer that crosses the bound is kept whole, so the body may exceed it. The 2 MiB of
    // slack covers that answer, the wrapping and the short errors for the requests not run.
    EXPECT_LE(reply.body().size(), limits.maxAnswerBytes + (std::size_t(2) << 20));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i]["id"], i);
        if (i < ran) {
            EXPECT_EQ(answers[i]["result"]["content"][0]["text"].get<std::string>().size(), std::size_t(1) << 20);
        } else {
            EXPECT_EQ(answers[i]["error"]["code"], MCPServer::kBatchLimitReached);
            EXPECT_NE(answers[i]["error"]["message"].get<std::string>().find("not run"), std::string::npos);
        }
    }
    // More messages than a batch may hold: refused whole, nothing runs.
    runner->calls = 0;
    Json many = Json::array();
    // The <= makes one message more than the maximum, the smallest batch that must be refused. The
    // reply is then a single error object, not an array of answers.
    for (int i = 0; i <= int(limits.maxMessages); ++i) many.push_back(call(i, "echo", Json::object()));
    reply = post(many.dump());
    EXPECT_EQ(reply.status(), 400);
    const Json refused = Json::parse(reply.body());
    EXPECT_EQ(refused["error"]["code"], MCPServer::kInvalidRequest);
    EXPECT_NE(refused["error"]["message"].get<std::string>().find("at most 1000 messages"), std::string::npos)
        << refused.dump();
    EXPECT_EQ(runner->calls.load(), 0);
    // A batch at the bound runs whole.
    many.erase(many.end() - 1);
    reply = post(many.dump());
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(Json::parse(reply.body()).size(), limits.maxMessages);
    // Echo answers are small, so the byte bound does not cut in and the message bound is tested
    // alone. The count starts from the reset above, as the refused batch added nothing.
    EXPECT_EQ(std::size_t(runner->calls.load()), limits.maxMessages);
}

}  // namespace
}  // namespace morvane
