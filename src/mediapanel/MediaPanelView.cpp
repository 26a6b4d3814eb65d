/*
 * Builds the library column and moves state between its widgets and AppState. The constructor
 * stacks header, tab strip, search row and content area, builds the library grid, and puts bare
 * placeholder widgets in the page stack for the other tabs; ensurePage() swaps a real page in the
 * first time a tab is selected or asked for. Finished pages are recorded in assetPages_ or grids_,
 * and those two maps decide both what still needs building and what a search change reaches. A
 * page built late takes the current search text as it is made, so search_ must exist before any
 * such page.
 */
#include "mediapanel/MediaPanelView.h"

#include "ui/components/AICards.h"

#include "compositing/effects/EffectRegistry.h"
#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "mediapanel/LibraryCellDelegate.h"
#include "mediapanel/MediaAssetModel.h"
#include "mediapanel/MediaPanelLog.h"
#include "mediapanel/PresetActions.h"
#include "mediapanel/PresetTiles.h"
#include "mediapanel/TilePainting.h"
#include "ui/AppState.h"
#include "ui/TextPresetCatalog.h"
#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinDropArea.h"
#include "ui/components/KorrinIconButton.h"
#include "ui/components/KorrinPanelHeader.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace morvane {

namespace T = KorrinTheme;

namespace {

// One tab of the strip: its symbol, accent on muted accent when selected.
class MediaTabButton final : public QAbstractButton {
public:
    // The button is checkable but does not manage the selection: a click toggles it, then
    // MediaPanelView::setSelectedTab() writes the checked state of the whole strip. With no focus
    // policy, clicking a tab leaves the keyboard focus where it was, for example in the search
    // field.
    MediaTabButton(const MediaTabInfo& info, QWidget* parent) : QAbstractButton(parent), symbol_(info.symbol) {
        setCheckable(true);
        setToolTip(mediaTabTooltip(info.tab));
        setFixedHeight(30);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // QAbstractButton has no content-based size of its own, so the hint is stated here; the
    // expanding policy and the row's equal stretch then share out the real width.
    QSize sizeHint() const override { return {40, 30}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = TilePainting::roundedPath(rect(), T::Radius::xs);
        if (isChecked()) p.fillPath(path, T::Colors::accentMuted());
        TilePainting::drawSymbol(p, symbol_, QRectF(rect()).center(), 12,
                                 isChecked() ? T::Colors::accent() : T::Colors::textSecondary());
    }

private:
    QString symbol_;
};

// The asset grid: a list view whose viewport keeps half the gap clear on the
// left, top and bottom, so with each cell's own half gap the grid has the
// full gap around it.
//
// The grid selects nothing itself (the library selection lives in AppState
// and the cells paint it), and a list view only drags selected items: so a
// press on a cell and a move past the drag distance start the cell's drag
// here, carrying the model's payload for that one cell.
class AssetGridView final : public QListView {
public:
    // Viewport margins can only be set from inside a subclass. The right side stays 0, because
    // relayoutAssetGrid() already leaves the scroll bar's width free there; it also subtracts this
    // left margin, so the two must change together.
    AssetGridView() {
        const int half = LibraryCellDelegate::gap / 2;
        setViewportMargins(half, half, 0, half);
    }

protected:
    // Each press first forgets the previous one, so a right or middle press can never start a
    // drag. The index is persistent: it follows its item when rows move and turns invalid when the
    // item is removed between press and move.
    void mousePressEvent(QMouseEvent* e) override {
        pressed_ = QPersistentModelIndex();
        if (e->button() == Qt::LeftButton) {
            pressed_ = QPersistentModelIndex(indexAt(e->position().toPoint()));
            pressAt_ = e->position().toPoint();
        }
        QListView::mousePressEvent(e);
    }

