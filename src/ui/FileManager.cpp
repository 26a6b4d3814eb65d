/*
 * Tries the FileManager1 service on the session bus first and falls back to opening the parent
 * folder, with the outcome telling which route worked.
 */
#include "ui/FileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace morvane::FileManager {

Outcome reveal(const QString& filePath, std::function<bool(const QUrl&)> openFolder) {
    const QFileInfo info(filePath);
    const QUrl fileURL = QUrl::fromLocalFile(info.absoluteFilePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{fileURL.toString()} << QString();
        // Blocks the calling thread for up to 3000 ms. An error reply or a timeout is not a
        // ReplyMessage, so control goes on to the folder route.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return Outcome::shownInFileManager;
    }
    // absolutePath() drops the last component: "/a/b/clip.mp4" gives "/a/b".
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    const bool ok = openFolder ? openFolder(folder) : QDesktopServices::openUrl(folder);
    return ok ? Outcome::openedFolder : Outcome::failed;
}

}  // namespace morvane::FileManager
