#pragma once
// MediaAssetModel: the media panel's list of library items, as an item model
// for its grid views: every item of the library in import order, or only
// those of the given kinds, narrowed by the search text (matchesSearch).
//
// Each row carries the item's id, kind, name and duration label (made when
// a cell first shows it); the cell
// delegate reads the item's cached thumbnail and peaks through
// thumbnail()/peaks(), which only look them up (nothing is ever built here).
//
// It follows the library and the state object, not every editor change:
//  - assetsChanged and waveformsChanged: rows appended at the end are
//    inserted as such; of a list with the same ids only the rows whose
//    picture, peaks, name or length changed announce changed data; anything
//    else resets the model;
//  - selectedAssetIDChanged: changed data of the old and new selected rows;
//  - a change of the timeline's frame rate: the duration labels again
//    (stills read their length at that rate).
//
// A drag of rows carries the first row's asset payload ("korrin-asset:" +
// the id in upper case) as text/plain and nothing else.
//
// GUI thread only.

#include <QAbstractListModel>
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "model/MediaAsset.h"

namespace morvane {

class AppState;

class MediaAssetModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { AssetIDRole = Qt::UserRole + 1, KindRole, DurationLabelRole, SelectedRole };

    struct Row {
        QUuid id;
        MediaAsset::Kind kind = MediaAsset::Kind::video;
        QString name;
        int64_t durationFrames = 0;
        qint64 pictureKey = 0;  // the cached thumbnail's cache key, 0 when none
        size_t peakCount = 0;   // how many peaks are cached
        // Made on first use (only shown cells need it), dropped on refresh.
        mutable std::optional<QString> label;
    };

    // `kinds` absent: every kind.
    MediaAssetModel(AppState& app, std::optional<std::set<MediaAsset::Kind>> kinds, QObject* parent = nullptr);

    void setSearchText(const QString& text);
    const QString& searchText() const { return search_; }
    // Whether the library holds any item of the model's kinds, whatever the
    // search text keeps.
    bool hasItemsOfItsKinds() const;

    const std::vector<Row>& rows() const { return rows_; }
    const Row* row(int r) const { return r >= 0 && r < int(rows_.size()) ? &rows_[size_t(r)] : nullptr; }
    int rowOf(const QUuid& id) const;
    // The library's cached thumbnail of the row's item, or null.
    const QImage* thumbnail(int r) const;
    // The library's cached peaks of the row's item (empty when none yet).
    std::span<const float> peaks(int r) const;
    bool isSelected(int r) const;
    // The row's duration label: the file's probed length, or its frames at
    // the timeline's rate (durationLabel / assetSeconds).
    QString durationLabel(int r) const;

    // Recomputes the rows now (the signals above call it).
    void refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    std::vector<Row> computeRows() const;
    void onSelectionChanged();
    void announceAll(const QList<int>& roles = {});
    static bool sameLook(const Row& a, const Row& b);

    AppState& app_;
    std::optional<std::set<MediaAsset::Kind>> kinds_;
    QString search_;
    std::vector<Row> rows_;
    std::optional<QUuid> shownSelection_;
    double fps_ = 0;
};

}  // namespace morvane
