// auto_captions against the real transcription service and a fake
// transcription server on 127.0.0.1: one upload per window of an
// ffmpeg-made file, captions per window, the status line in order, a stop
// inside an upload and a refused key.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>
#include <stop_token>

#include "ai/TranscriptionService.h"
#include "support/FakeAIServices.h"
#include "support/FakeHttpServer.h"
#include "support/LibraryFixtures.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// The scripted services with the real transcription, pointed at `baseURL`.
class TranscribingServices : public test::FakeAIServices {
public:
    explicit TranscribingServices(QString baseURL) { options.baseURL = std::move(baseURL); }
    // Runs the real service's window loop and hands each window on after copying its segments into
    // the interface's own type. The stop token is passed through, so a stop can reach an upload
    // that is already under way.
    void transcribeProgressively(const QString& path, const QString& token, const QString& language, double start,
                                 double end, const WindowHandler& onWindow, std::stop_token stop) override {
        try {
            TranscriptionService::transcribeProgressively(
                path, token, language, start, end,
                [&](const std::vector<TranscriptionService::Segment>& segments, double windowEnd) {
                    std::vector<SpeechSegment> mine;
                    for (const auto& s : segments) mine.push_back({s.start, s.end, s.text});
                    onWindow(mine, windowEnd);
                },
                stop, options);
        } catch (const std::exception& e) {
            // The service's failures are rethrown as the interface's Error with their text
            // unchanged. ARefusedKeyIsTheServicesOwnText expects to read that text in the tool's
            // answer.
            throw Error(QString::fromStdString(e.what()));
        }
    }
    // Uses the real timing code too, converting segments on the way in and items on the way out,
    // so the frames checked below come from the service and not from a scripted stand.
    std::vector<CaptionItem> captionItems(const std::vector<SpeechSegment>& segments, double fps, int64_t start,
                                          int64_t duration, int64_t trim, double speed) override {
        std::vector<TranscriptionService::Segment> theirs;
        for (const auto& s : segments) theirs.push_back({s.start, s.end, s.text});
        std::vector<CaptionItem> out;
        for (const auto& i : TranscriptionService::captionItems(theirs, fps, start, duration, trim, speed))
            out.push_back({i.text, i.start, i.duration});
        return out;
    }
    TranscriptionService::Options options;
};

class AutoCaptionsHttpTest : public test::ToolFixture {
protected:
    // The clip covers the whole 150 s recording at 30 frames a second, hence 4500 frames. If the
    // audio file could not be made, the fatal assertion ends the set-up and the test body does not
    // run.
    void SetUp() override {
        services->secrets[QStringLiteral("MorvaneOpenAIKey")] = QStringLiteral("sk-test");
        host.setAIServices(services);
        const QString audio = test::library::longStereoAudio(150);
        ASSERT_FALSE(audio.isEmpty());
        MediaAsset a;
        a.name = QStringLiteral("talk.m4a");
        a.kind = MediaAsset::Kind::audio;
        a.durationFrames = 4500;
        a.url = QUrl::fromLocalFile(audio);
        host.addAsset(a);
        place(a, 2, 0, 4500);
    }
    // One segment per window, a second into it, named after the upload.
    static test::ScriptedReply window(int n) {
        // The extra braces make "segments" an array holding one object. The spaces around the text
        // are deliberate: the captions are expected without them.
        return test::ScriptedReply::json(
            200, Json{{"segments", {{{"start", 1.0}, {"end", 2.5}, {"text", " window " + std::to_string(n) + " "}}}}}.dump());
    }

    // Has to be declared before the services, because members are initialised in order and the
    // services take their address from this server.
    test::FakeHttpServer server;
    std::shared_ptr<TranscribingServices> services = std::make_shared<TranscribingServices>(server.baseUrl());
};

TEST_F(AutoCaptionsHttpTest, EveryWindowIsUploadedAndCaptionedInTurn) {
    std::atomic<int> uploads{0};
    // Counting the uploads numbers the replies, which ties each caption's text to the request that
    // produced it.
    server.setHandler([&](const test::RecordedRequest&) { return window(++uploads); });
    const Json r = call("auto_captions", {{"language", "vi"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["cancelled"], false);
    ASSERT_EQ(r["caption_clip_ids"].size(), 3u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& q : requests) {
        EXPECT_EQ(q.path(), "/v1/audio/transcriptions");
        EXPECT_EQ(q.header("Authorization"), "Bearer sk-test");
        EXPECT_NE(q.body.find("name=\"language\""), std::string::npos);
    }
    // Windows of 60, 60 and 30 s: each caption a second into its window.
    const int64_t starts[] = {30, 1830, 3630};
    for (int i = 0; i < 3; ++i) {
        const Clip* c = clip(r["caption_clip_ids"][i]);
        EXPECT_EQ(c->startFrame, starts[i]) << i;
        EXPECT_EQ(c->durationFrames, 45) << i;
        EXPECT_EQ(c->texts.front().content, QStringLiteral("window %1").arg(i + 1));
    }
    // One status before the first window, one after each window, and then an empty one that clears
    // the line.
    const std::vector<std::optional<QString>> expected = {
        QStringLiteral("Listening\u2026 00:00 / 02:30"), QStringLiteral("01:00 / 02:30 \u00b7 1 caption placed"),
        QStringLiteral("02:00 / 02:30 \u00b7 2 captions placed"), QStringLiteral("02:30 / 02:30 \u00b7 3 captions placed"),
        std::nullopt};
    EXPECT_EQ(host.autoCaptionsStatuses(), expected);
}

// The stop lands while the second request is waiting for its reply. The answer is then a partial
// one with an error and a detail, as after a failure, and not the "cancelled" answer given for a
// stop between windows.
TEST_F(AutoCaptionsHttpTest, AStopDuringAnUploadKeepsTheCaptionsPlaced) {
    std::stop_source stopper;
    std::atomic<int> uploads{0};
    server.setHandler([&](const test::RecordedRequest&) {
        // The stop is requested from inside the handler and the reply then hangs, so the call can
        // only finish early if the stop interrupts the upload itself.
        if (++uploads == 2) {
            stopper.request_stop();
            test::ScriptedReply hang;
            hang.hang = true;
            return hang;
        }
        return window(uploads);
    });
    // The executor is called directly here so that the test can pass its own stop token.
    const Json r = Json::parse(exec.executeAsJSON(QStringLiteral("auto_captions"), Json::object(), stopper.get_token()).toStdString());
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["partial"], true);
    EXPECT_EQ(r["caption_clip_ids"].size(), 1u);
    EXPECT_EQ(r["error"], "Transcription stopped early \u2014 1 captions were placed. Run again to continue.");
    EXPECT_FALSE(r["detail"].get<std::string>().empty());
    EXPECT_EQ(host.autoCaptionsStatuses().back(), std::nullopt);
}

// Nothing was placed before the failure, so the answer is a plain error with ok false. The single
// request shows that a refused key is neither retried nor followed by the remaining windows.
TEST_F(AutoCaptionsHttpTest, ARefusedKeyIsTheServicesOwnText) {
    server.setHandler([](const test::RecordedRequest&) {
        return test::ScriptedReply::json(401, R"({"message":"Incorrect API key provided"})");
    });
    EXPECT_EQ(call("auto_captions"), (Json{{"error", "Incorrect API key provided"}, {"ok", false}}));
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace morvane
