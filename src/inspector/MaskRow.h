#pragma once
// MaskRow: one card of the "Censor / Mask" list: a censor region's switch,
// fold chevron, style name and remove button; below, while unfolded, the
// style and shape menus, the auto-track strip with its error line, and the
// Intensity (not for black boxes), Width, Height, Position X and Position Y
// sliders. The row paints its header's symbol and style name (greyed while
// the region is off; also the row's accessible name), the controls below
// paint their "Style" caption and the strip's text.
//
// The row holds its clip's selection and the region's id; every read and
// write finds the clip through the selection (indices and id checked) and
// the region by id. When any of them is gone the row hides itself, its
// sliders read 0 and its writes change nothing. Each control writes one
// field of the region in place; Remove takes the region out of the clip's
// list in place, so both work on locked lanes. A style outside the
// vocabulary shows and edits as blur.
//
// Auto-track strip: idle ("Auto-track", Face, Object), running (spinner,
// "Analyzing video…") or tracked ("Tracking · N keyframes", Clear). Running
// and the last error come from the panel's TrackingRuns by region id, so a
// row made again during a run shows it; "tracked" comes from the document
// (the region's trackedPath), so it follows undo and other writers. Clear
// drops the tracked path; the region's own position and size stay.

#include <QUuid>
#include <QWidget>

#include <optional>

#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"
#include "model/BlurRegion.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QPushButton;
class QToolButton;

namespace morvane {

class KorrinToggle;
class SliderRow;
class SymbolButton;
class SymbolItem;
class TextItem;
class TextItemHost;

class MaskRow : public QWidget {
    Q_OBJECT
public:
    MaskRow(InspectorContext& context, ClipSelection selection, QUuid maskID, QWidget* parent);

    const QUuid& maskID() const { return maskID_; }
    void setPlace(const ClipSelection& selection);
    void refresh();

    std::optional<BlurRegion> region() const;
    DoubleBinding bindDouble(double BlurRegion::*field) const;
    // Writes one field of the region; nothing when it is gone.
    template <typename T>
    void set(T BlurRegion::*field, T value) const {
        editRegion([&](BlurRegion& r) { r.*field = std::move(value); });
    }
    void remove() const;
    // Starts a tracking run for the region ("face" or "object"); nothing
    // when the clip is gone or a run is under way for the region.
    void runTrack(const QString& mode);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    bool isInteracting() const;

    // Parts, for tests.
    KorrinToggle* enabledSwitch() const { return toggle_; }
    // The style's name as the header draws it.
    const TextItem* styleText() const { return styleName_; }
    QToolButton* styleMenu() const { return styleMenu_; }
    QToolButton* shapeMenu() const { return shapeMenu_; }
    SymbolButton* removeButton() const { return remove_; }
    SliderRow* slider(const QString& label) const;
    // The strip's visible text and buttons.
    const TextItem* stripText() const { return stripText_; }
    QPushButton* faceButton() const { return face_; }
    QPushButton* objectButton() const { return object_; }
    // Made on first use, hidden.
    QPushButton* clearButton();
    QWidget* spinner();
    QLabel* errorLabel();

signals:
    void gestureEnded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool editRegion(const std::function<void(BlurRegion&)>& edit) const;

    InspectorContext& context_;
    ClipSelection selection_;
    QUuid maskID_;
    bool expanded_ = true;
    KorrinToggle* toggle_ = nullptr;
    SymbolButton* fold_ = nullptr;
    SymbolItem* icon_ = nullptr;  // owned by the header layout
    TextItem* styleName_ = nullptr;  // owned by the header layout
    SymbolButton* remove_ = nullptr;
    TextItemHost* controls_ = nullptr;
    QVBoxLayout* controlsLayout_ = nullptr;
    QHBoxLayout* strip_ = nullptr;
    QToolButton* styleMenu_ = nullptr;
    QToolButton* shapeMenu_ = nullptr;
    TextItem* stripText_ = nullptr;  // owned by the strip layout
    QWidget* spinner_ = nullptr;
    QPushButton* face_ = nullptr;
    QPushButton* object_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<std::pair<SliderRow*, double BlurRegion::*>> sliders_;
};

}  // namespace morvane
