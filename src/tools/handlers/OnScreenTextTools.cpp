// The on-screen translation job: burned-in text of a video clip is read,
// its distinct lines are translated in batches by the hosted model, and each
// translated line is laid over the text it replaces (with a cover on
// request) while reading goes on. Clips placed stay when the run stops.

#include "tools/AIServices.h"
#include "tools/OnScreenTranslateState.h"
#include "tools/ToolsLog.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"
#include "model/LogText.h"

namespace morvane {

using namespace toolbody;

namespace {

// Reads the burned-in text of one video clip, has its distinct lines translated and lays the
// translations over the picture. The tool call builds an OCRJob on the GUI thread, then runs
// recognition on a worker. Recognition hands finished segments to a TranslateRun, which queues
// them in its state, translates a batch once enough are pending and places the result before
// reading goes on. Afterwards the rest is flushed, failed lines get one more try and the reply is
// built from the state's summary. Timeline and status changes go through onMain.
constexpr int kBatchLines = 20;
// Retries use smaller requests than the first pass, so one bad line drags fewer others into the
// halving of a failed batch.
constexpr int kRetryLines = 5;

// What one run needs to know about the clip: how to read its frames, and where its picture sits on
// the canvas, so that recognised boxes can be turned into placements.
struct OCRJob {
    AIServices::TextConfig config;
    AIServices::PictureFit fit;
};

// These statuses concern the account or the service and not the lines sent, so splitting the batch
// would not help and the whole run ends. Other HTTP errors go on to the halving in translateBatch.
bool isFatalStatus(int status) { return status == 401 || status == 402 || status == 403 || status == 503; }

// One run's translation and placement steps.
class TranslateRun {
public:
    // The stop source is kept by reference, so it must outlive the run. The token is the caller's
    // own stop; the source ends recognition only.
    TranslateRun(ToolHost* app, std::shared_ptr<AIServices> services, OCRJob job, QString target,
                 std::optional<QString> source, QString model, QString cover, MCPToolExecutor::OnScreenTextStyle style,
                 std::stop_token stop, std::stop_source& recognition)
        : app_(app), services_(std::move(services)), job_(std::move(job)), target_(std::move(target)),
          source_(std::move(source)), model_(std::move(model)), cover_(std::move(cover)), style_(style), stop_(stop),
          recognition_(recognition) {}

    // Shared with translateOnscreenText, which enqueues segments and reads counts, the fatal
    // failure and the summary from it.
    OnScreenTranslateState state;

    // Translates the lines (halving a failed batch down to single lines);
    // nothing is asked once a failure stopped the run or the caller stopped.
    std::map<QString, QString> translateBatch(const QStringList& lines) {
        if (lines.isEmpty() || state.fatal() || stop_.stop_requested()) return {};
        try {
            const AIServices::Prompt prompt = services_->translationPrompt(lines, target_, source_);
            const QString reply = services_->hostedCompletion(model_, prompt.system, prompt.user, stop_);
            // The number of lines sent is passed along because the reply is matched to them by
            // position alone.
            const QStringList out = services_->parseTranslations(reply, int(lines.size()));
            std::map<QString, QString> map;
            // Stops at the shorter of the two lists. With 20 lines sent and 18 returned, the last
            // two get no entry and so count as not translated by this call.
            for (int i = 0; i < lines.size() && i < out.size(); ++i) map[lines[i]] = out[i];
            return map;
        } catch (const AIServices::Error& e) {
            qCWarning(lcTools).noquote() << QStringLiteral("translate_onscreen_text: batch of %1 failed \u2014 %2")
                                                .arg(lines.size())
                                                .arg(logText(e.description()));
            // Checked before anything is noted, so a cancelled request is not recorded as a
            // translation failure.
            if (stop_.stop_requested() || e.kind == AIServices::Error::Kind::cancelled) return {};
            if (e.kind == AIServices::Error::Kind::http && isFatalStatus(e.httpStatus)) {
                state.noteFatal(e.httpStatus, e.description());
                // Ends the reading too, since no later segment could be translated. The caller's
                // token is untouched, so the reply does not call this a cancellation.
                recognition_.request_stop();
                return {};
            }
            // End of the halving: a single line that fails is recorded and left without a
            // translation.
            if (lines.size() == 1) {
                state.noteFailure(e.description());
                return {};
            }
            // Five lines split into two and three, then three into one and two. A batch of 20 in
            // which every request fails costs 39 requests in all. Each half tests for a stop or a
            // fatal failure again on entry, so a fatal error in the first half keeps the second
            // from being sent.
            const qsizetype half = lines.size() / 2;
            std::map<QString, QString> map = translateBatch(lines.mid(0, half));
            map.merge(translateBatch(lines.mid(half)));
            return map;
        }
    }

