/*
 * Turns flags and numbers into the page to show and the strings the export sheet and toast
 * display, keeping no state between calls. Non-finite numbers become zero before any cast to an
 * integer, since casting a NaN or an infinity is undefined in C++. elapsedText() builds both of
 * its times with formatDuration(), so they share its cut-off rules.
 */
#include "ui/export/ExportTexts.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace morvane::exporttexts {

Phase phaseFor(bool hasCompletedFile, bool hasProgress, bool showYouTube) {
    // A finished file wins over progress, and the YouTube switch counts only once there is one.
    if (hasCompletedFile) return showYouTube ? Phase::youtube : Phase::share;
    return hasProgress ? Phase::rendering : Phase::settings;
}

QString titleFor(bool hasCompletedFile, bool hasProgress, bool showYouTube) {
    if (showYouTube) return QStringLiteral("Publish to YouTube");
    if (!hasCompletedFile) return hasProgress ? QStringLiteral("Rendering\u2026") : QStringLiteral("Export Movie");
    return QStringLiteral("Share Your Video");
}

QString formatDuration(double seconds) {
    // Not a number or infinite: nothing sensible to show, so zero.
    const double whole = std::isfinite(seconds) && seconds > 0 ? std::min(std::trunc(seconds), 1e15) : 0.0;
    // Capped at 1e15 above, the value fits a long long. 59.9 gives "00:59", and a negative time
    // gives "00:00".
    const long long s = static_cast<long long>(whole);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

QString percentText(double fraction) {
    // The clamp only keeps the cast in range and does not stop at 100: 1.5 gives "150%".
    const double v = std::isfinite(fraction) ? std::clamp(std::trunc(fraction * 100.0), -1e15, 1e15) : 0.0;
    return QString::number(static_cast<long long>(v)) + QStringLiteral("%");
}

QString elapsedText(double fraction, double elapsedSeconds) {
    QString text = QStringLiteral("Elapsed ") + formatDuration(elapsedSeconds);
    // Time left assumes a steady pace: a quarter done after 30 s gives 0.75 * 30 / 0.25 = 90 s,
    // "01:30". The threshold keeps the divisor away from zero; a NaN fraction fails the comparison
    // and adds no estimate.
    if (fraction > 0.02)
        text += QStringLiteral("  \u00B7  About ") + formatDuration((1.0 - fraction) * elapsedSeconds / fraction) +
                QStringLiteral(" left");
    return text;
}

QString frameRateText(double fps) {
    const double v = std::isfinite(fps) ? std::trunc(fps) : 0.0;
    return QString::number(static_cast<long long>(v)) + QStringLiteral(" fps");
}

const std::vector<ShareDestination>& destinations() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<ShareDestination> list{
        {QStringLiteral("YouTube"), QColor::fromRgbF(1, 0, 0), QUrl(QStringLiteral("https://www.youtube.com/upload"))},
        {QStringLiteral("TikTok"), QColor::fromRgbF(0, 0.95f, 0.92f),
         QUrl(QStringLiteral("https://www.tiktok.com/tiktokstudio/upload"))},
        {QStringLiteral("Facebook"), QColor::fromRgbF(0.09f, 0.47f, 0.95f),
         QUrl(QStringLiteral("https://www.facebook.com/reels/create"))},
        {QStringLiteral("X"), QColor(Qt::white), QUrl(QStringLiteral("https://x.com/compose/post"))},
    };
    return list;
}

QString fileSizeLabel(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0) return QStringLiteral("MP4");
    // The fixed English locale keeps the decimal point whatever the user's locale; 1,234,567 bytes
    // read "1.2 MB".
    return QLocale(QLocale::English).formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat);
}

}  // namespace morvane::exporttexts
