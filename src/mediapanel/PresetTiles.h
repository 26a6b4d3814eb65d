#pragma once
// The preset tiles of the media panel's text, animation, shape and censor
// tabs, and TileGrid, the adaptive grid that holds them.
//
// Every tile is one small widget: hover changes its border, a click acts at
// once on the editor (PresetActions) at the playhead read at that moment,
// and dragging beyond the platform's drag distance starts a QDrag whose data
// is the tile's payload as text/plain only (mimeData(); shape tiles have
// none and never drag). Only a hovered animation tile runs a timer (33 ms),
// redrawing its card at the cycle of the fixed clock; every other tile
// paints once per change.
//
// Tiles paint from their own fields; their pictures that cost anything
// (the censor tile's frosted patch and mosaic) are made when the size
// changes, not in the paint event.

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "model/BlurRegionStyle.h"
#include "model/ShapePreset.h"
#include "ui/TextPresetCatalog.h"

class QMimeData;

namespace morvane {

class AppState;

class PresetTile : public QWidget {
    Q_OBJECT
public:
    // `searchName` is what the search field matches.
    PresetTile(AppState& app, QString searchName, QWidget* parent = nullptr);

    const QString& searchName() const { return searchName_; }
    bool isHovering() const { return hovering_; }
    // The drag payload, or none for a tile that does not drag.
    virtual std::optional<QString> payload() const { return std::nullopt; }
    // A new drag data object holding the payload as text/plain; null when
    // the tile has no payload. The caller owns it.
    QMimeData* mimeData() const;
    // The click's action.
    virtual void activate() = 0;

    // The picture block's height for a tile `width` wide, and the whole tile's.
    virtual double blockHeight(double width) const { return width * 9.0 / 16.0; }
    virtual int labelHeight() const { return 14; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void activated();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    virtual void hoverChanged() {}

    QRectF blockRect() const;
    AppState& app_;

private:
    QString searchName_;
    bool hovering_ = false;
    std::optional<QPoint> pressAt_;
    bool dragged_ = false;
};

class TextPresetTile final : public PresetTile {
    Q_OBJECT
public:
    TextPresetTile(AppState& app, TextPreset preset, QWidget* parent = nullptr);
    const TextPreset& preset() const { return preset_; }
    std::optional<QString> payload() const override;
    void activate() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TextPreset preset_;
};

class AnimationPresetTile final : public PresetTile {
    Q_OBJECT
public:
    // `clock` gives milliseconds since the epoch (null: the system clock).
    AnimationPresetTile(AppState& app, QString type, std::function<int64_t()> clock = {}, QWidget* parent = nullptr);
    const QString& type() const { return type_; }
    std::optional<QString> payload() const override;
    void activate() override;
    bool isAnimating() const { return timer_.isActive(); }
    // The cycle the next paint shows.
    double cycle() const { return cycle_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hoverChanged() override;

private:
    void tick();

    QString type_;
    QPixmap background_;
    std::function<int64_t()> clock_;
    QTimer timer_;
    double cycle_;
};

class BlurPresetTile final : public PresetTile {
    Q_OBJECT
public:
    BlurPresetTile(AppState& app, BlurRegionStyle style, QString shape, QString name, QWidget* parent = nullptr);
    BlurRegionStyle style() const { return style_; }
    const QString& shape() const { return shape_; }
    const QString& name() const { return name_; }
    std::optional<QString> payload() const override;
    void activate() override;
    // The thumbnail as last made (gradient and patch), for the paint event.
    const QPixmap& thumbnail() const { return picture_; }
    // The patch's rectangle inside a block of `size`: 56 x 36, centred.
    static QRectF patchRect(QSizeF block);
    // The thumbnail of a block of `size`: the orange, pink and indigo
    // gradient with the style's patch on it.
    static QImage renderThumbnail(BlurRegionStyle style, const QString& shape, QSize size, qreal dpr = 1.0);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    BlurRegionStyle style_;
    QString shape_;
    QString name_;
    QPixmap picture_;
};

class ShapePresetTile final : public PresetTile {
    Q_OBJECT
public:
    ShapePresetTile(AppState& app, ShapePreset shape, QWidget* parent = nullptr);
    ShapePreset shape() const { return shape_; }
    void activate() override;
    double blockHeight(double width) const override { return width; }
    // Runs after each click's sticker is placed (or refused); for tests.
    std::function<void(std::optional<QUuid>)> onPlaced;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ShapePreset shape_;
};

// An adaptive grid: as many columns as fit at `minColumn`, each at most
// `maxColumn` wide, `gap` between columns and rows and around the grid,
// cells centred. Hidden tiles take no cell.
class TileGrid final : public QWidget {
    Q_OBJECT
public:
    TileGrid(int minColumn, int maxColumn, QWidget* parent = nullptr);
    void addTile(PresetTile* tile);
    const std::vector<PresetTile*>& tiles() const { return tiles_; }
    // Shows the tiles whose name matches the search text.
    void setSearchText(const QString& text);
    int visibleCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int gap = 8;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    struct Geometry {
        int columns = 1;
        int cellWidth = 0;
    };
    Geometry geometry(int width) const;
    void layoutTiles();

    int minColumn_;
    int maxColumn_;
    std::vector<PresetTile*> tiles_;
};

}  // namespace morvane
