// Speech transcription: window planning and clip mapping as tables, the
// exact upload, and whole runs against a fake transcription endpoint.
#include <gtest/gtest.h>

#include "ai/TranscriptionService.h"
#include "platform/http/HttpClient.h"
#include "platform/media/Asset.h"
#include "support/AiMedia.h"
#include "support/FakeHttpServer.h"
#include "support/Fixtures.h"
#include "support/QtPrinters.h"

#include <QFile>

#include <nlohmann/json.hpp>

using namespace morvane;
using TS = TranscriptionService;
using Window = TS::Window;
using test::FakeHttpServer;
using test::ScriptedReply;

// With target 60 and slack 8 a cut is looked for 52 to 68 s after the window's start, in the
// middle of a pause, or at 60 s if no pause fits. The pause from 56.5 to 57.5 therefore cuts at
// 57. A rest of up to 68 s is one window, and a small remainder joins the window before it: 130 s
// gives 60 and 70, not 60, 60 and 10.
TEST(TranscriptionWindows, PlanTable)
{
    using S = SilenceDetector::SilentRange;
    struct Row {
        const char* label;
        double start, end;
        std::vector<S> silences;
        std::vector<Window> windows;
    } rows[] = {
        {"too short", 10, 10.05, {}, {}},
        {"just long enough", 10, 10.06, {}, {{10, 10.06}}},
        {"one window up to 68 s", 0, 68, {}, {{0, 68}}},
        {"68.5 s: the short rest joins", 0, 68.5, {}, {{0, 68.5}}},
        {"150 s without pauses", 0, 150, {}, {{0, 60}, {60, 120}, {120, 150}}},
        {"130 s without pauses", 0, 130, {}, {{0, 60}, {60, 130}}},
        {"a longer pause beats a nearer one", 0, 100, {{56.5, 57.5}, {59.75, 60.25}}, {{0, 57}, {57, 100}}},
        {"equal scores: the first pause wins", 0, 100, {{57.5, 58.5}, {61.5, 62.5}}, {{0, 58}, {58, 100}}},
        {"pauses beyond the slack are ignored", 0, 100, {{40, 45}, {69, 70}}, {{0, 60}, {60, 100}}},
        {"a pause within 5 s of the start is never a cut", 0, 100, {{3, 5}}, {{0, 60}, {60, 100}}},
        {"offsets follow the range", 30, 180, {}, {{30, 90}, {90, 150}, {150, 180}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // The last two arguments are the target length and the slack, both in seconds.
        EXPECT_EQ(TS::windows(r.start, r.end, r.silences, 60, 8), r.windows);
    }
    // The pause rule holds for any target: with target 6 and slack 8 the
    // ideal cut is 6 s in, but a pause whose middle is 5 s in is not used.
    EXPECT_EQ(TS::windows(0, 20, {{4.5, 5.5}}, 6, 8).front(), (Window{0, 6}));
}

// A media time t lands on timeline frame clipStart + (t * fps - trim) / speed, and the result is
// clipped to the clip. For "speed 2 with a trim", 10 s is frame 300, less 60 is 240, halved is
// 120; 12 s gives 150, so the item lasts 30 frames. "Across the start edge" begins 15 frames
// before the trim point and is cut to start at clipStart.
TEST(TranscriptionWindows, CaptionItemsTable)
{
    struct Row {
        const char* label;
        TS::Segment segment;
        double fps, speed;
        int64_t clipStart, clipDuration, trim;
        // Expected text, start frame on the timeline and length in frames; empty when the segment
        // lies wholly outside the clip.
        std::vector<TS::CaptionItem> items;
    } rows[] = {
        {"plain", {1, 2, "a"}, 30, 1, 100, 300, 0, {{"a", 130, 30}}},
        {"speed 2 with a trim", {10, 12, "b"}, 30, 2, 0, 1000, 60, {{"b", 120, 30}}},
        {"speed 0 counts as 0.1", {1, 1.1, "c"}, 30, 0, 0, 10000, 0, {{"c", 300, 30}}},
        {"before the trimmed range", {0, 1, "d"}, 30, 1, 0, 300, 60, {}},
        {"across the start edge", {1.5, 3, "e"}, 30, 1, 50, 300, 60, {{"e", 50, 30}}},
        {"across the end edge", {9, 11, "f"}, 30, 1, 0, 300, 0, {{"f", 270, 30}}},
        {"after the end", {11, 12, "g"}, 30, 1, 0, 300, 0, {}},
        {"halves round away from zero", {0.05, 0.25, "h"}, 30, 1, 0, 300, 0, {{"h", 2, 6}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(TS::captionItems({r.segment}, r.fps, r.clipStart, r.clipDuration, r.trim, r.speed), r.items);
    }
}

TEST(TranscriptionUpload, MultipartBytesAreExact)
{
    // The length is given because the data starts with zero bytes, which would end a C string. The
    // literal is split after \x18 because the f of "ftyp" is a hex digit and would be read as part
    // of the escape.
    const QByteArray audio("\x00\x00\x00\x18" "ftypM4A ", 12);
    auto [body, type] = TS::uploadBody(audio, "vi", "morvane-ABC");
    EXPECT_EQ(type, "multipart/form-data; boundary=morvane-ABC");
    // The whole body is compared, so the order of the parts and each CRLF matter. The audio is
    // joined in as raw bytes, and the closing boundary carries two extra dashes.
    const QByteArray expected = QByteArray(
        "--morvane-ABC\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
        "--morvane-ABC\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\nverbose_json\r\n"
        "--morvane-ABC\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nvi\r\n"
        "--morvane-ABC\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
        "Content-Type: audio/m4a\r\n\r\n") + audio + QByteArray("\r\n--morvane-ABC--\r\n");
    EXPECT_EQ(body, expected);
    EXPECT_FALSE(TS::uploadBody(audio, "", "B").first.contains("name=\"language\"")) << "no language, no field";
}

TEST(TranscriptionUpload, RepliesAndErrorTexts)
{
    // Segments are filtered one by one: a start that is not a number, a blank text or a missing
    // text drops only that segment, and the kept texts are trimmed.
    const auto segs = TS::parseReply(R"({"text":"x","segments":[
        {"start":0.5,"end":1.5,"text":"  Xin chào \n"},
        {"start":"1","end":2,"text":"string start"},
        {"start":2,"end":3,"text":"   "},
        {"start":3,"end":4},
        {"start":4,"end":5,"text":"last"}]})");
    EXPECT_EQ(segs, (std::vector<TS::Segment>{{0.5, 1.5, "Xin chào"}, {4, 5, "last"}}));
    // A wrong overall shape fails the whole reply, including a segment that is not an object. Text
    // that is not JSON at all raises the JSON library's own exception, so callers meet two
    // exception types.
    for (const char* bad : {R"([1])", R"({"text":"no segments"})", R"({"segments":{}})", R"({"segments":[1]})"})
        EXPECT_THROW(TS::parseReply(bad), TS::Error) << bad;
    EXPECT_THROW(TS::parseReply("not json"), nlohmann::json::exception);

    const QString body401 = R"({"error":{"message":"Invalid key","type":"auth"}})";
    // Only a top-level "message" replaces the text. Here the message is nested under "error", so
    // the raw body is shown after the status.
    EXPECT_EQ(TS::Error::httpStatus(401, body401).errorDescription(), "transcription failed (HTTP 401): " + body401);
    EXPECT_EQ(TS::Error::httpStatus(400, R"({"message":"Audio too short"})").errorDescription(), "Audio too short");
    // A raw body is cut to 200 characters to keep the error short.
    EXPECT_EQ(TS::Error::httpStatus(500, QString(300, 'x')).errorDescription(),
              "transcription failed (HTTP 500): " + QString(200, 'x'));
    EXPECT_EQ(TS::Error::noAudio().errorDescription(), "the clip's media has no audio track");
    EXPECT_EQ(TS::Error::malformed().errorDescription(), "transcription returned an unexpected response");
}

namespace {

// 150 s of tone with pauses around 55.5 s and 118.3 s.
QString speechLike()
{
    // The middles of the two pauses are the cuts the runs expect. 55.5 lies within 8 s of the 60 s
    // target, and 118.3 within 8 s of 115.5, the target counted from the first cut. The remaining
    // 31.7 s fit in one window.
    return test::ai::ffmpegMedia(
        "speech-like.m4a",
        {"-f", "lavfi", "-i", "aevalsrc='if(between(t,55,56)+between(t,118,118.6),0,0.4*sin(2*PI*220*t))':s=48000:d=150",
         "-ac", "2", "-c:a", "aac", "-b:a", "96k"});
}

// What one run produced: the returned segments, each callback's segments with the window's end in
// media seconds, and the exception text, which is empty when nothing was thrown.
struct RunResult {
    std::vector<TS::Segment> all;
    std::vector<std::pair<std::vector<TS::Segment>, double>> windows;
    std::string error;
};

// Runs the service against the fake server and turns an exception into text, so that tests can
// compare it. After a throw `all` stays empty while `windows` keeps what was reported before it.
RunResult transcribe(const QString& path, const FakeHttpServer& server, const QString& tempDir, const QString& language = "vi",
               double start = 0, double end = 150, std::function<bool(int)> stopAfterWindow = {})
{
    RunResult run;
    TS::Options opt;
    opt.baseURL = server.baseUrl();
    opt.tempDir = tempDir;
    std::stop_source source;
    try {
        run.all = TS::transcribeProgressively(
            path, "sk-transcribe-key", language, start, end,
            [&](const std::vector<TS::Segment>& s, double windowEnd) {
                // Recorded before the predicate runs, so the predicate gets the number of windows
                // including this one. The stop is requested from inside the callback, before the
                // service can go on to the next window.
                run.windows.push_back({s, windowEnd});
                if (stopAfterWindow && stopAfterWindow(int(run.windows.size())))
                    source.request_stop();
            },
            source.get_token(), opt);
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}

std::string segmentsReply()
{
    // Times are relative to the uploaded slice. The three segments probe trimming of the text, an
    // end beyond the window, and a start beyond the window; the last must be dropped in each
    // window.
    return R"({"segments":[{"start":1,"end":2,"text":" hello "},{"start":50,"end":999,"text":"long"},
                           {"start":200,"end":201,"text":"beyond"}]})";
}

}  // namespace

