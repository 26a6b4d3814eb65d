// The model client: provider choice, the exact requests of the three routes,
// error texts, and whole agent turns against fake providers that refuse the
// conversations the real services refuse.
#include <gtest/gtest.h>

#include "ai/AgentEngine.h"
#include "platform/http/HttpClient.h"
#include "support/FakeHttpServer.h"
#include "support/ProviderFakes.h"
#include "support/QtPrinters.h"

#include <thread>

using namespace morvane;
using nlohmann::json;
using test::FakeHttpServer;
using test::ScriptedReply;
using Provider = AgentEngine::Provider;

namespace {

// The first two tools have usable schemas and the last two do not, so the turns that send this
// list also show that a bad schema does not stop a request. The list is static, which keeps the
// returned reference valid for the whole run.
const std::vector<KorrinToolCatalog::Tool>& sampleTools()
{
    static const std::vector<KorrinToolCatalog::Tool> tools = {
        {"get_timeline", "Read the timeline.", R"({"type":"object","properties":{}})"},
        {"split_clips", "Split at a frame.", R"({"type":"object","properties":{"frame":{"type":"integer"}},"required":["frame"]})"},
        {"broken", "Schema is not JSON.", "{not json"},
        {"listy", "Schema is a list.", "[1,2]"},
    };
    return tools;
}

// Points the three base addresses at the same fake server. The hosted one gets an extra /site
// path, so a recorded target shows which route was taken and whether the path of the site address
// was kept.
AgentEngine::Config configFor(const FakeHttpServer& s, const QString& model, std::optional<QString> token = {},
                              std::optional<bool> vision = {})
{
    AgentEngine::Config cfg("sk-test-key-123456", model, s.baseUrl() + "/site", token, vision);
    cfg.openAIBaseURL = s.baseUrl();
    cfg.anthropicBaseURL = s.baseUrl();
    return cfg;
}

json bodyOf(const test::RecordedRequest& rq)
{
    return json::parse(rq.body);
}

std::vector<json> userSays(const std::string& text)
{
    return {json{{"role", "user"}, {"content", text}}};
}

// What a turn left behind: the events in the order they were reported, and the text of the
// exception that ended it, or an empty string if it ended normally.
struct Turn {
    std::vector<AgentEngine::Event> events;
    std::string error;
};

// Runs one turn on the route that the config chose; a provider other than anthropic goes through
// runOpenAI. Exceptions are turned into text here, so a test can still look at the events that
// came before a failure.
Turn runTurn(const AgentEngine& engine, ToolRunner& runner, const std::vector<json>& history)
{
    Turn t;
    auto onEvent = [&](const AgentEngine::Event& e) { t.events.push_back(e); };
    try {
        if (engine.config().provider == Provider::anthropic)
            engine.runAnthropic(history, runner, sampleTools(), onEvent);
        else
            engine.runOpenAI(history, runner, sampleTools(), onEvent);
    } catch (const std::exception& e) {
        t.error = e.what();
    }
    return t;
}

}  // namespace

TEST(AgentEngineConfig, ModelIdPicksTheProvider)
{
    struct Row {
        const char* id;
        std::optional<bool> vision;
        Provider provider;
        const char* model;
        bool supportsVision;
    } rows[] = {
        {"gpt-4o", {}, Provider::openai, "gpt-4o", true},
        {"claude-sonnet-4", {}, Provider::anthropic, "claude-sonnet-4", true},
        {"Claude-Opus", {}, Provider::anthropic, "Claude-Opus", true},
        {"CLAUDE-3", false, Provider::anthropic, "CLAUDE-3", false},
        {"morvane:claude-sonnet-4", {}, Provider::morvane, "claude-sonnet-4", false},
        {"morvane:gpt-4o", true, Provider::morvane, "gpt-4o", true},
        {"MORVANE:gpt-4o", {}, Provider::openai, "MORVANE:gpt-4o", true},
        {"o3-mini", false, Provider::openai, "o3-mini", false},
    };
    // The claude prefix is matched in any letter case, but morvane: only in lower case, so
    // "MORVANE:gpt-4o" stays whole and goes to openai. A matched morvane: is removed from the
    // model name, and it decides the route even when a claude name follows. Vision is on by
    // default for the direct providers and off for the hosted one; a value given by the caller
    // wins over both.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        const AgentEngine::Config c("k", r.id, "https://site.example", std::nullopt, r.vision);
        EXPECT_EQ(c.provider, r.provider);
        EXPECT_EQ(c.model, r.model);
        EXPECT_EQ(c.supportsVision, r.supportsVision);
    }
}

