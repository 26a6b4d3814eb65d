// Dispatch of the 40 tools, the GUI-thread hop and the clip edits the tool
// bodies share. The bodies live in handlers/, one file per tool family.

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
#include "tools/OutsideEdit.h"
#include "tools/ToolHost.h"
#include "tools/handlers/ToolBodies.h"

namespace morvane {

using namespace toolbody;

MCPToolExecutor::MCPToolExecutor(ToolHost* app) : app_(app) {}

// Runs the body directly on the GUI thread or when no application object exists; otherwise queues
// it to the GUI thread and sleeps until it has finished. That wait is what lets the lambda capture
// the caller's locals by reference. The GUI event loop must be running, and the caller must not
// hold a lock the GUI thread may want, or neither side can go on.
QString MCPToolExecutor::onMain(const std::function<QString()>& body) {
    QCoreApplication* qapp = QCoreApplication::instance();
    // A blocking queued call made from the GUI thread to itself would deadlock, so this test has
    // to come first.
    if (!qapp || QThread::currentThread() == qapp->thread()) return body();
    QString out;
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        qapp,
        [&] {
            // The views catch up with this edit on a later turn (OutsideEdit.h).
            const outsideEdit::Scope outside;
            // An exception must not escape into Qt's event loop, so it is carried back to the
            // waiting thread and rethrown there with its original type.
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

// The clip is looked up before editing so that an unknown id or an empty text list leaves the
// timeline unwritten, and so that front() below always has an element.
bool MCPToolExecutor::mutateFirstText(ToolHost* app, const QUuid& clipID, const std::function<void(TextOverlay&)>& edit) {
    const Clip* c = app->editor()->clip(clipID);
    if (!c || c->texts.empty()) return false;
    return app->editor()->editClip(clipID, [&](Clip& clip) {
        edit(clip.texts.front());
        // Read after the edit has run, so the name follows the new content. Clips of other kinds
        // keep their own name.
        if (clip.kind == TrackKind::text) clip.name = clip.texts.front().content;
    });
}

// Searches the video tracks from the last to the first and answers with the first one that has a
// video or image clip at the frame. Hidden tracks, gaps and clips whose asset is not found or is
// of another kind let the search go on to the next track.
QRectF MCPToolExecutor::footageRect(ToolHost* app, int64_t frame) {
    const Timeline& t = app->editor()->timeline();
    const QSizeF canvas(double(t.width), double(t.height));
    // The index is unsigned, so it is tested before it is decremented: three tracks give 2, 1, 0,
    // and an empty list never enters the loop.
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
    // With no footage at this frame the whole canvas counts as covered, so callers always get a
    // rectangle.
    return QRectF(0, 0, canvas.width(), canvas.height());
}

QString MCPToolExecutor::executeAsJSON(const QString& name, const Json& arguments) {
    // A default stop token has no stop state, so a call made this way can never be asked to stop.
    return executeAsJSON(name, arguments, std::stop_token());
}

QString MCPToolExecutor::executeAsJSON(const QString& name, const Json& arguments, std::stop_token stop) {
    // Static, so that the reference below can bind to it for the whole call; both branches are
    // const lvalues, so the arguments are not copied either.
    static const Json kEmpty = Json::object();
    const Json& a = arguments.is_object() ? arguments : kEmpty;
    const std::string n = name.toStdString();
    // The 40 tools in the order their names are tested.
    using Body = QString (*)(ToolHost*, const Json&, std::stop_token);
    // A tool can be reached only through a row here, and its body must have exactly the Body
    // signature. The rows are compared one by one, so names must be unique: a second row with the
    // same name would never run.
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
    for (const auto& [toolName, body] : kTools) {
        // One side is a std::string, so this compares the characters and not the pointers; letter
        // case counts.
        if (n != toolName) continue;
        try {
            // Only a range error becomes a JSON answer here. Other exceptions, such as
            // ExecutorError for a missing argument, pass through to the caller.
            return body(app_, a, stop);
        } catch (const ArgumentRangeError& e) {
            return json({{"error", e.what()}, {"ok", false}});
        }
    }
    return json({{"error", "unknown_tool"}, {"name", n}});
}

}  // namespace morvane