TEST(TranscriptionRun, WindowByWindowIntoMediaTime)
{
    const QString audio = speechLike();
    ASSERT_FALSE(audio.isEmpty());
    const QString temp = test::scratchDir("transcribe-run");
    FakeHttpServer server;
    // Each window gets the same reply, so differences between the windows come only from the
    // offset and the clipping.
    server.setHandler([](const test::RecordedRequest&) { return ScriptedReply::json(200, segmentsReply()); });

    const RunResult run = transcribe(audio, server, temp);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.windows.size(), 3u);
    const double ends[] = {55.5, 118.3, 150};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(run.windows[i].second, ends[i], 0.1) << i;

    // Window 1: 1–2 and 50–55.5 (cut at the window's end); window 2 from
    // 55.5; window 3: "long" would start after 150 and is dropped.
    ASSERT_EQ(run.windows[0].first.size(), 2u);
    EXPECT_NEAR(run.windows[0].first[0].start, 1, 1e-9);
    EXPECT_EQ(run.windows[0].first[0].text, "hello");
    // The segment's end of 999 is cut to exactly the reported window end, hence the tight
    // tolerance, while the cut itself is only known to about 0.1 s.
    EXPECT_NEAR(run.windows[0].first[1].end, run.windows[0].second, 1e-9);
    ASSERT_EQ(run.windows[2].first.size(), 1u);
    // Start 1 in the slice plus the window's own start, which is the end of window 2: about 119.3
    // s.
    EXPECT_NEAR(run.windows[2].first[0].start, run.windows[1].second + 1, 1e-9);
    // Two segments from each of the first two windows and one from the third.
    EXPECT_EQ(run.all.size(), 5u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& rq : requests) {
        EXPECT_EQ(rq.method, "POST");
        EXPECT_EQ(rq.target, "/v1/audio/transcriptions");
        EXPECT_EQ(rq.header("Authorization"), "Bearer sk-transcribe-key");
        const std::string type = rq.header("Content-Type");
        // rfind with position 0 tests for a prefix.
        ASSERT_EQ(type.rfind("multipart/form-data; boundary=morvane-", 0), 0u) << type;
        EXPECT_NE(rq.body.find("name=\"language\"\r\n\r\nvi\r\n"), std::string::npos);
    }
    // Each upload is a playable slice as long as its window.
    const std::string& body = requests[1].body;
    // 27 is the length of the searched header with its blank line, so `at` is the first audio
    // byte. Below, 30 is the length of "multipart/form-data; boundary=", which leaves the bare
    // boundary.
    const size_t at = body.find("Content-Type: audio/m4a\r\n\r\n") + 27;
    const std::string boundary = requests[1].header("Content-Type").substr(30);
    // Searched from the back, since the closing boundary comes last. The match includes the CRLF
    // before it, which is not part of the audio.
    const size_t endAt = body.rfind("\r\n--" + boundary + "--");
    // Written beside the temp directory and not into it, because that directory must be empty at
    // the end of the test.
    const QString slice = temp + "/../uploaded-slice.m4a";
    {
        // The inner scope closes the file, and so flushes it, before it is opened as media.
        QFile f(slice);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.data() + at, qint64(endAt - at));
    }
    const auto info = media::Asset::open(slice)->load();
    ASSERT_TRUE(info.ok());
    EXPECT_NEAR(info.value().duration.seconds(), run.windows[1].second - run.windows[0].second, 0.1);

    // The service has to remove the slices it made for the uploads.
    EXPECT_TRUE(test::ai::filesIn(temp).isEmpty()) << test::ai::filesIn(temp).join(", ").toStdString();
}