TEST(AgentEngineErrors, StatusAndBodyGiveTheUserText)
{
    const QString longMessage = QString(250, 'm');
    struct Row {
        int status;
        QString body;
        QString text;
    } rows[] = {
        {401, R"({"error":{"message":"nested"}})", "Your API key was not accepted. Check the key in the agent settings and try again."},
        {401, R"({"message":"Key revoked"})", "Key revoked"},
        {403, "", "Your API key was not accepted. Check the key in the agent settings and try again."},
        {402, R"({"error":{"message":"x"}})", "Your API account is out of credit. Add credit with your AI provider and try again."},
        {404, R"({"message":"ignored"})", "The selected model is not available for this API key. Pick a different model."},
        {413, R"({"message":"too big"})", "too big"},
        {422, R"({"error":{"message":"nested"}})", "The request could not be completed. Please try again."},
        {429, R"({"error":{"message":"You exceeded your current QUOTA"}})", "Your API account has run out of quota. Check your plan with your AI provider."},
        {429, "", "The AI service is busy right now. Wait a moment and try again."},
        {429, R"({"message":"slow down"})", "The AI service is busy right now. Wait a moment and try again."},
        {503, R"({"message":"whatever"})", "The AI service is temporarily unavailable. Please try again in a moment."},
        {500, "", "The AI service is temporarily unavailable. Please try again in a moment."},
        {201, "", "The request could not be completed. Please try again."},
        {201, R"({"error":{"message":"line one\nline two"},"message":"top"})", "line one line two"},
        {0, R"({"message":""})", "The request could not be completed. Please try again."},
        {400, R"({"message":")" + longMessage + R"("})", QString(200, 'm') + QChar(0x2026)},
        {400, R"({"message":")" + QString(200, 'm') + R"("})", QString(200, 'm')},
        {400, "not json", "The request could not be completed. Please try again."},
    };
    // 402, 404, 500 and 503 have fixed texts, whatever message the body holds. 429 only looks for
    // the word quota, in any letter case. At 401 and 422 a message nested under error is not
    // shown, while at 201 it is preferred to the top-level one and its line break becomes a space.
    // A message of 250 characters is cut to 200 plus an ellipsis; one of exactly 200 stays as it
    // is.
    for (const Row& r : rows) {
        SCOPED_TRACE(QString("%1 %2").arg(r.status).arg(r.body.left(60)).toStdString());
        EXPECT_EQ(AgentEngine::EngineError::userFacingMessage(r.status, r.body), r.text);
        // The factory must agree with the static function, and the cut made for the shown text
        // must not touch the stored body.
        const auto e = AgentEngine::EngineError::httpStatus(r.status, r.body);
        EXPECT_EQ(e.errorDescription(), r.text);
        EXPECT_EQ(e.body(), r.body) << "the error keeps the whole body";
    }
    EXPECT_EQ(AgentEngine::EngineError::malformed().errorDescription(),
              "The model returned an unexpected response. Please try again.");
    EXPECT_EQ(AgentEngine::EngineError::tooMany().errorDescription(),
              "The request took too many steps. Try breaking it into smaller edits.");
}

