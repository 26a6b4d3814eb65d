#pragma once
// MCPToolExecutor: runs any of the 40 editing tools by name against the open
// project and answers the text of one JSON object.
//
// Every tool call of the program goes through executeAsJSON(): the tool
// server for outside clients, the editing agent, the inspector and the AI
// cards. The call may come from any thread. Arguments are read where the
// call arrives; every read and edit of the project then runs in one step on
// the GUI thread (onMain), so a tool's edit never interleaves with the
// user's or another tool's. The executor keeps no state between calls.
//
// Results are compact JSON with the keys of every object sorted ascending;
// identifiers are upper-case UUID text. Failures are answered as JSON
// (`ok` false, as a rule with an `error` text); only a required argument that
// is missing or unreadable throws ExecutorError ("missing argument: " and the
// name). An unknown tool name answers {"error":"unknown_tool","name":...}.

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <optional>
#include <stdexcept>
#include <vector>

#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "editor/EditorViewModel.h"
#include "model/MediaAsset.h"
#include "tools/AIServices.h"
#include "model/ShapePreset.h"
#include "tools/ToolRunner.h"

namespace morvane {

class ToolHost;
struct Timeline;
struct Clip;
struct TextOverlay;

class MCPToolExecutor : public ToolRunner {
public:
    using Json = nlohmann::json;

    // The one error a tool throws: a required argument (or a group of
    // arguments needed together, "clip_id / color") that is missing or
    // unreadable. what() is "missing argument: " followed by the name.
    class ExecutorError : public std::runtime_error {
    public:
        explicit ExecutorError(const QString& missing);
        const QString& missing() const { return missing_; }

    private:
        QString missing_;
    };

    struct RGB {
        double r = 0, g = 0, b = 0;
        bool operator==(const RGB&) const = default;
    };

    explicit MCPToolExecutor(ToolHost* app);

    // Runs the tool `name` (exact match) with the argument map `arguments`
    // (a JSON object; anything else counts as no arguments). Any thread.
    QString executeAsJSON(const QString& name, const Json& arguments) override;
    // The same, stoppable (see ToolRunner): auto_captions and
    // translate_onscreen_text end early when `stop` is requested.
    QString executeAsJSON(const QString& name, const Json& arguments, std::stop_token stop) override;

    // ---- Argument readers (pure, any thread) -------------------------------------------
    // `v` is the map's value for one key, null when the key is absent.

    // Whole number unchanged; finite floating number truncated toward zero
    // within the 64-bit range; text "[+-]digits" within the 64-bit range.
    static std::optional<int64_t> intValue(const Json* v);
    // Floating or whole number; text that is one finite C-locale number with
    // nothing before or after it.
    static std::optional<double> doubleValue(const Json* v);
    // Text in the canonical 8-4-4-4-12 form, either letter case.
    static std::optional<QUuid> uuid(const Json* v);
    // Every UUID text element of a list, in order; anything else gives none.
    static QList<QUuid> uuids(const Json* v);
    // "RRGGBB" with one optional leading "#", space separators trimmed.
    static std::optional<RGB> rgb(const QString& text);
    // A JSON boolean only / a JSON string only.
    static std::optional<bool> boolValue(const Json* v);
    static std::optional<QString> text(const Json* v);
    // The value under `key` of an object, or null.
    static const Json* arg(const Json& arguments, const char* key);

    // ---- Results -------------------------------------------------------------------------

    // Compact JSON, keys sorted at every depth, UTF-8 as is; "{}" when the
    // value cannot be written (a non-finite number, invalid UTF-8).
    static QString json(const Json& result);
    // Upper-case UUID text without braces.
    static std::string idText(const QUuid& id);
    // Seconds as "%02d:%02d" minutes and seconds, rounded half away from zero,
    // negatives and non-finite values as 00:00; minutes not capped.
    static QString mmss(double seconds);

    // The get_timeline projection and the asset projection.
    static Json serialize(const Timeline& timeline);
    static Json serialize(const MediaAsset& asset);
    // get_timeline's text, written straight from the timeline; equal to
    // json(serialize(timeline)).
    static QString timelineJSON(const Timeline& timeline);

    // The 27 file extensions import_media accepts, lower case, sorted.
    static const QStringList& mediaExtensions();
    // A leading "~" (alone or before "/") as the home folder.
    static QString expandTilde(const QString& path);

    // Where export_project may write: "~" expanded, made absolute, "." and
    // ".." removed, ".mp4" appended unless the name ends in .mp4 or .mov
    // (any case); the parent folder (links resolved, existing) must lie in
    // the user's Videos, Desktop or Documents folder, and neither it nor any
    // folder above it below the home folder may hold "Package.swift",
    // ".git", "Cargo.toml" or "package.json". None when refused.
    static std::optional<QString> safeExportURL(const QString& path);
    // `path` when nothing is there (a dangling link counts as something),
    // else the first free "<name> 2.<ext>", "<name> 3.<ext>", ...
    static QString unusedExportPath(const QString& path);

