#pragma once
// ViewerCanvas: the preview's layer stack. Widget layers (the player view)
// lie at the bottom at the stack's full size and take no input; above them
// the canvas paints its CanvasLayers in order and dispatches the pointer over
// them (see CanvasLayer.h). Focus widgets of the layers (the in-place text
// field, the pen's Done button) are children of the canvas, kept above.

#include "preview/CanvasLayer.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace morvane {

class ViewerCanvas : public QWidget, public CanvasHost {
    Q_OBJECT
public:
    explicit ViewerCanvas(QWidget* parent = nullptr);
    ~ViewerCanvas() override;

    // A widget layer below every painted layer, kept at full size.
    void addWidgetLayer(QWidget* w);
    // A painted layer above the ones added before; the canvas owns it.
    CanvasLayer* addLayer(std::unique_ptr<CanvasLayer> layer);
    const std::vector<CanvasLayer*>& layers() const { return layers_; }
    // The layer that holds the pointer, or null.
    CanvasLayer* pointerOwner() const { return owner_; }

    QSizeF canvasSize() const override { return QSizeF(size()); }
    void requestRepaint() override;
    QWidget* widgetParent() override { return this; }

protected:
    bool event(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    CanvasLayer* layerAt(QPointF p) const;
    void updateHover(std::optional<QPointF> p);

    class Surface;
    Surface* surface_ = nullptr;
    std::vector<QPointer<QWidget>> widgetLayers_;
    std::vector<CanvasLayer*> layers_;
    CanvasLayer* owner_ = nullptr;
    CanvasLayer* hovered_ = nullptr;
};

}  // namespace morvane