TEST(AgentEngineRequests, GoldenBodiesOfTheThreeRoutes)
{
    FakeHttpServer server;
    // The path decides the form of the answer. The Messages reply puts a tool call between two
    // text blocks, which shows that plainCompletion skips the call and joins the texts with a line
    // break.
    server.setHandler([](const test::RecordedRequest& rq) {
        if (rq.path() == "/v1/messages")
            return ScriptedReply::json(200, test::messagesReply(json::array({{{"type", "text"}, {"text", "a"}},
                                                                             {{"type", "tool_use"}, {"id", "x"}, {"name", "n"}, {"input", json::object()}},
                                                                             {{"type", "text"}, {"text", "b"}}}))
                                                .dump());
        return ScriptedReply::json(200, test::chatText("hello").dump());
    });

    const AgentEngine openai(configFor(server, "gpt-4o"));
    EXPECT_EQ(openai.plainCompletion("SYS", "USER"), "hello");
    const AgentEngine claude(configFor(server, "claude-x"));
    EXPECT_EQ(claude.plainCompletion("SYS", "USER"), "a\nb");
    const AgentEngine hosted(configFor(server, "morvane:house-model", QString("tok-abcdef")));
    EXPECT_EQ(hosted.plainCompletion("SYS", "USER"), "hello");
    const AgentEngine hostedNoToken(configFor(server, "morvane:house-model"));
    hostedNoToken.plainCompletion("SYS", "USER");

    // The requests are read by position below, in the order of the four calls above, so a wrong
    // count has to end the test here.
    const auto rq = server.requests();
    ASSERT_EQ(rq.size(), 4u);

    EXPECT_EQ(rq[0].method, "POST");
    EXPECT_EQ(rq[0].target, "/v1/chat/completions");
    EXPECT_EQ(rq[0].header("Authorization"), "Bearer sk-test-key-123456");
    EXPECT_EQ(rq[0].header("Content-Type"), "application/json");
    EXPECT_EQ(bodyOf(rq[0]), json::parse(R"({"model":"gpt-4o","messages":[{"role":"system","content":"SYS"},{"role":"user","content":"USER"}]})"));

    // This route differs from the chat route in three ways: the key has its own header, the system
    // text is a field beside the messages and not the first of them, and the body carries
    // max_tokens.
    EXPECT_EQ(rq[1].target, "/v1/messages");
    EXPECT_EQ(rq[1].header("x-api-key"), "sk-test-key-123456");
    EXPECT_EQ(rq[1].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(rq[1].hasHeader("Authorization"));
    EXPECT_EQ(bodyOf(rq[1]), json::parse(R"({"model":"claude-x","max_tokens":4096,"system":"SYS","messages":[{"role":"user","content":"USER"}]})"));

    // The hosted route adds its path to the site address, sends the token where the openai route
    // sends the key, and names the model without its prefix. The body otherwise has the chat form.
    EXPECT_EQ(rq[2].target, "/site/api/ai/chat");
    EXPECT_EQ(rq[2].header("Authorization"), "Bearer tok-abcdef");
    EXPECT_EQ(rq[2].header("Accept"), "application/json");
    EXPECT_EQ(bodyOf(rq[2]), json::parse(R"({"model":"house-model","messages":[{"role":"system","content":"SYS"},{"role":"user","content":"USER"}]})"));

    // The config still holds an API key here, so this also shows that the key is not sent in place
    // of the missing token.
    EXPECT_FALSE(rq[3].hasHeader("Authorization")) << "no token, no Authorization header";
}

TEST(AgentEngineRequests, ToolDefinitionsInBothForms)
{
    // The same four tools in both forms. The chat form wraps the definition in a function object
    // and calls the schema parameters; the other form is flat and calls it input_schema.
    const json chat = AgentEngine::toolDefinitions(sampleTools());
    const json anthropic = AgentEngine::anthropicToolDefinitions(sampleTools());
    ASSERT_EQ(chat.size(), 4u);
    ASSERT_EQ(anthropic.size(), 4u);
    EXPECT_EQ(chat[1], json::parse(R"({"type":"function","function":{"name":"split_clips","description":"Split at a frame.",
        "parameters":{"type":"object","properties":{"frame":{"type":"integer"}},"required":["frame"]}}})"));
    EXPECT_EQ(anthropic[1], json::parse(R"({"name":"split_clips","description":"Split at a frame.",
        "input_schema":{"type":"object","properties":{"frame":{"type":"integer"}},"required":["frame"]}})"));
    // A schema that does not parse (index 2) and one that parses to a list (index 3) are both
    // replaced by an object without properties. The tool stays in the list, so the count is still
    // four.
    const json fallback = json::parse(R"({"type":"object","properties":{}})");
    EXPECT_EQ(chat[2]["function"]["parameters"], fallback);
    EXPECT_EQ(anthropic[3]["input_schema"], fallback);
}

TEST(AgentEngineRequests, RepliesOfTheWrongShape)
{
    struct Row {
        const char* label;
        ScriptedReply reply;
        const char* error;
    } rows[] = {
        {"choices missing", ScriptedReply::json(200, R"({"id":"x"})"), "The model returned an unexpected response. Please try again."},
        {"choices empty", ScriptedReply::json(200, R"({"choices":[]})"), "The model returned an unexpected response. Please try again."},
        {"choices not objects", ScriptedReply::json(200, R"({"choices":[1]})"), "The model returned an unexpected response. Please try again."},
        {"top level a list", ScriptedReply::json(200, R"([{"choices":[]}])"), "The model returned an unexpected response. Please try again."},
        {"server error", ScriptedReply::json(500, R"({"message":"boom"})"), "The AI service is temporarily unavailable. Please try again in a moment."},
    };
    // Each row gets its own server, so the one queued reply can only answer that row's request.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        FakeHttpServer server;
        server.enqueue(r.reply);
        const AgentEngine engine(configFor(server, "gpt-4o"));
        try {
            engine.plainCompletion("s", "u");
            ADD_FAILURE() << "no error";
        } catch (const AgentEngine::EngineError& e) {
            EXPECT_EQ(e.errorDescription(), r.error);
        }
    }
    FakeHttpServer server;
    // A 200 reply that is not JSON at all surfaces as the JSON library's exception and not as an
    // EngineError. Callers that catch only EngineError miss this case.
    server.enqueue(ScriptedReply::json(200, "not json at all"));
    const AgentEngine engine(configFor(server, "gpt-4o"));
    EXPECT_THROW(engine.plainCompletion("s", "u"), nlohmann::json::exception);
}

TEST(AgentEngineRequests, EchoedKeysAreMaskedInShownTexts)
{
    FakeHttpServer server;
    // The reply repeats the key that configFor puts in the config. It must be gone from both the
    // shown text and the stored body, while the sentence around it stays readable.
    server.enqueue(ScriptedReply::json(401, R"({"message":"Incorrect API key provided: sk-test-key-123456."})"));
    const AgentEngine engine(configFor(server, "gpt-4o"));
    try {
        engine.plainCompletion("s", "u");
        ADD_FAILURE();
    } catch (const AgentEngine::EngineError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_FALSE(e.errorDescription().contains("sk-test-key-123456")) << e.what();
        EXPECT_FALSE(e.body().contains("sk-test-key-123456"));
        EXPECT_TRUE(e.errorDescription().startsWith("Incorrect API key provided: "));
    }
}

