#pragma once
// Values of the preview panel: the canvas zoom, the canvas formats of the
// format menu, and the texts the panel shows (timecodes, badges, labels).

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace morvane {

// The zoom of the preview canvas: fitted into the area, or a percent of the
// canvas's pixel size (one canvas pixel = percent / 100 points).
struct PreviewZoom {
    enum class Kind { fit, percent };
    Kind kind = Kind::fit;
    int value = 100;  // the percent; ignored for fit

    static PreviewZoom fit() { return {}; }
    static PreviewZoom percent(int p) { return {Kind::percent, p}; }
    bool isFit() const { return kind == Kind::fit; }
    // "Fit", or the percent followed by "%".
    QString label() const;
    // What the zoom menu offers, in order: fit, 25, 50, 100, 200.
    static const std::array<PreviewZoom, 5>& menu();

    friend bool operator==(const PreviewZoom& a, const PreviewZoom& b) {
        return a.kind == b.kind && (a.kind == Kind::fit || a.value == b.value);
    }
};

// The canvas formats offered by the format menu, in menu order.
enum class AspectRatioPreset { widescreen, vertical, square, portrait, classic, cinema };

struct AspectRatioPresetInfo {
    AspectRatioPreset preset;
    const char* rawValue;
    int width;
    int height;
    const char* ratioLabel;
    const char* title;
    const char* icon;  // symbol name
};

const std::array<AspectRatioPresetInfo, 6>& aspectRatioPresets();
const AspectRatioPresetInfo& presetInfo(AspectRatioPreset p);
// The first preset whose canvas size is exactly width x height.
std::optional<AspectRatioPreset> matchingPreset(int64_t width, int64_t height);

namespace previewText {
// "HH:MM:SS:FF" at the whole-number rate (at least 1).
QString timecode(int64_t frame, double fps);
// The format menu's label: the preset's ratio, or "W:H" when none matches.
QString formatLabel(int64_t width, int64_t height);
// A format menu item: "16:9 — YouTube".
QString formatItem(AspectRatioPreset p);
// The heads-up badges: "1920×1080", "29 fps" and, with assets, "3 assets".
QStringList badges(int64_t width, int64_t height, double fps, size_t assetCount);
}  // namespace previewText

// The preview's look: the application theme's values for what it draws.
namespace previewTheme {
QColor accent();
QColor warning();
QColor success();
QColor panelHeader();
QColor canvasBackground();
QColor controlBackground();
QColor controlBackgroundHover();
QColor accentMuted();
QColor divider();
QColor textPrimary();
QColor textSecondary();
QFont caption();    // 11 regular
QFont micro();      // 10 medium
QFont monoLarge();  // 22 semibold, monospaced
QFont system(int pixelSize, QFont::Weight weight);
inline constexpr int spacingXs = 4;
inline constexpr int spacingSm = 8;
inline constexpr int spacingMd = 12;
inline constexpr double radiusXs = 3;
inline constexpr double radiusSm = 5;
inline constexpr double radiusMd = 8;
}  // namespace previewTheme

}  // namespace morvane
