#include "preview/PreviewTypes.h"

#include <QApplication>
#include <QFontDatabase>

#include <cmath>

namespace morvane {

QString PreviewZoom::label() const {
    return isFit() ? QStringLiteral("Fit") : QString::number(value) + QLatin1Char('%');
}

const std::array<PreviewZoom, 5>& PreviewZoom::menu() {
    static const std::array<PreviewZoom, 5> m = {fit(), percent(25), percent(50), percent(100), percent(200)};
    return m;
}

const std::array<AspectRatioPresetInfo, 6>& aspectRatioPresets() {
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

std::optional<AspectRatioPreset> matchingPreset(int64_t width, int64_t height) {
    for (const auto& info : aspectRatioPresets())
        if (info.width == width && info.height == height) return info.preset;
    return std::nullopt;
}

namespace previewText {

QString timecode(int64_t frame, double fps) {
    double r = std::round(fps);
    if (!(r >= 1)) r = 1;
    const int64_t rate = int64_t(std::min(r, 1e9));
    const int64_t secondsTotal = frame / rate;
    const int64_t h = secondsTotal / 3600;
    const int64_t m = secondsTotal % 3600 / 60;
    const int64_t s = secondsTotal % 60;
    const int64_t f = frame % rate;
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", (long long)h, (long long)m, (long long)s, (long long)f);
}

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
    const double whole = std::isfinite(fps) ? std::trunc(fps) : 0;
    out << QString::number(qint64(whole)) + QStringLiteral(" fps");
    if (assetCount > 0) out << QString::number(assetCount) + QStringLiteral(" assets");
    return out;
}

}  // namespace previewText

namespace previewTheme {
namespace {
QColor rgb(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
QColor white(double a) { return rgb(1, 1, 1, a); }
}  // namespace
QColor accent() { return rgb(0.396, 0.749, 0.996); }
QColor warning() { return rgb(0.996, 0.667, 0.286); }
QColor success() { return rgb(0.322, 0.816, 0.482); }
QColor panelHeader() { return rgb(0.063, 0.067, 0.078); }
QColor canvasBackground() { return rgb(0.055, 0.058, 0.067); }
QColor controlBackground() { return white(0.06); }
QColor controlBackgroundHover() { return white(0.1); }
QColor accentMuted() { return rgb(0.396, 0.749, 0.996, 0.15); }
QColor divider() { return rgb(0.157, 0.169, 0.196); }
QColor textPrimary() { return white(0.94); }
QColor textSecondary() { return white(0.62); }
QFont system(int pixelSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}
QFont caption() { return system(11, QFont::Normal); }
QFont micro() { return system(10, QFont::Medium); }
QFont monoLarge() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    return f;
}
}  // namespace previewTheme

}  // namespace morvane