    // Without a remembered cell, or with the left button up, the move is the list view's own
    // business. With one, the move is consumed here, also below the drag distance, so the base
    // class does not act on it.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!pressed_.isValid() || !(e->buttons() & Qt::LeftButton)) return QListView::mouseMoveEvent(e);
        // Manhattan length adds both axes: 4 right and 5 down counts as 9, which is still a click
        // when the drag distance is 10.
        if ((e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
        // The index is copied out before the member is cleared, and cleared before the drag runs,
        // so one press starts at most one drag. If the model returns no payload, nothing more
        // happens until the next press.
        const QModelIndex index = pressed_;
        pressed_ = QPersistentModelIndex();
        QMimeData* data = model()->mimeData({index});
        if (!data) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const QRect cell = visualRect(index);
        // The drag picture is the cell as painted now, at half width with its proportions kept; a
        // 90 wide cell gives a 45 wide picture. The lower bound of 1 keeps a very narrow cell from
        // asking for a zero width. A cell without a valid rectangle drags with the default
        // picture.
        if (cell.isValid())
            drag->setPixmap(viewport()->grab(cell).scaledToWidth(std::max(1, cell.width() / 2), Qt::SmoothTransformation));
        // exec() runs its own event loop and returns when the drag ends. Copy is the one action
        // offered, so a target cannot ask for the item to be moved out of the library.
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        pressed_ = QPersistentModelIndex();
        QListView::mouseReleaseEvent(e);
    }

private:
    // The cell under the last left press; invalid when there is none or once its drag has started.
    QPersistentModelIndex pressed_;
    QPoint pressAt_;
};

// The search row's rounded field background.
class SearchRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(TilePainting::roundedPath(rect(), T::Radius::sm), T::Colors::controlBackground());
    }
};

// The content area's back layer: tinted while a drag hovers.
class TintLayer final : public QWidget {
public:
    using QWidget::QWidget;
    void setTinted(bool on) {
        if (on == tinted_) return;
        tinted_ = on;
        update();
    }
    bool isTinted() const { return tinted_; }

protected:
    // When not tinted it paints nothing at all, so the panel background drawn by
    // MediaPanelView::paintEvent() shows through.
    void paintEvent(QPaintEvent*) override {
        if (!tinted_) return;
        QPainter p(this);
        p.fillRect(rect(), T::Colors::accentMuted());
    }

private:
    bool tinted_ = false;
};

// The pixmap is rendered for the parent's pixel ratio, while the label is fixed to the size in
// logical pixels. Without a parent the ratio falls back to 1.
QWidget* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(Icons::render(name, size, color, parent ? parent->devicePixelRatioF() : 1.0));
    l->setFixedSize(size, size);
    return l;
}

// A scroll area and its viewport each fill their own background, so both are switched off, and the
// style sheet covers the direct children too. If one of them still filled, it would cover the
// panel colour and the drop tint painted by the widgets behind it.
void makeTransparent(QAbstractScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->viewport()->setAutoFillBackground(false);
    area->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QAbstractScrollArea, QAbstractScrollArea > QWidget { background: transparent; }"));
}

}  // namespace

// The order matters: buildSearchRow() creates search_, which ensurePage() reads and the connection
// near the end needs, and the tab buttons, pages_ and pageIndex_ must be there before the closing
// setSelectedTab() call. That call checks the first button but emits no signal, as selectedTab_
// already starts at media.
MediaPanelView::MediaPanelView(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("MediaPanel"));
    setMinimumWidth(LibraryCellDelegate::minColumn + 2 * LibraryCellDelegate::gap + 20);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // 1. Header with the import button.
    auto* accessory = new QWidget(this);
    auto* accessoryRow = new QHBoxLayout(accessory);
    accessoryRow->setContentsMargins(0, 0, 0, 0);
    accessoryRow->setSpacing(2);
    importButton_ = new KorrinIconButton(QStringLiteral("plus"), false, QStringLiteral("Import Media"),
                                         [this] { app_.importMedia(); }, accessory);
    accessoryRow->addWidget(importButton_);
    col->addWidget(new KorrinPanelHeader(QStringLiteral("Library"), accessory, this));

    // 2. Tabs, 3. search, 4. divider.
    col->addWidget(buildTabStrip());
    col->addWidget(buildSearchRow());
    col->addWidget(new KorrinDivider(false, this));

    // 5. The content area: a drop area over the tint layer and the pages.
    pages_ = new QStackedWidget;
    pages_->setAutoFillBackground(false);
    // addWidget() returns the page's position, which is stored per tab: media 0, audio 1, text 2,
    // effects 3, shapes 4, blur 5. These positions are not updated later, so whatever replaces a
    // page must leave the count and the order as they are.
    auto add = [this](MediaTab tab, QWidget* page) { pageIndex_[tab] = pages_->addWidget(page); };
    add(MediaTab::media, buildAssetPage(MediaTab::media, std::nullopt));
    // The other pages are built when first shown (or asked for), so the
    // window's first paint costs only the library grid.
    for (MediaTab tab : {MediaTab::audio, MediaTab::text, MediaTab::effects, MediaTab::shapes, MediaTab::blur})
        add(tab, new QWidget);

    // The nesting is drop area, tint layer, page stack. The tint is therefore painted behind the
    // pages and is visible only because the pages keep their backgrounds transparent.
    auto* tint = new TintLayer;
    tint_ = tint;
    auto* tintCol = new QVBoxLayout(tint);
    tintCol->setContentsMargins(0, 0, 0, 0);
    tintCol->addWidget(pages_);
    dropArea_ = new KorrinDropArea(tint, this);
    // The second argument, the dropped text, is left unnamed and unread, so a text drop arrives at
    // onDrop() as its URL list alone.
    dropArea_->setOnDrop([this](const QList<QUrl>& urls, const std::optional<QString>&, QPointF) { onDrop(urls); });
    dropArea_->setOnTargetChanged([this](bool on) { setDropTargeted(on); });
    col->addWidget(dropArea_, 1);

    connect(search_, &QLineEdit::textChanged, this, &MediaPanelView::applySearch);
    setSelectedTab(MediaTab::media);
}