TEST(AgentEngineRequests, HostedTokenGoesOnlyToASafeSite)
{
    FakeHttpServer server;
    server.enqueue(ScriptedReply::json(200, test::chatText("x").dump()));
    // Plain http to a named host, another scheme even on the loopback address, and plain http to a
    // private network address are all refused. The error is an HttpError, not an EngineError.
    for (const char* site : {"http://example.com", "ftp://127.0.0.1", "http://10.1.2.3:80/"}) {
        AgentEngine::Config cfg("k", "morvane:m", site, QString("secret-token"));
        const AgentEngine engine(cfg);
        EXPECT_THROW(engine.plainCompletion("s", "u"), http::HttpError) << site;
    }
    // The direct route has the same rule, although no hosted token is involved: a plain http base
    // address on another host is refused, since the request would carry the API key.
    AgentEngine::Config vendor("k", "gpt-4o", "https://site");
    vendor.openAIBaseURL = "http://api.example.com";
    EXPECT_THROW(AgentEngine(vendor).plainCompletion("s", "u"), http::HttpError);
    EXPECT_EQ(server.requestCount(), 0u);
}

namespace {

// Records what was asked of it and answers a canned status.
class RecordingClient : public http::HttpClient {
public:
    // Copies of the requests in the order they were sent; the timeout is checked here because it
    // does not travel with the request to a server.
    std::vector<http::Request> requests;
    http::Response send(const http::Request& rq, std::stop_token) override
    {
        requests.push_back(rq);
        http::Response r;
        r.status = 200;
        // The engine must be able to read the answer, or plainCompletion would throw before the
        // test reaches its checks. An empty content list is enough on the Messages route, while
        // the chat route needs a choice with a message.
        r.body = rq.url.endsWith("/v1/messages") ? R"({"content":[]})" : R"({"choices":[{"message":{"content":"ok"}}]})";
        return r;
    }
};

}  // namespace

