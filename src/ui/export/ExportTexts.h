#pragma once
// The export sheet's and toast's rules apart from widgets: which page shows,
// the header title, the info and progress texts, the share destinations and
// the file size label. All pure (fileSizeLabel reads the file system).

#include <QColor>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace morvane::exporttexts {

enum class Phase { settings, rendering, share, youtube };

// settings: no finished file and no progress; rendering: progress without a
// finished file; share / youtube: a finished file, by the YouTube switch.
Phase phaseFor(bool hasCompletedFile, bool hasProgress, bool showYouTube);
// "Publish to YouTube", "Export Movie", "Rendering…" or "Share Your Video".
QString titleFor(bool hasCompletedFile, bool hasProgress, bool showYouTube);

// Seconds as "%02d:%02d" of whole minutes and seconds, cut towards zero, at
// least 0; minutes are not wrapped into hours (3725 s: "62:05").
QString formatDuration(double seconds);
// p × 100 cut towards zero, then "%" (0.425: "42%"; not finite: "0%").
QString percentText(double fraction);
// "Elapsed mm:ss", and beyond 2 % done "  ·  About mm:ss left".
QString elapsedText(double fraction, double elapsedSeconds);
// The rate cut to a whole number, then " fps" (29.97: "29 fps").
QString frameRateText(double fps);

// The sharing services, in tile order.
struct ShareDestination {
    QString name;
    QColor color;
    QUrl uploadURL;
};
const std::vector<ShareDestination>& destinations();

// The file's size in the desktop's decimal units ("1.2 MB"), or "MP4" when
// there is no file, its size cannot be read or it is empty.
QString fileSizeLabel(const QString& path);

}  // namespace morvane::exporttexts
