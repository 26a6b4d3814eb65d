/*
 * Gathers the media panel's fixed tables and its small rules for text, lengths, colours and
 * symbols. The tables are built on first use and handed out by reference, and lookups fall back to
 * a default instead of failing. A tile's length passes through three functions: probedSeconds()
 * reads it from the file, assetSeconds() chooses between that and the frame count, and
 * durationLabel() formats it.
 */
#include "mediapanel/MediaPanelRules.h"

#include "compositing/MediaLibrary.h"
#include "ui/theme/KorrinTheme.h"

#include <cmath>

namespace morvane {

const std::vector<MediaTabInfo>& mediaTabs() {
    static const std::vector<MediaTabInfo> tabs = {
        {MediaTab::media, QStringLiteral("media"), QStringLiteral("photo.on.rectangle.angled"),
         QStringLiteral("Drop files here or click + to import")},
        {MediaTab::audio, QStringLiteral("audio"), QStringLiteral("waveform"),
         QString::fromUtf8("Drop audio files here (.mp3, .wav, .m4a…)")},
        {MediaTab::text, QStringLiteral("text"), QStringLiteral("textformat"), QString()},
        {MediaTab::effects, QStringLiteral("effects"), QStringLiteral("wand.and.stars"), QString()},
        {MediaTab::shapes, QStringLiteral("shapes"), QStringLiteral("square.on.circle"), QString()},
        {MediaTab::blur, QStringLiteral("blur"), QStringLiteral("drop.fill"), QString()},
    };
    return tabs;
}

// A tab not in the table gets the first entry, so the table must never be empty and its first
// place matters.
const MediaTabInfo& mediaTabInfo(MediaTab tab) {
    for (const MediaTabInfo& t : mediaTabs())
        if (t.tab == tab) return t;
    return mediaTabs().front();
}

QString mediaTabTooltip(MediaTab tab) {
    QString raw = mediaTabInfo(tab).rawValue;
    // raw is a copy, so the table keeps its lower-case value. The test guards raw[0] against an
    // empty string.
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

// A blank query matches every name. Otherwise " Clip " finds "myclip.mp4", as outer spaces and
// case don't count.
bool matchesSearch(const QString& name, const QString& query) {
    const QString q = query.trimmed();
    return q.isEmpty() || name.contains(q, Qt::CaseInsensitive);
}

EmptyGridText emptyGridText(MediaTab tab, bool libraryHasItems, const QString& query) {
    const QString q = query.trimmed();
    // The import hint also wins over a query when the library has nothing to search.
    if (!libraryHasItems || q.isEmpty()) return {mediaTabInfo(tab).emptyHint, QStringLiteral("square.and.arrow.down")};
    constexpr int kShown = 40;
    // Lengths count UTF-16 units. If the 40th unit is the first half of a surrogate pair, the cut
    // moves to 39 so that the character isn't split.
    const int cut = q.size() > kShown && q[kShown - 1].isHighSurrogate() ? kShown - 1 : kShown;
    const QString shown = q.size() > kShown ? q.left(cut) + QChar(0x2026) : q;
    const QString what = tab == MediaTab::audio ? QStringLiteral("audio") : QStringLiteral("media");
    // Passing both values in one arg() call keeps a "%1" typed by the user as plain text.
    return {QStringLiteral("No %1 matches \u201C%2\u201D").arg(what, shown), QStringLiteral("magnifyingglass")};
}

QString durationLabel(double seconds) {
    // Fractions are dropped, so 59.9 reads 00:59. There is no hours field: 3725 seconds read
    // 62:05. NaN, infinite and negative lengths become 0 before the conversion to an integer,
    // which is undefined for the first two.
    const int64_t s = (std::isfinite(seconds) && seconds > 0) ? int64_t(seconds) : 0;
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

double assetSeconds(const MediaAsset& asset, std::optional<double> probed, double timelineFPS) {
    // A still's length comes from its frames even when a probed value exists.
    if (asset.kind != MediaAsset::Kind::image && probed && std::isfinite(*probed) && *probed >= 0) return *probed;
    // An unusable rate, or one below 1, counts as 1, which also avoids dividing by zero. 150
    // frames at 30 make 5 seconds.
    const double fps = (std::isfinite(timelineFPS) && timelineFPS >= 1) ? timelineFPS : 1.0;
    return double(asset.durationFrames) / fps;
}

// No asset, no loaded info, a failed load and an unusable length all give nullopt, which sends
// assetSeconds() to the frame count.
std::optional<double> probedSeconds(const MediaLibrary& library, const QUuid& id) {
    const media::AssetPtr av = library.avAsset(id);
    if (!av) return std::nullopt;
    const auto info = av->loadedInfo();
    if (!info || !info->ok()) return std::nullopt;
    const double s = info->value().duration.seconds();
    if (!std::isfinite(s) || s < 0) return std::nullopt;
    return s;
}

QColor kindColor(MediaAsset::Kind kind) {
    switch (kind) {
    case MediaAsset::Kind::video: return KorrinTheme::Colors::clipVideo();
    case MediaAsset::Kind::audio: return KorrinTheme::Colors::clipAudio();
    case MediaAsset::Kind::image: return KorrinTheme::Colors::clipAdjustment();
    }
    // Reached just for a value outside the enum. With no default case above, compilers can warn
    // when a new kind is left out.
    return KorrinTheme::Colors::clipVideo();
}

QString placeholderSymbol(MediaAsset::Kind kind) {
    switch (kind) {
    case MediaAsset::Kind::video: return QStringLiteral("play.rectangle");
    case MediaAsset::Kind::audio: return QStringLiteral("waveform");
    case MediaAsset::Kind::image: return QStringLiteral("photo");
    }
    return QStringLiteral("photo");
}

// Each style appears once per shape. The shape strings must stay exactly as written, as
// blurPatchCornerRadius() compares with "ellipse" and treats anything else as a rectangle.
const std::vector<BlurPresetInfo>& blurPresets() {
    static const std::vector<BlurPresetInfo> presets = {
        {BlurRegionStyle::blur, QStringLiteral("rect"), QStringLiteral("Blur")},
        {BlurRegionStyle::blur, QStringLiteral("ellipse"), QStringLiteral("Blur Oval")},
        {BlurRegionStyle::pixelate, QStringLiteral("rect"), QStringLiteral("Mosaic")},
        {BlurRegionStyle::pixelate, QStringLiteral("ellipse"), QStringLiteral("Mosaic Oval")},
        {BlurRegionStyle::black, QStringLiteral("rect"), QStringLiteral("Black Box")},
        {BlurRegionStyle::black, QStringLiteral("ellipse"), QStringLiteral("Black Oval")},
    };
    return presets;
}

double blurPatchCornerRadius(const QString& shape) { return shape == QLatin1String("ellipse") ? 18.0 : 4.0; }

MosaicGrid mosaicGrid(double w, double h) {
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // sizes.
    if (!(w > 0) || !(h > 0)) return {};
    // Cells are 6 units wide and high, and the added one covers a partial cell at the end. A 60 x
    // 40 area gives 7 from its height and 11 from its width.
    return {int(std::floor(h / 6 + 1)), int(std::floor(w / 6 + 1))};
}

double mosaicLevel(int row, int column) {
    // The pattern repeats every five cells, and adding 5 keeps negative indexes in range. The five
    // levels run from 0.2 to 0.68: row 0, column 1 gives 13 % 5 = 3, so 0.56.
    const int m = ((7 * row + 13 * column) % 5 + 5) % 5;
    return double(m) / 5.0 * 0.6 + 0.2;
}

QString shapeSymbol(ShapePreset shape) {
    switch (shape) {
    case ShapePreset::square: return QStringLiteral("square.fill");
    case ShapePreset::roundedSquare: return QStringLiteral("app.fill");
    case ShapePreset::circle: return QStringLiteral("circle.fill");
    case ShapePreset::ring: return QStringLiteral("circle");
    case ShapePreset::triangle: return QStringLiteral("triangle.fill");
    case ShapePreset::star: return QStringLiteral("star.fill");
    case ShapePreset::heart: return QStringLiteral("heart.fill");
    case ShapePreset::arrowRight: return QStringLiteral("arrow.right");
    }
    return QStringLiteral("square.fill");
}

QString shapeTooltip(ShapePreset shape) {
    return QStringLiteral("Add a ") + displayName(shape) + QStringLiteral(" sticker at the playhead");
}

// The name is joined with + rather than put in by arg(), so a percent sign in it has no special
// meaning.
QString animationTooltip(const QString& type) {
    return QStringLiteral("Click: apply \"") + type + QStringLiteral("\" to the selected clip (or the clip at the playhead)");
}

}  // namespace morvane
