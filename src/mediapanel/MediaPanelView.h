#pragma once
// MediaPanelView: the left column of the main window.
//
// Under the header "Library" (with the "+" import button) it shows a strip
// of six tabs, a search field and, below a divider, the content area: the
// library's items as a grid (all kinds, or only sound), the text presets
// (below the place the two AI cards take), the animation presets, the shape
// stickers and the censor presets. The search text narrows every grid by
// name, letter case ignored.
//
// Files dropped anywhere on the content area, whatever tab is shown, go into
// the library only (AppState::importFiles, one after another, each at the
// timeline's frame rate then in force); the drop writes
// "Korrin: MediaPanel drop urls=<count>" first. Dropped text (the panel's own
// payloads, anything else) is ignored and never logged. While a drag hovers
// the content area is tinted.
//
// The panel edits only through EditorViewModel and AppState. The asset grids
// repaint when the library's items or waveforms change and when the library
// selection changes, not on other editor changes; only a hovered animation
// tile runs a timer.
//
// GUI thread only. One panel per window; its state (tab, search text) is
// not saved.

#include <QUuid>
#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "mediapanel/MediaPanelRules.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;

namespace morvane {

class AppState;
class KorrinDropArea;
class KorrinIconButton;
class LibraryCellDelegate;
class MediaAssetModel;
class PresetTile;
class TileGrid;

class MediaPanelView final : public QWidget {
    Q_OBJECT
public:
    explicit MediaPanelView(AppState& app, QWidget* parent = nullptr);
    ~MediaPanelView() override;

    MediaTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(MediaTab tab);
    QString searchQuery() const;
    bool isDropTargeted() const { return dropTargeted_; }

    // Pieces, for the window and for tests.
    KorrinIconButton* importButton() const { return importButton_; }
    QAbstractButton* tabButton(MediaTab tab) const;
    QLineEdit* searchField() const { return search_; }
    KorrinDropArea* dropArea() const { return dropArea_; }
    // The asset grid and its empty state of the media or audio tab.
    QListView* assetGrid(MediaTab tab) const;
    QWidget* emptyState(MediaTab tab) const;
    MediaAssetModel* assetModel(MediaTab tab) const;
    // The tiles of the text, effects, shapes or blur tab, in grid order (the
    // page is built on first use).
    std::vector<PresetTile*> tiles(MediaTab tab) const;
    TileGrid* tileGrid(MediaTab tab) const;
    // Where the text tab's two AI cards go (empty until they exist).
    QWidget* aiCardsPlace() const;

    // The context menu of a library cell (owned by the caller): "Insert at
    // Playhead", a separator, "Remove from Library".
    QMenu* cellMenu(const QUuid& assetID, QWidget* parent = nullptr);
    // A cell's click: no clip selected, this item selected (in this order).
    void selectAsset(const QUuid& assetID);

signals:
    void selectedTabChanged(MediaTab tab);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct AssetPage {
        MediaTab tab = MediaTab::media;
        QStackedWidget* stack = nullptr;
        QListView* view = nullptr;
        QWidget* empty = nullptr;
        QLabel* emptyIcon = nullptr;
        QLabel* emptyText = nullptr;
        QString emptySymbol;  // the one the icon shows
        MediaAssetModel* model = nullptr;
        LibraryCellDelegate* delegate = nullptr;
    };

    QWidget* buildTabStrip();
    QWidget* buildSearchRow();
    QWidget* buildAssetPage(MediaTab tab, std::optional<std::set<MediaAsset::Kind>> kinds);
    void ensurePage(MediaTab tab);
    QWidget* buildTextPage();
    QWidget* buildEffectsPage();
    QWidget* buildShapesPage();
    QWidget* buildBlurPage();
    QWidget* scrolling(QWidget* content);
    QWidget* hint(const QString& text, const QFont& font, bool wrap);
    void updateAssetPage(AssetPage& page);
    void relayoutAssetGrid(AssetPage& page);
    void applySearch(const QString& text);
    void onDrop(const QList<QUrl>& urls);
    void setDropTargeted(bool on);

    AppState& app_;
    MediaTab selectedTab_ = MediaTab::media;
    bool dropTargeted_ = false;

    KorrinIconButton* importButton_ = nullptr;
    std::map<MediaTab, QAbstractButton*> tabButtons_;
    QLineEdit* search_ = nullptr;
    KorrinDropArea* dropArea_ = nullptr;
    QWidget* tint_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::map<MediaTab, int> pageIndex_;
    std::map<MediaTab, AssetPage> assetPages_;
    std::map<MediaTab, TileGrid*> grids_;
    QWidget* aiCards_ = nullptr;
};

}  // namespace morvane
