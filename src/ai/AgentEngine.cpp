/*
 * Lets a language model edit by calling tools: each round posts the conversation, echoes the calls
 * in the reply, runs them and appends their results, until a reply has no call that can be
 * answered or the round limit throws. The hosted service and OpenAI share one message format
 * (complete, runOpenAI), and Anthropic has its own (completeAnthropic, runAnthropic). Both routes
 * send through post, which turns a status other than 200 into an EngineError. The growing
 * conversation is local to a run, so the caller follows it through the event handler.
 */
#include "ai/AgentEngine.h"

#include "ai/AiLog.h"
#include "ai/TextCuts.h"
#include "platform/http/HttpClient.h"

#include <QUrl>

namespace morvane {

using nlohmann::json;

namespace {

// Timeouts are in seconds: the first is for complete, the second for completeAnthropic, with or
// without tools.
constexpr int kChatTimeoutSeconds = 150;
constexpr int kMessagesTimeoutSeconds = 120;
constexpr int kResultPreviewCharacters = 160;
// Applied to a tool result after splitFrames has taken the images out, so base64 data that was
// removed does not use up the allowance.
constexpr int kResultCharacters = 20000;
constexpr int kProviderMessageCharacters = 200;

std::string utf8(const QString& s)
{
    return s.toStdString();
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Compact JSON that never throws on text that is not valid UTF-8.
std::string dumpJson(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Replaces an empty final answer in both loops, so a reply event always carries some text.
const char* kNoReply = "(no reply)";
// Stands for the missing name of a malformed call in the echoed reply.
const char* kMalformedCallName = "invalid_tool_call";

}  // namespace

// --- Config -------------------------------------------------------------------

AgentEngine::Config::Config(QString apiKeyIn, const QString& modelIn, QString siteURLIn,
                            std::optional<QString> tokenIn, std::optional<bool> supportsVisionIn)
    : apiKey(std::move(apiKeyIn)), siteURL(std::move(siteURLIn)), token(std::move(tokenIn))
{
    static const QString hostedPrefix = QStringLiteral("morvane:");
    // "morvane:abc" gives the hosted provider and the model "abc", while "Morvane:abc" does not
    // match and goes to OpenAI with its id whole. An id such as "Claude-x" matches in any letter
    // case but is sent on as typed.
    if (modelIn.startsWith(hostedPrefix, Qt::CaseSensitive)) {
        provider = Provider::morvane;
        model = modelIn.mid(hostedPrefix.size());
    } else {
        provider = modelIn.toLower().startsWith(QStringLiteral("claude")) ? Provider::anthropic : Provider::openai;
        model = modelIn;
    }
    // Has to come after the provider is chosen: with no explicit value, images are off for the
    // hosted service and on for the other two.
    supportsVision = supportsVisionIn.value_or(provider != Provider::morvane);
}

// --- Errors -------------------------------------------------------------------

AgentEngine::EngineError::EngineError(Kind kind, int status, QString body, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind), status_(status), body_(std::move(body))
{
}

AgentEngine::EngineError AgentEngine::EngineError::httpStatus(int status, QString body)
{
    // The message is built in its own statement because the next one moves the body away.
    const QString text = userFacingMessage(status, body);
    return EngineError(http, status, std::move(body), text);
}

AgentEngine::EngineError AgentEngine::EngineError::malformed()
{
    return EngineError(malformedResponse, 0, {},
                       QStringLiteral("The model returned an unexpected response. Please try again."));
}

AgentEngine::EngineError AgentEngine::EngineError::tooMany()
{
    return EngineError(tooManyRounds, 0, {},
                       QStringLiteral("The request took too many steps. Try breaking it into smaller edits."));
}

// Looks in two places: a "message" at the top level and one inside an "error" object. For a body
// holding "A" at the top and "B" nested, onlyTopLevel gives "A" and otherwise "B" wins. A body
// that is not a JSON object, or a chosen message that is empty, gives nullopt, which lets the
// caller use its own wording.
std::optional<QString> AgentEngine::EngineError::providerMessage(const QString& body, bool onlyTopLevel)
{
    const json value = json::parse(body.toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    std::optional<QString> top, nested;
    if (auto it = value.find("message"); it != value.end() && it->is_string())
        top = qs(it->get<std::string>());
    if (auto it = value.find("error"); it != value.end() && it->is_object()) {
        if (auto m = it->find("message"); m != it->end() && m->is_string())
            nested = qs(m->get<std::string>());
    }
    std::optional<QString> chosen = onlyTopLevel ? top : (nested ? nested : top);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    QString text = *chosen;
    text.replace(QChar('\n'), QChar(' '));
    // A message of exactly 200 characters stays whole; one of 201 becomes its first 200 and an
    // ellipsis. Line breaks were turned into spaces first, so the result has no newline.
    if (textcuts::characterCount(text) > kProviderMessageCharacters)
        text = textcuts::firstCharacters(text, kProviderMessageCharacters) + QChar(0x2026);
    return text;
}

// Chooses the sentence shown for a failed request. For 401, 402, 403, 413 and 422 just a top-level
// "message" may replace the fixed text, so a 401 whose text sits under "error" still shows the API
// key hint. Other codes that reach the default branch outside 500 to 599 prefer the nested text.
QString AgentEngine::EngineError::userFacingMessage(int code, const QString& body)
{
    const QString couldNot = QStringLiteral("The request could not be completed. Please try again.");
    auto orText = [&](bool onlyTopLevel, const QString& fallback) {
        return providerMessage(body, onlyTopLevel).value_or(fallback);
    };
    switch (code) {
    case 401:
    case 403:
        return orText(true, QStringLiteral("Your API key was not accepted. Check the key in the agent settings and try again."));
    case 402:
        return orText(true, QStringLiteral("Your API account is out of credit. Add credit with your AI provider and try again."));
    case 404:
        return QStringLiteral("The selected model is not available for this API key. Pick a different model.");
    case 413:
    case 422:
        return orText(true, couldNot);
    case 429: {
        // Here the provider's text is read just to tell two cases apart and is not shown: "Quota
        // exceeded" leads to the quota sentence, anything else to the advice to wait.
        const std::optional<QString> m = providerMessage(body, false);
        if (m && m->toLower().contains(QStringLiteral("quota")))
            return QStringLiteral("Your API account has run out of quota. Check your plan with your AI provider.");
        return QStringLiteral("The AI service is busy right now. Wait a moment and try again.");
    }
    default:
        if (code >= 500 && code <= 599)
            return QStringLiteral("The AI service is temporarily unavailable. Please try again in a moment.");
        return orText(false, couldNot);
    }
}

// --- Engine -------------------------------------------------------------------

AgentEngine::AgentEngine(Config config, http::HttpClient* client)
    : config_(std::move(config)), client_(client ? client : &http::sharedClient())
{
}

// The length test matters because replacing an empty string would insert the mask between all the
// characters, and a secret of one to three characters would match pieces of ordinary words.
QString AgentEngine::maskSecret(QString text, const QString& secret)
{
    if (secret.size() >= 4)
        text.replace(secret, QStringLiteral("••••"));
    return text;
}

QString AgentEngine::maskSecrets(QString text) const
{
    text = maskSecret(std::move(text), config_.apiKey);
    if (config_.token)
        text = maskSecret(std::move(text), *config_.token);
    return text;
}

// Sends one request and returns the reply, which is sure to be a JSON object. Failures leave as
// different types: HttpError for a refused address, EngineError for a status other than 200 or a
// reply that is not an object, and the JSON library's own parse error for a 200 body that is not
// JSON. A caller has to be ready for each.
json AgentEngine::post(const QString& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                       const json& body, int timeoutSeconds, std::stop_token stop) const
{
    if (!http::isAllowedServiceUrl(url))
        throw http::HttpError(http::HttpError::InvalidRequest,
                              "the model service address must use https: " + utf8(QUrl(url).host()));
    http::Request rq;
    rq.method = "POST";
    rq.url = url;
    for (const auto& [name, value] : headers)
        rq.headers.push_back({name, value});
    rq.body = QByteArray::fromStdString(dumpJson(body));
    rq.timeout = std::chrono::seconds(timeoutSeconds);
    const http::Response r = client_->send(rq, stop);
    if (r.status != 200) {
        QString text = QString::fromUtf8(r.body);
        // fromUtf8 puts replacement characters where bytes are invalid, so the round trip no
        // longer matches. The text is then dropped, and userFacingMessage falls back to its fixed
        // sentences.
        if (text.toUtf8() != r.body)
            text.clear();  // not valid UTF-8
        qCInfo(lcAi).noquote() << "model request answered" << r.status;
        // Masking comes before the error is built, because the body goes into both the error's
        // stored body and its message, and a provider may quote the key it was sent. The log line
        // above holds the status alone.
        throw EngineError::httpStatus(r.status, maskSecrets(text));
    }
    json reply = json::parse(r.body.toStdString());
    if (!reply.is_object())
        throw EngineError::malformed();
    return reply;
}

namespace {

// Works on the parsed URL's path, so a query in the base stays behind the added component: path
// "/x" with "api/ai/chat" becomes "/x/api/ai/chat", and "/x/" gives the same.
QString appendPathComponent(const QString& base, const QString& component)
{
    QUrl url(base);
    QString path = url.path();
    if (!path.endsWith('/'))
        path += '/';
    url.setPath(path + component);
    return url.toString();
}

// Plain string joining for a path that brings its own leading slash; trailing slashes of the base
// are chopped first so that they do not double up.
QString joinPath(const QString& base, const QString& path)
{
    QString b = base;
    while (b.endsWith('/'))
        b.chop(1);
    return b + path;
}

}  // namespace

// One request in the chat completions format, returning a copy of the first choice. A null `tools`
// leaves the "tools" field out, which is how plainCompletion asks for text alone. The returned
// choice is an object, but its "message" is unchecked and the callers must test it.
json AgentEngine::complete(const json& messages, const std::vector<KorrinToolCatalog::Tool>* tools,
                           std::stop_token stop) const
{
    json body = {{"model", utf8(config_.model)}, {"messages", messages}};
    if (tools)
        body["tools"] = toolDefinitions(*tools);
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QString url;
    if (config_.provider == Provider::morvane) {
        url = appendPathComponent(config_.siteURL, QStringLiteral("api/ai/chat"));
        // Without a token the hosted request goes out with no Authorization header at all, rather
        // than with an empty bearer value.
        if (config_.token && !config_.token->isEmpty())
            headers.push_back({"Authorization", "Bearer " + config_.token->toUtf8()});
        headers.push_back({"Accept", "application/json"});
        headers.push_back({"Content-Type", "application/json"});
    } else {
        url = joinPath(config_.openAIBaseURL, QStringLiteral("/v1/chat/completions"));
        headers.push_back({"Authorization", "Bearer " + config_.apiKey.toUtf8()});
        headers.push_back({"Content-Type", "application/json"});
    }
    const json reply = post(url, headers, body, kChatTimeoutSeconds, stop);
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty())
        throw EngineError::malformed();
    // All the choices must be objects, though just the first is used; one odd entry makes the
    // whole reply malformed.
    for (const json& c : *choices)
        if (!c.is_object())
            throw EngineError::malformed();
    return choices->front();
}

// One request in Anthropic's format, where the system prompt is a field of its own and not a
// message; nullopt selects the agent's prompt. Unlike complete, this returns the whole reply
// without looking at "content", so a missing list is for the caller to handle.
json AgentEngine::completeAnthropic(const json& messages, const std::optional<QString>& systemOverride,
                                    const std::vector<KorrinToolCatalog::Tool>* tools, std::stop_token stop) const
{
    json body = {{"model", utf8(config_.model)},
                 {"max_tokens", 4096},
                 {"system", utf8(systemOverride.value_or(systemPrompt()))},
                 {"messages", messages}};
    if (tools)
        body["tools"] = anthropicToolDefinitions(*tools);
    const std::vector<std::pair<QByteArray, QByteArray>> headers = {
        {"Content-Type", "application/json"},
        {"x-api-key", config_.apiKey.toUtf8()},
        {"anthropic-version", "2023-06-01"},
    };
    return post(joinPath(config_.anthropicBaseURL, QStringLiteral("/v1/messages")), headers, body,
                kMessagesTimeoutSeconds, stop);
}

// Asks for text with no tools and no agent prompt. Anthropic's text blocks are joined by line
// breaks, while the other route takes the single content string. A reply without usable text gives
// an empty string, but errors from the request itself still throw.
QString AgentEngine::plainCompletion(const QString& system, const QString& user, std::stop_token stop) const
{
    if (config_.provider == Provider::anthropic) {
        const json messages = json::array({{{"role", "user"}, {"content", utf8(user)}}});
        const json reply = completeAnthropic(messages, system, nullptr, stop);
        QStringList texts;
        if (auto content = reply.find("content"); content != reply.end() && content->is_array()) {
            for (const json& block : *content) {
                // The json() default keeps the comparison in JSON values, so a block whose "type"
                // is missing or is a number compares unequal instead of throwing.
                if (block.is_object() && block.value("type", json()) == "text") {
                    auto t = block.find("text");
                    if (t != block.end() && t->is_string())
                        texts << qs(t->get<std::string>());
                }
            }
        }
        return texts.join('\n');
    }
    const json messages = json::array({{{"role", "system"}, {"content", utf8(system)}},
                                       {{"role", "user"}, {"content", utf8(user)}}});
    const json choice = complete(messages, nullptr, stop);
    auto message = choice.find("message");
    if (message == choice.end() || !message->is_object())
        return {};
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return {};
    return qs(content->get<std::string>());
}

// --- Tool definitions -----------------------------------------------------------

namespace {

// A schema that does not parse to an object is replaced by one for an object without properties,
// so the tool is still offered to the model.
json schemaOf(const KorrinToolCatalog::Tool& tool)
{
    json schema = json::parse(tool.inputSchemaJSON.toStdString(), nullptr, false);
    if (schema.is_discarded() || !schema.is_object())
        schema = {{"type", "object"}, {"properties", json::object()}};
    return schema;
}

}  // namespace

// Wraps each tool in a "function" object with its schema under "parameters".
// anthropicToolDefinitions sends the same three facts flat, with the schema under "input_schema",
// so the two lists cannot be swapped.
json AgentEngine::toolDefinitions(const std::vector<KorrinToolCatalog::Tool>& tools)
{
    json out = json::array();
    for (const auto& t : tools)
        out.push_back({{"type", "function"},
                       {"function", {{"name", utf8(t.name)}, {"description", utf8(t.description)}, {"parameters", schemaOf(t)}}}});
    return out;
}

json AgentEngine::anthropicToolDefinitions(const std::vector<KorrinToolCatalog::Tool>& tools)
{
    json out = json::array();
    for (const auto& t : tools)
        out.push_back({{"name", utf8(t.name)}, {"description", utf8(t.description)}, {"input_schema", schemaOf(t)}});
    return out;
}

// --- System prompt ----------------------------------------------------------------

const QString& AgentEngine::systemPrompt()
{
    // Joined on the first call and kept; C++ makes this initialisation thread-safe, and callers
    // share the one string by reference.
    static const QString prompt = [] {
        const char* pieces[] = {
            "You are the Morvane editing agent, embedded in the Morvane video editor for Linux.",
            "You edit the user's timeline by calling tools.",
            "Times are expressed in frames (see the timeline's fps, usually 30).",
            "Call get_timeline first when you need current state \u2014 clips carry a \"kind\" (video / text / blur) and shapes/images carry \"fill_color\".",
            "Shape stickers come from add_shape; recolor them any time with set_clip_color (the Inspector's Fill Color).",
            "Visual effects (apply_effect) belong on video clips unless the user names a different clip; text styling and placement go through set_text_properties.",
            "Common jobs: cutting silence = remove_silence (real audio analysis \u2014 trust its output); captions = auto_captions (",
            "real AI transcription of the clip's speech \u2014 prefer it when the user asks for subtitles) or add_captions with text the USER supplies (never invent speech); a moving censor (che m\u1EB7t/bi\u1EC3n s\u1ED1 \u0111ang di chuy\u1EC3n) = add_blur positioned over the object, then track_object",
            " so it follows; translating text that is burned into the picture (hard subtitles, Chinese/Japanese captions) = translate_onscreen_text",
            " with target_language; a color grade = stack apply_effect calls with params, e.g. Contrast {\"value\": 1.15} + Saturation {\"value\": 1.2} + ColorTemperature {\"temperature\": 6500, \"targetTemperature\": 5200} + Vignette.",
            "If a tool returns ok=false read its error and correct the call instead of claiming success.",
            "Layering: track index 0 renders on TOP; blur, stickers and text are placed above the footage for you.",
            "Trimming or speeding up a clip never moves its neighbours: after cutting a head (\"keep seconds 3\u201311\") call move_clips with a negative delta so the video starts at frame 0, and close gaps you create.",
            "Durations are in frames = seconds \u00D7 fps.",
            "After editing, confirm with get_timeline (and inspect_timeline when you can see images) before you answer.",
            "Keep answers short and concrete: say what you changed, in which track, at which frames.",
        };
        // The loop bound and the run-on indices are written by hand and must follow the list.
        // Adding a piece means raising 16, and adding one before index 9 also means moving the 7
        // to 9 range. Pieces 8 and 9 carry their own leading space, and piece 7 follows an opening
        // bracket.
        QString out;
        for (int i = 0; i < 16; ++i) {
            // Pieces 7 to 10 (indices 6..9) run on without a separator.
            if (i > 0 && !(i >= 7 && i <= 9))
                out += ' ';
            out += QString::fromUtf8(pieces[i]);
        }
        return out;
    }();
    return prompt;
}

// --- Frames -----------------------------------------------------------------------

std::pair<QString, std::vector<AgentEngine::RenderedFrame>> AgentEngine::splitFrames(const QString& result, bool keepImages)
{
    std::vector<RenderedFrame> frames;
    // A cheap text search spares the parse when there are no images. The checks that follow return
    // the result exactly as it came unless it is an object whose "frames" is a list of objects,
    // and that whole list is checked before any entry is changed.
    if (!result.contains(QStringLiteral("jpeg_base64")))
        return {result, frames};
    json value = json::parse(result.toStdString(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return {result, frames};
    auto list = value.find("frames");
    if (list == value.end() || !list->is_array())
        return {result, frames};
    for (const json& entry : *list)
        if (!entry.is_object())
            return {result, frames};
    for (json& entry : *list) {
        auto b64 = entry.find("jpeg_base64");
        if (b64 == entry.end())
            continue;
        // Copied before the erase, which invalidates b64. The image data is taken out of the text
        // even when images are not kept, since a model without vision could do nothing with it.
        json removed = *b64;
        entry.erase(b64);
        if (removed.is_string() && keepImages) {
            RenderedFrame f;
            f.base64 = qs(removed.get<std::string>());
            // The fallback number is the image's place among those kept so far, starting at 0; an
            // entry's own "frame" replaces it below.
            f.frame = static_cast<int>(frames.size());
            if (auto n = entry.find("frame"); n != entry.end()) {
                if (n->is_number_integer())
                    f.frame = n->get<int>();
                else if (n->is_number_float()) {
                    const double d = n->get<double>();
                    // Accepts a float only when it is whole and fits an int: 12.0 becomes 12,
                    // while 12.5 keeps the fallback. The 2e9 bound stays below the int maximum of
                    // 2147483647, past which the cast would be undefined.
                    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 2e9)
                        f.frame = static_cast<int>(d);
                }
            }
            frames.push_back(std::move(f));
        }
    }
    value["note"] = keepImages
        ? "The rendered frames follow as images."
        : "Frames were rendered but this model cannot view images \u2014 rely on get_timeline for state, or tell the user what to check visually.";
    return {qs(dumpJson(value)), frames};
}

// --- Tool loop ----------------------------------------------------------------------

namespace {

struct ToolOutcome {
    QString text;                                  // cut, frames taken out
    std::vector<AgentEngine::RenderedFrame> frames;
};

// Runs one tool and never lets a std::exception from the runner end the loop: the error becomes
// the result, which the model can read and act on. The toolRan event is sent for failures too,
// with a preview taken from the result before images are removed.
ToolOutcome runTool(ToolRunner& runner, const QString& name, const json& arguments, bool keepImages,
                    const AgentEngine::EventHandler& onEvent, std::stop_token stop)
{
    QString result;
    try {
        result = runner.executeAsJSON(name, arguments, stop);
    } catch (const std::exception& e) {
        // The runner's own errors carry their text for the model ("missing
        // argument: clip_id"); anything else says what it is.
        result = qs(dumpJson(json{{"error", e.what()}}));
    }
    if (onEvent)
        onEvent({AgentEngine::Event::toolRan, name, textcuts::firstCharacters(result, kResultPreviewCharacters)});
    // Images come out before the cut. In the other order, a long base64 string could push the JSON
    // past 20000 characters, and the truncated text would no longer parse in splitFrames.
    auto [text, frames] = AgentEngine::splitFrames(result, keepImages);
    return {textcuts::firstCharacters(text, kResultCharacters), std::move(frames)};
}

json errorResult(const char* text)
{
    return json{{"error", text}};
}

// In this format the arguments arrive as JSON text inside a string. Missing, unparsable or
// non-object arguments, such as "[1]", become an empty object, and the tool is still run with
// that.
json argumentsFromText(const json& function)
{
    std::string text = "{}";
    if (auto a = function.find("arguments"); a != function.end() && a->is_string())
        text = a->get<std::string>();
    json args = json::parse(text, nullptr, false);
    if (args.is_discarded() || !args.is_object())
        return json::object();
    return args;
}

// Needed before get<std::string>(), which throws on another type, and before operator[] on a const
// object, which must not be given a missing key. A value that is not an object has no keys, so it
// gives false.
bool isText(const json& obj, const char* key)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_string();
}

}  // namespace

// The loop for OpenAI and the hosted service. The history must not bring the agent's system
// prompt, since it is put first here. Only events report back: the history is left as it was, and
// the messages added during the run are dropped at its end.
void AgentEngine::runOpenAI(const std::vector<json>& history, ToolRunner& runner,
                            const std::vector<KorrinToolCatalog::Tool>& tools, const EventHandler& onEvent,
                            std::stop_token stop) const
{
    json conversation = json::array();
    conversation.push_back({{"role", "system"}, {"content", utf8(systemPrompt())}});
    for (const json& m : history)
        conversation.push_back(m);

    for (int counter = 0;; ++counter) {
        const json choice = complete(conversation, &tools, stop);
        auto messageIt = choice.find("message");
        if (messageIt == choice.end() || !messageIt->is_object())
            throw EngineError::malformed();
        const json& message = *messageIt;

        // Calls without an id cannot be answered: they stay out of the echo.
        // A call with an id but no function name is echoed under a
        // placeholder name and answered with an error, so every echoed call
        // has its tool message.
        json answerable = json::array();
        // Runs parallel to answerable: entry k tells whether call k got the placeholder name, so
        // both must be pushed together.
        std::vector<bool> malformed;
        if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array())
            for (const json& call : *calls) {
                if (!call.is_object() || !isText(call, "id"))
                    continue;
                json c = call;
                auto fn = c.find("function");
                const bool bad = fn == c.end() || !fn->is_object() || !isText(*fn, "name");
                if (bad) {
                    c["type"] = "function";
                    c["function"] = {{"name", kMalformedCallName}, {"arguments", "{}"}};
                }
                answerable.push_back(c);
                malformed.push_back(bad);
            }

        QString answer;
        if (auto c = message.find("content"); c != message.end() && c->is_string())
            answer = qs(c->get<std::string>());
        if (answerable.empty()) {
            if (onEvent)
                onEvent({Event::reply, {}, answer.isEmpty() ? QString::fromLatin1(kNoReply) : answer});
            return;
        }

        // The echo is rebuilt from role, content and calls, so other fields of the reply are not
        // sent back. Absent content becomes null. It has to be appended before the tool messages,
        // which refer to its call ids.
        json echo = {{"role", "assistant"}, {"content", message.contains("content") ? message["content"] : json()}};
        echo["tool_calls"] = answerable;
        conversation.push_back(echo);

        // Images are held back until all calls are answered, because the chat format wants the
        // tool messages directly after the assistant message, and a user message in between would
        // break that sequence.
        std::vector<std::pair<QString, std::vector<RenderedFrame>>> framesByCall;
        for (size_t k = 0; k < answerable.size(); ++k) {
            const json& call = answerable[k];
            const std::string id = call["id"].get<std::string>();
            const json& fn = call["function"];
            const QString name = qs(fn["name"].get<std::string>());
            if (malformed[k]) {
                conversation.push_back({{"role", "tool"}, {"tool_call_id", id},
                                        {"content", dumpJson(errorResult("malformed tool call: no function name"))}});
                continue;
            }
            ToolOutcome out = runTool(runner, name, argumentsFromText(fn), config_.supportsVision, onEvent, stop);
            conversation.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", utf8(out.text)}});
            if (!out.frames.empty())
                framesByCall.emplace_back(name, std::move(out.frames));
        }
        // Frames follow every tool message of the reply, in call order.
        for (const auto& [name, frames] : framesByCall) {
            QStringList labels;
            for (const RenderedFrame& f : frames)
                labels << QStringLiteral("frame %1").arg(f.frame);
            json content = json::array();
            content.push_back({{"type", "text"},
                               {"text", utf8("Rendered frames from inspect_timeline, in order: " + labels.join(", ") + ".")}});
            for (const RenderedFrame& f : frames)
                content.push_back({{"type", "image_url"},
                                   {"image_url", {{"url", utf8("data:image/jpeg;base64," + f.base64)}, {"detail", "low"}}}});
            conversation.push_back({{"role", "user"}, {"content", content}});
        }
        // Checked after the tools have run, so the edits of the last permitted round are already
        // made when this throws. Were the limit 3, the third reply could still finish the run with
        // an answer, but if it held calls they would run and no fourth request would follow.
        if (counter == kMaxRequests - 1)
            throw EngineError::tooMany();
    }
}

// The same loop for Anthropic, whose replies are lists of blocks and whose system prompt is added
// by completeAnthropic, so the conversation starts with the history itself.
void AgentEngine::runAnthropic(const std::vector<json>& history, ToolRunner& runner,
                               const std::vector<KorrinToolCatalog::Tool>& tools, const EventHandler& onEvent,
                               std::stop_token stop) const
{
    json conversation = json::array();
    for (const json& m : history)
        conversation.push_back(m);

    for (int counter = 0;; ++counter) {
        const json reply = completeAnthropic(conversation, std::nullopt, &tools, stop);
        json blocks = json::array();
        // A reply without a content list counts as empty and ends the run with the no-reply text,
        // where runOpenAI throws for a missing message.
        if (auto c = reply.find("content"); c != reply.end() && c->is_array())
            blocks = *c;

        QStringList texts;
        json echo = json::array();
        std::vector<const json*> uses;
        for (const json& blockIn : blocks) {
            const bool isUse = blockIn.is_object() && blockIn.value("type", json()) == "tool_use";
            if (isUse && !isText(blockIn, "id"))
                continue;  // cannot be answered: left out of the echo
            json block = blockIn;
            if (isUse && !isText(block, "name")) {
                // Echoed under a placeholder name and answered with an error.
                block["name"] = kMalformedCallName;
                block["input"] = json::object();
                // A private marker that tells the answering loop below not to run this block; it
                // is erased from the copy that is sent.
                block["x-malformed"] = true;
            }
            echo.push_back(block);
            if (block.is_object() && block.value("type", json()) == "text" && isText(block, "text"))
                texts << qs(block["text"].get<std::string>());
        }
        // Collected in a second pass because the pointers lead into echo, and a push_back could
        // move its elements. From here on echo must stay unchanged until the calls are answered.
        for (const json& block : echo)
            if (block.is_object() && block.value("type", json()) == "tool_use")
                uses.push_back(&block);

        if (uses.empty()) {
            const QString answer = texts.join('\n');
            if (onEvent)
                onEvent({Event::reply, {}, answer.isEmpty() ? QString::fromLatin1(kNoReply) : answer});
            return;
        }
        // A separate copy loses the marker, as `uses` still points at the blocks in echo that need
        // it.
        json echoed = echo;
        for (json& b : echoed)
            if (b.is_object())
                b.erase("x-malformed");
        conversation.push_back({{"role", "assistant"}, {"content", echoed}});

        // All results of one reply go into a single user message, since Anthropic expects each
        // tool_use to be answered in the message right after it.
        json results = json::array();
        for (const json* use : uses) {
            const std::string id = (*use)["id"].get<std::string>();
            if (use->contains("x-malformed")) {
                results.push_back({{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", true},
                                   {"content", dumpJson(errorResult("malformed tool call: no tool name"))}});
                continue;
            }
            const QString name = qs((*use)["name"].get<std::string>());
            json input = json::object();
            if (auto in = use->find("input"); in != use->end() && in->is_object())
                input = *in;
            json args = json::parse(dumpJson(input), nullptr, false);
            if (args.is_discarded() || !args.is_object())
                args = json::object();
            ToolOutcome out = runTool(runner, name, args, config_.supportsVision, onEvent, stop);
            json block = {{"type", "tool_result"}, {"tool_use_id", id}};
            // Without images the content is a plain string. With them it becomes a list in which a
            // "frame N:" label stands before its image, so frames travel inside their own tool's
            // result and not in a later message as in runOpenAI.
            if (out.frames.empty()) {
                block["content"] = utf8(out.text);
            } else {
                json content = json::array();
                content.push_back({{"type", "text"}, {"text", utf8(out.text)}});
                for (const RenderedFrame& f : out.frames) {
                    content.push_back({{"type", "text"}, {"text", utf8(QStringLiteral("frame %1:").arg(f.frame))}});
                    content.push_back({{"type", "image"},
                                       {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", utf8(f.base64)}}}});
                }
                block["content"] = content;
            }
            results.push_back(block);
        }
        conversation.push_back({{"role", "user"}, {"content", results}});
        if (counter == kMaxRequests - 1)
            throw EngineError::tooMany();
    }
}

}  // namespace morvane
