#pragma once
// HeadlessToolHost: a complete tool host without a window: a plain
// EditorViewModel, a media library and a project name. The tool surface runs
// on it exactly as in the application; tests, the protocol conformance
// server and the benchmarks use it.
//
// Two library modes: `assetList` keeps an in-memory asset list that tests
// fill with addAsset() (nothing is probed; import and frame rendering answer
// their failures); `real` owns a MediaLibrary, so imports probe real files
// and inspect_timeline renders them. The export is a recording fake: a
// started export is noted in exportRequests() and shows as running
// (progress 0) until setExportState() says otherwise or cancelExport() ends
// it ("Export cancelled"). Status lines of the AI jobs are recorded in
// order, clears included.
//
// Lives on the GUI thread like the application state it stands in for.

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "tools/ToolHost.h"

namespace morvane {

class Scheduler;

class HeadlessToolHost : public ToolHost {
public:
    enum class LibraryMode { assetList, real };

    // `scheduler` drives the editor's undo debounce (null: Qt timers).
    explicit HeadlessToolHost(std::shared_ptr<Scheduler> scheduler = nullptr,
                              LibraryMode mode = LibraryMode::assetList);
    ~HeadlessToolHost() override;

    EditorViewModel* editor() override { return editor_.get(); }
    std::vector<MediaAsset> mediaAssets() const override;
    QString projectName() const override { return projectName_; }
    void setProjectName(const QString& name) override { projectName_ = name; }
    // Draws the sticker with the shape renderer, keeps it where the library
    // keeps shape pictures (model/stickers/ShapePictures.h) and adds a
    // 512 x 512, 90-frame image asset.
    std::optional<MediaAsset> createShapeAsset(ShapePreset preset) override;
    std::optional<double> exportProgress() const override { return exportProgress_; }
    std::optional<QString> exportStatusText() const override { return exportStatus_; }
    bool startExport(const QUrl& file, bool revealInFileManager) override;
    // Ends the running export at once: "Export cancelled".
    bool cancelExport() override;
    MediaLibrary* mediaLibrary() override { return library_.get(); }
    void setAutoCaptionsStatus(std::optional<QString> status) override;
    void setOnScreenTranslateStatus(std::optional<QString> status) override;
    std::shared_ptr<AIServices> aiServices() override;

    // ---- Test set-up and records ----
    // assetList mode only.
    void addAsset(const MediaAsset& asset) { assets_.push_back(asset); }
    void setExportState(std::optional<double> progress, std::optional<QString> status) {
        exportProgress_ = progress;
        exportStatus_ = status;
    }
    // When false, createShapeAsset() fails as a full disk would.
    void setShapeRenderingWorks(bool works) { shapesWork_ = works; }
    // Services for the long tools; null restores the program's own.
    void setAIServices(std::shared_ptr<AIServices> services) { services_ = std::move(services); }

    struct ExportRequest {
        QUrl file;
        bool reveal = false;
    };
    const std::vector<ExportRequest>& exportRequests() const { return exports_; }
    // Every status write in order (none = cleared).
    const std::vector<std::optional<QString>>& autoCaptionsStatuses() const { return captionStatuses_; }
    const std::vector<std::optional<QString>>& onScreenTranslateStatuses() const { return translateStatuses_; }

private:
    std::unique_ptr<EditorViewModel> editor_;
    std::unique_ptr<MediaLibrary> library_;  // real mode only
    std::vector<MediaAsset> assets_;
    QString projectName_ = QStringLiteral("Untitled Project");
    std::optional<double> exportProgress_;
    std::optional<QString> exportStatus_;
    bool shapesWork_ = true;
    std::shared_ptr<AIServices> services_;
    std::vector<ExportRequest> exports_;
    std::vector<std::optional<QString>> captionStatuses_;
    std::vector<std::optional<QString>> translateStatuses_;
};

}  // namespace morvane
