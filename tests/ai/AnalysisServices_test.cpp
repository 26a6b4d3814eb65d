// The tools' seam over the real services: values mapped both ways and every
// failure arriving as the seam's error with the service's own text.
#include <gtest/gtest.h>

#include "ai/AnalysisServices.h"
#include "support/AiMedia.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"

using namespace morvane;
using test::FakeHttpServer;
using test::ScriptedReply;

namespace {

// Runs `f` and hands back the kind of the seam's error, copying its text out when `text` is given.
// Anything else is a recorded but non-fatal failure: a foreign exception falls through to the "no
// error" failure as well, and the `general` returned then merely lets the test go on, so a caller
// that expects `general` still fails.
AIServices::Error::Kind kindOf(const std::function<void()>& f, std::string* text = nullptr)
{
    try {
        f();
    } catch (const AIServices::Error& e) {
        if (text)
            *text = e.what();
        return e.kind;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the seam's error: " << e.what();
    }
    ADD_FAILURE() << "no error";
    return AIServices::Error::Kind::general;
}

}  // namespace

TEST(AnalysisServices, HostedCompletionUsesTheStoredTokenAndReportsStatuses)
{
    FakeHttpServer server;
    // Replies go out in the order they are queued: the first completion gets the 200, the second
    // the 429.
    server.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"translated"}}]})"));
    server.enqueue(ScriptedReply::json(429, R"({"error":{"message":"quota exceeded"}})"));
    auto secrets = std::make_shared<keychain::MemorySecretStore>();
    secrets->write(keychain::kHostedTokenItem, "hosted-token-1");
    const auto services = makeAnalysisServices(secrets, [&] { return server.baseUrl(); });

    EXPECT_EQ(services->hostedCompletion("house-model", "sys", "user", {}), "translated");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/ai/chat");
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer hosted-token-1");
    EXPECT_NE(server.requests()[0].body.find(R"("model":"house-model")"), std::string::npos);

    std::string text;
    auto call = [&] { services->hostedCompletion("house-model", "sys", "user", {}); };
    EXPECT_EQ(kindOf(call, &text), AIServices::Error::Kind::http);
    // A 429 arrives in the service's own wording, not as the "quota exceeded" of the reply's body.
    EXPECT_EQ(text, "Your API account has run out of quota. Check your plan with your AI provider.");

    EXPECT_EQ(services->secret(keychain::kHostedTokenItem), QString("hosted-token-1"));
    EXPECT_EQ(services->secret(keychain::kOpenAIKeyItem), std::nullopt);
    // The token could be read just before, so the empty answer comes from the failing store. To
    // the caller it looks the same as an item that was not stored.
    secrets->setFailing(true);
    EXPECT_EQ(services->secret(keychain::kHostedTokenItem), std::nullopt) << "a locked keyring gives nothing";
}

TEST(AnalysisServices, PureStepsMapBothWays)
{
    // Neither a secret store nor a base address is given: the steps below work from their
    // arguments alone.
    const auto services = makeAnalysisServices(nullptr, {});
    const auto items = services->captionItems({{1, 2, "a"}}, 30, 100, 300, 0, 1);
    ASSERT_EQ(items.size(), 1u);
    // Second 1 at 30 fps is frame 30, and the 100 passed in moves it to 130; the caption's one
    // second lasts 30 frames.
    EXPECT_EQ(items[0].startFrame, 130);
    EXPECT_EQ(items[0].durationFrames, 30);
    EXPECT_EQ(services->visionLanguages(QString("jp")), QStringList({"ja-JP"}));
    EXPECT_EQ(services->parseTranslations(R"(["x"])", 1), QStringList({"x"}));
    std::string text;
    EXPECT_EQ(kindOf([&] { services->parseTranslations("no", 1); }, &text), AIServices::Error::Kind::general);
    // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix; what follows it is
    // left open.
    EXPECT_EQ(text.rfind("the translator reply was not a JSON array: ", 0), 0u);

    AIServices::TextConfig c;
    c.videoWidth = 1920;
    c.videoHeight = 1080;
    c.renderWidth = 1080;
    c.renderHeight = 1920;
    c.fps = 30;
    const auto p = services->placements({{"t", QRectF(0.4, 0.05, 0.2, 0.1), 1, 2, 1}}, c, {1080, 607.5, 0, 656.25});
    ASSERT_EQ(p.size(), 1u);
    // Heights run upwards. The box's centre is 0.05 + 0.05 = 0.1 of the 607.5 px picture, so
    // 60.75; the 656.25 px bar makes it 717, and less half the canvas, 960, it is -243.
    EXPECT_NEAR(p[0].centerY, -243, 1e-9);
}

TEST(AnalysisServices, AnalysisFailuresKeepTheirTexts)
{
    const auto services = makeAnalysisServices(nullptr, {});
    const QString audioOnly = test::ai::ffmpegMedia("tone-only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    std::string text;
    AIServices::TextConfig tc;
    tc.path = audioOnly;
    tc.sourceEndSec = 1;
    EXPECT_EQ(kindOf([&] { services->recognizeText(tc, {}, {}, {}); }, &text), AIServices::Error::Kind::general);
    EXPECT_EQ(text, "the media has no video track");

    AIServices::TrackingConfig k;
    k.path = audioOnly;
    k.regionWidth = k.regionHeight = 0.5;
    k.sourceEndSec = 1;
    EXPECT_EQ(kindOf([&] { services->track(k, {}); }, &text), AIServices::Error::Kind::general);
    EXPECT_EQ(text, "the media has no video track");

    EXPECT_EQ(kindOf([&] { services->detectSilence("/nonexistent.m4a", -40, 0.4); }, &text), AIServices::Error::Kind::general);
    EXPECT_EQ(text.rfind("could not read the audio: ", 0), 0u);
    // The tone sounds for the whole second, so an empty list is the right answer and not a
    // failure.
    EXPECT_EQ(services->detectSilence(audioOnly, -40, 0.4).size(), 0u);
}

TEST(AnalysisServices, AStoppedTrackEndsAsCancelled)
{
    const auto services = makeAnalysisServices(nullptr, {});
    AIServices::TrackingConfig k;
    k.path = test::ai::ffmpegMedia("testsrc-2s.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:d=2", "-c:v",
                                                      "libx264", "-pix_fmt", "yuv420p"});
    k.videoWidth = k.renderWidth = 320;
    k.videoHeight = k.renderHeight = 180;
    k.regionWidth = k.regionHeight = 64;
    k.sourceEndSec = 2;
    k.preferFaces = false;
    std::stop_source stop;
    // Asked before the call, so the outcome does not hang on timing.
    stop.request_stop();
    std::string text;
    EXPECT_EQ(kindOf([&] { services->track(k, stop.get_token()); }, &text), AIServices::Error::Kind::cancelled);
    EXPECT_EQ(text, AIServices::kTrackingStopped);
    // An empty token can't be stopped. The same settings giving keyframes shows that the error
    // above came from the stop and not from the clip.
    EXPECT_GE(services->track(k, {}).size(), 2u) << "the same track unstopped runs";
}