    // Library search by folded name terms and kind keywords.
    static std::vector<MediaAsset> searchAssets(const std::vector<MediaAsset>& assets, const QString& query,
                                                const std::optional<QString>& kind);

    // ---- Shared edits (GUI thread) ---------------------------------------------------

    // Edits the first clip with the id (any lane, locked included) in place,
    // as one write of the timeline; false and no write when none has it.
    static bool mutateClip(ToolHost* app, const QUuid& clipID, const std::function<void(Clip&)>& edit);
    // Edits the clip's first text layer; a text clip then takes the layer's
    // content as its name. False when no clip has the id or it has no text.
    static bool mutateFirstText(ToolHost* app, const QUuid& clipID, const std::function<void(TextOverlay&)>& edit);

    // ---- Layout helpers --------------------------------------------------------------

    // A text position for an align keyword (top-left ... bottom-right, "_" as "-").
    static QPointF alignedPosition(const QString& align, const QString& content, double fontSize,
                                   const Timeline& timeline);
    // Shape name to preset: aliases, then raw values and display names.
    static std::optional<ShapePreset> shapePreset(const QString& name);
    // The canvas rectangle (origin bottom-left, +y up) the footage covers at `frame`.
    static QRectF footageRect(ToolHost* app, int64_t frame);
    // The 30 effect type names in menu order.
    static const QStringList& effectTypes();
    // The registry name whose space-free lower-case form equals the request's.
    static std::optional<QString> matchEffectType(const QString& requested);

    // The answer of inspect_timeline: up to 6 frames (clamped to the timeline;
    // none: the playhead) rendered as the export would, at most `maxWidth`
    // (120...1024) pixels wide, JPEG quality 70, Base64, in request order.
    // Any thread; the rendering runs off the GUI thread.
    static QString renderFrames(ToolHost* app, std::vector<int64_t> frames, int maxWidth);

    // The subject-mask analysis analyze_subject runs (GUI thread): the clip
    // named, else the first selected, else the first text-behind-subject
    // clip, occluder layer or subject-on-top clip; its footage, the frames it
    // shares with it, and its mask streams. None when there is nothing to
    // analyse.
    static std::optional<SubjectMaskAnalyzer::Job> subjectAnalysisJob(ToolHost* app, const std::optional<QUuid>& clipID);

    // remove_silence's cut list: each silent range (seconds of the file)
    // mapped to clip frames round((fps x t - trimStart) / speed), cut to the
    // clip, sorted; the sound parts between them, touching silences merged.
    // `silentCount` gets the number of silent ranges inside the clip.
    static std::vector<EditorViewModel::LocalRange> keptRanges(const std::vector<AIServices::SilentRange>& silences,
                                                               double fps, int64_t trimStart, double speed,
                                                               int64_t durationFrames, int* silentCount = nullptr);

    // The look of translated on-screen text.
    struct OnScreenTextStyle {
        RGB textColor{1, 1, 1};
        std::optional<RGB> backgroundColor;  // a label behind the text
        double backgroundOpacity = 0.82;     // clamped to 0...1 where used
    };
    // Lays each placement whose line has a non-empty translation on the
    // timeline (GUI thread): a censor clip over the burned-in text when
    // `cover` is "blur" or "black", then a text clip with the translation
    // (smaller when it would take more than two lines), labelled with the
    // style's background, black under the "label" cover, else shadowed.
    // Answers the ids of the text clips and of the cover clips made.
    static std::pair<QStringList, QStringList> insertOnScreenOverlays(
        ToolHost* app, const std::vector<AIServices::Placement>& placements,
        const std::map<QString, QString>& translations, const QString& cover, const OnScreenTextStyle& style);

    // Runs `body` on the GUI thread and hands its text back (directly when
    // already there). Exceptions thrown by `body` reach the caller. A body
    // that hopped from another thread runs as an outside edit
    // (OutsideEdit.h): the views catch up with it on a later turn, and the
    // caller has its answer as soon as the model changed.
    static QString onMain(const std::function<QString()>& body);

    // Clamps applied at the tool edge so that no argument makes the renderer
    // allocate absurdly.
    static constexpr double kMinFontSize = 1;
    static constexpr double kMaxFontSize = 2000;
    static constexpr double kMaxScale = 100;
    static constexpr double kMaxRegionSize = 65536;  // region and text-box sides, pixels

private:
    struct Tools;  // one body per tool, selected by executeAsJSON()
    ToolHost* app_;
};

}  // namespace morvane