TEST(AgentEngineRequests, TimeOutsPerRoute)
{
    // The engines get a pointer to this client, so it is declared first and outlives them. Nothing
    // goes over the network, which lets the test use the real default addresses.
    RecordingClient client;
    AgentEngine(AgentEngine::Config("k", "gpt-4o", "https://s"), &client).plainCompletion("a", "b");
    AgentEngine(AgentEngine::Config("k", "claude-3", "https://s"), &client).plainCompletion("a", "b");
    // The site address ends in a slash here, and the URL expected below shows that it is not
    // doubled when the path is added.
    AgentEngine(AgentEngine::Config("k", "morvane:m", "https://s/base/"), &client).plainCompletion("a", "b");
    ASSERT_EQ(client.requests.size(), 3u);
    EXPECT_EQ(client.requests[0].timeout, std::chrono::seconds(150));
    EXPECT_EQ(client.requests[0].url, "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(client.requests[1].timeout, std::chrono::seconds(120));
    EXPECT_EQ(client.requests[1].url, "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(client.requests[2].timeout, std::chrono::seconds(150));
    EXPECT_EQ(client.requests[2].url, "https://s/base/api/ai/chat");
}

TEST(AgentEngineRequests, StopTokenEndsAWaitingRequest)
{
    FakeHttpServer server;
    ScriptedReply hang;
    // The server takes the request and does not answer, so without the stop the call would have to
    // wait for its timeout.
    hang.hang = true;
    server.enqueue(hang);
    std::stop_source source;
    // Stops only after the server has seen the request, or after 20 seconds. This way the test
    // covers a request that is already waiting, not one cancelled before it was sent.
    std::thread stopper([&] {
        server.waitForRequests(1, std::chrono::seconds(20));
        source.request_stop();
    });
    const AgentEngine engine(configFor(server, "gpt-4o"));
    try {
        engine.plainCompletion("s", "u", source.get_token());
        ADD_FAILURE();
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::HttpError::Cancelled);
    }
    // Destroying a std::thread that is still joinable ends the whole program, so the join comes
    // after the try block, where both expected outcomes meet.
    stopper.join();
}

TEST(AgentEnginePrompt, OneLineForLinux)
{
    // The prompt must be a single line. The fragments checked in the middle pin the spaces and
    // punctuation between neighbouring sentences, where a changed piece could easily lose or
    // double one.
    const QString p = AgentEngine::systemPrompt();
    EXPECT_TRUE(p.startsWith("You are the Morvane editing agent, embedded in the Morvane video editor for Linux. You edit"));
    EXPECT_FALSE(p.contains('\n'));
    EXPECT_TRUE(p.contains("captions = auto_captions (real AI transcription")) << "pieces 7 and 8 run on";
    EXPECT_TRUE(p.contains("then track_object so it follows; translating"));
    EXPECT_TRUE(p.contains("translate_onscreen_text with target_language;"));
    EXPECT_TRUE(p.contains("+ Vignette. If a tool returns ok=false"));
    EXPECT_TRUE(p.endsWith("say what you changed, in which track, at which frames."));
}

TEST(AgentEngineFrames, SplitFramesTable)
{
    const QString two = R"({"ok":true,"frames":[{"frame":10,"jpeg_base64":"AAA"},{"frame":20,"jpeg_base64":"BBB"}]})";
    {
        // The pictures move out of the text into the returned list, each with its frame number.
        // The rest of the JSON stays, and a note tells the model that the images follow.
        auto [text, frames] = AgentEngine::splitFrames(two, true);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], (AgentEngine::RenderedFrame{10, "AAA"}));
        EXPECT_EQ(frames[1], (AgentEngine::RenderedFrame{20, "BBB"}));
        EXPECT_EQ(json::parse(text.toStdString()),
                  json::parse(R"({"ok":true,"frames":[{"frame":10},{"frame":20}],"note":"The rendered frames follow as images."})"));
    }
    {
        // Without vision the pictures are still taken out of the text but not returned, and the
        // note gives the reason instead.
        auto [text, frames] = AgentEngine::splitFrames(two, false);
        EXPECT_TRUE(frames.empty());
        EXPECT_FALSE(text.contains("jpeg_base64"));
        EXPECT_TRUE(text.contains("this model cannot view images"));
    }
    {
        // A frame number counts only if it is a whole number, so 4.0 gives 4. A missing number,
        // 2.5 and the string "7" fall back to the position among the pictures collected so far: 0,
        // 1 and 2. The last entry has no picture and is skipped, so five entries give four frames.
        auto [text, frames] = AgentEngine::splitFrames(
            R"({"frames":[{"jpeg_base64":"A"},{"frame":2.5,"jpeg_base64":"B"},{"frame":"7","jpeg_base64":"C"},{"frame":4.0,"jpeg_base64":"D"},{"frame":9}]})", true);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].frame, 0) << "missing: position among collected";
        EXPECT_EQ(frames[1].frame, 1) << "not whole";
        EXPECT_EQ(frames[2].frame, 2) << "not a number";
        EXPECT_EQ(frames[3].frame, 4);
    }
    // Text comes back unchanged and without a note if it is not JSON or has no list under frames,
    // even where the word jpeg_base64 occurs in it.
    const QString untouched[] = {
        R"({"ok":true})",
        R"(not json but says jpeg_base64)",
        R"({"jpeg_base64":"x"})",
        R"({"frames":"jpeg_base64"})",
    };
    for (const QString& t : untouched) {
        auto [text, frames] = AgentEngine::splitFrames(t, true);
        EXPECT_EQ(text, t);
        EXPECT_TRUE(frames.empty());
    }
}

// --- Whole turns ---------------------------------------------------------------

class AgentTurn : public ::testing::TestWithParam<const char*> {
protected:
    // The test parameter is a model id, and it also decides the wire format of the replies built
    // below. One test body can so check both routes, and branches only where the formats differ.
    bool anthropic() const { return std::string(GetParam()) == "claude-test"; }
    json textReply(const std::string& t) const { return anthropic() ? test::messagesText(t) : test::chatText(t); }
    // One reply asking for the given (id, name, arguments) calls, with some text.
    json toolsReply(const std::vector<std::tuple<std::string, std::string, json>>& calls, const std::string& text = "thinking") const
    {
        // The Messages format puts text and calls into one list of blocks, with the arguments as a
        // JSON object.
        if (anthropic()) {
            json blocks = json::array({{{"type", "text"}, {"text", text}}});
            for (const auto& [id, name, args] : calls)
                blocks.push_back(test::toolUse(id, name, args));
            return test::messagesReply(blocks);
        }
        // The chat format keeps the calls in a list of their own beside the text and carries the
        // arguments as a string that holds JSON, hence the dump.
        json list = json::array();
        for (const auto& [id, name, args] : calls)
            list.push_back(test::chatCall(id, name, args.dump()));
        return test::chatToolCalls(list, text);
    }
    void serve(std::vector<json> replies)
    {
        // The replies are given out in order, one for each request. The last one is repeated if
        // more requests come, which the test of twelve rounds relies on.
        server.setHandler(anthropic() ? test::messagesProvider(std::move(replies)) : test::chatProvider(std::move(replies)));
    }
    AgentEngine engine(std::optional<bool> vision = {}) { return AgentEngine(configFor(server, GetParam(), {}, vision)); }
    // The messages of request i.
    json messages(size_t i) { return bodyOf(server.requests().at(i))["messages"]; }

    // GoogleTest builds a new fixture for each test and parameter, so the request count and the
    // recorded calls start from zero.
    FakeHttpServer server;
    test::RecordingToolRunner runner;
};