    // Takes the pending segments out of the state, translates their lines and places what it can.
    // It returns only when that is done, so a caller inside the recognition callback waits for the
    // model.
    void flush(bool force) {
        const OnScreenTranslateState::Taken taken = state.takePending(force, kBatchLines);
        if (taken.segments.empty()) return;
        // Forty-five lines go out as 20, 20 and 5. Each result is stored before the next request,
        // so an error later on does not lose it. With no lines to ask for, the loop is skipped and
        // the segments are placed from translations already stored.
        for (qsizetype i = 0; i < taken.lines.size(); i += kBatchLines) state.store(translateBatch(taken.lines.mid(i, kBatchLines)));
        placeOrKeep(taken.segments, true);
    }

    // Second try for lines that still have no translation; twelve of them go out as 5, 5 and 2.
    // Run it after the last flush, when the segments waiting for those lines have been kept.
    void retryFailed() {
        const QStringList lines = state.untranslatedLines();
        if (lines.isEmpty() || stop_.stop_requested()) return;
        setStatus(QStringLiteral("Retrying %1 line%2\u2026").arg(lines.size()).arg(lines.size() == 1 ? "" : "s"));
        for (qsizetype i = 0; i < lines.size(); i += kRetryLines) state.store(translateBatch(lines.mid(i, kRetryLines)));
        // Segments whose line failed again go back to the unplaced ones through placeOrKeep.
        placeOrKeep(state.takeUnplaced(), false);
    }

    // Shows the text in the app, or clears it when given no value. The lambda holds the argument
    // by reference, which works because onMain returns after the lambda has run.
    void setStatus(std::optional<QString> s) {
        MCPToolExecutor::onMain([&] {
            app_->setOnScreenTranslateStatus(s);
            return QString();
        });
    }

private:
    // Places the segments whose line has a translation; the others wait.
    void placeOrKeep(const std::vector<AIServices::TextSegment>& segments, bool always) {
        const std::map<QString, QString> dictionary = state.dictionary();
        std::vector<AIServices::TextSegment> ready, waiting;
        for (const auto& s : segments) (dictionary.count(s.text) ? ready : waiting).push_back(s);
        // Kept before the early return below; otherwise segments without a translation would be
        // lost to retryFailed.
        state.keepUnplaced(waiting);
        if (ready.empty() && !always) return;
        // Worked out before the hop, so the GUI thread is held only for inserting the clips.
        const auto places = services_->placements(ready, job_.config, job_.fit);
        QStringList texts, covers;
        MCPToolExecutor::onMain([&] {
            std::tie(texts, covers) = MCPToolExecutor::insertOnScreenOverlays(app_, places, dictionary, cover_, style_);
            return QString();
        });
        state.notePlaced(texts, covers);
    }

