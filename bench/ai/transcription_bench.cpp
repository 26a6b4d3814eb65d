// Progressive transcription of a 10-minute AAC clip against a fake endpoint
// that answers each upload after 0.5 s. Goals: first window <= 2.5 s, whole
// run <= 8 s. Reference: the same number of uploads of an empty body.
#include "BenchCommon.h"

#include "ai/TranscriptionService.h"
#include "platform/http/HttpClient.h"
#include "support/AiMedia.h"
#include "support/FakeHttpServer.h"
#include "support/Fixtures.h"

using namespace morvane;

// Transcribes a generated clip window by window against a local server with a fixed delay, so the
// figures show the service's own decoding, uploading and scheduling rather than a real provider's
// speed. The window callback notes when the first result arrives and counts the rest; that count
// then sets how many bare requests the reference sends. Exit codes are 0 for met, 1 for missed and
// 2 when the clip could not be made.
int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> app;
    bench::startApp(argc, argv, app);
    const QString file = test::ai::ffmpegMedia(
        "ten-minutes-speech.m4a",
        {"-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,23),0.8),0,0.3*sin(2*PI*220*t))':s=48000:d=600", "-ac", "2",
         "-c:a", "aac", "-b:a", "96k"});
    if (file.isEmpty())
        return 2;
    test::FakeHttpServer server;
    server.setHandler([](const test::RecordedRequest&) {
        test::ScriptedReply r = test::ScriptedReply::json(200, R"({"segments":[{"start":1,"end":3,"text":"words"}]})");
        r.delay = std::chrono::milliseconds(500);
        return r;
    });
    TranscriptionService::Options opt;
    opt.baseURL = server.baseUrl();
    opt.tempDir = test::scratchDir("bench-transcription");
    QElapsedTimer t;
    t.start();
    // Negative means no window yet, so the callback records only the first arrival.
    double first = -1;
    int windows = 0;
    TranscriptionService::transcribeProgressively(file, "bench-key", "en", 0, 600, [&](const auto&, double) {
        if (first < 0)
            first = bench::seconds(t);
        ++windows;
    }, {}, opt);
    const double total = bench::seconds(t);

    t.restart();
    // Sent one after another, each waiting out the 0.5 s delay, so 10 windows take at least 5 s
    // here. A whole run faster than this reference must have had uploads overlapping.
    for (int i = 0; i < windows; ++i) {
        http::Request rq;
        rq.method = "POST";
        rq.url = server.baseUrl() + "/v1/audio/transcriptions";
        http::sharedClient().send(rq);
    }
    const double uploadsOnly = bench::seconds(t);
    const bool met = first <= 2.5 && total <= 8;
    std::printf("transcription, 10 min AAC, endpoint answering in 0.5 s: first window %.2f s, whole run %.2f s, %d windows\n",
                first, total, windows);
    std::printf("reference, %d empty requests to the same endpoint:      %.2f s\n", windows, uploadsOnly);
    std::printf("goals first <= 2.5 s, whole <= 8 s: %s   load average %s\n", met ? "met" : "MISSED",
                qPrintable(bench::loadAverage()));
    return met ? 0 : 1;
}
