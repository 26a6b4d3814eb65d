// Dispatch of the 40 tools and the tool bodies that need only the editor and
// the media library.

#include "tools/MCPToolExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "editor/EditorViewModel.h"
#include "model/Timeline.h"
#include "tools/CaptionLayout.h"
#include "tools/ToolHost.h"

namespace morvane {

namespace {

using Json = nlohmann::json;
using X = MCPToolExecutor;

// Frame arguments are kept within +/- 2^40 frames (about 1,160 years at 30
// fps) so that no start + duration sum can overflow further down.
constexpr int64_t kMaxFrame = int64_t(1) << 40;

std::optional<int64_t> frameArg(const Json& a, const char* key) {
    auto v = X::intValue(X::arg(a, key));
    if (v) v = std::clamp<int64_t>(*v, -kMaxFrame, kMaxFrame);
    return v;
}

std::optional<double> numberArg(const Json& a, const char* key) { return X::doubleValue(X::arg(a, key)); }
std::optional<bool> boolArg(const Json& a, const char* key) { return X::boolValue(X::arg(a, key)); }
std::optional<QString> textArg(const Json& a, const char* key) { return X::text(X::arg(a, key)); }

std::optional<X::RGB> colorArg(const Json& a, const char* key) {
    const auto t = textArg(a, key);
    return t ? X::rgb(*t) : std::nullopt;
}

// An optional id argument that the caller did give: present, not null and
// not the empty text (models often send "" for "none").
bool given(const Json& a, const char* key) {
    const Json* v = X::arg(a, key);
    if (!v || v->is_null()) return false;
    if (v->is_string() && v->get_ref<const std::string&>().empty()) return false;
    return true;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double fontSizeClamp(double v) { return std::clamp(v, X::kMinFontSize, X::kMaxFontSize); }
double scaleClamp(double v) { return std::clamp(v, 0.01, X::kMaxScale); }
int toLane(int64_t v) {
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The answer of the tools whose analysis, import, render and export services
// this build does not carry yet.
QString notYet(const char* tool) {
    return X::json({{"ok", false},
                    {"error", std::string(tool) +
                                  " is not available in this build yet: it needs the media analysis and render "
                                  "services, which are not part of it"}});
}

Json idList(const QList<QUuid>& ids) {
    Json out = Json::array();
    for (const QUuid& id : ids) out.push_back(X::idText(id));
    return out;
}

int64_t roundHalfAway(double v) {
    if (!std::isfinite(v)) return 0;
    return int64_t(std::round(std::clamp(v, -9.0e18, 9.0e18)));
}

}  // namespace

MCPToolExecutor::MCPToolExecutor(ToolHost* app) : app_(app) {}

QString MCPToolExecutor::onMain(const std::function<QString()>& body) {
    QCoreApplication* qapp = QCoreApplication::instance();
    if (!qapp || QThread::currentThread() == qapp->thread()) return body();
    QString out;
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        qapp,
        [&] {
            try {
                out = body();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
    return out;
}

bool MCPToolExecutor::mutateClip(ToolHost* app, const QUuid& clipID, const std::function<void(Clip&)>& edit) {
    return app->editor()->editClip(clipID, edit);
}

bool MCPToolExecutor::mutateFirstText(ToolHost* app, const QUuid& clipID, const std::function<void(TextOverlay&)>& edit) {
    const Clip* c = app->editor()->clip(clipID);
    if (!c || c->texts.empty()) return false;
    return app->editor()->editClip(clipID, [&](Clip& clip) {
        edit(clip.texts.front());
        if (clip.kind == TrackKind::text) clip.name = clip.texts.front().content;
    });
}

QRectF MCPToolExecutor::footageRect(ToolHost* app, int64_t frame) {
    const Timeline& t = app->editor()->timeline();
    const QSizeF canvas(double(t.width), double(t.height));
    for (std::size_t i = t.tracks.size(); i-- > 0;) {
        const Track& tr = t.tracks[i];
        if (tr.kind != TrackKind::video || tr.hidden) continue;
        const Clip* hit = nullptr;
        for (const Clip& c : tr.clips)
            if (c.mediaID && c.covers(frame)) {
                hit = &c;
                break;
            }
        if (!hit) continue;
        const auto asset = app->mediaAsset(*hit->mediaID);
        if (asset && (asset->kind == MediaAsset::Kind::video || asset->kind == MediaAsset::Kind::image))
            return CaptionLayout::footageRect(canvas, QSizeF(double(asset->naturalWidth), double(asset->naturalHeight)), hit);
    }
    return QRectF(0, 0, canvas.width(), canvas.height());
}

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

QString MCPToolExecutor::Tools::getProjects(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        return json({{"projects", Json::array({Json{{"active", true}, {"name", app->projectName().toStdString()}}})}});
    });
}

QString MCPToolExecutor::Tools::newProject(ToolHost* app, const Json& a, std::stop_token stop) {
    const QString projectName = textArg(a, "name").value_or(QStringLiteral("Untitled Project"));
    return onMain([app, projectName] {
        app->setProjectName(projectName);
        app->editor()->reset();
        return json({{"name", projectName.toStdString()}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::getTimeline(ToolHost* app, const Json& a, std::stop_token stop) {
    // One consistent copy is taken on the GUI thread (the lanes are
    // shared, not copied); it is written out here, off that thread.
    Timeline snapshot;
    onMain([app, &snapshot] {
        snapshot = app->editor()->timeline();
        return QString();
    });
    return timelineJSON(snapshot);
}

QString MCPToolExecutor::Tools::setPlayhead(ToolHost* app, const Json& a, std::stop_token stop) {
    const int64_t frame = frameArg(a, "frame").value_or(0);
    return onMain([app, frame] {
        EditorViewModel* ed = app->editor();
        const int64_t f = std::max<int64_t>(0, std::min(frame, ed->timeline().durationFrames()));
        ed->setPlayheadFrame(f);
        return json({{"frame", f}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::splitClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto frame = frameArg(a, "frame");
    return onMain([app, frame] {
        EditorViewModel* ed = app->editor();
        if (frame) ed->setPlayheadFrame(*frame);
        ed->splitAtPlayhead();
        return json({{"at_frame", ed->playheadFrame()}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::freezeFrame(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto frame = frameArg(a, "frame");
    const auto duration = frameArg(a, "duration_frames");
    return onMain([app, frame, duration] {
        EditorViewModel* ed = app->editor();
        if (frame) ed->setPlayheadFrame(*frame);
        ed->freezeAtPlayhead(duration);
        const int64_t at = ed->playheadFrame();
        bool placed = false;
        for (const Track& t : ed->timeline().tracks)
            for (const Clip& c : t.clips)
                if (c.isFreeze && c.startFrame == at) placed = true;
        return json({{"at_frame", at}, {"ok", placed}});
    });
}

QString MCPToolExecutor::Tools::moveClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const QList<QUuid> ids = uuids(arg(a, "clip_ids"));
    const int64_t delta = frameArg(a, "delta_frames").value_or(0);
    return onMain([app, ids, delta] {
        const int moved = app->editor()->moveClips(ids, delta);
        return json({{"moved", moved}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::removeClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const QList<QUuid> ids = uuids(arg(a, "clip_ids"));
    const bool ripple = boolArg(a, "ripple").value_or(false);
    return onMain([app, ids, ripple] {
        const int removed = app->editor()->removeClips(ids, ripple);
        return json({{"ok", true}, {"removed", removed}});
    });
}

QString MCPToolExecutor::Tools::setClipProperties(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    if (!id) throw ExecutorError("clip_id");
    const auto opacity = numberArg(a, "opacity");
    const auto volume = numberArg(a, "volume");
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto scale = numberArg(a, "scale");
    const auto rotation = numberArg(a, "rotation");
    const auto speed = numberArg(a, "speed");
    const auto flipH = boolArg(a, "flip_h");
    const auto flipV = boolArg(a, "flip_v");
    const auto color = colorArg(a, "color");
    const auto onTop = boolArg(a, "text_behind_subject");
    const auto useAI = boolArg(a, "subject_use_ai");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        bool found = ed->setClipProperties(*id, opacity, volume, start, duration);
        if (speed) found = ed->setSpeed(*id, std::clamp(*speed, 0.1, 16.0)) || found;
        found = mutateClip(app, *id, [&](Clip& c) {
                    if (px) c.positionX = *px;
                    if (py) c.positionY = *py;
                    if (scale) c.scale = scaleClamp(*scale);
                    if (rotation) c.rotation = *rotation;
                    if (flipH) c.flipH = *flipH;
                    if (flipV) c.flipV = *flipV;
                    if (color) {
                        c.tintR = color->r;
                        c.tintG = color->g;
                        c.tintB = color->b;
                    }
                    if (onTop) c.subjectOnTop = *onTop;
                    if (useAI) c.subjectUseAI = *useAI;
                }) || found;
        return json({{"ok", found}});
    });
}

QString MCPToolExecutor::Tools::trimClip(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    if (!id) throw ExecutorError("clip_id");
    const int64_t leftIn = frameArg(a, "left_delta_frames").value_or(0);
    const int64_t rightIn = frameArg(a, "right_delta_frames").value_or(0);
    const auto keepFrom = frameArg(a, "keep_from_frame");
    const auto keepTo = frameArg(a, "keep_to_frame");
    const bool closeGap = boolArg(a, "close_gap").value_or(false);
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const Clip* c = ed->clip(*id);
        if (!c) return json({{"error", "clip not found"}, {"ok", false}});
        const int64_t s = c->startFrame, e = c->startFrame + c->durationFrames;
        int64_t left = leftIn, right = rightIn;
        if (keepFrom || keepTo) {
            const int64_t lo = std::max(s, keepFrom.value_or(s));
            const int64_t hi = std::min(keepTo.value_or(e), e);
            if (hi - lo <= 0) {
                return json({{"error", "keep range must lie inside the clip (frames " + std::to_string(s) + "\u2013" +
                                           std::to_string(e) + ") and be at least 1 frame"},
                             {"ok", false}});
            }
            left = lo - s;
            right = hi - e;
        }
        const bool ok = ed->trimClip(*id, left, right, false);
        if (ok && closeGap && left > 0) ed->moveClips({*id}, -left);
        const Clip* now = ed->clip(*id);
        const int64_t start = now ? now->startFrame : s;
        const int64_t duration = now ? now->durationFrames : e - s;
        return json({{"duration_frames", duration}, {"end_frame", start + duration}, {"ok", ok}, {"start_frame", start}});
    });
}

QString MCPToolExecutor::Tools::moveClipToTrack(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    const auto track = intValue(arg(a, "track_index"));
    if (!id || !track) throw ExecutorError("clip_id / track_index");
    const auto start = frameArg(a, "start_frame");
    const int64_t trackIndex = *track;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const Clip* c = ed->clip(*id);
        if (!c) return json({{"error", "clip not found"}, {"ok", false}});
        const int64_t to = std::max<int64_t>(0, start.value_or(c->startFrame));
        bool ok = false;
        if (trackIndex < 0) {
            // A new top lane is a video or text lane; an audio clip has no
            // place there, so the move is refused like any other.
            if (c->kind != TrackKind::audio) ok = ed->moveClipToNewTopTrack(*id, to);
        } else {
            ok = ed->moveClip(*id, toLane(trackIndex), to);
        }
        return json({{"ok", ok}});
    });
}

QString MCPToolExecutor::Tools::setTrackState(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto index = intValue(arg(a, "track_index"));
    if (!index) throw ExecutorError("track_index");
    const auto muted = boolArg(a, "muted");
    const auto hidden = boolArg(a, "hidden");
    const auto locked = boolArg(a, "locked");
    const int64_t i = *index;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        if (i < 0 || i >= int64_t(ed->timeline().tracks.size()))
            return json({{"error", "no track at index " + std::to_string(i)}, {"ok", false}});
        if (muted) ed->editTrack(int(i), [&](Track& t) { t.muted = *muted; });
        if (hidden) ed->editTrack(int(i), [&](Track& t) { t.hidden = *hidden; });
        if (locked) ed->editTrack(int(i), [&](Track& t) { t.locked = *locked; });
        return json({{"ok", true}});
    });
}

QString MCPToolExecutor::Tools::setTimelineFormat(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto w = intValue(arg(a, "width"));
    const auto h = intValue(arg(a, "height"));
    if (!w || !h) throw ExecutorError("width / height");
    if (*w < 64 || *w > 7680 || *h < 64 || *h > 7680)
        return json({{"error", "width/height must be 64\u20267680"}, {"ok", false}});
    const int64_t width = *w, height = *h;
    return onMain([=] {
        app->editor()->setAspectRatio(width, height);
        return json({{"height", height}, {"ok", true}, {"width", width}});
    });
}

QString MCPToolExecutor::Tools::setBlurRegion(ToolHost* app, const Json& a, std::stop_token stop) {
    const bool clipGiven = given(a, "clip_id");
    const auto clipID = uuid(arg(a, "clip_id"));
    if (clipGiven && !clipID) return json({{"error", "clip_id is not a clip id"}, {"ok", false}});
    const auto regionID = uuid(arg(a, "region_id"));
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto w = numberArg(a, "width");
    const auto h = numberArg(a, "height");
    const auto intensity = numberArg(a, "intensity");
    const auto style = textArg(a, "style");
    const auto shape = textArg(a, "shape");
    const auto enabled = boolArg(a, "enabled");
    const bool clearTracking = boolArg(a, "clear_tracking").value_or(false);
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        std::vector<const Clip*> layers;
        for (const Track& t : ed->timeline().tracks)
            for (const Clip& c : t.clips)
                if (c.isBlurLayer()) layers.push_back(&c);
        if (layers.empty()) return json({{"error", "no blur clip found \u2014 add_blur first"}, {"ok", false}});
        const Clip* target = nullptr;
        if (clipID) {
            for (const Clip* c : layers)
                if (c->id == *clipID) target = c;
            if (!target)
                return json({{"error", "no blur clip has the clip_id " + idText(*clipID)}, {"ok", false}});
        }
        if (!target)
            for (const Clip* c : layers)
                if (ed->selectedClipIDs().contains(c->id)) {
                    target = c;
                    break;
                }
        if (!target)
            for (const Clip* c : layers)
                if (c->covers(ed->playheadFrame())) {
                    target = c;
                    break;
                }
        if (!target) target = layers.front();
        const QUuid targetID = target->id;
        QUuid edited;
        const bool found = mutateClip(app, targetID, [&](Clip& c) {
            if (c.masks.empty()) return;
            BlurRegion* r = &c.masks.front();
            if (regionID)
                for (BlurRegion& m : c.masks)
                    if (m.id == *regionID) {
                        r = &m;
                        break;
                    }
            if (px) r->positionX = *px;
            if (py) r->positionY = *py;
            if (w) r->width = std::clamp(*w, 10.0, kMaxRegionSize);
            if (h) r->height = std::clamp(*h, 10.0, kMaxRegionSize);
            if (intensity) r->intensity = clamp01(*intensity);
            if (style && (*style == "blur" || *style == "pixelate" || *style == "black")) r->style = *style;
            if (shape && (*shape == "rect" || *shape == "ellipse")) r->shape = *shape;
            if (enabled) r->enabled = *enabled;
            if (clearTracking) r->trackedPath.reset();
            edited = r->id;
        });
        return json({{"clip_id", idText(targetID)},
                     {"ok", found && !edited.isNull()},
                     {"region_id", edited.isNull() ? std::string() : idText(edited)}});
    });
}

QString MCPToolExecutor::Tools::addShape(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto shapeName = textArg(a, "shape");
    if (!shapeName) throw ExecutorError("shape");
    const auto preset = shapePreset(*shapeName);
    if (!preset) {
        Json valid = Json::array();
        for (const QString& raw : allRawValues<ShapePreset>()) valid.push_back(raw.toStdString());
        return json({{"error", "unknown shape '" + shapeName->toStdString() + "'"}, {"ok", false}, {"valid_shapes", valid}});
    }
    const auto color = colorArg(a, "color");
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto scale = numberArg(a, "scale");
    const ShapePreset p = *preset;
    std::optional<MediaAsset> asset;
    onMain([&] {
        asset = app->createShapeAsset(p);
        return QString();
    });
    if (!asset) return json({{"error", "shape render failed"}, {"ok", false}});
    const MediaAsset made = *asset;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const int64_t s = start.value_or(ed->playheadFrame());
        const int64_t d = std::max<int64_t>(1, duration.value_or(made.durationFrames));
        const int lane = ed->overlayVideoTrackIndex(s, d);
        const QList<QUuid> ids = ed->addClips({made.id}, lane, s, std::vector<int64_t>{d}, QStringList{displayName(p)});
        if (ids.isEmpty()) return json({{"error", "could not place shape clip"}, {"ok", false}});
        const QUuid id = ids.front();
        mutateClip(app, id, [&](Clip& c) {
            if (color) {
                c.tintR = color->r;
                c.tintG = color->g;
                c.tintB = color->b;
            }
            if (px) c.positionX = *px;
            if (py) c.positionY = *py;
            if (scale) c.scale = scaleClamp(*scale);
        });
        ed->setSelectedClipIDs({id});
        return json({{"clip_id", idText(id)}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::setClipColor(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    const auto colorText = textArg(a, "color");
    if (!id || !colorText) throw ExecutorError("clip_id / color");
    const auto color = rgb(*colorText);
    if (!color) return json({{"error", "color must be #RRGGBB"}, {"ok", false}});
    const RGB c = *color;
    return onMain([=] {
        const bool found = mutateClip(app, *id, [&](Clip& clip) {
            clip.tintR = c.r;
            clip.tintG = c.g;
            clip.tintB = c.b;
        });
        return json({{"ok", found}});
    });
}

QString MCPToolExecutor::Tools::addClips(ToolHost* app, const Json& a, std::stop_token stop) {
    const QList<QUuid> mediaIDs = uuids(arg(a, "media_ids"));
    const auto trackIndex = intValue(arg(a, "track_index"));
    const auto start = frameArg(a, "start_frame");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        int64_t cursor = std::max<int64_t>(0, start.value_or(ed->playheadFrame()));
        QList<QUuid> added;
        QList<QUuid> unknown;
        for (const QUuid& mediaID : mediaIDs) {
            const auto asset = app->mediaAsset(mediaID);
            if (!asset) {
                unknown.push_back(mediaID);
                continue;
            }
            const int64_t duration = std::max<int64_t>(1, asset->durationFrames);
            const TrackKind wanted = asset->kind == MediaAsset::Kind::audio ? TrackKind::audio : TrackKind::video;
            const Timeline& t = ed->timeline();
            int lane = -1;
            if (trackIndex && *trackIndex >= 0 && *trackIndex < int64_t(t.tracks.size())) {
                const Track& tr = t.tracks[std::size_t(*trackIndex)];
                if (tr.kind == wanted && !tr.locked) lane = int(*trackIndex);
            }
            if (lane < 0 && wanted == TrackKind::video) {
                lane = ed->freeVideoTrackIndex(toLane(trackIndex.value_or(0)), cursor, duration);
            } else if (lane < 0) {
                int audioLanes = 0;
                for (std::size_t i = 0; i < t.tracks.size(); ++i) {
                    if (t.tracks[i].kind != TrackKind::audio) continue;
                    ++audioLanes;
                    if (lane < 0 && !t.tracks[i].locked) lane = int(i);
                }
                if (lane < 0) {
                    const QString laneName = QStringLiteral("A%1").arg(audioLanes + 1);
                    ed->mutateTimeline([&](Timeline& tl) { tl.tracks.push_back(Track::make(TrackKind::audio, laneName)); });
                    lane = int(ed->timeline().tracks.size()) - 1;
                }
            }
            added += ed->addClips({mediaID}, lane, cursor, std::vector<int64_t>{duration}, QStringList{asset->name});
            cursor += duration;
        }
        Json out = {{"added_clip_ids", idList(added)}, {"ok", !added.isEmpty()}};
        if (!unknown.isEmpty()) out["unknown_media_ids"] = idList(unknown);
        return json(out);
    });
}

QString MCPToolExecutor::Tools::listFonts(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] { return json(app->fontCatalogPayload()); });
}

QString MCPToolExecutor::Tools::addCinematicTitle(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto content = textArg(a, "text");
    if (!content || content->isEmpty()) return json({{"error", "text is required"}, {"ok", false}});
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const QString font = textArg(a, "font_name").value_or(QStringLiteral("Anton"));
    const double size = fontSizeClamp(numberArg(a, "font_size").value_or(240));
    const auto backdrop = numberArg(a, "backdrop_opacity");
    const QString body = *content;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const auto id = ed->addCinematicTitle(body, font, size, start.value_or(ed->playheadFrame()), duration);
        if (!id || id->isNull()) return json({{"error", "Could not add the title."}, {"ok", false}});
        if (backdrop) mutateFirstText(app, *id, [&](TextOverlay& t) { t.fillBackdropOpacity = clamp01(*backdrop); });
        return json({{"clip_id", idText(*id)},
                     {"effect", "cinematic"},
                     {"fill", "video"},
                     {"hint", "Letters show the footage below on a black card; zooms through at the end. Tweak with "
                              "set_text_properties."},
                     {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::addText(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto content = textArg(a, "text");
    if (!content || content->isEmpty()) throw ExecutorError("text");
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    const double size = fontSizeClamp(numberArg(a, "font_size").value_or(72));
    const QString font = textArg(a, "font_name").value_or(QStringLiteral("Helvetica"));
    const auto weight = textArg(a, "font_weight");
    const auto animation = textArg(a, "animation");
    const auto effect = textArg(a, "effect");
    const auto fill = textArg(a, "fill");
    const auto backdrop = numberArg(a, "backdrop_opacity");
    const auto align = textArg(a, "align");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const bool behind = boolArg(a, "behind_subject").value_or(false);
    const QString body = *content;
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const QUuid id = ed->addTextClip(body, font, size, start.value_or(ed->playheadFrame()), duration);
        if (id.isNull()) return json({{"clip_id", ""}, {"ok", false}});
        const bool videoFill = fill && *fill == "video";
        if (videoFill || (!fill && backdrop)) {
            mutateFirstText(app, id, [&](TextOverlay& t) {
                if (videoFill) t.fill = QStringLiteral("video");
                if (backdrop) t.fillBackdropOpacity = clamp01(*backdrop);
            });
        }
        if (behind) {
            mutateClip(app, id, [](Clip& c) {
                c.behindSubject = true;
                c.subjectUseAI = true;
                c.name = QStringLiteral("Behind Text");
            });
        }
        if (weight) mutateFirstText(app, id, [&](TextOverlay& t) { t.fontWeight = *weight; });
        const Timeline timeline = ed->timeline();
        mutateFirstText(app, id, [&](TextOverlay& t) {
            if (animation && fromRawValue<TextAnimation>(*animation)) t.animation = *animation;
            if (effect) {
                if (const auto e = fromRawValue<TextEffect>(*effect))
                    t.effect = *e == TextEffect::none ? std::nullopt : std::optional<QString>(*effect);
            }
            if (px) t.positionX = *px;
            if (py) t.positionY = *py;
            if (align) {
                const QPointF p = alignedPosition(*align, body, t.fontSize, timeline);
                t.positionX = p.x();
                t.positionY = p.y();
            }
        });
        return json({{"clip_id", idText(id)}, {"ok", true}});
    });
}

QString MCPToolExecutor::Tools::setTextProperties(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    if (!id) throw ExecutorError("clip_id");
    const auto content = textArg(a, "text");
    const auto fill = textArg(a, "fill");
    const auto backdrop = numberArg(a, "backdrop_opacity");
    const auto size = numberArg(a, "font_size");
    const auto font = textArg(a, "font_name");
    const auto px = numberArg(a, "position_x");
    const auto py = numberArg(a, "position_y");
    const auto opacity = numberArg(a, "opacity");
    const auto box = numberArg(a, "box_width");
    const auto bg = colorArg(a, "background_color");
    const auto bgOpacity = numberArg(a, "background_opacity");
    const auto animation = textArg(a, "animation");
    const auto effect = textArg(a, "effect");
    const auto color = colorArg(a, "color");
    const auto align = textArg(a, "align");
    return onMain([=] {
        const Timeline timeline = app->editor()->timeline();
        const bool ok = mutateFirstText(app, *id, [&](TextOverlay& t) {
            if (content && !content->isEmpty()) t.content = *content;
            if (fill) {
                if (*fill == "solid") t.fill.reset();
                else if (*fill == "video") t.fill = QStringLiteral("video");
            }
            if (backdrop) t.fillBackdropOpacity = clamp01(*backdrop);
            if (size) t.fontSize = fontSizeClamp(*size);
            if (font) t.fontName = *font;
            if (px) t.positionX = *px;
            if (py) t.positionY = *py;
            if (opacity) t.opacity = clamp01(*opacity);
            if (box) {
                if (*box > 16) t.boxWidth = std::min(*box, kMaxRegionSize);
                else t.boxWidth.reset();
            }
            if (bg) {
                t.bgColorR = bg->r;
                t.bgColorG = bg->g;
                t.bgColorB = bg->b;
                if (!t.bgOpacity || *t.bgOpacity <= 0.01) t.bgOpacity = 0.82;
            }
            if (bgOpacity) t.bgOpacity = clamp01(*bgOpacity);
            if (animation && fromRawValue<TextAnimation>(*animation)) t.animation = *animation;
            if (effect) {
                if (const auto e = fromRawValue<TextEffect>(*effect))
                    t.effect = *e == TextEffect::none ? std::nullopt : std::optional<QString>(*effect);
            }
            if (color) {
                t.colorR = color->r;
                t.colorG = color->g;
                t.colorB = color->b;
            }
            if (align) {
                const QPointF p = alignedPosition(*align, t.content, t.fontSize, timeline);
                t.positionX = p.x();
                t.positionY = p.y();
            }
        });
        return json({{"ok", ok}});
    });
}

QString MCPToolExecutor::Tools::addBlur(ToolHost* app, const Json& a, std::stop_token stop) {
    const QString style = textArg(a, "style").value_or(QStringLiteral("blur"));
    const QString shape = textArg(a, "shape").value_or(QStringLiteral("rect"));
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        const auto id = ed->addBlurClip(style, shape, start.value_or(ed->playheadFrame()), duration);
        const bool ok = id && !id->isNull();
        return json({{"clip_id", ok ? idText(*id) : std::string()}, {"ok", ok}});
    });
}

QString MCPToolExecutor::Tools::applyEffect(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto id = uuid(arg(a, "clip_id"));
    const auto requested = textArg(a, "effect_type");
    if (!id || !requested) throw ExecutorError("clip_id / effect_type");
    const auto type = matchEffectType(*requested);
    if (!type) {
        Json valid = Json::array();
        for (const QString& t : effectTypes()) valid.push_back(t.toStdString());
        return json({{"error", "unknown effect_type '" + requested->toStdString() + "'"}, {"ok", false}, {"valid_types", valid}});
    }
    Effect::Params params;
    if (const Json* p = arg(a, "params"); p && p->is_object())
        for (auto it = p->begin(); it != p->end(); ++it)
            if (const auto v = doubleValue(&it.value())) params[QString::fromStdString(it.key())] = *v;
    const QString effectType = *type;
    return onMain([=] {
        const bool ok = app->editor()->applyEffect(*id, effectType);
        if (ok && !params.empty()) {
            mutateClip(app, *id, [&](Clip& c) {
                if (c.effects.empty()) return;
                for (const auto& [k, v] : params) c.effects.back().params[k] = v;
            });
        }
        return json({{"applied", effectType.toStdString()}, {"ok", ok}});
    });
}

QString MCPToolExecutor::Tools::removeSilence(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("remove_silence");
}

QString MCPToolExecutor::Tools::autoCaptions(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("auto_captions");
}

QString MCPToolExecutor::Tools::translateOnscreenText(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("translate_onscreen_text");
}

QString MCPToolExecutor::Tools::addOccluder(ToolHost* app, const Json& a, std::stop_token stop) {
    const bool asClip = boolArg(a, "as_clip").value_or(false);
    // The clip form places a layer of its own and does not read clip_id.
    const bool clipGiven = !asClip && given(a, "clip_id");
    const auto clipID = asClip ? std::nullopt : uuid(arg(a, "clip_id"));
    if (clipGiven && !clipID) return json({{"error", "clip_id is not a clip id"}, {"ok", false}});
    BlurRegion region;
    region.id = QUuid::createUuid();
    region.style = QStringLiteral("blur");
    region.shape = textArg(a, "shape") == QStringLiteral("ellipse") ? QStringLiteral("ellipse") : QStringLiteral("rect");
    region.intensity = 0.6;
    region.positionX = numberArg(a, "position_x").value_or(0);
    region.positionY = numberArg(a, "position_y").value_or(0);
    region.width = std::min(numberArg(a, "width").value_or(500), kMaxRegionSize);
    region.height = std::min(numberArg(a, "height").value_or(400), kMaxRegionSize);
    region.enabled = true;
    region.trackedPath.reset();
    region.edgeAware = boolArg(a, "edge_aware").value_or(true);
    region.edgeInvert = boolArg(a, "edge_invert").value_or(false);
    region.segmentMode = textArg(a, "mask_mode").value_or(QStringLiteral("ai"));
    region.occludeOpacity = numberArg(a, "opacity");
    region.pathPoints.reset();
    const auto start = frameArg(a, "start_frame");
    const auto duration = frameArg(a, "duration_frames");
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        if (asClip) {
            const auto id = ed->addOccluderClip(start.value_or(ed->playheadFrame()), duration);
            if (!id || id->isNull()) return json({{"error", "could not place occluder clip"}, {"ok", false}});
            const bool found = mutateClip(app, *id, [&](Clip& c) {
                c.occluders = std::vector<BlurRegion>{region};
                c.subjectUseAI = false;
            });
            return json({{"clip_id", idText(*id)}, {"ok", found}, {"region_id", found ? idText(region.id) : std::string()}});
        }
        std::vector<const Clip*> candidates;
        for (const Track& t : ed->timeline().tracks)
            for (const Clip& c : t.clips)
                if ((c.mediaID && !c.isFreeze) || c.behindSubject.value_or(false) || c.isOccluderLayer())
                    candidates.push_back(&c);
        const Clip* target = nullptr;
        if (clipID) {
            for (const Clip* c : candidates)
                if (c->id == *clipID) {
                    target = c;
                    break;
                }
            if (!target)
                return json({{"error", "clip_id " + idText(*clipID) +
                                           " names no media clip (a freeze frame, a generated clip or no clip)"},
                             {"ok", false}});
        }
        if (!target)
            for (const Clip* c : candidates)
                if (c->covers(ed->playheadFrame())) {
                    target = c;
                    break;
                }
        if (!target && !candidates.empty()) target = candidates.front();
        if (!target) return json({{"error", "no media clip found"}, {"ok", false}});
        const QUuid targetID = target->id;
        const bool found = mutateClip(app, targetID, [&](Clip& c) {
            if (!c.occluders) c.occluders = std::vector<BlurRegion>{};
            c.occluders->push_back(region);
            c.subjectOnTop = true;
            c.subjectUseAI = false;
        });
        return json({{"clip_id", idText(targetID)}, {"ok", found}, {"region_id", idText(region.id)}});
    });
}

QString MCPToolExecutor::Tools::analyzeSubject(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("analyze_subject");
}

QString MCPToolExecutor::Tools::trackOccluder(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("track_occluder");
}

QString MCPToolExecutor::Tools::trackObject(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("track_object");
}

QString MCPToolExecutor::Tools::addCaptions(ToolHost* app, const Json& a, std::stop_token stop) {
    struct Caption {
        QString text;
        std::optional<int64_t> start, duration;
    };
    const Json* list = arg(a, "captions");
    if (!list || !list->is_array() || list->empty()) throw ExecutorError("captions");
    std::vector<Caption> captions;
    for (const Json& item : *list) {
        // A list of objects: any other element makes the whole list unreadable.
        if (!item.is_object()) throw ExecutorError("captions");
        const auto t = textArg(item, "text");
        if (!t || t->isEmpty()) continue;
        captions.push_back({*t, frameArg(item, "start_frame"), frameArg(item, "duration_frames")});
    }
    if (captions.empty()) throw ExecutorError("captions[].text");
    const double cap = fontSizeClamp(numberArg(a, "font_size").value_or(48));
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        int64_t cursor = ed->playheadFrame();
        const Timeline& tl = ed->timeline();
        const int64_t defaultLength = std::max<int64_t>(1, roundHalfAway(tl.fps * 2.5));
        const double W = double(tl.width), H = double(tl.height);
        QList<QUuid> placed;
        for (const Caption& c : captions) {
            const int64_t start = c.start.value_or(cursor);
            const QRectF R = footageRect(app, start);
            const int64_t length = std::max<int64_t>(c.duration.value_or(defaultLength), 1);
            const double size = std::max(std::min(R.width() / 18.0, cap), 22.0);
            const QUuid id = ed->addTextClip(c.text, QStringLiteral("Helvetica"), size, start, length);
            if (id.isNull()) continue;
            const double box = std::max(R.width() * 0.9, 120.0);
            const int lines = std::max(CaptionLayout::estimatedLines(c.text, {size, box}), 1);
            mutateFirstText(app, id, [&](TextOverlay& t) {
                t.boxWidth = box;
                t.positionX = R.center().x() - W / 2;
                t.positionY = R.top() - H / 2 + std::max(R.height() * 0.045, 24.0) + lines * size * 1.2 / 2;
                t.animation = QStringLiteral("fade");
                t.animationDuration = 0.3;
                if (!t.effect || *t.effect == "none") t.effect = QStringLiteral("shadow");
            });
            placed.push_back(id);
            cursor = start + length;
        }
        return json({{"caption_clip_ids", idList(placed)}, {"ok", !placed.isEmpty()}});
    });
}

QString MCPToolExecutor::Tools::removeEffect(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto requested = textArg(a, "effect_type");
    if (!requested) throw ExecutorError("effect_type");
    // Removal is the one call where a clip_id that reads as nothing would widen
    // the call to every clip, so here only a missing or null clip_id means
    // "every clip"; an empty text is as unreadable as any other non-id.
    const Json* rawClip = arg(a, "clip_id");
    const bool clipGiven = rawClip && !rawClip->is_null();
    const auto clipID = uuid(rawClip);
    if (clipGiven && !clipID)
        return json({{"error", "clip_id is not a clip id; omit it to remove from every clip"}, {"ok", false}, {"removed_count", 0}});
    QString key = *requested;
    key.remove(u' ');
    key = key.toLower();
    return onMain([=] {
        EditorViewModel* ed = app->editor();
        auto matches = [&](const Effect& e) {
            if (key == "all") return true;
            QString k = e.type;
            k.remove(u' ');
            return k.toLower() == key;
        };
        struct Hit {
            std::size_t track, clip;
        };
        std::vector<Hit> hits;
        int removed = 0;
        const Timeline& tl = ed->timeline();
        for (std::size_t ti = 0; ti < tl.tracks.size(); ++ti) {
            const CowList<Clip>& clips = tl.tracks[ti].clips;
            for (std::size_t ci = 0; ci < clips.size(); ++ci) {
                const Clip& c = clips[ci];
                if (clipID && c.id != *clipID) continue;
                const auto count = std::count_if(c.effects.begin(), c.effects.end(), matches);
                if (count > 0) {
                    hits.push_back({ti, ci});
                    removed += int(count);
                }
                if (clipID) break;
            }
            if (clipID && !hits.empty()) break;
        }
        if (!hits.empty()) {
            ed->mutateTimeline([&](Timeline& t) {
                for (const Hit& h : hits) {
                    Clip& c = t.tracks.mut(h.track).clips.mut(h.clip);
                    c.effects.erase(std::remove_if(c.effects.begin(), c.effects.end(), matches), c.effects.end());
                }
            });
        }
        return json({{"ok", removed > 0}, {"removed_count", removed}});
    });
}

QString MCPToolExecutor::Tools::getMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        Json media = Json::array();
        for (const MediaAsset& m : app->mediaAssets()) media.push_back(serialize(m));
        return json({{"media", media}});
    });
}

QString MCPToolExecutor::Tools::searchMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    const auto query = textArg(a, "query");
    if (!query) throw ExecutorError("query");
    const auto kind = textArg(a, "kind");
    const QString q = *query;
    return onMain([=] {
        const std::vector<MediaAsset> all = app->mediaAssets();
        Json results = Json::array();
        for (const MediaAsset& m : searchAssets(all, q, kind)) results.push_back(serialize(m));
        Json out = {{"results", results}};
        if (results.empty()) {
            Json media = Json::array();
            for (const MediaAsset& m : all) media.push_back(serialize(m));
            out["hint"] = "no name/kind match \u2014 full library listed below";
            out["media"] = media;
        }
        return json(out);
    });
}

QString MCPToolExecutor::Tools::importMedia(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("import_media");
}

QString MCPToolExecutor::Tools::inspectTimeline(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("inspect_timeline");
}

QString MCPToolExecutor::Tools::getExportStatus(ToolHost* app, const Json& a, std::stop_token stop) {
    return onMain([app] {
        const auto progress = app->exportProgress();
        const auto status = app->exportStatusText();
        Json out = {{"running", progress.has_value()}};
        if (progress) out["progress"] = std::isfinite(*progress) ? std::round(*progress * 100.0) / 100.0 : 0.0;
        if (status) out["status"] = status->toStdString();
        return json(out);
    });
}

QString MCPToolExecutor::Tools::exportProject(ToolHost* app, const Json& a, std::stop_token stop) {
    return notYet("export_project");
}

QString MCPToolExecutor::Tools::undo(ToolHost* app, const Json&, std::stop_token stop) {
    return onMain([app] {
        app->editor()->undo();
        return json({{"ok", true}});
    });
}

QString MCPToolExecutor::Tools::redo(ToolHost* app, const Json&, std::stop_token stop) {
    return onMain([app] {
        app->editor()->redo();
        return json({{"ok", true}});
    });
}

QString MCPToolExecutor::executeAsJSON(const QString& name, const Json& arguments) {
    return executeAsJSON(name, arguments, std::stop_token());
}

QString MCPToolExecutor::executeAsJSON(const QString& name, const Json& arguments, std::stop_token stop) {
    static const Json kEmpty = Json::object();
    const Json& a = arguments.is_object() ? arguments : kEmpty;
    const std::string n = name.toStdString();
    // The 40 tools in the order their names are tested.
    using Body = QString (*)(ToolHost*, const Json&, std::stop_token);
    static const std::pair<const char*, Body> kTools[] = {
        {"get_projects", &Tools::getProjects},
        {"new_project", &Tools::newProject},
        {"get_timeline", &Tools::getTimeline},
        {"set_playhead", &Tools::setPlayhead},
        {"split_clips", &Tools::splitClips},
        {"freeze_frame", &Tools::freezeFrame},
        {"move_clips", &Tools::moveClips},
        {"remove_clips", &Tools::removeClips},
        {"set_clip_properties", &Tools::setClipProperties},
        {"trim_clip", &Tools::trimClip},
        {"move_clip_to_track", &Tools::moveClipToTrack},
        {"set_track_state", &Tools::setTrackState},
        {"set_timeline_format", &Tools::setTimelineFormat},
        {"set_blur_region", &Tools::setBlurRegion},
        {"add_shape", &Tools::addShape},
        {"set_clip_color", &Tools::setClipColor},
        {"add_clips", &Tools::addClips},
        {"list_fonts", &Tools::listFonts},
        {"add_cinematic_title", &Tools::addCinematicTitle},
        {"add_text", &Tools::addText},
        {"set_text_properties", &Tools::setTextProperties},
        {"add_blur", &Tools::addBlur},
        {"apply_effect", &Tools::applyEffect},
        {"remove_silence", &Tools::removeSilence},
        {"auto_captions", &Tools::autoCaptions},
        {"translate_onscreen_text", &Tools::translateOnscreenText},
        {"add_occluder", &Tools::addOccluder},
        {"analyze_subject", &Tools::analyzeSubject},
        {"track_occluder", &Tools::trackOccluder},
        {"track_object", &Tools::trackObject},
        {"add_captions", &Tools::addCaptions},
        {"remove_effect", &Tools::removeEffect},
        {"get_media", &Tools::getMedia},
        {"search_media", &Tools::searchMedia},
        {"import_media", &Tools::importMedia},
        {"undo", &Tools::undo},
        {"redo", &Tools::redo},
        {"inspect_timeline", &Tools::inspectTimeline},
        {"get_export_status", &Tools::getExportStatus},
        {"export_project", &Tools::exportProject},
    };
    for (const auto& [toolName, body] : kTools)
        if (n == toolName) return body(app_, a, stop);
    return json({{"error", "unknown_tool"}, {"name", n}});
}

}  // namespace morvane
