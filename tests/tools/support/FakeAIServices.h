/*
 * Stands in for the analysis services by passing each request to a function the test supplies, and
 * works out the pure mappings (captions, placements, prompts) itself. Silence, transcription,
 * tracking and translation requests are first noted in Calls under the mutex, then the scripted
 * function runs with the lock released, so it may itself read the records. A missing function
 * becomes an Error, which lets a test exercise the failure path by leaving it unset. Assign the
 * functions before starting the tool call that uses them.
 */
#pragma once
// Scripted analysis services for the tool tests: each service is a function
// the test sets (unset ones fail as a service that is not there), and every
// call is recorded. Thread-safe: the tools call services off the GUI thread.

#include <functional>
#include <mutex>
#include <vector>

#include "tools/AIServices.h"

namespace morvane::test {

class FakeAIServices : public AIServices {
public:
    std::function<std::vector<SilentRange>(const QString&, double, double)> silence;
    std::function<void(const QString& path, const QString& token, const QString& language, double start, double end,
                       const WindowHandler&, std::stop_token)>
        transcribe;
    std::function<std::vector<TextSegment>(const TextConfig&, const TextProgress&, const TextSegmentsHandler&,
                                           std::stop_token)>
        recognize;
    std::function<QString(const QString& system, const QString& user)> completion;
    std::function<Keyframes(const TrackingConfig&)> tracker;
    // Takes the place of `tracker` when set: a tracker that sees the stop token.
    std::function<Keyframes(const TrackingConfig&, std::stop_token)> stoppableTracker;
    // Names that are not in the map read as absent.
    std::map<QString, QString> secrets;

