#pragma once
// TextOverlayRow: one overlay of the designated clip in the text tab's list.
//
// A card with a header line (enable switch, expand chevron, "textformat"
// icon, the content as title, move up, move down, remove) and, while the row
// is expanded, the overlay editor under it. The row starts expanded; only
// the chevron opens and closes it, and the list keeps the row (so its state)
// for as long as its overlay stays on the clip, wherever it moves.
//
// All reads and writes go through the row's TextOverlayAccess (found again
// by overlay id, on the clip that still has the row's clip id). When the
// overlay is gone the row hides and takes no space; its controls write
// nothing. The title is the whole content on one line, cut at its end, or
// "Untitled" when empty; it turns tertiary while the overlay is switched off.
// The arrows are disabled at the ends of the list (index 0 and lastIndex).
// A row made with `buildEditor` false is open but makes its editor only when
// buildEditor() is called (the list spreads that work over a few turns of
// the event loop when it shows many rows at once). GUI thread only.

#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

#include "model/TextOverlay.h"

namespace morvane {

class EditorViewModel;
class KorrinToggle;
class SymbolButton;
class TextOverlayAccess;
class TextOverlayEditor;

class TextOverlayRow : public QWidget {
    Q_OBJECT
public:
    TextOverlayRow(EditorViewModel& editor, int trackIdx, int clipIdx, QUuid clipID, QUuid overlayID,
                   QWidget* parent = nullptr, bool buildEditor = true);
    ~TextOverlayRow() override;

    // The list draws the row again: the clip's place and the row's position.
    void place(int trackIdx, int clipIdx, int index, int lastIndex);
    // Re-reads the overlay; hides the row when it is gone.
    void refresh();
    // Something in the row is being typed into or dragged.
    bool isInteracting() const;

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Makes the editor of an open row that has none yet.
    void buildEditor();
    QUuid overlayID() const;
    TextOverlayAccess& access() const { return *access_; }

    KorrinToggle* enableSwitch() const { return enable_; }
    SymbolButton* expandButton() const { return expand_; }
    QString title() const;
    QColor titleColor() const;
    SymbolButton* upButton() const { return up_; }
    SymbolButton* downButton() const { return down_; }
    SymbolButton* removeButton() const { return remove_; }
    // The open editor, or null while collapsed.
    TextOverlayEditor* editor() const { return editor_; }

signals:
    // A slider drag inside the editor ended (the list may rebuild now).
    void gestureEnded();
    // The editor was made (on opening the row, or when its turn came).
    void editorMade(TextOverlayEditor* editor);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    class Title;

    std::shared_ptr<TextOverlayAccess> access_;
    bool expanded_ = true;
    int index_ = 0;
    int lastIndex_ = 0;
    KorrinToggle* enable_ = nullptr;
    SymbolButton* expand_ = nullptr;
    Title* title_ = nullptr;
    SymbolButton* up_ = nullptr;
    SymbolButton* down_ = nullptr;
    SymbolButton* remove_ = nullptr;
    TextOverlayEditor* editor_ = nullptr;
    // What the last refresh showed, so an unchanged overlay costs nothing;
    // kept only when nothing in the row was being edited then.
    std::optional<TextOverlay> shown_;
    int shownIndex_ = -1;
    int shownLast_ = -1;
    const TextOverlayEditor* shownEditor_ = nullptr;
};

}  // namespace morvane