INSTANTIATE_TEST_SUITE_P(Routes, AgentTurn, ::testing::Values("gpt-test", "claude-test"));

TEST_P(AgentTurn, TextOnlyEndsAfterOneRequest)
{
    serve({textReply("Done.")});
    const Turn t = runTurn(engine(), runner, userSays("hi"));
    EXPECT_EQ(t.error, "");
    ASSERT_EQ(t.events.size(), 1u);
    EXPECT_EQ(t.events[0].kind, AgentEngine::Event::reply);
    EXPECT_EQ(t.events[0].text, "Done.");
    EXPECT_EQ(server.requestCount(), 1u);
    const json body = bodyOf(server.requests()[0]);
    // The two tools with unusable schemas are sent as well.
    EXPECT_EQ(body["tools"].size(), sampleTools().size());

    // A reply without any text still has to end the turn with one visible event, so the engine
    // puts "(no reply)" in its place. A second server keeps this apart from the first turn's
    // scripted replies.
    FakeHttpServer quiet;
    quiet.setHandler(anthropic() ? test::messagesProvider({test::messagesReply(json::array())})
                                 : test::chatProvider({test::chatText("")}));
    AgentEngine e(configFor(quiet, GetParam()));
    const Turn empty = runTurn(e, runner, userSays("hi"));
    ASSERT_EQ(empty.events.size(), 1u);
    EXPECT_EQ(empty.events[0].text, "(no reply)");
}

TEST_P(AgentTurn, ToolsThenTextReportsToolsAndOnlyTheLastText)
{
    // The first reply has text as well as two calls. That text is not reported as an event, but it
    // must go back to the model as part of the conversation.
    serve({toolsReply({{"c1", "split_clips", {{"frame", 30}}}, {"c2", "get_timeline", json::object()}}, "I will split"),
           textReply("Split at 30.")});
    runner.answer = [](const QString& name, const json&) {
        return name == "get_timeline" ? QString(300, 'x') : QStringLiteral(R"({"ok":true,"at_frame":30})");
    };
    const Turn t = runTurn(engine(), runner, userSays("split at 1s"));
    EXPECT_EQ(t.error, "");
    ASSERT_EQ(t.events.size(), 3u);
    EXPECT_EQ(t.events[0].kind, AgentEngine::Event::toolRan);
    EXPECT_EQ(t.events[0].toolName, "split_clips");
    EXPECT_EQ(t.events[1].toolName, "get_timeline");
    // The event carries only a preview: the first 160 of the tool's 300 characters.
    EXPECT_EQ(t.events[1].text, QString(160, 'x'));
    EXPECT_EQ(t.events[2].text, "Split at 30.");
    ASSERT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.calls()[0].arguments, json({{"frame", 30}}));
    ASSERT_EQ(server.requestCount(), 2u) << "the fake provider accepted both requests";
    const json second = messages(1);
    // The Messages format answers both calls in one user message, so the second request holds
    // user, assistant and results. The chat format needs one tool message for each call and counts
    // the system text as a message too.
    if (anthropic()) {
        ASSERT_EQ(second.size(), 3u);
        EXPECT_EQ(second[2]["content"][0]["tool_use_id"], "c1");
        EXPECT_EQ(second[2]["content"][0]["content"], R"({"ok":true,"at_frame":30})");
    } else {
        ASSERT_EQ(second.size(), 5u);  // system, user, assistant, two tool messages
        EXPECT_EQ(second[2]["content"], "I will split");
        EXPECT_EQ(second[3], json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", R"({"ok":true,"at_frame":30})"}}));
    }
}

TEST_P(AgentTurn, TwelveRoundsThenTooManySteps)
{
    // The one scripted reply asks for a tool again and again, so only the engine's own limit can
    // end this turn.
    serve({toolsReply({{"c", "get_timeline", json::object()}})});
    const Turn t = runTurn(engine(), runner, userSays("loop"));
    EXPECT_EQ(t.error, "The request took too many steps. Try breaking it into smaller edits.");
    EXPECT_EQ(server.requestCount(), 12u) << "no thirteenth request";
    EXPECT_EQ(runner.calls().size(), 12u) << "the twelfth reply's tools still run";
    // One tool event for each round. The limit is reported as an exception, so no reply event
    // follows.
    EXPECT_EQ(t.events.size(), 12u);
}

TEST_P(AgentTurn, ToolErrorsReachTheModelAsJson)
{
    serve({toolsReply({{"c1", "split_clips", json::object()}, {"c2", "get_timeline", json::object()}}), textReply("ok")});
    // The second message contains quotes and a backslash, which would break the result if it were
    // pasted into JSON without escaping. Both calls must be answered, so the first exception may
    // not keep the second tool from running.
    runner.answer = [](const QString& name, const json&) -> QString {
        if (name == "split_clips")
            throw std::runtime_error("missing argument: frame");
        throw std::runtime_error("said \"no\" \\ twice");
    };
    const Turn t = runTurn(engine(), runner, userSays("x"));
    // A tool that throws does not end the turn. Its message becomes the result of that call, and
    // the model goes on from there.
    EXPECT_EQ(t.error, "");
    ASSERT_GE(t.events.size(), 2u);
    EXPECT_EQ(t.events[0].text, R"({"error":"missing argument: frame"})");
    EXPECT_EQ(json::parse(t.events[1].text.toStdString())["error"], "said \"no\" \\ twice");
}

