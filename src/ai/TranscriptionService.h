#pragma once
// TranscriptionService: speech of a media file to timed text, window by
// window, through the OpenAI audio-transcriptions endpoint
// ("/v1/audio/transcriptions", model "whisper-1", verbose JSON).
//
//   TranscriptionService::Options opt;                 // base URL, client (tests)
//   auto all = TranscriptionService::transcribeProgressively(
//       path, key, "vi", 0, 120,
//       [](const std::vector<Segment>& s, double windowEnd) { … place captions … },
//       stop, opt);
//
// The audio is exported once (stream copy when it is AAC already) into the
// private temporary folder; windows of about 60 s are planned around the
// pauses (-38 dB, 0.3 s) and cut from that file one at a time; each slice is
// uploaded (time-out 300 s), its segments shifted into media-file seconds
// and handed to onWindow, which is awaited before the next upload. The next
// slice is cut while one uploads. Every temporary file is removed on every
// way out. Between windows a stop request ends the run with what it has;
// inside an upload it ends the request (http::HttpError Cancelled).
//
// Failures: TranscriptionService::Error (no audio track, extract failed, an
// error status, a 200 reply of the wrong shape), http::HttpError (transport,
// time-out, cancel), nlohmann::json::exception (a body that is not JSON).
// The key goes only into the Authorization header; an error text that
// echoes it has it masked.

#include <QString>

#include <functional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "ai/SilenceDetector.h"

namespace morvane {

namespace http {
class HttpClient;
}

// Where uploads go and where temporary files are made (tests set them).
struct TranscriptionOptions {
    QString baseURL = QStringLiteral("https://api.openai.com");
    http::HttpClient* client = nullptr;   // the shared client when null
    QString tempDir;                       // privateTempDir() when empty
};

class TranscriptionService {
public:
    struct Segment {
        double start = 0;
        double end = 0;
        QString text;
        bool operator==(const Segment&) const = default;
    };
    struct Window {
        double start = 0;
        double end = 0;
        bool operator==(const Window&) const = default;
    };
    struct CaptionItem {
        QString text;
        int64_t start = 0;       // timeline frame
        int64_t duration = 0;    // frames
        bool operator==(const CaptionItem&) const = default;
    };

    class Error : public std::runtime_error {
    public:
        enum Kind { extractFailed, http, noAudioTrack, malformedResponse };
        static Error extract(const QString& message);
        static Error httpStatus(int status, const QString& body);
        static Error noAudio();
        static Error malformed();
        Kind kind() const { return kind_; }
        int status() const { return status_; }
        QString errorDescription() const { return QString::fromStdString(what()); }

    private:
        Error(Kind kind, int status, const QString& text);
        Kind kind_;
        int status_ = 0;
    };

    static constexpr char kOpenAIBaseURL[] = "https://api.openai.com";
    static constexpr double kWindowTarget = 60;
    static constexpr double kWindowSlack = 8;
    static constexpr double kSilenceThresholdDB = -38;
    static constexpr double kSilenceMinDuration = 0.3;
    static constexpr double kShortestRange = 0.05;

    using Options = TranscriptionOptions;

    using WindowHandler = std::function<void(const std::vector<Segment>& segments, double windowEnd)>;

    static std::vector<Segment> transcribeProgressively(const QString& path, const QString& token,
                                                        const QString& language, double sourceStart,
                                                        double sourceEnd, const WindowHandler& onWindow,
                                                        std::stop_token stop = {}, const Options& options = {});

    // The windows of [start, end): see the header comment of the source.
    static std::vector<Window> windows(double start, double end, const std::vector<SilenceDetector::SilentRange>& silences,
                                       double target, double slack);

    // Segments in media-file seconds onto a clip's timeline frames.
    static std::vector<CaptionItem> captionItems(const std::vector<Segment>& segments, double fps,
                                                 int64_t clipStartFrame, int64_t clipDurationFrames,
                                                 int64_t trimStartFrame, double speed);

    // The multipart body of one upload, and its content type.
    static std::pair<QByteArray, QByteArray> uploadBody(const QByteArray& audio, const QString& language,
                                                        const QByteArray& boundary);
    // Segments of one reply body (times relative to the uploaded slice).
    static std::vector<Segment> parseReply(const QByteArray& body);

    // The audio of a media file (whole, or [start, end) seconds) as M4A in
    // `outputPath`.
    static void exportAudio(const QString& path, const QString& outputPath, double start = -1, double end = -1);
};

}  // namespace morvane
