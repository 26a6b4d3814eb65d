/*
 * Adapts the AI services to the one interface the tools call. A method copies its arguments into
 * the service's own types, calls the service on the calling thread and copies the result back, so
 * neither side sees the other's types. Work that goes through forwarded() leaves with a single
 * error type, whatever the service threw. The object holds just the secret store and the site URL
 * callback, and both are consulted anew on each use.
 */
#include "ai/AnalysisServices.h"

#include "ai/AgentEngine.h"
#include "ai/ObjectTracker.h"
#include "ai/OnScreenTextTranslator.h"
#include "ai/SilenceDetector.h"
#include "ai/TranscriptionService.h"
#include "platform/http/HttpClient.h"

namespace morvane {

namespace {

using Error = AIServices::Error;
using OST = OnScreenTextTranslator;

// Runs `f`, turning every failure into the seam's one error type.
template <typename F>
auto forwarded(F&& f) -> decltype(f())
{
    // The order of the handlers matters: the first one that matches wins. EngineError is a
    // std::runtime_error, so the std::exception handler has to stay last or the kind and the HTTP
    // status would be lost.
    try {
        return f();
    } catch (const AIServices::Error&) {
        // Already the right type, such as the cancelled error thrown inside track(); rethrowing it
        // unchanged keeps its kind.
        throw;
    } catch (const http::HttpError& e) {
        // Cancellation keeps a kind of its own, so a caller can tell a user's stop from a network
        // failure; time-outs and other transport errors become general.
        throw Error(QString::fromStdString(e.what()),
                    e.kind() == http::HttpError::Cancelled ? Error::Kind::cancelled : Error::Kind::general);
    } catch (const AgentEngine::EngineError& e) {
        // Only an error answer has a status to pass on. A malformed reply or a reached request cap
        // carries its text alone.
        if (e.kind() == AgentEngine::EngineError::http)
            throw Error(e.errorDescription(), Error::Kind::http, e.status());
        throw Error(e.errorDescription());
    } catch (const TranscriptionService::Error& e) {
        // Same split as for the engine: the status travels only with the http kind.
        if (e.kind() == TranscriptionService::Error::http)
            throw Error(e.errorDescription(), Error::Kind::http, e.status());
        throw Error(e.errorDescription());
    } catch (const OST::TranslateError& e) {
        // Finding no text is kept apart from real failures, so a caller can treat it as a result.
        throw Error(e.errorDescription(), e.kind() == OST::TranslateError::noText ? Error::Kind::noText : Error::Kind::general);
    } catch (const std::exception& e) {
        // The last resort, for example for the JSON exception of a 200 answer whose body is not
        // JSON.
        throw Error(QString::fromStdString(e.what()));
    }
}

// Used by both recognizeText() and placements(), so the segments are placed with the same geometry
// and timing rules they were found with. A field added to one config has to be copied here, or the
// service silently works with its default.
OST::Config textConfig(const AIServices::TextConfig& c)
{
    OST::Config o;
    o.url = c.path;
    o.videoWidth = c.videoWidth;
    o.videoHeight = c.videoHeight;
    o.renderWidth = c.renderWidth;
    o.renderHeight = c.renderHeight;
    o.fps = c.fps;
    o.sourceStartSec = c.sourceStartSec;
    o.sourceEndSec = c.sourceEndSec;
    o.speed = c.speed;
    o.clipStartFrame = c.clipStartFrame;
    o.trimStartFrame = c.trimStartFrame;
    o.sampleFPS = c.sampleFPS;
    o.languages = c.languages;
    // There is no default case: a new region without a line here would leave o.region at the value
    // OST::Config starts with.
    switch (c.region) {
    case AIServices::ScreenRegion::all: o.region = OST::Region::all; break;
    case AIServices::ScreenRegion::top: o.region = OST::Region::top; break;
    case AIServices::ScreenRegion::middle: o.region = OST::Region::middle; break;
    case AIServices::ScreenRegion::bottom: o.region = OST::Region::bottom; break;
    }
    return o;
}

// The values are matched by position, so their order has to follow the members of TextSegment;
// fromTool() is the exact reverse.
AIServices::TextSegment toTool(const OST::Segment& s)
{
    return {s.text, s.box, s.startSec, s.endSec, s.confidence};
}

OST::Segment fromTool(const AIServices::TextSegment& s)
{
    return {s.text, s.box, s.startSec, s.endSec, s.confidence};
}

class AnalysisServices final : public AIServices {
public:
    AnalysisServices(std::shared_ptr<keychain::SecretStore> secrets, std::function<QString()> siteURL)
        : secrets_(std::move(secrets)), siteURL_(std::move(siteURL))
    {
    }

