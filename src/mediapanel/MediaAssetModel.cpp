/*
 * Keeps a filtered copy of the library's items as rows and tells views what changed in them.
 * Library signals and new search text lead to refresh(), which builds fresh rows with
 * computeRows() and compares them with those shown to pick the narrowest announcement.
 * shownSelection_ and fps_ remember the last known selection and frame rate, so a change can be
 * told from a repeat. Pictures and peaks are not copied but looked up in the library by the row's
 * id.
 */
#include "mediapanel/MediaAssetModel.h"

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "mediapanel/MediaPanelRules.h"
#include "ui/AppState.h"
#include "ui/KorrinDragPayload.h"
#include "ui/WindowText.h"

#include <QMimeData>

#include <algorithm>

namespace morvane {

// The starting state is read before the signals are connected, so the first signal has something
// to be compared with. The app is held by reference and must outlive the model.
MediaAssetModel::MediaAssetModel(AppState& app, std::optional<std::set<MediaAsset::Kind>> kinds, QObject* parent)
    : QAbstractListModel(parent), app_(app), kinds_(std::move(kinds)) {
    fps_ = app_.editorModel().timeline().fps;
    shownSelection_ = app_.selectedAssetID();
    rows_ = computeRows();
    connect(&app_.library(), &MediaLibrary::assetsChanged, this, &MediaAssetModel::refresh);
    connect(&app_.library(), &MediaLibrary::waveformsChanged, this, &MediaAssetModel::refresh);
    connect(&app_, &AppState::selectedAssetIDChanged, this, &MediaAssetModel::onSelectionChanged);
    connect(&app_.editorModel(), &EditorViewModel::timelineChanged, this, [this] {
        const double fps = app_.editorModel().timeline().fps;
        // Most timeline edits leave the rate alone and end here.
        if (fps == fps_) return;
        fps_ = fps;
        // New rows start without labels, so this drops those made at the old rate. refresh()
        // itself may announce nothing, because sameLook() doesn't compare labels, so announceAll()
        // has to follow.
        refresh();
        announceAll({DurationLabelRole});  // stills read their length at the new rate
    });
}

void MediaAssetModel::setSearchText(const QString& text) {
    if (text == search_) return;
    search_ = text;
    refresh();
}

std::vector<MediaAssetModel::Row> MediaAssetModel::computeRows() const {
    std::vector<Row> out;
    const MediaLibrary& lib = app_.library();
    out.reserve(lib.assets().size());
    const auto& thumbs = lib.thumbnails();
    const auto& waves = lib.waveforms();
    for (const MediaAsset& a : lib.assets()) {
        // Absent kinds keep every item, while an empty set would keep none.
        if (kinds_ && !kinds_->count(a.kind)) continue;
        if (!matchesSearch(a.name, search_)) continue;
        const auto t = thumbs.find(a.id);
        const auto w = waves.find(a.id);
        // The cache key and the peak count stand for picture and sound in sameLook(), so the data
        // itself need not be compared.
        out.push_back(Row{a.id, a.kind, a.name, a.durationFrames, t == thumbs.end() ? 0 : t->second.cacheKey(),
                          w == waves.end() ? 0 : w->second.size(), std::nullopt});
    }
    return out;
}

void MediaAssetModel::refresh() {
    std::vector<Row> next = computeRows();
    const size_t old = rows_.size();
    const auto sameID = [](const Row& a, const Row& b) { return a.id == b.id; };
    // The size test must come first, or std::equal could read past the end of next. Going from A,
    // B to A, B, C passes; A, C or A alone leads to the reset below. An empty old list passes too,
    // so its first items are inserted.
    if (next.size() >= old && std::equal(rows_.begin(), rows_.end(), next.begin(), sameID)) {
        // Same items, maybe more at the end: the common part may show new
        // data (a thumbnail came, a probe told the length).
        std::vector<Row> tail(next.begin() + qsizetype(old), next.end());
        // Cut to the old length, so that rowCount() stays unchanged until beginInsertRows()
        // announces the tail. With 3 old rows and 2 new ones, that call names rows 3 to 4.
        next.resize(old);
        std::vector<int> changed;
        for (size_t i = 0; i < old; ++i)
            if (!sameLook(rows_[i], next[i])) changed.push_back(int(i));
        // The new rows go in before the signals, since views read the data while handling them.
        rows_ = std::move(next);
        for (int r : changed) emit dataChanged(index(r), index(r));
        if (!tail.empty()) {
            beginInsertRows({}, int(old), int(old + tail.size() - 1));
            rows_.insert(rows_.end(), tail.begin(), tail.end());
            endInsertRows();
        }
        return;
    }
    // A removal, reorder or insertion in the middle ends up here. Views lose their current index
    // and selection.
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
}

bool MediaAssetModel::sameLook(const Row& a, const Row& b) {
    return a.id == b.id && a.kind == b.kind && a.name == b.name && a.durationFrames == b.durationFrames &&
           a.pictureKey == b.pictureKey && a.peakCount == b.peakCount;
}

void MediaAssetModel::announceAll(const QList<int>& roles) {
    // With no rows, the last index would be -1.
    if (rows_.empty()) return;
    emit dataChanged(index(0), index(int(rows_.size()) - 1), roles);
}

void MediaAssetModel::onSelectionChanged() {
    const std::optional<QUuid> now = app_.selectedAssetID();
    // Both the tile losing the border and the one gaining it need repainting. An item hidden by
    // the filter has no row and is skipped.
    for (const std::optional<QUuid>& id : {shownSelection_, now}) {
        if (!id) continue;
        const int r = rowOf(*id);
        if (r >= 0) emit dataChanged(index(r), index(r), {SelectedRole});
    }
    shownSelection_ = now;
}

int MediaAssetModel::rowOf(const QUuid& id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return int(i);
    return -1;
}

// The pointer leads into the library's own storage, so use it at once and don't keep it across
// library changes. A stored but null image counts as none.
const QImage* MediaAssetModel::thumbnail(int r) const {
    const Row* row = this->row(r);
    if (!row) return nullptr;
    const auto& thumbs = app_.library().thumbnails();
    const auto it = thumbs.find(row->id);
    return it == thumbs.end() || it->second.isNull() ? nullptr : &it->second;
}

// The span borrows the library's peaks, with the same limit on its life as thumbnail().
std::span<const float> MediaAssetModel::peaks(int r) const {
    const Row* row = this->row(r);
    if (!row) return {};
    const auto& waves = app_.library().waveforms();
    const auto it = waves.find(row->id);
    if (it == waves.end()) return {};
    return std::span<const float>(it->second.data(), it->second.size());
}

QString MediaAssetModel::durationLabel(int r) const {
    const Row* row = this->row(r);
    if (!row) return {};
    // The label is made once and kept in the row until refresh() replaces it. The temporary asset
    // carries just the kind and frames that assetSeconds() reads.
    if (!row->label) {
        MediaAsset a;
        a.kind = row->kind;
        a.durationFrames = row->durationFrames;
        row->label = morvane::durationLabel(assetSeconds(a, probedSeconds(app_.library(), row->id), fps_));
    }
    return *row->label;
}

bool MediaAssetModel::isSelected(int r) const {
    const Row* row = this->row(r);
    const std::optional<QUuid> sel = app_.selectedAssetID();
    return row && sel && *sel == row->id;
}

// The search text is left out on purpose of the test, so a caller can tell an empty library from a
// search without matches.
bool MediaAssetModel::hasItemsOfItsKinds() const {
    for (const MediaAsset& a : app_.library().assets())
        if (!kinds_ || kinds_->count(a.kind)) return true;
    return false;
}

// A valid parent has no rows, which keeps the list flat.
int MediaAssetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant MediaAssetModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which row() returns null.
    const Row* row = this->row(index.row());
    if (!row || index.parent().isValid()) return {};
    switch (role) {
    case Qt::DisplayRole: return row->name;
    case Qt::ToolTipRole: return windowText::elided(row->name);
    case AssetIDRole: return row->id;
    case KindRole: return int(row->kind);
    case DurationLabelRole: return durationLabel(index.row());
    case SelectedRole: return isSelected(index.row());
    default: return {};
    }
}

Qt::ItemFlags MediaAssetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList MediaAssetModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* MediaAssetModel::mimeData(const QModelIndexList& indexes) const {
    // The first index with a row supplies the payload and the rest are ignored. With none, the
    // null result means the view starts no drag.
    for (const QModelIndex& i : indexes)
        if (const Row* row = this->row(i.row())) return KorrinDragPayload::mimeData(KorrinDragPayload::asset(row->id));
    return nullptr;
}

}  // namespace morvane
