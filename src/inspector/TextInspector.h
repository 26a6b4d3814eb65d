#pragma once
// TextInspector: the text tab. For the designated clip, top to bottom:
//
//   - the place of the two AI cards (automatic captions, on-screen
//     translation), empty until they exist;
//   - at most one behind-subject card, chosen by texttab::subjectCardFor;
//   - the header "Text Overlays" with its add menu: "Overlay on this clip"
//     appends "Text N" (N = the overlay count plus one) to the clip's texts,
//     "Behind-subject text → timeline" adds a behind-subject text clip at the
//     playhead (the editor selects it);
//   - "No text overlays. Click + to add." for a clip without overlays, else
//     one TextOverlayRow per overlay, in list order, each starting open.
//
// With no designated clip the whole tab is "Select a clip to add text".
//
// The first rows shown at once make their editors at once; further editors
// are made a few per turn of the event loop, so a clip with many overlays
// shows its first rows without waiting for all of them.
//
// Rows are keyed by overlay id and diffed on every refresh: a row stays (with
// its open or closed state) while its overlay stays, moves with it when the
// list is reordered, and is never made again or removed while anything in
// the tab is being typed into or dragged; the list catches up once that
// ends. The card is made anew only when its kind or its clip changes.
// Writes check the designated clip's id as well as its place; the subject
// analysis state comes from the panel (InspectorContext::subjectAnalysis).
// GUI thread only.

#include <QHash>
#include <QPointer>
#include <QUuid>

#include <optional>
#include <vector>

#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"
#include "inspector/TextTabRules.h"

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace morvane {

class SubjectCardView;
class TextOverlayRow;

class TextInspector : public InspectorTabView {
    Q_OBJECT
public:
    TextInspector(InspectorContext& context, QWidget* parent = nullptr);
    void refresh() override;

    // For tests and the benchmark.
    bool showsPlaceholder() const;
    // The two AI cards.
    QWidget* aiCardsPlace() const { return aiCards_; }
    // The card shown, or null.
    SubjectCardView* card() const { return card_; }
    QToolButton* addButton() const { return addButton_; }
    QMenu* addMenu() const { return addMenu_; }
    QLabel* emptyNote() const { return emptyNote_; }
    // The rows in their list order.
    std::vector<TextOverlayRow*> rows() const;
    // Rows made since the tab was created (a diffed list makes few).
    int rowsMade() const { return rowsMade_; }
    // Open rows still waiting for their editor.
    int pendingEditors() const;

    // Rows whose editors are made at once; later ones wait their turn.
    static constexpr int kImmediateEditors = 4;
    static constexpr int kEditorsPerTurn = 3;

    // "Overlay on this clip"; false when the designated clip is gone.
    bool addOverlay();
    // "Behind-subject text → timeline".
    void addBehindSubjectText();

private:
    bool interacting() const;
    void syncCard(const ClipSelection& sel, const Clip& clip);
    void syncRows(const ClipSelection& sel, const Clip& clip);
    void dropRow(TextOverlayRow* row);
    void buildPendingEditors();

    std::optional<ClipSelection> sel_;
    QWidget* placeholder_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* aiCards_ = nullptr;
    QVBoxLayout* cardBox_ = nullptr;
    SubjectCardView* card_ = nullptr;
    QUuid cardClip_;
    QToolButton* addButton_ = nullptr;
    QMenu* addMenu_ = nullptr;
    QLabel* emptyNote_ = nullptr;
    QVBoxLayout* rowBox_ = nullptr;
    QUuid rowsClip_;
    QHash<QUuid, TextOverlayRow*> rows_;
    int rowsMade_ = 0;
    std::vector<QPointer<TextOverlayRow>> pending_;
    bool pendingScheduled_ = false;
};

}  // namespace morvane