MediaPanelView::~MediaPanelView() = default;

QWidget* MediaPanelView::buildTabStrip() {
    auto* strip = new QWidget(this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(T::Spacing::xs, T::Spacing::xs, T::Spacing::xs, T::Spacing::xs);
    row->setSpacing(2);
    for (const MediaTabInfo& info : mediaTabs()) {
        auto* b = new MediaTabButton(info, strip);
        b->setObjectName(QStringLiteral("tab-") + info.rawValue);
        connect(b, &QAbstractButton::clicked, this, [this, tab = info.tab] { setSelectedTab(tab); });
        row->addWidget(b, 1);
        tabButtons_[info.tab] = b;
    }
    return strip;
}

QWidget* MediaPanelView::buildSearchRow() {
    auto* outer = new QWidget(this);
    auto* outerRow = new QHBoxLayout(outer);
    outerRow->setContentsMargins(T::Spacing::sm, 0, T::Spacing::sm, T::Spacing::sm);
    auto* field = new SearchRow(outer);
    field->setFixedHeight(28);
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(T::Spacing::sm, 0, T::Spacing::sm, 0);
    row->setSpacing(T::Spacing::xs);
    row->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 11, T::Colors::textTertiary(), field));
    search_ = new QLineEdit(field);
    search_->setObjectName(QStringLiteral("mediaSearch"));
    search_->setFrame(false);
    search_->setPlaceholderText(QString::fromUtf8("Search media…"));
    search_->setFont(T::Typography::body());
    search_->setClearButtonEnabled(true);
    // HexArgb writes the colour as #AARRGGBB, which keeps its alpha; the default name() would drop
    // it.
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                               .arg(T::Colors::textPrimary().name(QColor::HexArgb)));
    row->addWidget(search_, 1);
    outerRow->addWidget(field);
    return outer;
}