TEST_P(AgentTurn, MalformedCallsAreAnsweredOrLeftOut)
{
    // Both variants mix a call without an id, a call without a name and at least one that can be
    // run. The chat variant adds arguments that are not JSON and arguments that are a list, since
    // there they arrive as text.
    json bad;
    if (anthropic()) {
        bad = test::messagesReply(json::array({{{"type", "text"}, {"text", "t"}},
                                               {{"type", "tool_use"}, {"name", "get_timeline"}, {"input", json::object()}},
                                               test::toolUse("ok1", "split_clips", {{"frame", 1}}),
                                               {{"type", "tool_use"}, {"id", "noname"}, {"input", json::object()}}}));
    } else {
        bad = test::chatToolCalls(json::array({{{"type", "function"}, {"function", {{"name", "get_timeline"}, {"arguments", "{}"}}}},
                                               test::chatCall("ok1", "split_clips", "not json"),
                                               {{"id", "noname"}, {"type", "function"}, {"function", {{"arguments", "{}"}}}},
                                               test::chatCall("ok2", "split_clips", "[1]")}));
    }
    serve({bad, textReply("fine")});
    const Turn t = runTurn(engine(), runner, userSays("x"));
    EXPECT_EQ(t.error, "") << "the provider accepted the follow-up";
    ASSERT_EQ(server.requestCount(), 2u);
    const auto calls = runner.calls();
    ASSERT_FALSE(calls.empty());
    // The call without an id comes first in the reply, so finding split_clips here shows that it
    // was skipped and not run.
    EXPECT_EQ(calls[0].name, "split_clips");
    if (!anthropic()) {
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].arguments, json::object()) << "arguments that are not JSON: empty map";
        EXPECT_EQ(calls[1].arguments, json::object()) << "arguments that are not an object: empty map";
    }
    ASSERT_EQ(t.events.back().text, "fine");

    // Only calls without an id: nothing can be answered, so the reply is final.
    FakeHttpServer s2;
    json idless = anthropic()
        ? test::messagesReply(json::array({{{"type", "text"}, {"text", "final words"}},
                                           {{"type", "tool_use"}, {"name", "get_timeline"}, {"input", json::object()}}}))
        : test::chatToolCalls(json::array({{{"type", "function"}, {"function", {{"name", "get_timeline"}, {"arguments", "{}"}}}}}),
                              "final words");
    s2.setHandler(anthropic() ? test::messagesProvider({idless}) : test::chatProvider({idless}));
    test::RecordingToolRunner r2;
    const Turn t2 = runTurn(AgentEngine(configFor(s2, GetParam())), r2, userSays("x"));
    EXPECT_EQ(t2.error, "");
    // Asking again would send a conversation in which the call has no answer, so there is no
    // second request and the tool does not run. The text that came with the call becomes the
    // reply.
    EXPECT_EQ(s2.requestCount(), 1u);
    EXPECT_TRUE(r2.calls().empty());
    ASSERT_EQ(t2.events.size(), 1u);
    EXPECT_EQ(t2.events[0].text, "final words");
}

