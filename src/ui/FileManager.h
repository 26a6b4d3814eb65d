#pragma once
// Showing a file in the desktop's file manager: the freedesktop FileManager1
// D-Bus call (ShowItems), which opens a window with the file selected; when no
// file manager answers on the session bus, the file's folder is opened with
// the desktop's default handler instead.

#include <QString>
#include <QUrl>

#include <functional>

namespace morvane::FileManager {

enum class Outcome { shownInFileManager, openedFolder, failed };

// `openFolder` opens a folder URL (default: QDesktopServices::openUrl).
Outcome reveal(const QString& filePath, std::function<bool(const QUrl&)> openFolder = {});

}  // namespace morvane::FileManager