// Builds one grid page: a stack holding the cell view and the empty state, of which
// updateAssetPage() shows one. Without kinds the model is not limited to certain kinds; the audio
// tab passes a set with audio alone. The caller places the returned stack in pages_.
QWidget* MediaPanelView::buildAssetPage(MediaTab tab, std::optional<std::set<MediaAsset::Kind>> kinds) {
    AssetPage page;
    page.tab = tab;
    page.stack = new QStackedWidget;
    page.model = new MediaAssetModel(app_, std::move(kinds), this);
    page.delegate = new LibraryCellDelegate(this);

    auto* view = new AssetGridView;
    view->setObjectName(QStringLiteral("assetGrid-") + mediaTabInfo(tab).rawValue);
    view->setViewMode(QListView::IconMode);
    view->setMovement(QListView::Static);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    // Lets the view measure one cell and use that size for the rest, which holds because
    // relayoutAssetGrid() gives the whole grid a single cell size.
    view->setUniformItemSizes(true);
    view->setLayoutMode(QListView::SinglePass);
    view->setSpacing(0);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDragEnabled(true);
    // DragOnly also turns off drops on the viewport, so files dragged over the grid go on to the
    // drop area around it.
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->setDefaultDropAction(Qt::CopyAction);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalScrollBar()->setSingleStep(24);
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    makeTransparent(view);
    view->setItemDelegate(page.delegate);
    view->setModel(page.model);
    // The cell size depends on the view's width, so eventFilter() watches for its resizes. The
    // filter finds the page through assetPages_, so a resize matters only once the page is stored
    // there below.
    view->installEventFilter(this);
    page.view = view;

    connect(view, &QListView::clicked, this, [this, model = page.model](const QModelIndex& index) {
        if (const MediaAssetModel::Row* row = model->row(index.row())) selectAsset(row->id);
    });
    connect(view, &QWidget::customContextMenuRequested, this, [this, view, model = page.model](const QPoint& pos) {
        // Off the cells indexAt() is invalid and its row is -1; no menu opens when the model has
        // no row to give. The menu gets the id, not the row pointer, because the rows may change
        // while it is open.
        const MediaAssetModel::Row* row = model->row(view->indexAt(pos).row());
        if (!row) return;
        QMenu* menu = cellMenu(row->id, view);
        // popup() returns at once, so the menu cannot be deleted here; it deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(view->viewport()->mapToGlobal(pos));
    });

    // The empty state.
    auto* empty = new QWidget;
    auto* emptyCol = new QVBoxLayout(empty);
    emptyCol->setContentsMargins(T::Spacing::xl, T::Spacing::xl, T::Spacing::xl, T::Spacing::xl);
    emptyCol->setSpacing(T::Spacing::sm);
    emptyCol->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setFixedSize(28, 28);
    emptyCol->addWidget(icon, 0, Qt::AlignHCenter);
    auto* hintLabel = new QLabel(empty);
    hintLabel->setObjectName(QStringLiteral("emptyHint"));
    hintLabel->setFont(T::Typography::caption());
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setWordWrap(true);
    QPalette pal = hintLabel->palette();
    pal.setColor(QPalette::WindowText, T::Colors::textTertiary());
    hintLabel->setPalette(pal);
    emptyCol->addWidget(hintLabel);
    emptyCol->addStretch(1);
    page.empty = empty;
    page.emptyIcon = icon;
    page.emptyText = hintLabel;

    page.stack->addWidget(view);
    page.stack->addWidget(empty);
    // The map receives a copy of the struct, and from here on that copy is the one in use. The
    // handlers below look it up by tab instead of capturing the local, so that emptySymbol is
    // remembered from one update to the next.
    assetPages_[tab] = page;

    auto update = [this, tab] { updateAssetPage(assetPages_[tab]); };
    connect(page.model, &QAbstractItemModel::rowsInserted, this, update);
    connect(page.model, &QAbstractItemModel::rowsRemoved, this, update);
    connect(page.model, &QAbstractItemModel::modelReset, this, update);
    // Whether the library holds anything for the tab changes the empty text.
    connect(&app_.library(), &MediaLibrary::assetsChanged, this, update);
    updateAssetPage(assetPages_[tab]);
    return page.stack;
}

// Shows the grid when the model has a row and the empty state otherwise. Text and icon are worked
// out only in the second case, from whether the library holds items of the page's kinds and from
// the model's search text, so the model must have the new text before this runs.
void MediaPanelView::updateAssetPage(AssetPage& page) {
    const bool cells = page.model->rowCount() > 0;
    page.stack->setCurrentWidget(cells ? static_cast<QWidget*>(page.view) : page.empty);
    if (cells) return;
    const EmptyGridText shown = emptyGridText(page.tab, page.model->hasItemsOfItsKinds(), page.model->searchText());
    page.emptyText->setText(shown.text);
    // Rendering the icon is skipped while the symbol stays the same, as it does on each further
    // letter typed into a search without matches.
    if (shown.symbol != page.emptySymbol) {
        page.emptySymbol = shown.symbol;
        page.emptyIcon->setPixmap(Icons::render(shown.symbol, 28, T::Colors::textTertiary(), devicePixelRatioF()));
    }
}

