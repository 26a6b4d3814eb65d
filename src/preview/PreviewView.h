#pragma once
// PreviewView: the centre panel of the main window.
//
// From top to bottom: a 32-pixel header with the canvas-format menu, the
// full-screen button and the zoom menu; the canvas area, where the player's
// picture lies under the canvas overlays, with the heads-up badges and the
// drop target for media; and a 44-pixel transport bar with the playhead
// timecode, five transport buttons and the timeline's total duration.
//
// The panel keeps no document state: everything it shows is read from the
// editor, the library and the playback engine when they announce a change
// (while tool calls stream in, once per turn of the event loop however many
// came in it, see CoalescedUpdate), and every control is a call into them. The zoom is the panel's own value,
// offered to the application through zoomChanged(); the full-screen button
// asks through fullscreenRequested().

#include "preview/PreviewTypes.h"
#include "preview/ViewerCanvas.h"

#include <QAbstractButton>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace morvane {

class CoalescedUpdate;
class EditorViewModel;
class MediaLibrary;
class PlaybackEngine;
class KorrinIconButton;
class PlayerLayerView;
class Scheduler;

class PreviewView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The canvas overlays' delayed work; null: timers on the GUI thread.
        std::shared_ptr<Scheduler> scheduler;
        // The overlays' monotonic clock in milliseconds; empty: the steady clock.
        std::function<int64_t()> nowMs;
    };

    PreviewView(EditorViewModel& editor, MediaLibrary& library, PlaybackEngine& playback, QWidget* parent = nullptr);
    PreviewView(EditorViewModel& editor, MediaLibrary& library, PlaybackEngine& playback, Options options,
                QWidget* parent = nullptr);
    ~PreviewView() override;

    PreviewZoom zoom() const { return zoom_; }
    void setZoom(PreviewZoom zoom);

    // The layer stack, bottom to top: the player view, the frame outline, the
    // click catcher, then the editing overlays (clip transform below text,
    // text, censor and occluder masks, clip handles above text, the pen).
    ViewerCanvas* viewerCanvas() const;
    PlayerLayerView* playerView() const { return playerView_; }

    // What the panel shows right now.
    QString formatLabel() const;
    QString zoomLabel() const { return previewZoomLabel(zoom_); }
    QStringList badgeTexts() const;
    // The warning under the badges naming clips whose source file cannot be
    // read ("No media: clip “Beach” (beach.mp4 was not found)"), or empty.
    // Looked at every kSourceCheckMs while shown and when the library changes.
    QString missingMediaText() const { return missingMedia_; }
    static constexpr int kSourceCheckMs = 2000;
    QString timecodeText() const;
    QString durationText() const;
    bool isDropTargeted() const { return dropTargeted_; }
    QMenu* formatMenu() const { return formatMenu_; }
    QMenu* zoomMenu() const { return zoomMenu_; }
    // Transport buttons left to right (0 to 4), and the full-screen button.
    KorrinIconButton* transportButton(int index) const { return transport_.value(index); }
    KorrinIconButton* fullscreenButton() const { return fullscreen_; }

    // What a drop on the canvas area does (also called by the area itself).
    void handleDrop(const QList<QUrl>& urls, const std::optional<QString>& text);

    // The width that shows the transport bar at full size, and the least that
    // shows it whole (the timecodes drawn smaller, down to kCompactTimecodePixels).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int kTimecodePixels = 22;
    static constexpr int kCompactTimecodePixels = 13;
    // The pixel size the timecodes are drawn at now.
    int timecodePixelSize() const;

signals:
    void zoomChanged(morvane::PreviewZoom zoom);
    void fullscreenRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The transport bar's width with the timecodes at a pixel size.
    int transportWidth(int timecodePixels) const;
    // The timecodes at full size when the bar has room for them, else as
    // large as fits (not below the compact size).
    void fitTimecodes();
    friend class PreviewCanvasArea;
    void buildHeader(QWidget* header);
    void buildTransport(QWidget* bar);
    // Reads everything the header and transport show (the canvas repaints itself).
    void refresh();
    void buildMenus();
    // Moves the menus' check marks to the canvas format and zoom.
    void syncMenus();
    void setDropTargeted(bool targeted);
    void checkSources();

    EditorViewModel& editor_;
    MediaLibrary& library_;
    PlaybackEngine& playback_;
    PreviewZoom zoom_;
    bool dropTargeted_ = false;

    QToolButton* formatChip_ = nullptr;
    QToolButton* zoomChip_ = nullptr;
    QMenu* formatMenu_ = nullptr;
    QMenu* zoomMenu_ = nullptr;
    std::vector<PreviewZoom> zoomItems_;  // the zoom menu's items, in order
    CoalescedUpdate* refresh_ = nullptr;  // "preview.refresh"
    KorrinIconButton* fullscreen_ = nullptr;
    QList<KorrinIconButton*> transport_;
    QLabel* timecode_ = nullptr;
    QLabel* duration_ = nullptr;
    int timecodeChars_ = 0;  // the longer timecode's length when they were last fitted
    class PreviewCanvasArea* area_ = nullptr;
    PlayerLayerView* playerView_ = nullptr;
    QTimer* sourceCheck_ = nullptr;
    QString missingMedia_;
};

}  // namespace morvane