    // Records.
    struct Calls {
        std::vector<TrackingConfig> tracking;
        std::vector<QStringList> batches;  // the lines of each translation prompt
        std::vector<QString> silencePaths;
        int transcriptions = 0;
    };
    // Returns a copy made under the lock, so a test can inspect it while a tool is still working.
    Calls calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Recorded before the check, so a request that fails for want of a detector still shows up in
    // the records.
    std::vector<SilentRange> detectSilence(const QString& path, double thresholdDB, double minDuration) override {
        record([&](Calls& c) { c.silencePaths.push_back(path); });
        if (!silence) throw Error(QStringLiteral("no silence detector"));
        return silence(path, thresholdDB, minDuration);
    }
    // The script gets the window handler and stop token directly, so it decides how many windows
    // to deliver and when to heed a stop.
    void transcribeProgressively(const QString& path, const QString& token, const QString& language, double start,
                                 double end, const WindowHandler& onWindow, std::stop_token stop) override {
        record([](Calls& c) { ++c.transcriptions; });
        if (!transcribe) throw Error(QStringLiteral("no transcription"));
        transcribe(path, token, language, start, end, onWindow, stop);
    }
    // The mapping of the real service: media seconds to clip frames.
    std::vector<CaptionItem> captionItems(const std::vector<SpeechSegment>& segments, double fps, int64_t clipStart,
                                          int64_t clipDuration, int64_t trimStart, double speed) override {
        std::vector<CaptionItem> out;
        for (const SpeechSegment& s : segments) {
            // With fps 30, clip start 100, trim 30 and speed 2, speech from 2 s to 3 s gives 100 +
            // (60 - 30) / 2 = 115 and 100 + (90 - 30) / 2 = 130. Each end is rounded by itself, so
            // segments that share a boundary in time share it in frames too. Speed divides and
            // must not be zero.
            const int64_t a = clipStart + int64_t(std::llround((s.start * fps - double(trimStart)) / speed));
            const int64_t b = clipStart + int64_t(std::llround((s.end * fps - double(trimStart)) / speed));
            // Speech that crosses an edge of the clip is shortened to it; speech wholly outside,
            // or rounded to no frames, gives no caption.
            const int64_t from = std::max(a, clipStart), to = std::min(b, clipStart + clipDuration);
            if (to > from) out.push_back({s.text, from, to - from});
        }
        return out;
    }
    std::vector<TextSegment> recognizeText(const TextConfig& config, const TextProgress& progress,
                                           const TextSegmentsHandler& onSegments, std::stop_token stop) override {
        if (!recognize) throw Error(QStringLiteral("no recognition"));
        return recognize(config, progress, onSegments, stop);
    }
    // Gives one language: the requested one, or English when none is asked for.
    QStringList visionLanguages(const std::optional<QString>& source) override {
        return source ? QStringList{*source} : QStringList{QStringLiteral("en-US")};
    }
    // One numbered line per source line; the model answers one line each.
    Prompt translationPrompt(const QStringList& lines, const QString& to, const std::optional<QString>& from) override {
        // Keeps the lines as a list, so a test can see how the text was split into batches.
        record([&](Calls& c) { c.batches.push_back(lines); });
        return {QStringLiteral("translate to ") + to, lines.join(u'\n')};
    }
    // Empty lines count. A reply ending in a newline has one line more than it seems, and an empty
    // reply is one empty line.
    QStringList parseTranslations(const QString& reply, int expected) override {
        const QStringList out = reply.split(u'\n');
        if (out.size() != expected) throw Error(QStringLiteral("expected %1 lines, got %2").arg(expected).arg(out.size()));
        return out;
    }
    // The rule of the real service: segment times to frames, the box through the fit.
    std::vector<Placement> placements(const std::vector<TextSegment>& segments, const TextConfig& c,
                                      const PictureFit& fit) override {
        std::vector<Placement> out;
        // Speeds below 0.1 count as 0.1, which also keeps a zero from dividing. Unlike the
        // captions, the result is not cut to the clip's range.
        auto frame = [&](double s) {
            return c.clipStartFrame + int64_t(std::llround((c.fps * s - double(c.trimStartFrame)) / std::max(c.speed, 0.1)));
        };
        for (const TextSegment& s : segments) {
            const int64_t a = frame(s.startSec), b = frame(s.endSec);
            // Text too brief to last a frame after rounding is dropped.
            if (b <= a) continue;
            Placement p;
            p.text = s.text;
            p.startFrame = a;
            p.durationFrames = b - a;
            // The box is scaled by the fitted picture, shifted by its offset and then measured
            // from the centre of the render. A box centred at 0.5 in a 1920-wide fit with no
            // offset, on a 1920-wide render, gives 0.
            p.centerX = s.box.center().x() * fit.width + fit.offsetX - c.renderWidth / 2;
            p.centerY = s.box.center().y() * fit.height + fit.offsetY - c.renderHeight / 2;
            p.width = s.box.width() * fit.width;
            p.height = s.box.height() * fit.height;
            // Four fifths of the box height, held between 16 and 80: a height of 50 gives 40.
            p.fontSize = std::min(std::max(p.height * 0.8, 16.0), 80.0);
            // A quarter wider than the text and at least eight font sizes, but the cap of 96% of
            // the picture is applied last and wins. Width 200 with font 40 gives max(250, 320) =
            // 320.
            p.boxWidth = std::min(std::max(p.width * 1.25, p.fontSize * 8), fit.width * 0.96);
            out.push_back(p);
        }
        return out;
    }
    QString hostedCompletion(const QString& model, const QString& system, const QString& user,
                             std::stop_token stop) override {
        // Checked first, so a stopped call reports the cancelled kind even when no model is set.
        if (stop.stop_requested()) throw Error(QStringLiteral("cancelled"), Error::Kind::cancelled);
        if (!completion) throw Error(QStringLiteral("no model"));
        return completion(system, user);
    }
    Keyframes track(const TrackingConfig& config, std::stop_token stop) override {
        record([&](Calls& c) { c.tracking.push_back(config); });
        // The stoppable tracker wins when both are set. The configuration is already recorded by
        // then, so it is kept even if tracking fails.
        if (stoppableTracker) return stoppableTracker(config, stop);
        if (!tracker) throw Error(QStringLiteral("no tracker"));
        return tracker(config);
    }
    std::optional<QString> secret(const QString& name) override {
        std::lock_guard lock(mutex_);
        const auto it = secrets.find(name);
        if (it == secrets.end()) return std::nullopt;
        return it->second;
    }

private:
    // The callback runs with the mutex held, and the mutex is not recursive, so it must not call
    // calls() or record() again.
    void record(const std::function<void(Calls&)>& f) {
        std::lock_guard lock(mutex_);
        f(calls_);
    }
    std::mutex mutex_;
    Calls calls_;
};

}  // namespace morvane::test
