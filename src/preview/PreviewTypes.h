#pragma once
// Values of the preview panel: the zoom menu, the canvas formats of the
// format menu, and the texts the panel shows (timecodes, badges, labels).
// The zoom itself is the application state's PreviewZoom.

#include "ui/AppState.h"

#include <QString>
#include <QStringList>

#include "compositing/library/MissingMedia.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvane {

// The zoom menu: fit, then 25, 50, 100 and 200 percent.
const std::array<PreviewZoom, 5>& previewZoomMenu();
// "Fit", or the percent followed by "%".
QString previewZoomLabel(const PreviewZoom& zoom);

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
// "HH:MM:SS:FF" at the whole-number rate (the shared timecode formatter).
QString timecode(int64_t frame, double fps);
// The format menu's label: the preset's ratio, or "W:H" when none matches.
QString formatLabel(int64_t width, int64_t height);
// A format menu item: "16:9 — YouTube".
QString formatItem(AspectRatioPreset p);
// The heads-up badges: "1920×1080", "29 fps" and, with assets, "3 assets".
QStringList badges(int64_t width, int64_t height, double fps, size_t assetCount);
// The warning for clips without a readable source: "No media: clip “Beach”
// (beach.mp4 was not found)", or "No media: 4 clips (“A”, “B”, “C” and 1
// more)"; empty when there are none.
QString missingMedia(const std::vector<MissingSource>& missing);
}  // namespace previewText

}  // namespace morvane
