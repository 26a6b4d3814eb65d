#pragma once
// TextEditOverlay: works on the text overlays of the clips under the
// playhead directly on the picture. Over every enabled overlay (lanes that
// are neither hidden nor locked, every lane kind) it lays an invisible hit
// box measured as the compositor lays the text out (text::measureText, at
// least 48 x 24 points); it outlines the hovered and the selected one,
// selects with a click, opens an InlineTextField in place on a double
// click, moves the text with a drag (3 points before it starts; the model is
// written once, at the end, while a drag image rendered once by
// text::renderText follows the pointer), and changes the wrap width with two
// side handles (never below 40 canvas pixels).
//
// While a text is being edited the whole layer takes clicks no hit box
// takes and only ends the edit; otherwise clicks outside the boxes fall
// through to the layers below.
//
// Writes: the selection, editingTextID, draggingTextID, and in the timeline
// only TextOverlay content, positionX / positionY and boxWidth, each through
// EditorViewModel::editClipAt on the clip at the entry's (lane, clip) and the
// first overlay there with the entry's id; a stale index or a gone overlay
// writes nothing. Measurements are cached by content, font, size and width.

#include "preview/CanvasFit.h"
#include "preview/CanvasLayer.h"
#include "preview/overlays/OverlayEnv.h"

#include "model/Timeline.h"
#include "ui/components/InlineTextField.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <optional>
#include <vector>

namespace morvane {

namespace textOverlayRules {

struct Entry {
    int trackIdx = 0;
    int clipIdx = 0;
    QUuid clipID;
    QUuid overlayID;
    QString content;
    QString fontName;
    std::optional<QString> fontWeight;
    double fontSize = 0;
    double positionX = 0, positionY = 0;
    std::optional<double> boxWidth;
    QString hitID() const;
};

// The enabled overlays at `frame`: lanes in order (hidden and locked ones
// skipped), clips covering the frame, overlays in drawing order.
std::vector<Entry> collect(const Timeline& tl, int64_t frame);
// The measured size in canvas pixels: "Text" for empty content; a box width
// of 16 or less counts as no wrapping. Cached.
QSizeF measuredSize(const QString& content, const QString& fontName, const std::optional<QString>& weight,
                    double fontSize, std::optional<double> boxWidth);
// How many measurements were laid out (cache misses), for benchmarks.
uint64_t measureCount();

}  // namespace textOverlayRules

class TextEditOverlay final : public CanvasLayer {
    Q_OBJECT
public:
    explicit TextEditOverlay(OverlayEnv env, QObject* parent = nullptr);
    ~TextEditOverlay() override;

    bool hitTest(QPointF p) const override;
    void paint(QPainter& p) override;
    void pointerPressed(const CanvasPointer& e) override;
    void pointerDoubleClicked(const CanvasPointer& e) override;
    void pointerMoved(const CanvasPointer& e) override;
    void pointerReleased(const CanvasPointer& e) override;
    void hoverMoved(std::optional<QPointF> p) override;
    void canvasResized() override {
        controlsValid_ = false;
        syncField();
    }

    struct Selected {
        QUuid overlayID;
        QUuid clipID;
    };
    const std::optional<Selected>& selectedOverlay() const { return selected_; }
    std::optional<QUuid> hoveredID() const { return hovered_; }
    bool hasDragImage() const { return !dragImage_.isNull(); }
    InlineTextField* field() const { return field_; }

protected:
    void attached() override;

private:
    struct Control {
        textOverlayRules::Entry entry;
        QRectF box;        // view points, unmoved
        double measuredW;  // canvas pixels
        int z = 0;
    };
    enum class Part { box, leftHandle, rightHandle, background };
    struct Pressed {
        Part part;
        std::optional<Control> control;
    };

    CanvasFit fit() const;
    // In stacking order, bottom first; derived again after any change of the
    // editor, the canvas size or the selected overlay.
    const std::vector<Control>& controls() const;
    std::vector<Control> deriveControls() const;
    bool showsHandles(const Control& c) const;
    QRectF handleRect(const Control& c, int side, bool hitArea) const;
    std::optional<Pressed> partAt(QPointF p) const;
    bool isSelected(const textOverlayRules::Entry& e) const;

    void click(const Control& c, bool second);
    void moveChanged(const Control& c, QPointF translation);
    void moveEnded(const Control& c, QPointF translation);
    void widthChanged(const Control& c, int side, QPointF translation);
    void setPosition(const textOverlayRules::Entry& e, double x, double y);
    void setBoxWidth(const textOverlayRules::Entry& e, double width);
    void setContent(const textOverlayRules::Entry& e, const QString& text);
    QImage snapshotImage(const textOverlayRules::Entry& e, QRectF* canvasRect) const;
    void syncSelectionFromTimeline();
    void onSelectionChanged();
    void syncField();
    void placeField(const QRectF& box);

    OverlayEnv env_;
    struct DragStart {
        QUuid id;
        double x, y;
    };
    std::optional<DragStart> dragStart_;
    QPointF dragTranslation_;
    QImage dragImage_;
    QRectF dragImageRect_;  // canvas pixels, from the bottom-left corner, +y up
    int dragGeneration_ = 0;
    struct ResizeStart {
        QUuid id;
        double width;
    };
    std::optional<ResizeStart> resizeStart_;
    std::optional<QUuid> hovered_;
    std::optional<Selected> selected_;

    std::optional<Pressed> pressed_;
    QPointF pressAt_;
    bool dragging_ = false;
    bool secondClick_ = false;
    PlaybackEngine::LiveEditHold live_;

    mutable std::vector<Control> controls_;
    mutable bool controlsValid_ = false;
    QPointer<InlineTextField> field_;
    QString fieldHitID_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane
