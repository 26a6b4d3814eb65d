/*
 * Builds the tab's fixed frame once and then keeps it in step with the designated clip. refresh()
 * looks the clip up, shows either the placeholder or the body, and has syncCard() and syncRows()
 * compare the widgets on screen with the clip's data. interacting() is the gate: while it is true
 * no card or row is removed, and those present are only refreshed. Rows past the first few queue
 * in pending_, which buildPendingEditors() works off from single-shot timers.
 */
#include "inspector/TextInspector.h"

#include "ui/components/AICards.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/EditorViewModel.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SliderRow.h"
#include "inspector/SubjectAnalysisRuns.h"
#include "inspector/TextInspectorSubject.h"
#include "inspector/TextOverlayEditor.h"
#include "inspector/TextOverlayRow.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

TextInspector::TextInspector(InspectorContext& context, QWidget* parent) : InspectorTabView(context, parent) {
    using namespace KorrinTheme;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    placeholder_ = placeholderLabel(QStringLiteral("Select a clip to add text"), Spacing::md, this);
    outer->addWidget(placeholder_);

    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::sm);
    outer->addWidget(body_);

    // The automatic-captions and on-screen-translation cards.
    aiCards_ = new QWidget(body_);
    aiCards_->setObjectName(QStringLiteral("textTabAICards"));
    auto* aiBox = new QVBoxLayout(aiCards_);
    aiBox->setContentsMargins(0, 0, 0, 0);
    aiBox->setSpacing(Spacing::sm);
    aiBox->addWidget(new AutoCaptionsCard(context.app, {}, aiCards_));
    aiBox->addWidget(new OnScreenTranslateCard(context.app, {}, aiCards_));
    column->addWidget(aiCards_);

    // Empty for now: this layout holds the card's place above the header, so a card made later by
    // syncCard() lands there.
    cardBox_ = new QVBoxLayout;
    cardBox_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(cardBox_);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(themedLabel(QStringLiteral("Text Overlays"), Typography::captionMedium(), Colors::textPrimary(), body_));
    header->addStretch(1);
    addMenu_ = new QMenu(body_);
    connect(addMenu_->addAction(QStringLiteral("Overlay on this clip")), &QAction::triggered, this, [this] { addOverlay(); });
    connect(addMenu_->addAction(QStringLiteral("Behind-subject text → timeline")), &QAction::triggered, this,
            [this] { addBehindSubjectText(); });
    addButton_ = new QToolButton(body_);
    addButton_->setProperty("inspectorMenu", true);
    addButton_->setAutoRaise(true);
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setIcon(QIcon(Icons::render(QStringLiteral("plus"), 12, Colors::textPrimary(), devicePixelRatioF())));
    addButton_->setIconSize(QSize(12, 12));
    addButton_->setAccessibleName(QStringLiteral("Add text"));
    addButton_->setMenu(addMenu_);
    header->addWidget(addButton_);
    column->addLayout(header);

    emptyNote_ = themedLabel(QStringLiteral("No text overlays. Click + to add."), Typography::caption(),
                             Colors::textTertiary(), body_);
    emptyNote_->setContentsMargins(0, Spacing::sm, 0, Spacing::sm);
    column->addWidget(emptyNote_);

    rowBox_ = new QVBoxLayout;
    rowBox_->setContentsMargins(0, 0, 0, 0);
    rowBox_->setSpacing(Spacing::sm);
    column->addLayout(rowBox_);

    // Pen mode belongs to the editor, not to the clip's data, so it needs its own connection; the
    // refresh reaches the card, which shows or hides its pen row.
    connect(&context_.editor, &EditorViewModel::penDrawClipIDChanged, this, [this] { refresh(); });
    refresh();
}

// Asks for the hidden flag rather than isVisible(), which would be false whenever the tab itself
// is not on screen.
bool TextInspector::showsPlaceholder() const { return !placeholder_->isHidden(); }

