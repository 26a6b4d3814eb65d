#pragma once
// AIServices: the media-analysis and model services that the long tools call
// (silence removal, auto captions, on-screen translation, region tracking),
// behind one narrow interface so that tests hand in fakes.
//
// The tools see only the value types below; the program's implementation
// (makeAnalysisServices() in the AI services area) forwards to its services
// and the secret store.
// Every method may be called on any thread except the GUI thread (each one
// may block for as long as its analysis or request takes) and must be safe to
// call from several tool calls at once.
//
// Failures are thrown as AIServices::Error, whose what() is the text shown to
// the user; nothing else is thrown. Methods given a std::stop_token look at it
// where their work has a natural break (between transcription windows, per
// recognised frame, before a request) and return early with what they have,
// or throw an Error of kind `cancelled` when they are inside a request.

#include <QRectF>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace morvane {

class AIServices {
public:
    virtual ~AIServices() = default;

    class Error : public std::runtime_error {
    public:
        enum class Kind {
            general,    // any failure; what() is its user-facing text
            http,       // a provider answered with an error status (httpStatus)
            noText,     // text recognition found no on-screen text
            cancelled,  // the request was stopped by the caller
        };
        explicit Error(const QString& description, Kind kind = Kind::general, int httpStatus = 0)
            : std::runtime_error(description.toStdString()), kind(kind), httpStatus(httpStatus) {}
        QString description() const { return QString::fromStdString(what()); }
        Kind kind;
        int httpStatus;  // only for Kind::http
    };

    // ---- Silence detection -----------------------------------------------------------------
    // One silent stretch of a file's first audio track, seconds from its start.
    struct SilentRange {
        double start = 0;
        double end = 0;
        bool operator==(const SilentRange&) const = default;
    };
    // The stretches of at least `minDuration` seconds below `thresholdDB`;
    // none for a file without sound. Throws when the file cannot be read.
    virtual std::vector<SilentRange> detectSilence(const QString& path, double thresholdDB, double minDuration) = 0;

    // ---- Speech transcription --------------------------------------------------------------
    // Transcribed speech, seconds of the media file; `text` trimmed, not empty.
    struct SpeechSegment {
        double start = 0;
        double end = 0;
        QString text;
    };
    // A segment mapped onto a clip, timeline frames.
    struct CaptionItem {
        QString text;
        int64_t startFrame = 0;
        int64_t durationFrames = 0;
    };
    // Called after every transcribed window with its segments (possibly none)
    // and the window's end (seconds of the media file); the next window waits
    // for it to return.
    using WindowHandler = std::function<void(const std::vector<SpeechSegment>& segments, double windowEnd)>;
    // Transcribes [sourceStart, sourceEnd) of the file window by window with
    // `token` as the bearer key; `language` empty sends none. Returns when the
    // last window is done or, between windows, when `stop` is requested.
    virtual void transcribeProgressively(const QString& path, const QString& token, const QString& language,
                                         double sourceStart, double sourceEnd, const WindowHandler& onWindow,
                                         std::stop_token stop) = 0;
    // Maps media-time segments onto the frames of a clip.
    virtual std::vector<CaptionItem> captionItems(const std::vector<SpeechSegment>& segments, double fps,
                                                  int64_t clipStartFrame, int64_t clipDurationFrames,
                                                  int64_t trimStartFrame, double speed) = 0;