// Fits the cells to the view's width. For example, a 300 wide view with a 14 wide scroll bar and a
// gap of 8 leaves 300 - 14 - 4 = 282 for cellLayout(). Each grid step is the cell plus one gap,
// half of it on each side of the cell.
void MediaPanelView::relayoutAssetGrid(AssetPage& page) {
    // The width left beside a scroll bar, whether or not one shows, so the
    // columns do not flip as it comes and goes.
    const int bar = page.view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, page.view);
    const int width = page.view->width() - bar - LibraryCellDelegate::gap / 2;
    const LibraryCellDelegate::Layout l = LibraryCellDelegate::cellLayout(width);
    const QSize cell(l.cellWidth + LibraryCellDelegate::gap, l.cellHeight + LibraryCellDelegate::gap);
    // Many resizes give the same cell size, and stopping here spares the view a new layout.
    // Otherwise the delegate is told first, since setGridSize() triggers a layout that should
    // already find the new size there.
    if (page.view->gridSize() == cell) return;
    page.delegate->setCellSize(cell);
    page.view->setGridSize(cell);
}

// Only observes: the base class returns false, so the view still handles its own resize
// afterwards.
bool MediaPanelView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize)
        for (auto& [tab, page] : assetPages_)
            if (watched == page.view) relayoutAssetGrid(page);
    return QWidget::eventFilter(watched, event);
}

QWidget* MediaPanelView::scrolling(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(area);
    area->setWidget(content);
    // setWidget() makes the page fill its background, which would hide the
    // content area's own background and the drop tint behind it.
    content->setAutoFillBackground(false);
    return area;
}

QWidget* MediaPanelView::hint(const QString& text, const QFont& font, bool wrap) {
    auto* l = new QLabel(text);
    l->setFont(font);
    // A hint never widens the page: it wraps when the column is narrower.
    l->setWordWrap(true);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    (void)wrap;
    l->setContentsMargins(T::Spacing::sm, T::Spacing::sm, T::Spacing::sm, 0);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, T::Colors::textTertiary());
    l->setPalette(pal);
    return l;
}

namespace {
// Stacks the items from the top; the closing stretch takes up spare height, so a short page is not
// spread over the whole column. The layout makes the new widget the items' parent.
QWidget* column(std::initializer_list<QWidget*> items, int spacing) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    for (QWidget* item : items) col->addWidget(item);
    col->addStretch(1);
    return w;
}
}  // namespace

// The cards exist only once the text page is built, so asking for their place builds it. The
// getter is const to callers although it may fill in the page, hence the cast.
QWidget* MediaPanelView::aiCardsPlace() const {
    const_cast<MediaPanelView*>(this)->ensurePage(MediaTab::text);
    return aiCards_;
}

// Sets aiCards_ and registers the grid in grids_. The cards sit outside the grid, so a search that
// narrows the presets leaves them in place.
QWidget* MediaPanelView::buildTextPage() {
    // The two AI cards (automatic captions, on-screen translation) above the presets.
    aiCards_ = new QWidget;
    aiCards_->setObjectName(QStringLiteral("aiCardsPlace"));
    auto* cards = new QVBoxLayout(aiCards_);
    cards->setContentsMargins(KorrinTheme::Spacing::sm, KorrinTheme::Spacing::sm, KorrinTheme::Spacing::sm, 0);
    cards->setSpacing(KorrinTheme::Spacing::sm);
    cards->addWidget(new AutoCaptionsCard(app_, {}, aiCards_));
    cards->addWidget(new OnScreenTranslateCard(app_, {}, aiCards_));

    auto* grid = new TileGrid(116, 160);
    grid->setObjectName(QStringLiteral("textPresetGrid"));
    for (const TextPreset& p : TextPresetCatalog::all()) grid->addTile(new TextPresetTile(app_, p));
    grids_[MediaTab::text] = grid;
    return column({aiCards_, grid}, 0);
}

