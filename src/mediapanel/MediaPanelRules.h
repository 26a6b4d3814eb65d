#pragma once
// The media panel's rules, apart from its widgets: the tab table, the search
// match, the library cell's duration label and kind colours, the censor
// presets with their mosaic, the shape tiles' names and glyphs.
//
// All pure and callable from any thread; the widgets read them and the
// tests check them as tables.

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/BlurRegionStyle.h"
#include "model/MediaAsset.h"
#include "model/ShapePreset.h"

namespace morvane {

class MediaLibrary;

// ---- Tabs ----------------------------------------------------------------------------------

enum class MediaTab { media, audio, text, effects, shapes, blur };

struct MediaTabInfo {
    MediaTab tab;
    QString rawValue;   // "media", "audio", ...
    QString symbol;     // the tab strip's icon
    QString emptyHint;  // the asset grids' empty state; empty for the others
};

// The six tabs in the order of the tab strip.
const std::vector<MediaTabInfo>& mediaTabs();
const MediaTabInfo& mediaTabInfo(MediaTab tab);
// The raw value with its first letter upper-cased ("Media", "Effects").
QString mediaTabTooltip(MediaTab tab);

// ---- Search --------------------------------------------------------------------------------

// Whether a tile or cell named `name` stays visible for the search text: an
// empty (or blank) query keeps everything; otherwise the trimmed query must
// appear in the name, letter case ignored.
bool matchesSearch(const QString& name, const QString& query);

// What an asset grid shows when it has no cell: the tab's empty hint while
// the library holds nothing of the tab's kinds; when it does and the search
// text keeps none of it, "No media matches “<query>”" ("No audio matches …"
// on the audio tab), the trimmed query cut to 40 characters with "…".
struct EmptyGridText {
    QString text;
    QString symbol;  // "square.and.arrow.down", or "magnifyingglass" for no match
};
EmptyGridText emptyGridText(MediaTab tab, bool libraryHasItems, const QString& query);

// ---- Library cell --------------------------------------------------------------------------

// Whole seconds as "%02d:%02d" (minutes grow past two digits); negative or
// non-finite lengths read 00:00.
QString durationLabel(double seconds);
// The length a cell shows, in seconds: the probed length of a video or audio
// file when it is known, else the stored frames at the timeline's rate
// (frames / max(fps, 1)); an image always from its frames.
double assetSeconds(const MediaAsset& asset, std::optional<double> probedSeconds, double timelineFPS);
// The probed length of an item's file, when its probe has finished.
std::optional<double> probedSeconds(const MediaLibrary& library, const QUuid& id);
// The kind colours: video clipVideo, audio clipAudio, image clipAdjustment.
QColor kindColor(MediaAsset::Kind kind);
// The placeholder symbol of an item without a thumbnail ("play.rectangle",
// "waveform", "photo").
QString placeholderSymbol(MediaAsset::Kind kind);

// ---- Censor presets ------------------------------------------------------------------------

struct BlurPresetInfo {
    BlurRegionStyle style;
    QString shape;  // "rect" or "ellipse"
    QString name;
};
// Blur, Blur Oval, Mosaic, Mosaic Oval, Black Box, Black Oval.
const std::vector<BlurPresetInfo>& blurPresets();
// 18 for "ellipse" (fully round ends on the 36-high patch), else 4.
double blurPatchCornerRadius(const QString& shape);
// The mosaic's squares over a w x h area: floor(h/6 + 1) rows, floor(w/6 + 1) columns.
struct MosaicGrid {
    int rows = 0;
    int columns = 0;
};
MosaicGrid mosaicGrid(double w, double h);
// The white level of the square in row r, column c: ((7r + 13c) mod 5) / 5 * 0.6 + 0.2.
double mosaicLevel(int row, int column);

// ---- Shapes --------------------------------------------------------------------------------

// The glyph drawn on a shape tile ("square.fill", "app.fill", ...).
QString shapeSymbol(ShapePreset shape);
// "Add a <display name> sticker at the playhead".
QString shapeTooltip(ShapePreset shape);

// ---- Animation tiles -----------------------------------------------------------------------

// "Click: apply \"<type>\" to the selected clip (or the clip at the playhead)".
QString animationTooltip(const QString& type);

}  // namespace morvane