    // ---- On-screen text ----------------------------------------------------------------------
    enum class ScreenRegion { all, top, middle, bottom };
    // One timed line of burned-in text: `box` normalised to the picture with
    // the origin at the bottom-left, +y up; times in source seconds.
    struct TextSegment {
        QString text;
        QRectF box;
        double startSec = 0;
        double endSec = 0;
        float confidence = 1;
    };
    // What one recognition run reads, and what placement needs to know.
    struct TextConfig {
        QString path;
        double videoWidth = 1, videoHeight = 1;     // source picture, pixels
        double renderWidth = 1, renderHeight = 1;   // canvas, pixels
        double fps = 30;
        double sourceStartSec = 0, sourceEndSec = 0;
        double speed = 1;
        int64_t clipStartFrame = 0;
        int64_t trimStartFrame = 0;
        double sampleFPS = 5;
        QStringList languages;
        ScreenRegion region = ScreenRegion::all;
    };
    // Where the source picture shows on the canvas: its shown size and the
    // offset of its lower-left corner from the canvas's lower-left corner.
    struct PictureFit {
        double width = 0, height = 0;
        double offsetX = 0, offsetY = 0;
    };
    // Where one translated line goes: canvas pixels from the canvas centre, +y up.
    struct Placement {
        QString text;  // the source line
        int64_t startFrame = 0;
        int64_t durationFrames = 0;
        double centerX = 0, centerY = 0;
        double width = 0, height = 0;
        double fontSize = 0;
        double boxWidth = 0;
    };
    using TextProgress = std::function<void(double fraction, double sourceSecond)>;
    using TextSegmentsHandler = std::function<void(const std::vector<TextSegment>& finished)>;
    // Reads the burned-in text of the configured stretch, handing finished
    // segments out as it goes (recognition waits for the handler); returns
    // every segment found. Stops early, with what it has, when `stop` is
    // requested. Throws Kind::noText when no text is found at all.
    virtual std::vector<TextSegment> recognizeText(const TextConfig& config, const TextProgress& progress,
                                                   const TextSegmentsHandler& onSegments, std::stop_token stop) = 0;
    // Recognition languages for an optional source-language hint.
    virtual QStringList visionLanguages(const std::optional<QString>& source) = 0;
    struct Prompt {
        QString system;
        QString user;
    };
    virtual Prompt translationPrompt(const QStringList& lines, const QString& to, const std::optional<QString>& from) = 0;
    // Exactly `expected` translations in request order; throws otherwise.
    virtual QStringList parseTranslations(const QString& reply, int expected) = 0;
    // The timeline placement of each segment with the picture shown at `fit`;
    // segments that last no frame are left out.
    virtual std::vector<Placement> placements(const std::vector<TextSegment>& segments, const TextConfig& config,
                                              const PictureFit& fit) = 0;

    // ---- Model completions -------------------------------------------------------------------
    // One request without tools to the hosted model service (model id without
    // its hosted prefix) with the user's hosted-service token; the reply text.
    // Throws Kind::http with the status for an error answer.
    virtual QString hostedCompletion(const QString& model, const QString& system, const QString& user,
                                     std::stop_token stop) = 0;

    // ---- Object and face tracking ------------------------------------------------------------
    struct TrackingConfig {
        QString path;
        double videoWidth = 1, videoHeight = 1;
        double renderWidth = 1, renderHeight = 1;
        double fps = 30;
        double startX = 0, startY = 0;  // region centre, canvas pixels from the centre, +y up
        double regionWidth = 0, regionHeight = 0;
        double sourceStartSec = 0, sourceEndSec = 0;
        double speed = 1;
        int64_t localFrameOffset = 0;  // clip-local frame showing sourceStartSec
        bool preferFaces = true;
    };
    // Clip-local frame to [centre x, centre y, width, height], canvas pixels.
    using Keyframes = std::map<int64_t, std::array<double, 4>>;
    // Follows the region through the range. Looks at `stop` before every
    // frame; a stopped track throws an Error of kind `cancelled`.
    virtual Keyframes track(const TrackingConfig& config, std::stop_token stop) = 0;
    // The text of a stopped track, in the error and in the tools' replies.
    static constexpr const char* kTrackingStopped = "tracking stopped";

    // ---- Secrets -----------------------------------------------------------------------------
    // A secret the user stored ("MorvaneOpenAIKey"); none when not set.
    virtual std::optional<QString> secret(const QString& name) = 0;
};

// The program's own services (the AI services area) without stored keys and
// without a web-service address: the application makes its own with
// makeAnalysisServices(), its one secret store and its site URL. Shared by
// every other host that does not bring its own.
std::shared_ptr<AIServices> defaultAIServices();

}  // namespace morvane