    std::vector<SilentRange> detectSilence(const QString& path, double thresholdDB, double minDuration) override
    {
        return forwarded([&] {
            std::vector<SilentRange> out;
            for (const auto& r : SilenceDetector::detect(path, thresholdDB, minDuration))
                out.push_back({r.start, r.end});
            return out;
        });
    }

    void transcribeProgressively(const QString& path, const QString& token, const QString& language, double sourceStart,
                                 double sourceEnd, const WindowHandler& onWindow, std::stop_token stop) override
    {
        // Nothing is returned to the caller: the segments leave only through onWindow, one batch
        // per window, together with that window's end.
        forwarded([&] {
            TranscriptionService::transcribeProgressively(
                path, token, language, sourceStart, sourceEnd,
                [&](const std::vector<TranscriptionService::Segment>& segs, double windowEnd) {
                    std::vector<SpeechSegment> out;
                    for (const auto& s : segs)
                        out.push_back({s.start, s.end, s.text});
                    // The handler may be empty; calling an empty std::function would throw and end
                    // the transcription.
                    if (onWindow)
                        onWindow(out, windowEnd);
                },
                stop);
            return 0;
        });
    }

    // Converts the segments to the service's type and the captions back again; the timing
    // arithmetic is all in the service.
    std::vector<CaptionItem> captionItems(const std::vector<SpeechSegment>& segments, double fps, int64_t clipStartFrame,
                                          int64_t clipDurationFrames, int64_t trimStartFrame, double speed) override
    {
        std::vector<TranscriptionService::Segment> in;
        for (const auto& s : segments)
            in.push_back({s.start, s.end, s.text});
        std::vector<CaptionItem> out;
        for (const auto& c : TranscriptionService::captionItems(in, fps, clipStartFrame, clipDurationFrames, trimStartFrame, speed))
            out.push_back({c.text, c.start, c.duration});
        return out;
    }

    std::vector<TextSegment> recognizeText(const TextConfig& config, const TextProgress& progress,
                                           const TextSegmentsHandler& onSegments, std::stop_token stop) override
    {
        return forwarded([&] {
            std::vector<TextSegment> out;
            // Results arrive twice: in batches through onSegments while the search runs, and as
            // the full list returned at the end. The lambda converts each batch before handing it
            // on.
            const auto found = OST::recognize(
                textConfig(config), progress,
                [&](const std::vector<OST::Segment>& batch) {
                    std::vector<TextSegment> b;
                    for (const auto& s : batch)
                        b.push_back(toTool(s));
                    if (onSegments)
                        onSegments(b);
                },
                {}, stop);
            for (const auto& s : found)
                out.push_back(toTool(s));
            return out;
        });
    }

    QStringList visionLanguages(const std::optional<QString>& source) override { return OST::visionLanguages(source); }

    Prompt translationPrompt(const QStringList& lines, const QString& to, const std::optional<QString>& from) override
    {
        const OST::Prompt p = OST::translationPrompt(lines, to, from);
        return {p.system, p.user};
    }

