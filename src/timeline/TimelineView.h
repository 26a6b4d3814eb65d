#pragma once
// TimelineView: the timeline panel at the bottom of the main window.
//
// A 32-pixel toolbar over the canvas (TimelineCanvas). The toolbar holds the
// label "Timeline"; the edit group (split, freeze frame, ripple delete, undo,
// redo); the transform group (flip horizontal, flip vertical, rotate 90°);
// and, at the right, the zoom group (fit, zoom out, a logarithmic zoom slider
// 140 pixels wide, zoom in). Every control calls one EditorViewModel
// operation or writes one of its fields; undo and redo are dimmed to 0.35
// and ignore clicks while there is nothing to undo or redo.
//
// The panel tells the editor the width of its visible lane area (its width
// less the 148-pixel header column) when it is shown and whenever its width
// changes; the editor's smallest zoom depends on it.
//
// GUI thread only.

#include <QWidget>

class QSlider;

namespace morvane {

class EditorViewModel;
class MediaLibrary;
class KorrinIconButton;
class TimelineCanvas;

// Ends inline text editing before a timeline gesture takes over: the focus
// widget loses its focus, and the editor's edited text id (when set) is cleared.
void timelineEndTextEditing(EditorViewModel* editor);

class TimelineView : public QWidget {
    Q_OBJECT
public:
    // The slider's positions: this many steps between the smallest and the largest zoom.
    static constexpr int kSliderSteps = 1000;

    TimelineView(EditorViewModel& editor, MediaLibrary& library, QWidget* parent = nullptr);

    TimelineCanvas* canvas() const { return canvas_; }
    QSlider* zoomSlider() const { return slider_; }
    // The toolbar button with that help text (as its tooltip shows), or null.
    KorrinIconButton* button(const QString& help) const;

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void syncSlider();
    void syncHistoryButtons();
    void reportViewportWidth();

    EditorViewModel& editor_;
    TimelineCanvas* canvas_ = nullptr;
    QSlider* slider_ = nullptr;
    KorrinIconButton* undo_ = nullptr;
    KorrinIconButton* redo_ = nullptr;
    QWidget* toolbar_ = nullptr;
};

}  // namespace morvane