TEST(TranscriptionRun, StopsBetweenWindowsAndCleansUp)
{
    const QString audio = speechLike();
    const QString temp = test::scratchDir("transcribe-stop");
    FakeHttpServer server;
    server.setHandler([](const test::RecordedRequest&) { return ScriptedReply::json(200, segmentsReply()); });
    // A stop is not an error: the call returns normally with the two segments of the first window,
    // and no second upload is made. The empty language also checks that a real request leaves the
    // field out.
    const RunResult run = transcribe(audio, server, temp, "", 0, 150, [](int windows) { return windows == 1; });
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.windows.size(), 1u);
    EXPECT_EQ(run.all.size(), 2u);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].body.find("name=\"language\""), std::string::npos);
    EXPECT_TRUE(test::ai::filesIn(temp).isEmpty()) << test::ai::filesIn(temp).join(", ").toStdString();
}

// The first three rows fail before any upload. Their server would answer 200, so the expected
// error can only come from reading the media.
TEST(TranscriptionRun, BadInputGivesAClearErrorAndLeavesNoFile)
{
    const QString audio = speechLike();
    const QString videoOnly = test::ai::ffmpegMedia(
        "video-only.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    struct Row {
        const char* label;
        QString path;
        ScriptedReply reply;
        std::string error;
    } rows[] = {
        {"no audio track", videoOnly, ScriptedReply::json(200, segmentsReply()), "the clip's media has no audio track"},
        {"not a media file", test::sourceDir() + "/CMakeLists.txt", ScriptedReply::json(200, segmentsReply()), "the clip's media has no audio track"},
        {"missing file", "/nonexistent/clip.mp4", ScriptedReply::json(200, segmentsReply()), "audio extract failed: "},
        {"server error", audio, ScriptedReply::text(500, "upstream down"), "transcription failed (HTTP 500): upstream down"},
        {"echoed key is masked", audio, ScriptedReply::json(401, R"({"message":"Incorrect API key provided: sk-transcribe-key"})"),
         "Incorrect API key provided: ••••"},
        {"reply of the wrong shape", audio, ScriptedReply::json(200, R"({"text":"only text"})"),
         "transcription returned an unexpected response"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const QString temp = test::scratchDir("transcribe-bad");
        FakeHttpServer server;
        server.setHandler([reply = r.reply](const test::RecordedRequest&) { return reply; });
        const RunResult run = transcribe(r.path, server, temp);
        // Only the beginning is compared, because the extraction error goes on with a detail that
        // is not fixed here.
        EXPECT_EQ(run.error.rfind(r.error, 0), 0u) << run.error;
        EXPECT_TRUE(test::ai::filesIn(temp).isEmpty()) << test::ai::filesIn(temp).join(", ").toStdString();
    }

    // A range the audio does not reach: no window, no request.
    FakeHttpServer server;
    const QString temp = test::scratchDir("transcribe-empty");
    // The audio ends at 150 s, so a range from 200 to 260 s holds nothing to send. This ends as an
    // empty result and not as an error.
    const RunResult run = transcribe(audio, server, temp, "vi", 200, 260);
    EXPECT_EQ(run.error, "");
    EXPECT_TRUE(run.windows.empty());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(test::ai::filesIn(temp).isEmpty());
}

namespace {

// Stands in for the network: it notes the timeout of each request and answers 200 with no
// segments, so the time limit can be checked without waiting for it.
class TimeoutRecorder : public http::HttpClient {
public:
    std::vector<std::chrono::milliseconds> timeouts;
    http::Response send(const http::Request& rq, std::stop_token) override
    {
        timeouts.push_back(rq.timeout);
        http::Response r;
        r.status = 200;
        r.body = R"({"segments":[]})";
        return r;
    }
};

}  // namespace

TEST(TranscriptionRun, UploadsWaitUpTo300Seconds)
{
    const QString audio = test::ai::ffmpegMedia("short-tone.m4a", {"-f", "lavfi", "-i", "sine=f=300:d=5:r=48000", "-c:a", "aac"});
    TimeoutRecorder client;
    TS::Options opt;
    // The options hold a plain pointer, so the client must live until the call returns.
    opt.client = &client;
    opt.tempDir = test::scratchDir("transcribe-timeout");
    int windows = 0;
    // Five seconds of audio make one window, hence one callback and one request.
    const auto all = TS::transcribeProgressively(audio, "k", "", 0, 5, [&](const auto& s, double) {
        EXPECT_TRUE(s.empty()) << "a window without segments is still reported";
        ++windows;
    }, {}, opt);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(windows, 1);
    ASSERT_EQ(client.timeouts.size(), 1u);
    EXPECT_EQ(client.timeouts[0], std::chrono::seconds(300));
}
