/*
 * Holds the panel's two fixed menu tables and makes its texts from plain values. The preset table
 * is the common source for formats: matchingPreset() searches it by pixel size, presetInfo()
 * indexes it by enum value, and formatLabel() and formatItem() take the ratio text from it.
 */
#include "preview/PreviewTypes.h"

#include "ui/TimecodeFormatter.h"

#include <cmath>

namespace morvane {

QString previewZoomLabel(const PreviewZoom& zoom) {
    return zoom.fit ? QStringLiteral("Fit") : QString::number(zoom.percent) + QLatin1Char('%');
}

const std::array<PreviewZoom, 5>& previewZoomMenu() {
    static const std::array<PreviewZoom, 5> m = {PreviewZoom::fitting(), PreviewZoom::percentage(25),
                                                 PreviewZoom::percentage(50), PreviewZoom::percentage(100),
                                                 PreviewZoom::percentage(200)};
    return m;
}

const std::array<AspectRatioPresetInfo, 6>& aspectRatioPresets() {
    // The rows must stand in the order of the enum, since presetInfo() uses the enum's value as
    // the index.
    static const std::array<AspectRatioPresetInfo, 6> table = {{
        {AspectRatioPreset::widescreen, "widescreen", 1920, 1080, "16:9", "YouTube", "play.rectangle"},
        {AspectRatioPreset::vertical, "vertical", 1080, 1920, "9:16", "TikTok / Reels / Shorts", "iphone"},
        {AspectRatioPreset::square, "square", 1080, 1080, "1:1", "Instagram", "square"},
        {AspectRatioPreset::portrait, "portrait", 1080, 1350, "4:5", "Instagram Post", "rectangle.portrait"},
        {AspectRatioPreset::classic, "classic", 1440, 1080, "4:3", "Classic TV", "tv"},
        {AspectRatioPreset::cinema, "cinema", 2560, 1080, "21:9", "Cinema", "film"},
    }};
    return table;
}

const AspectRatioPresetInfo& presetInfo(AspectRatioPreset p) { return aspectRatioPresets()[size_t(p)]; }

// Compares pixels, not proportions: 1280x720 matches no row although it is 16:9, so its label
// reads "1280:720".
std::optional<AspectRatioPreset> matchingPreset(int64_t width, int64_t height) {
    for (const auto& info : aspectRatioPresets())
        if (info.width == width && info.height == height) return info.preset;
    return std::nullopt;
}

namespace previewText {

QString timecode(int64_t frame, double fps) { return TimecodeFormatter::format(frame, fps); }

QString formatLabel(int64_t width, int64_t height) {
    if (auto p = matchingPreset(width, height)) return QString::fromLatin1(presetInfo(*p).ratioLabel);
    return QString::number(width) + QLatin1Char(':') + QString::number(height);
}

QString formatItem(AspectRatioPreset p) {
    const auto& info = presetInfo(p);
    return QString::fromLatin1(info.ratioLabel) + QStringLiteral(" \u2014 ") + QString::fromUtf8(info.title);
}

QStringList badges(int64_t width, int64_t height, double fps, size_t assetCount) {
    QStringList out;
    out << QString::number(width) + QChar(0x00D7) + QString::number(height);
    // Cuts the fraction off instead of rounding, so 29.97 shows as 29. A rate that is infinite or
    // not a number shows as 0, as converting it to an integer would be undefined.
    const double whole = std::isfinite(fps) ? std::trunc(fps) : 0;
    out << QString::number(qint64(whole)) + QStringLiteral(" fps");
    if (assetCount > 0) out << QString::number(assetCount) + QStringLiteral(" assets");
    return out;
}

QString missingMedia(const std::vector<MissingSource>& missing) {
    if (missing.empty()) return {};
    // Both texts go in with one arg() call, so a "%2" inside the clip name is not taken for a
    // placeholder.
    if (missing.size() == 1)
        return QStringLiteral("No media: clip \u201C%1\u201D (%2)").arg(missing[0].clipName, missing[0].fileProblem());
    QStringList names;
    for (size_t i = 0; i < missing.size() && i < 3; ++i) names << QStringLiteral("\u201C%1\u201D").arg(missing[i].clipName);
    // Two names are joined by "and", three by commas. With five clips the first three are named
    // and " and 2 more" follows.
    QString list = names.size() == 2 ? names.join(QStringLiteral(" and ")) : names.join(QStringLiteral(", "));
    if (missing.size() > 3) list += QStringLiteral(" and %1 more").arg(missing.size() - 3);
    // The count goes in before the list, so percent signs in clip names are not replaced.
    return QStringLiteral("No media: %1 clips (%2)").arg(missing.size()).arg(list);
}

}  // namespace previewText

}  // namespace morvane
