#pragma once
// ToolHost: what the tool executor needs from the running application.
//
// The application state implements it over its editor, media library and
// export state; the headless test harness implements it with a plain
// EditorViewModel and an in-memory asset list. Every member is called on the
// GUI thread only (the executor hops there before touching any of them).

#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "model/MediaAsset.h"
#include "model/ShapePreset.h"

namespace morvane {

class AIServices;
class EditorViewModel;
class MediaLibrary;

class ToolHost {
public:
    virtual ~ToolHost() = default;

    // The editor of the open project; never null, set once.
    virtual EditorViewModel* editor() = 0;

    // The media library's assets in import order.
    virtual std::vector<MediaAsset> mediaAssets() const = 0;
    // The first asset with the id, or none.
    virtual std::optional<MediaAsset> mediaAsset(const QUuid& id) const {
        for (const MediaAsset& a : mediaAssets())
            if (a.id == id) return a;
        return std::nullopt;
    }

    // The project name ("Untitled Project" at start).
    virtual QString projectName() const = 0;
    virtual void setProjectName(const QString& name) = 0;

    // Draws the sticker white on transparent, imports it into the media
    // library as a 90-frame image asset named after the shape and answers
    // it; none when the picture could not be made or imported.
    virtual std::optional<MediaAsset> createShapeAsset(ShapePreset preset) = 0;

    // The font list of list_fonts: {"fonts":[...],"note":...}. The default
    // registers the shipped font files (once, when a GUI application exists)
    // and answers the font catalogue's payload.
    virtual nlohmann::json fontCatalogPayload();

    // The running export: progress 0...1 while one runs, absent otherwise;
    // the outcome line while it is shown.
    virtual std::optional<double> exportProgress() const { return std::nullopt; }
    virtual std::optional<QString> exportStatusText() const { return std::nullopt; }

    // Starts the export of the active timeline to `file` with the default
    // export settings (MP4, H.264, the timeline's size), optionally showing
    // the file in the file manager when done. Progress and outcome then show
    // in exportProgress() and exportStatusText(). Answers false when no
    // export was started (one is running, or this host cannot export).
    // A tool export never replaces a file: the caller picked a free name, and
    // a file that appears there while the export runs is kept (the export
    // then fails; media::ExportSession::replacesExisting false).
    virtual bool startExport(const QUrl& file, bool revealInFileManager) { return false; }
    // Why an export of the timeline as it stands would be refused before it
    // starts (it runs longer than an export may), or empty.
    virtual QString exportRefusal() const { return {}; }
    // Stops the running export, which then ends as cancelled; false when
    // none runs (or this host cannot export).
    virtual bool cancelExport() { return false; }

    // The media library behind mediaAssets(), for the tools that import,
    // probe or render; null for a host that keeps only an asset list.
    virtual MediaLibrary* mediaLibrary() { return nullptr; }

    // The status lines of the two long AI jobs (none clears them).
    virtual void setAutoCaptionsStatus(std::optional<QString> status) {}
    virtual void setOnScreenTranslateStatus(std::optional<QString> status) {}

    // The analysis and model services the long tools call. The default is
    // the program's own without stored keys (defaultAIServices()); the
    // application brings its services over its secret store, tests hand in
    // fakes. Unlike
    // the members above, the services are called off the GUI thread.
    virtual std::shared_ptr<AIServices> aiServices();
};

}  // namespace morvane