// Read from the layout because rows_ is a hash and has no order. Dropped rows have already left
// the layout, so they do not appear even before they are deleted.
std::vector<TextOverlayRow*> TextInspector::rows() const {
    std::vector<TextOverlayRow*> out;
    for (int i = 0; i < rowBox_->count(); ++i)
        if (auto* row = qobject_cast<TextOverlayRow*>(rowBox_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// Adds two cases to isInteracting(): the keyboard focus in a plain text edit inside this tab, and
// a row that reports an interaction of its own. A text edit focused elsewhere in the program does
// not count.
bool TextInspector::interacting() const {
    if (isInteracting()) return true;
    const QWidget* focus = QApplication::focusWidget();
    if (focus && qobject_cast<const QPlainTextEdit*>(focus) && isAncestorOf(focus)) return true;
    for (const TextOverlayRow* row : rows_)
        if (row->isInteracting()) return true;
    return false;
}

void TextInspector::refresh() {
    sel_ = designateClip(context_.editor);
    const Clip* clip = sel_ ? liveClip(context_.editor.timeline(), *sel_) : nullptr;
    placeholder_->setVisible(!clip);
    body_->setVisible(clip != nullptr);
    // The card and the rows stay as they are, hidden with the body, and are compared again once a
    // clip is designated.
    if (!clip) return;
    syncCard(*sel_, *clip);
    emptyNote_->setVisible(clip->texts.empty());
    syncRows(*sel_, *clip);
}

void TextInspector::syncCard(const ClipSelection& sel, const Clip& clip) {
    const texttab::SubjectCard kind = texttab::subjectCardFor(clip);
    if (card_ && (card_->kind() != kind || cardClip_ != sel.clipID) && !interacting()) {
        // Later: the change may come from a control inside this card.
        card_->hide();
        card_->deleteLater();
        card_ = nullptr;
    }
    if (!card_ && kind != texttab::SubjectCard::none) {
        card_ = new SubjectCardView(context_, kind, body_);
        cardBox_->addWidget(card_);
        card_->show();
        cardClip_ = sel.clipID;
    }
    // The card gets the current place but the id of the clip it was made for. If a card of clip A
    // is kept through a drag while clip B at track 0, clip 2 is designated, it receives (0, 2, A);
    // place and id then disagree, so its writes do not pass for edits of B.
    if (card_) card_->refresh(ClipSelection{sel.trackIdx, sel.clipIdx, cardClip_});
}

// Takes the row out of the layout at once, so that the positions syncRows() compares no longer
// count it. The caller must remove the entry from rows_ itself.
void TextInspector::dropRow(TextOverlayRow* row) {
    rowBox_->removeWidget(row);
    // Later: the change may come from the row's own remove button.
    row->hide();
    row->deleteLater();
}

// Works in two halves: the set and order of rows change only while nothing is being interacted
// with, but the second half places and refreshes the existing rows every time.
void TextInspector::syncRows(const ClipSelection& sel, const Clip& clip) {
    const int count = int(clip.texts.size());
    const bool busy = interacting();
    if (!busy) {
        // A row is constructed with its clip's id, so none is carried over to another clip.
        if (rowsClip_ != sel.clipID) {
            for (TextOverlayRow* row : rows_) dropRow(row);
            rows_.clear();
            rowsClip_ = sel.clipID;
        }
        QSet<QUuid> wanted;
        for (const TextOverlay& t : clip.texts) wanted.insert(t.id);
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (wanted.contains(it.key())) {
                ++it;
                continue;
            }
            dropRow(*it);
            it = rows_.erase(it);
        }
        for (int i = 0; i < count; ++i) {
            const QUuid id = clip.texts[size_t(i)].id;
            // A new id inserts a null pointer, which marks a row still to be made. The reference
            // holds only until the next insertion into rows_, so it must not be kept beyond this
            // pass.
            TextOverlayRow*& row = rows_[id];
            if (!row) {
                row = new TextOverlayRow(context_.editor, sel.trackIdx, sel.clipIdx, sel.clipID, id, body_, false);
                ++rowsMade_;
                // The zero delay lets the row finish its own handler first; the refresh then makes
                // the list changes that were held back during the gesture.
                connect(row, &TextOverlayRow::gestureEnded, this,
                        [this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
                // Slider drags of the editor hold the preview's live-edit mode.
                connect(row, &TextOverlayRow::editorMade, this, [this](TextOverlayEditor* editor) {
                    for (SliderRow* slider : editor->findChildren<SliderRow*>()) holdSliderLiveEdit(context_, slider);
                });
                // With 10 overlays on a newly shown clip, rows 0 to 3 get their editors here, rows
                // 4 to 6 in one later turn and rows 7 to 9 in the next.
                if (i < kImmediateEditors)
                    row->buildEditor();
                else
                    pending_.push_back(row);
            }
            // Positions below i are already right, so a misplaced row can only move forward. Going
            // from A B C to C A B, C is moved from 2 to 0, after which A and B already stand at 1
            // and 2.
            if (rowBox_->indexOf(row) != i) rowBox_->insertWidget(i, row);
        }
        // The flag keeps a single timer outstanding, however many refreshes add rows before it
        // fires.
        if (!pending_.empty() && !pendingScheduled_) {
            pendingScheduled_ = true;
            QTimer::singleShot(0, this, &TextInspector::buildPendingEditors);
        }
    }
    // Every row reads its overlay again where its clip stands now. Rows kept
    // through an interaction may still belong to the clip designated before.
    const Timeline& tl = context_.editor.timeline();
    const Clip* rowsClip = &clip;
    ClipSelection at = sel;
    if (rowsClip_ != sel.clipID) {
        const auto loc = tl.locateClip(rowsClip_);
        rowsClip = loc ? &tl.tracks[loc->track].clips[loc->clip] : nullptr;
        // If that clip has left the timeline, the rows are told so with -1 for both track and
        // clip.
        at = loc ? ClipSelection{int(loc->track), int(loc->clip), rowsClip_} : ClipSelection{-1, -1, rowsClip_};
    }
    const int shown = rowsClip ? int(rowsClip->texts.size()) : 0;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        int index = 0;
        for (int i = 0; i < shown; ++i)
            if (rowsClip->texts[size_t(i)].id == it.key()) index = i;
        (*it)->place(at.trackIdx, at.clipIdx, index, shown - 1);
        (*it)->refresh();
    }
}

// Applies the same test as the clean-up in buildPendingEditors(), so entries that would be
// discarded there are not counted.
int TextInspector::pendingEditors() const {
    int n = 0;
    for (const auto& row : pending_)
        if (row && row->isExpanded() && !row->editor()) ++n;
    return n;
}

void TextInspector::buildPendingEditors() {
    pendingScheduled_ = false;
    // A deleted row has turned null in its QPointer. Closed rows and rows that have an editor by
    // now leave the queue too.
    std::erase_if(pending_, [](const QPointer<TextOverlayRow>& row) { return !row || !row->isExpanded() || row->editor(); });
    if (pending_.empty()) return;
    if (interacting()) {
        // Not under a drag or typing: try again shortly.
        pendingScheduled_ = true;
        // A zero delay here would keep the event loop spinning for as long as the drag or the
        // typing lasts.
        QTimer::singleShot(50, this, &TextInspector::buildPendingEditors);
        return;
    }
    for (int n = 0; n < kEditorsPerTurn && !pending_.empty(); ++n) {
        if (pending_.front()) pending_.front()->buildEditor();
        pending_.erase(pending_.begin());
    }
    if (!pending_.empty()) {
        pendingScheduled_ = true;
        QTimer::singleShot(0, this, &TextInspector::buildPendingEditors);
    }
}

bool TextInspector::addOverlay() {
    if (!sel_) return false;
    // The new overlay is built before it is appended, so it still sees the old count: a clip with
    // two overlays gets "Text 3".
    return editSelectedClip(context_.editor, *sel_, [](Clip& c) { c.texts.push_back(texttab::newOverlay(c)); });
}

// Needs no designated clip, since it adds a new clip instead of editing one.
void TextInspector::addBehindSubjectText() {
    context_.editor.addBehindTextClip(QStringLiteral("Behind Text"), context_.editor.playheadFrame());
}

}  // namespace morvane
