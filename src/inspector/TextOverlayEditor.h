#pragma once
// TextOverlayEditor: the open body of one text row, fifteen rows that edit
// one overlay of the designated clip, top to bottom:
//
//   content field; Font, Weight (menus); Size (8...240, typed 1...2000);
//   Color (well); Background (well while on, switch); BG Opacity (while
//   the box is on); Opacity; Animation (menu); Anim Time (0.2...5 s, unless
//   the animation is none); Effect, Fill (menus); Backdrop (while the fill
//   is "video"); Position X (-1920...1920), Position Y (-1080...1080).
//
// Every read and write goes through the row's TextOverlayAccess, which finds
// the overlay again by id on the clip that still has the row's clip id, so
// a control of an overlay that has gone writes nothing. The content field
// writes every keystroke and keeps its own text while it has the keyboard
// focus; it shows the stored text again at the first refresh after focus
// leaves. Menus are filled when they open: the fonts in two sections, "Free
// fonts (bundled)" and "System" (the installed catalogue rows of each
// source), every list with a check mark on the current choice. An absent or
// unknown weight, animation, effect or fill reads as Regular, None, None and
// Solid colour; choosing Regular, None or Solid colour removes the field.
//
// refresh() re-reads the overlay and updates every control in place; the
// editor keeps no state of its own. When the BG Opacity row hides while it
// has the keyboard focus (the typed opacity turned the box off), the focus
// goes to the Background switch. GUI thread only.

#include <QWidget>

#include <memory>
#include <optional>

#include "model/TextOverlay.h"

class QLabel;
class QLayout;

namespace morvane {

class ChoiceMenuButton;
class ColorWell;
class KorrinToggle;
class SliderRow;
class TextContentField;
class TextOverlayAccess;

class TextOverlayEditor : public QWidget {
    Q_OBJECT
public:
    TextOverlayEditor(std::shared_ptr<TextOverlayAccess> access, QWidget* parent = nullptr);

    void refresh();
    // A field being typed into, a slider held or a menu open.
    bool isInteracting() const;

    TextContentField* contentField() const { return content_; }
    ChoiceMenuButton* fontMenu() const { return font_; }
    ChoiceMenuButton* weightMenu() const { return weight_; }
    SliderRow* sizeRow() const { return size_; }
    ColorWell* colorWell() const { return color_; }
    ColorWell* backgroundWell() const { return bgWell_; }
    KorrinToggle* backgroundSwitch() const { return bgSwitch_; }
    SliderRow* backgroundOpacityRow() const { return bgOpacity_; }
    SliderRow* opacityRow() const { return opacity_; }
    ChoiceMenuButton* animationMenu() const { return animation_; }
    SliderRow* animationTimeRow() const { return animTime_; }
    ChoiceMenuButton* effectMenu() const { return effect_; }
    ChoiceMenuButton* fillMenu() const { return fill_; }
    SliderRow* backdropRow() const { return backdrop_; }
    SliderRow* positionXRow() const { return positionX_; }
    SliderRow* positionYRow() const { return positionY_; }

signals:
    // A slider drag of one of the rows ended.
    void gestureEnded();

private:
    QLayout* line(const QString& label, std::initializer_list<QWidget*> controls);
    SliderRow* slider(const QString& label, double TextOverlay::*field, double lower, double upper, const char* format);
    void fitContentHeight();

    std::shared_ptr<TextOverlayAccess> access_;
    // The overlay as the controls show it: a refresh touches only the
    // controls whose fields changed (a keystroke changes the content alone).
    std::optional<TextOverlay> shown_;
    TextContentField* content_ = nullptr;
    ChoiceMenuButton* font_ = nullptr;
    ChoiceMenuButton* weight_ = nullptr;
    SliderRow* size_ = nullptr;
    ColorWell* color_ = nullptr;
    ColorWell* bgWell_ = nullptr;
    KorrinToggle* bgSwitch_ = nullptr;
    SliderRow* bgOpacity_ = nullptr;
    SliderRow* opacity_ = nullptr;
    ChoiceMenuButton* animation_ = nullptr;
    SliderRow* animTime_ = nullptr;
    ChoiceMenuButton* effect_ = nullptr;
    ChoiceMenuButton* fill_ = nullptr;
    SliderRow* backdrop_ = nullptr;
    SliderRow* positionX_ = nullptr;
    SliderRow* positionY_ = nullptr;
};

}  // namespace morvane
