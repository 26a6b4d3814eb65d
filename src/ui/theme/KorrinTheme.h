#pragma once
// KorrinTheme: the design constants every view of the application draws
// with: named colours, spacing steps, corner radii, type styles, panel and
// lane sizes and the clip shadow. There is one dark look; nothing here
// changes at run time.
//
// Sizes are device-independent pixels (Qt's logical pixels); type sizes are
// pixel sizes, so a 12-pixel body font is 12 logical pixels tall on every
// screen.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>

#include <optional>

namespace morvane::KorrinTheme {

namespace Colors {
QColor canvasBackground();
QColor panelBackground();
QColor panelElevated();
QColor panelHeader();
QColor divider();
QColor hairline();
QColor timelineBackground();
QColor trackBackground();
QColor trackHeader();
QColor rulerBackground();
QColor playhead();
QColor playheadShadow();
QColor clipVideo();
QColor clipVideoAccent();
QColor clipAudio();
QColor clipAudioAccent();
QColor clipText();
QColor clipAdjustment();
QColor textPrimary();
QColor textSecondary();
QColor textTertiary();
QColor textDisabled();
QColor accent();
QColor accentMuted();
QColor warning();
QColor success();
QColor controlBackground();
QColor controlBackgroundHover();
// The system purple of the dark appearance (the logo symbol's gradient end).
QColor systemPurple();
}  // namespace Colors

namespace Spacing {
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int sm = 8;
inline constexpr int md = 12;
inline constexpr int lg = 16;
inline constexpr int xl = 24;
}  // namespace Spacing

namespace Radius {
inline constexpr double xs = 3;
inline constexpr double sm = 5;
inline constexpr double md = 8;
}  // namespace Radius

namespace Typography {
QFont titleLarge();     // 15 semibold
QFont body();           // 12 regular
QFont bodyMedium();     // 12 medium
QFont caption();        // 11 regular
QFont captionMedium();  // 11 medium
QFont micro();          // 10 medium
QFont monoLarge();      // 22 semibold, monospaced
// The system font at `pixelSize` and `weight`.
QFont system(int pixelSize, QFont::Weight weight);
}  // namespace Typography

namespace Metrics {
inline constexpr int titleBarHeight = 40;
inline constexpr int timelineRulerHeight = 28;
inline constexpr int trackHeightVideo = 40;
inline constexpr int trackHeightAudio = 32;
inline constexpr int trackHeaderWidth = 148;
inline constexpr int mediaPanelDefaultWidth = 300;
inline constexpr int inspectorDefaultWidth = 340;
inline constexpr int agentPanelDefaultWidth = 380;
}  // namespace Metrics

namespace Shadow {
struct Style {
    QColor color;
    double radius;
    double y;
};
// Drop shadow of timeline clips: black at 0.28, blur 3, 1 down.
Style clip();
}  // namespace Shadow

// A style sheet with the theme's colours for the stock widgets (menus,
// dialogs, scroll bars, line edits), applied once to the application.
QString applicationStyleSheet();
// A dark palette matching the theme.
void applyToApplication();

}  // namespace morvane::KorrinTheme

namespace morvane {

// Six hexadecimal digits ("#FF8000", "ff8000") to an opaque sRGB colour.
// '#' and spaces are stripped from both ends; what remains must be exactly six
// characters, read as a hexadecimal number (leading white space skipped, an
// optional 0x prefix, reading stops at the first non-digit, at least one
// digit). None for anything else.
std::optional<QColor> colorFromHexRGB(QStringView text);

}  // namespace morvane
