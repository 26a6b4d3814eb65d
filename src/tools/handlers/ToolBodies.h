#pragma once
// The tool bodies of MCPToolExecutor, one file per tool family, and the
// argument helpers they share. Internal to the tools area.
//
// A body reads its arguments where the call arrives, then does every read and
// edit of the project in one onMain() step; long tools wait for their
// analysis between two such steps, off the GUI thread.

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "model/Timeline.h"
#include "tools/CaptionLayout.h"
#include "tools/MCPToolExecutor.h"
#include "tools/ToolHost.h"

namespace morvane {

struct MCPToolExecutor::Tools {
    static QString getProjects(ToolHost* app, const Json& a, std::stop_token stop);
    static QString newProject(ToolHost* app, const Json& a, std::stop_token stop);
    static QString getTimeline(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setPlayhead(ToolHost* app, const Json& a, std::stop_token stop);
    static QString splitClips(ToolHost* app, const Json& a, std::stop_token stop);
    static QString freezeFrame(ToolHost* app, const Json& a, std::stop_token stop);
    static QString moveClips(ToolHost* app, const Json& a, std::stop_token stop);
    static QString removeClips(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setClipProperties(ToolHost* app, const Json& a, std::stop_token stop);
    static QString trimClip(ToolHost* app, const Json& a, std::stop_token stop);
    static QString moveClipToTrack(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setTrackState(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setTimelineFormat(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setBlurRegion(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addShape(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setClipColor(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addClips(ToolHost* app, const Json& a, std::stop_token stop);
    static QString listFonts(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addCinematicTitle(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addText(ToolHost* app, const Json& a, std::stop_token stop);
    static QString setTextProperties(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addBlur(ToolHost* app, const Json& a, std::stop_token stop);
    static QString applyEffect(ToolHost* app, const Json& a, std::stop_token stop);
    static QString removeSilence(ToolHost* app, const Json& a, std::stop_token stop);
    static QString autoCaptions(ToolHost* app, const Json& a, std::stop_token stop);
    static QString translateOnscreenText(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addOccluder(ToolHost* app, const Json& a, std::stop_token stop);
    static QString analyzeSubject(ToolHost* app, const Json& a, std::stop_token stop);
    static QString trackOccluder(ToolHost* app, const Json& a, std::stop_token stop);
    static QString trackObject(ToolHost* app, const Json& a, std::stop_token stop);
    static QString addCaptions(ToolHost* app, const Json& a, std::stop_token stop);
    static QString removeEffect(ToolHost* app, const Json& a, std::stop_token stop);
    static QString getMedia(ToolHost* app, const Json& a, std::stop_token stop);
    static QString searchMedia(ToolHost* app, const Json& a, std::stop_token stop);
    static QString importMedia(ToolHost* app, const Json& a, std::stop_token stop);
    static QString undo(ToolHost* app, const Json& a, std::stop_token stop);
    static QString redo(ToolHost* app, const Json& a, std::stop_token stop);
    static QString inspectTimeline(ToolHost* app, const Json& a, std::stop_token stop);
    static QString getExportStatus(ToolHost* app, const Json& a, std::stop_token stop);
    static QString exportProject(ToolHost* app, const Json& a, std::stop_token stop);
};

namespace toolbody {

using Json = nlohmann::json;
using X = MCPToolExecutor;

// The largest frame number, length or move a tool takes: a day at the
// highest frame rate a timeline can have (240 fps). A timeline longer than a
// day cannot be exported, and the arguments are read before the call reaches
// the timeline, so the bound is the same at every frame rate. Within it no
// start + duration sum can overflow further down.
inline constexpr int64_t kMaxFrame = int64_t(24) * 3600 * 240;

// A frame argument beyond kMaxFrame either way: the call answers `ok` false
// with what() as its error and changes nothing.
class ArgumentRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `v` is a number, or a text of an optional sign and digits, too big
// for a 64-bit integer: the integer reader takes such a value as absent, but
// it is a frame number past the limit like any other.
inline bool beyondInt64(const Json* v) {
    if (!v || X::intValue(v)) return false;
    if (v->is_number()) return true;
    if (!v->is_string()) return false;
    const std::string& s = v->get_ref<const std::string&>();
    const std::size_t from = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    return from < s.size() && s.find_first_not_of("0123456789", from) == std::string::npos;
}

inline std::optional<int64_t> frameArg(const Json& a, const char* key) {
    const Json* raw = X::arg(a, key);
    const auto v = X::intValue(raw);
    const bool beyond = beyondInt64(raw);
    if (beyond || (v && (*v > kMaxFrame || *v < -kMaxFrame)))
        throw ArgumentRangeError(std::string(key) + " " + (beyond ? (raw->is_string() ? raw->get<std::string>() : raw->dump())
                                                                  : std::to_string(*v)) +
                                 " is out of range: frame numbers, lengths and moves are at most " +
                                 std::to_string(kMaxFrame) + " frames either way (a day at 240 fps)");
    return v;
}

inline std::optional<double> numberArg(const Json& a, const char* key) { return X::doubleValue(X::arg(a, key)); }
inline std::optional<bool> boolArg(const Json& a, const char* key) { return X::boolValue(X::arg(a, key)); }
inline std::optional<QString> textArg(const Json& a, const char* key) { return X::text(X::arg(a, key)); }

inline std::optional<X::RGB> colorArg(const Json& a, const char* key) {
    const auto t = textArg(a, key);
    return t ? X::rgb(*t) : std::nullopt;
}

// An optional id argument that the caller did give: present, not null and
// not the empty text (models often send "" for "none").
inline bool given(const Json& a, const char* key) {
    const Json* v = X::arg(a, key);
    if (!v || v->is_null()) return false;
    if (v->is_string() && v->get_ref<const std::string&>().empty()) return false;
    return true;
}

inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
inline double fontSizeClamp(double v) { return std::clamp(v, X::kMinFontSize, X::kMaxFontSize); }
inline double scaleClamp(double v) { return std::clamp(v, 0.01, X::kMaxScale); }
inline int toLane(int64_t v) {
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The answer of the tools whose analysis, import, render and export services
// this build does not carry yet.
inline QString notYet(const char* tool) {
    return X::json({{"ok", false},
                    {"error", std::string(tool) +
                                  " is not available in this build yet: it needs the media analysis and render "
                                  "services, which are not part of it"}});
}

inline Json idList(const QList<QUuid>& ids) {
    Json out = Json::array();
    for (const QUuid& id : ids) out.push_back(X::idText(id));
    return out;
}

// The clips of the timeline that `keep` accepts, in track and clip order.
template <class Keep>
std::vector<const Clip*> clipsWhere(const Timeline& t, Keep keep) {
    std::vector<const Clip*> out;
    for (const Track& tr : t.tracks)
        for (const Clip& c : tr.clips)
            if (keep(c)) out.push_back(&c);
    return out;
}

// The clip a tool works on among `candidates`: the one clip_id names, else the
// first selected one, else (with `atPlayhead`) the first under the playhead,
// else the first of all; null when there is no candidate.
inline const Clip* preferredClip(const std::vector<const Clip*>& candidates, const std::optional<QUuid>& clipID,
                                 const EditorViewModel& ed, bool atPlayhead) {
    if (clipID)
        for (const Clip* c : candidates)
            if (c->id == *clipID) return c;
    for (const Clip* c : candidates)
        if (ed.selectedClipIDs().contains(c->id)) return c;
    if (atPlayhead)
        for (const Clip* c : candidates)
            if (c->covers(ed.playheadFrame())) return c;
    return candidates.empty() ? nullptr : candidates.front();
}


}  // namespace toolbody
}  // namespace morvane