    QStringList parseTranslations(const QString& reply, int expected) override
    {
        // Wrapped because a reply that does not parse is reported by throwing, and the caller
        // expects the common error type.
        return forwarded([&] { return OST::parseTranslations(reply, expected); });
    }

    std::vector<Placement> placements(const std::vector<TextSegment>& segments, const TextConfig& config,
                                      const PictureFit& fit) override
    {
        std::vector<OST::Segment> in;
        for (const auto& s : segments)
            in.push_back(fromTool(s));
        std::vector<Placement> out;
        for (const auto& p : OST::placements(in, textConfig(config), {fit.width, fit.height, fit.offsetX, fit.offsetY}))
            out.push_back({p.text, p.startFrame, p.durationFrames, p.centerX, p.centerY, p.width, p.height, p.fontSize, p.boxWidth});
        return out;
    }

    // Builds a new engine per call, so a changed token or site URL takes effect with the next
    // completion. The "morvane:" prefix selects the hosted route and is stripped again by the
    // config: model "m1" goes in as "morvane:m1" and is sent as "m1". The API key stays empty
    // because this route authenticates with the bearer token.
    QString hostedCompletion(const QString& model, const QString& system, const QString& user, std::stop_token stop) override
    {
        return forwarded([&] {
            const keychain::SecretRead token = secrets_ ? secrets_->read(QString::fromLatin1(keychain::kHostedTokenItem))
                                                        : keychain::SecretRead{};
            std::optional<QString> t;
            // A stored but empty token counts as no token, so t stays unset in both cases.
            if (token.found() && !token.value.isEmpty())
                t = token.value;
            const AgentEngine engine(AgentEngine::Config(QString(), QStringLiteral("morvane:") + model,
                                                         siteURL_ ? siteURL_() : QString(), t));
            return engine.plainCompletion(system, user, stop);
        });
    }

    Keyframes track(const TrackingConfig& c, std::stop_token stop) override
    {
        return forwarded([&] {
            ObjectTracker::Config o;
            o.url = c.path;
            o.videoWidth = c.videoWidth;
            o.videoHeight = c.videoHeight;
            o.renderWidth = c.renderWidth;
            o.renderHeight = c.renderHeight;
            o.fps = c.fps;
            o.startX = c.startX;
            o.startY = c.startY;
            o.regionWidth = c.regionWidth;
            o.regionHeight = c.regionHeight;
            o.sourceStartSec = c.sourceStartSec;
            o.sourceEndSec = c.sourceEndSec;
            o.speed = c.speed;
            o.localFrameOffset = c.localFrameOffset;
            o.preferFaces = c.preferFaces;
            ObjectTracker::Options options;
            options.stop = stop;
            Keyframes out;
            for (const auto& [k, v] : ObjectTracker::track(o, options))
                out[k] = v;
            // On a stop the tracker simply ends its frame loop and returns the keyframes made so
            // far. This check turns that partial track into a cancelled error, so it cannot be
            // mistaken for a finished one.
            if (stop.stop_requested())
                throw Error(QString::fromLatin1(kTrackingStopped), Error::Kind::cancelled);
            return out;
        });
    }

    // No store and no such item both give nullopt. An item that exists with an empty value is
    // returned as an empty text, unlike in hostedCompletion(), where empty means missing.
    std::optional<QString> secret(const QString& name) override
    {
        if (!secrets_)
            return std::nullopt;
        const keychain::SecretRead r = secrets_->read(name);
        if (!r.found())
            return std::nullopt;
        return r.value;
    }

private:
    std::shared_ptr<keychain::SecretStore> secrets_;
    // May be empty; hostedCompletion() then passes an empty site URL.
    std::function<QString()> siteURL_;
};

}  // namespace

std::shared_ptr<AIServices> makeAnalysisServices(std::shared_ptr<keychain::SecretStore> secrets,
                                                 std::function<QString()> siteURL)
{
    return std::make_shared<AnalysisServices>(std::move(secrets), std::move(siteURL));
}

}  // namespace morvane