QWidget* MediaPanelView::buildEffectsPage() {
    auto* grid = new TileGrid(100, 150);
    grid->setObjectName(QStringLiteral("animationGrid"));
    for (const QString& type : EffectRegistry::animationTypes()) grid->addTile(new AnimationPresetTile(app_, type));
    // Registering the grid is part of building the page: ensurePage() looks in grids_ to see that
    // the tab is done, and applySearch() reaches the tiles through it.
    grids_[MediaTab::effects] = grid;
    return column({hint(QString::fromUtf8("Click to apply to the selected clip · drag onto a clip"), T::Typography::micro(), false),
                   grid},
                  T::Spacing::xs);
}

QWidget* MediaPanelView::buildShapesPage() {
    auto* grid = new TileGrid(72, 110);
    grid->setObjectName(QStringLiteral("shapeGrid"));
    for (ShapePreset s : allCases<ShapePreset>()) grid->addTile(new ShapePresetTile(app_, s));
    grids_[MediaTab::shapes] = grid;
    return column({hint(QString::fromUtf8("Click to add at the playhead · move/scale/rotate in the preview"),
                        T::Typography::micro(), false),
                   grid},
                  T::Spacing::xs);
}

QWidget* MediaPanelView::buildBlurPage() {
    auto* grid = new TileGrid(116, 160);
    grid->setObjectName(QStringLiteral("blurGrid"));
    for (const BlurPresetInfo& b : blurPresets()) grid->addTile(new BlurPresetTile(app_, b.style, b.shape, b.name));
    grids_[MediaTab::blur] = grid;
    return column({hint(QString::fromUtf8("Click to add at the playhead, or drag onto the timeline — the blur is its own "
                                          "clip: move/trim it like any clip, drag the patch in the preview to aim it."),
                        T::Typography::caption(), true),
                   grid},
                  T::Spacing::sm);
}

// Replaces a tab's placeholder by its real page, once. A tab found in either map returns at once,
// so callers may ask as often as they like.
void MediaPanelView::ensurePage(MediaTab tab) {
    if (grids_.count(tab) || assetPages_.count(tab)) return;
    QWidget* content = nullptr;
    switch (tab) {
    case MediaTab::audio: {
        QWidget* page = buildAssetPage(MediaTab::audio, std::set<MediaAsset::Kind>{MediaAsset::Kind::audio});
        // Text typed before this page existed never reached it, so the model takes it now; later
        // changes arrive through applySearch().
        assetPages_[tab].model->setSearchText(search_->text());
        const int index = pageIndex_.at(tab);
        QWidget* placeholder = pages_->widget(index);
        // Inserting before removing keeps the stored positions right. For audio at 1, the page
        // goes in at 1, the placeholder moves to 2 and the text page to 3; removing the
        // placeholder brings text back to 2. removeWidget() does not delete the placeholder, so
        // that is done separately.
        pages_->insertWidget(index, page);
        pages_->removeWidget(placeholder);
        placeholder->deleteLater();
        return;
    }
    case MediaTab::text: content = buildTextPage(); break;
    case MediaTab::effects: content = buildEffectsPage(); break;
    case MediaTab::shapes: content = buildShapesPage(); break;
    case MediaTab::blur: content = buildBlurPage(); break;
    case MediaTab::media: return;
    }
    // tileGrid() calls back into ensurePage(), which returns at once because the build function
    // has already put the grid into grids_. A new tile page that did not register its grid would
    // recurse here without end.
    if (TileGrid* grid = tileGrid(tab)) grid->setSearchText(search_->text());
    const int index = pageIndex_.at(tab);
    QWidget* placeholder = pages_->widget(index);
    pages_->insertWidget(index, scrolling(content));
    pages_->removeWidget(placeholder);
    placeholder->deleteLater();
}

// The page is built before the stack switches, so a placeholder is never the visible page. The
// signal comes last, when buttons, page and selectedTab_ agree, and not at all when the tab was
// already selected.
void MediaPanelView::setSelectedTab(MediaTab tab) {
    ensurePage(tab);
    const bool changed = tab != selectedTab_;
    selectedTab_ = tab;
    // Also needed when the selected tab is clicked again: the click has just unchecked its button,
    // and this checks it once more.
    for (auto& [t, b] : tabButtons_) b->setChecked(t == tab);
    pages_->setCurrentIndex(pageIndex_.at(tab));
    if (changed) emit selectedTabChanged(tab);
}

QString MediaPanelView::searchQuery() const { return search_->text(); }