    ToolHost* app_;
    std::shared_ptr<AIServices> services_;
    OCRJob job_;
    QString target_;
    std::optional<QString> source_;
    QString model_;
    QString cover_;
    MCPToolExecutor::OnScreenTextStyle style_;
    std::stop_token stop_;
    std::stop_source& recognition_;
};

// Strips spaces and tabs at both ends but no other white space. A text of blanks alone becomes
// empty, which the caller rejects as a missing language.
QString trimBlanks(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
    return s.mid(a, b - a);
}

}  // namespace

// Adds an optional cover and then a text clip for each placement, and returns the text ids first
// and the cover ids second. It edits the timeline, so call it on the GUI thread as placeOrKeep
// does. The lists can differ in length, so do not pair them by index.
std::pair<QStringList, QStringList> MCPToolExecutor::insertOnScreenOverlays(
    ToolHost* app, const std::vector<AIServices::Placement>& placements, const std::map<QString, QString>& translations,
    const QString& cover, const OnScreenTextStyle& style) {
    QStringList texts, covers;
    EditorViewModel* ed = app->editor();
    for (const AIServices::Placement& p : placements) {
        const auto it = translations.find(p.text);
        // Skipped before the cover is made, so text without a translation stays readable in the
        // picture.
        if (it == translations.end() || it->second.isEmpty()) continue;
        const QString& translation = it->second;
        // Only these two values make a cover clip. "label" is handled below as a background of the
        // text itself, and other values add no cover.
        if (cover == QLatin1String("blur") || cover == QLatin1String("black")) {
            if (const auto id = ed->addBlurClip(cover, QStringLiteral("rect"), p.startFrame, p.durationFrames)) {
                mutateClip(app, *id, [&](Clip& c) {
                    if (c.masks.empty()) return;
                    BlurRegion& r = c.masks.front();
                    r.positionX = p.centerX;
                    r.positionY = p.centerY;
                    // The cover is made larger than the text so that edges do not show: a 200 by
                    // 40 box gets 236 by 58. The lower bounds keep tiny text covered, as a height
                    // of 10 gives 16.
                    r.width = std::min(std::max(p.width * 1.18, 24.0), kMaxRegionSize);
                    r.height = std::min(std::max(p.height * 1.45, 16.0), kMaxRegionSize);
                    r.intensity = 1;
                });
                covers.push_back(QString::fromStdString(idText(*id)));
            }
        }
        double size = p.fontSize;
        // Estimates the characters per line by taking a character as 0.55 of the font size wide.
        // The minimum of four keeps a very narrow box from giving a huge line count.
        const double perLine = std::max(p.boxWidth / (size * 0.55), 4.0);
        const double lines = std::ceil(double(translation.size()) / perLine);
        // Shrinks long translations towards two lines. A 440 wide box at size 40 holds 20
        // characters a line, so 70 characters need 4 lines and the size becomes 20.
        if (lines > 2) size = std::max(size * 2 / lines, 16.0);
        const QUuid id = ed->addTextClip(translation, QStringLiteral("Helvetica"), fontSizeClamp(size), p.startFrame,
                                         p.durationFrames);
        if (id.isNull()) continue;
        mutateFirstText(app, id, [&](TextOverlay& t) {
            t.positionX = p.centerX;
            t.positionY = p.centerY;
            t.boxWidth = std::min(p.boxWidth, kMaxRegionSize);
            t.animation = QStringLiteral("none");
            t.colorR = style.textColor.r;
            t.colorG = style.textColor.g;
            t.colorB = style.textColor.b;
            // A background colour from the caller wins over the cover mode. Without one, "label"
            // gives a black box, and the other modes get a shadow instead, for which the opacity
            // is not used.
            if (style.backgroundColor) {
                t.bgColorR = style.backgroundColor->r;
                t.bgColorG = style.backgroundColor->g;
                t.bgColorB = style.backgroundColor->b;
                t.bgOpacity = clamp01(style.backgroundOpacity);
            } else if (cover == QLatin1String("label")) {
                t.bgColorR = t.bgColorG = t.bgColorB = 0;
                t.bgOpacity = clamp01(style.backgroundOpacity);
            } else {
                t.effect = QStringLiteral("shadow");
            }
        });
        texts.push_back(QString::fromStdString(idText(id)));
    }
    return {texts, covers};
}

// Blocks until the run is over and reports the outcome as JSON; only a missing target language
// throws. Arguments are read first, then the clip is chosen, and reading, translating and placing
// follow.
QString MCPToolExecutor::Tools::translateOnscreenText(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto targetText = textArg(a, "target_language");
    const QString target = targetText ? trimBlanks(*targetText) : QString();
    if (target.isEmpty()) throw ExecutorError("target_language");
    const auto source = textArg(a, "source_language");
    const auto region = [&] {
        const QString r = textArg(a, "region").value_or(QStringLiteral("all")).toLower();
        if (r == QLatin1String("top")) return AIServices::ScreenRegion::top;
        if (r == QLatin1String("middle")) return AIServices::ScreenRegion::middle;
        if (r == QLatin1String("bottom")) return AIServices::ScreenRegion::bottom;
        // An unknown region name falls back to the whole picture instead of failing.
        return AIServices::ScreenRegion::all;
    }();
    const QString cover = textArg(a, "cover").value_or(QStringLiteral("blur")).toLower();
    OnScreenTextStyle style;
    style.textColor = colorArg(a, "text_color").value_or(RGB{1, 1, 1});
    style.backgroundColor = colorArg(a, "background_color");
    style.backgroundOpacity = numberArg(a, "background_opacity").value_or(0.82);
    const double sampleFPS = std::clamp(numberArg(a, "sample_fps").value_or(5), 0.5, 12.0);
    const QString model = textArg(a, "model").value_or(QStringLiteral("deepseek/deepseek-v4-flash"));
    const auto clipID = uuid(arg(a, "clip_id"));
    const std::shared_ptr<AIServices> services = app->aiServices();

    // Filled on the GUI thread because it reads the timeline. It stays empty when no clip fits or
    // the clip's asset is not a local video, and both cases give the same error.
    std::optional<OCRJob> job;
    onMain([&] {
        EditorViewModel* ed = app->editor();
        const Timeline& t = ed->timeline();
        const auto candidates = clipsWhere(t, [](const Clip& c) { return c.mediaID && !c.isFreeze; });
        const Clip* chosen = preferredClip(candidates, clipID, *ed, true);
        if (!chosen) return QString();
        const auto asset = app->mediaAsset(*chosen->mediaID);
        if (!asset || asset->kind != MediaAsset::Kind::video || !asset->url || !asset->url->isLocalFile()) return QString();
        OCRJob j;
        AIServices::TextConfig& c = j.config;
        c.path = asset->url->toLocalFile();
        // At least 1, so that a missing size does not put a zero into the fitting of the picture.
        c.videoWidth = double(std::max<int64_t>(1, asset->naturalWidth));
        c.videoHeight = double(std::max<int64_t>(1, asset->naturalHeight));
        c.renderWidth = double(t.width);
        c.renderHeight = double(t.height);
        c.fps = t.fps;
        c.sourceStartSec = double(chosen->trimStartFrame) / t.fps;
        // Clip length is in timeline frames and is scaled by the speed to reach source time. With
        // a trim of 60, 150 frames, speed 2 and 30 fps, the source range is 2 s to 12 s.
        c.sourceEndSec = (double(chosen->trimStartFrame) + double(chosen->durationFrames) * chosen->speed) / t.fps;
        c.speed = chosen->speed;
        c.clipStartFrame = chosen->startFrame;
        c.trimStartFrame = chosen->trimStartFrame;
        c.sampleFPS = sampleFPS;
        c.languages = services->visionLanguages(source);
        c.region = region;
        // Where the clip really shows its picture (scale, stretch, position).
        const QRectF shown = CaptionLayout::pictureRect(QSizeF(c.renderWidth, c.renderHeight),
                                                        QSizeF(c.videoWidth, c.videoHeight), chosen);
        j.fit = {shown.width(), shown.height(), shown.left(), shown.top()};
        job = j;
        return QString();
    });
    if (!job) return json({{"error", "Select a video clip with burned-in text first."}, {"ok", false}});

    // Recognition has a stop source of its own: a caller's stop is forwarded to it, while a fatal
    // model error can end it without looking like a caller's stop. It is declared before the
    // callback and the run, which both refer to it, so it is destroyed after them.
    std::stop_source recognition;
    std::stop_callback forward(stop, [&] { recognition.request_stop(); });
    TranslateRun run(app, services, *job, target, source, model, cover, style, stop, recognition);
    const double from = job->config.sourceStartSec, length = job->config.sourceEndSec - job->config.sourceStartSec;
    std::vector<AIServices::TextSegment> segments;
    try {
        segments = offMain<std::vector<AIServices::TextSegment>>([&] {
            return services->recognizeText(
                job->config,
                [&](double, double second) {
                    // Progress is counted from the clip's start in the source: for a range of 2 s
                    // to 12 s, second 5 is shown as 3 s of 10 s.
                    const int n = run.state.placedCount();
                    run.setStatus(QStringLiteral("%1 / %2 \u00b7 %3 line%4 placed")
                                      .arg(mmss(second - from), mmss(length))
                                      .arg(n)
                                      .arg(n == 1 ? "" : "s"));
                },
                [&](const std::vector<AIServices::TextSegment>& finished) {
                    // Queued first, so the segments just read count towards the batch limit.
                    run.state.enqueue(finished);
                    if (run.state.pendingCount() >= kBatchLines) run.flush(false);
                },
                recognition.get_token());
        });
    } catch (const AIServices::Error& e) {
        // Each way out after the run has begun must clear the status, or the progress line would
        // stay on screen.
        run.setStatus(std::nullopt);
        const bool noText = e.kind == AIServices::Error::Kind::noText;
        return json({{"detail", e.what()},
                     {"error", noText ? "No on-screen text was found in this clip."
                                      : "Couldn't read this video. Try another clip or trim it first."},
                     {"ok", false}});
    }
    // A failure that stopped the run ended recognition: its segments count as none.
    if (run.state.fatal()) segments.clear();
    // After a stop nothing more is asked of the model: pending segments stay unplaced.
    offMain<int>([&] {
        // The callback flushes only at a full batch, so a shorter rest is forced out here.
        if (!stop.stop_requested()) run.flush(true);
        run.retryFailed();
        return 0;
    });
    run.setStatus(std::nullopt);

    const auto summary = run.state.summary();
    const auto fatal = run.state.fatal();
    Json sample = Json::array();
    for (const auto& [line, translation] : summary.sample)
        sample.push_back({{"source", line.toStdString()}, {"translation", translation.toStdString()}});
    const auto ids = [](const QStringList& l) {
        Json out = Json::array();
        for (const QString& s : l) out.push_back(s.toStdString());
        return out;
    };
    // "ok" means that at least one text clip was placed, not that the run finished. If three were
    // placed before a 402, the reply has "ok" true along with "stopped" and an error, so a client
    // has to read those too.
    Json out = {{"cancelled", stop.stop_requested()},
                {"cover_clip_ids", ids(summary.coverIDs)},
                {"model", model.toStdString()},
                {"ok", summary.placed > 0},
                {"placed", summary.placed},
                {"sample", sample},
                {"segments", segments.size()},
                {"text_clip_ids", ids(summary.textIDs)},
                {"unique_lines", summary.unique},
                {"untranslated", summary.untranslated}};
    if (fatal) {
        out["error"] = fatal->message.toStdString();
        out["stopped"] = true;
    } else if (summary.placed == 0) {
        // Nothing placed and nothing left untranslated is reported as a clip without text;
        // otherwise the translation is blamed and the last failure is added if there is one.
        out["error"] = summary.untranslated == 0
                           ? "No on-screen text was found in this clip."
                           : "Morvane AI could not translate these lines right now. Please try again in a moment.";
        if (summary.lastFailure) out["detail"] = summary.lastFailure->toStdString();
    }
    return json(out);
}

}  // namespace morvane
