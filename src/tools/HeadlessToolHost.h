#pragma once
// HeadlessToolHost: a complete tool host without a window: a plain
// EditorViewModel, an in-memory media library and a project name. The tool
// surface runs on it exactly as in the application; tests, the protocol
// conformance server and the benchmarks use it.
//
// Lives on the GUI thread like the application state it stands in for.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "tools/ToolHost.h"

namespace morvane {

class Scheduler;

class HeadlessToolHost : public ToolHost {
public:
    // `scheduler` drives the editor's undo debounce (null: Qt timers).
    explicit HeadlessToolHost(std::shared_ptr<Scheduler> scheduler = nullptr);
    ~HeadlessToolHost() override;

    EditorViewModel* editor() override { return editor_.get(); }
    std::vector<MediaAsset> mediaAssets() const override { return assets_; }
    QString projectName() const override { return projectName_; }
    void setProjectName(const QString& name) override { projectName_ = name; }
    // Draws the sticker with the shape renderer into the temporary folder
    // ("korrin-shape-<raw>-<uuid>.png") and adds a 512 x 512, 90-frame image asset.
    std::optional<MediaAsset> createShapeAsset(ShapePreset preset) override;
    std::optional<double> exportProgress() const override { return exportProgress_; }
    std::optional<QString> exportStatusText() const override { return exportStatus_; }

    // Test set-up.
    void addAsset(const MediaAsset& asset) { assets_.push_back(asset); }
    void setExportState(std::optional<double> progress, std::optional<QString> status) {
        exportProgress_ = progress;
        exportStatus_ = status;
    }
    // When false, createShapeAsset() fails as a full disk would.
    void setShapeRenderingWorks(bool works) { shapesWork_ = works; }

private:
    std::unique_ptr<EditorViewModel> editor_;
    std::vector<MediaAsset> assets_;
    QString projectName_ = QStringLiteral("Untitled Project");
    std::optional<double> exportProgress_;
    std::optional<QString> exportStatus_;
    bool shapesWork_ = true;
};

}  // namespace morvane