// Reaches the pages built so far; the others pick up the text in ensurePage().
void MediaPanelView::applySearch(const QString& text) {
    for (auto& [tab, page] : assetPages_) {
        page.model->setSearchText(text);
        updateAssetPage(page);  // "no match" names the text, even when no cell came or went
    }
    for (auto& [tab, grid] : grids_) grid->setSearchText(text);
}

QAbstractButton* MediaPanelView::tabButton(MediaTab tab) const {
    const auto it = tabButtons_.find(tab);
    return it == tabButtons_.end() ? nullptr : it->second;
}

// Builds the tab's page if needed. For a tab of tiles the result is null, since such a page has no
// entry in assetPages_; emptyState() and assetModel() work the same way.
QListView* MediaPanelView::assetGrid(MediaTab tab) const {
    const_cast<MediaPanelView*>(this)->ensurePage(tab);
    const auto it = assetPages_.find(tab);
    return it == assetPages_.end() ? nullptr : it->second.view;
}

QWidget* MediaPanelView::emptyState(MediaTab tab) const {
    const_cast<MediaPanelView*>(this)->ensurePage(tab);
    const auto it = assetPages_.find(tab);
    return it == assetPages_.end() ? nullptr : it->second.empty;
}

MediaAssetModel* MediaPanelView::assetModel(MediaTab tab) const {
    const_cast<MediaPanelView*>(this)->ensurePage(tab);
    const auto it = assetPages_.find(tab);
    return it == assetPages_.end() ? nullptr : it->second.model;
}

// The counterpart for tile tabs: null for media and audio, which have no entry in grids_. Calling
// it on a tab not yet shown builds the page but does not select it.
TileGrid* MediaPanelView::tileGrid(MediaTab tab) const {
    const_cast<MediaPanelView*>(this)->ensurePage(tab);
    const auto it = grids_.find(tab);
    return it == grids_.end() ? nullptr : it->second;
}

std::vector<PresetTile*> MediaPanelView::tiles(MediaTab tab) const {
    const TileGrid* g = tileGrid(tab);
    return g ? g->tiles() : std::vector<PresetTile*>{};
}

void MediaPanelView::selectAsset(const QUuid& assetID) {
    app_.editorModel().setSelectedClipIDs({});
    app_.setSelectedAssetID(assetID);
}

// Both actions hold the id by value, so they act on the item that was clicked even if the grid has
// changed since. With a null parent nothing else owns the menu, and the caller must delete it.
QMenu* MediaPanelView::cellMenu(const QUuid& assetID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // A QMenu does not show its actions' tooltips by default; without this the note on removal
    // would stay hidden.
    menu->setToolTipsVisible(true);
    QAction* insert = menu->addAction(QStringLiteral("Insert at Playhead"));
    connect(insert, &QAction::triggered, this, [this, assetID] { PresetActions::insertAtPlayhead(app_, assetID); });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Remove from Library"));
    remove->setToolTip(QStringLiteral("Also removes any timeline clips using this media"));
    remove->setObjectName(QStringLiteral("destructive"));
    connect(remove, &QAction::triggered, this, [this, assetID] { app_.requestRemoveAsset(assetID); });
    return menu;
}

// The log line carries the number of URLs, not their paths. It is written before the check for an
// empty list, so a drop without URLs is logged with 0 and imports nothing.
void MediaPanelView::onDrop(const QList<QUrl>& urls) {
    qCInfo(lcMediaPanel).noquote() << QStringLiteral("Korrin: MediaPanel drop urls=") + QString::number(urls.size());
    QStringList paths;
    paths.reserve(urls.size());
    for (const QUrl& u : urls) paths.append(u.toLocalFile());
    if (!paths.isEmpty()) app_.importFiles(paths);
}

void MediaPanelView::setDropTargeted(bool on) {
    dropTargeted_ = on;
    // The header knows tint_ only as a QWidget, because TintLayer is local to this source file.
    // The cast holds as long as the constructor stores a TintLayer there.
    static_cast<TintLayer*>(tint_)->setTinted(on);
}

// This is the one opaque layer of the column; the pages, their scroll areas and the untinted drop
// layer let it show through.
void MediaPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), T::Colors::panelBackground());
}

}  // namespace morvane