TEST_P(AgentTurn, FramesGoAsImagesAfterEveryToolMessage)
{
    const QString frames = R"({"ok":true,"frames":[{"frame":3,"jpeg_base64":"QUFB"},{"frame":9,"jpeg_base64":"QkJC"}]})";
    serve({toolsReply({{"c1", "inspect_timeline", json::object()}, {"c2", "get_timeline", json::object()}}), textReply("seen")});
    // Only the first of the two calls returns pictures, which makes the place of the images
    // relative to the second call's result visible in the request.
    runner.answer = [&](const QString& name, const json&) {
        return name == "inspect_timeline" ? frames : QStringLiteral(R"({"ok":true})");
    };
    const Turn t = runTurn(engine(), runner, userSays("look"));
    EXPECT_EQ(t.error, "");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(t.events[0].text.startsWith(R"({"ok":true,"frames":[{"frame":3,"jpeg_base64":"QUFB")")) << "preview before frames are taken out";
    const json second = messages(1);
    if (anthropic()) {
        // In the Messages format the pictures travel inside the result of the call that made them.
        // The list holds the remaining text, then a label and an image for each frame: 1 + 2 × 2 =
        // 5.
        const json result = second[2]["content"][0];
        ASSERT_TRUE(result["content"].is_array());
        const json c = result["content"];
        ASSERT_EQ(c.size(), 5u);
        EXPECT_FALSE(c[0]["text"].get<std::string>().find("jpeg_base64") != std::string::npos);
        EXPECT_NE(c[0]["text"].get<std::string>().find("The rendered frames follow as images."), std::string::npos);
        EXPECT_EQ(c[1], json({{"type", "text"}, {"text", "frame 3:"}}));
        EXPECT_EQ(c[2], json({{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "QUFB"}}}}));
        EXPECT_EQ(c[4]["source"]["data"], "QkJC");
    } else {
        // In the chat format the pictures go into a user message of their own. It has to follow
        // both tool messages, because the service expects the calls of an assistant message to be
        // answered before anything else is said. One text that names the frames and two images
        // make three parts.
        ASSERT_EQ(second.size(), 6u);  // system, user, assistant, tool, tool, frames
        EXPECT_EQ(second[3]["role"], "tool");
        EXPECT_EQ(second[4]["role"], "tool");
        const json user = second[5];
        EXPECT_EQ(user["role"], "user");
        EXPECT_EQ(user["content"][0], json({{"type", "text"}, {"text", "Rendered frames from inspect_timeline, in order: frame 3, frame 9."}}));
        EXPECT_EQ(user["content"][1], json({{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,QUFB"}, {"detail", "low"}}}}));
        EXPECT_EQ(user["content"].size(), 3u);
    }

    // The same result for a model that cannot see images: no image, the other note.
    FakeHttpServer blind;
    // A server of its own keeps the count and the recorded requests apart from the first turn. The
    // runner still returns the same pictures.
    blind.setHandler(anthropic() ? test::messagesProvider({toolsReply({{"c1", "inspect_timeline", json::object()}}), textReply("ok")})
                                 : test::chatProvider({toolsReply({{"c1", "inspect_timeline", json::object()}}), textReply("ok")}));
    AgentEngine noVision(configFor(blind, GetParam(), {}, false));
    runTurn(noVision, runner, userSays("look"));
    ASSERT_EQ(blind.requestCount(), 2u);
    // The raw body is searched, not one field of it, so a picture left anywhere in the request
    // would be found.
    const std::string sent = blind.requests()[1].body;
    EXPECT_EQ(sent.find("QUFB"), std::string::npos);
    EXPECT_NE(sent.find("cannot view images"), std::string::npos);
}

TEST_P(AgentTurn, LongResultsAreCutForTheModel)
{
    serve({toolsReply({{"c1", "get_timeline", json::object()}}), textReply("ok")});
    // 30,000 characters, each a letter with a combining accent (two code units).
    QString big;
    for (int i = 0; i < 30000; ++i)
        big += QString::fromUtf8("e\xCC\x81");
    runner.answer = [&](const QString&, const json&) { return big; };
    runTurn(engine(), runner, userSays("x"));
    ASSERT_EQ(server.requestCount(), 2u);
    const json second = messages(1);
    // The content is a plain string on both routes because this result has no pictures. It sits in
    // the third message on the Messages route and in the fourth on the chat route, which starts
    // with the system text.
    const std::string sent = anthropic() ? second[2]["content"][0]["content"].get<std::string>()
                                         : second[3]["content"].get<std::string>();
    // QString::size() counts UTF-16 code units. The tool returned 30,000 × 2 = 60,000 of them, and
    // the limit of 20,000 visible characters leaves 40,000. A limit counted in code units would
    // leave only 20,000, and could also separate a letter from its accent.
    EXPECT_EQ(QString::fromStdString(sent).size(), 40000) << "20,000 whole characters";
}

namespace {

// Notes whether the turn's stop token reached the tool.
class StopAwareRunner : public ToolRunner {
public:
    bool sawStoppableToken = false;
    // Leaves the flag alone, so the test fails if the engine calls this form and drops the token.
    QString executeAsJSON(const QString&, const nlohmann::json&) override { return "{}"; }
    QString executeAsJSON(const QString&, const nlohmann::json&, std::stop_token stop) override
    {
        // True for a token that belongs to a stop source, false for a default-constructed one.
        // That tells a token passed on by the engine from an empty one, without having to request
        // a stop.
        sawStoppableToken = stop.stop_possible();
        return "{}";
    }
};

}  // namespace

TEST(AgentEngineRequests, TheStopTokenReachesTheTools)
{
    FakeHttpServer server;
    server.setHandler(test::chatProvider({test::chatToolCalls(json::array({test::chatCall("c1", "get_timeline", "{}")})),
                                          test::chatText("ok")}));
    StopAwareRunner runner;
    std::stop_source source;
    // The event handler is empty here, so the turn must also get through its tool call and its
    // reply with nobody listening. The source stays alive during the call; without it the token
    // could no longer report that a stop is possible.
    AgentEngine(configFor(server, "gpt-4o")).runOpenAI(userSays("x"), runner, sampleTools(), {}, source.get_token());
    EXPECT_TRUE(runner.sawStoppableToken);
}
