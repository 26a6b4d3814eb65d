/*
 * Stores a sticker's PNG under a name derived from its bytes: writeShapePicture() gets the path
 * from shapePicturePath(), then writes only if the file there differs.
 */
#include "model/stickers/ShapePictures.h"

#include "model/resources/PrivatePaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace morvane {

// Asking for the path creates the private folders when missing, but not the picture file.
QString shapePicturePath(ShapePreset preset, const QByteArray& png) {
    const QString dir = privateDataDir(QStringLiteral("shapes"));
    if (dir.isEmpty()) return QString();
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
    return QDir(dir).filePath(QStringLiteral("korrin-shape-") + rawValue(preset) + QStringLiteral("-") + hash +
                              QStringLiteral(".png"));
}

QString writeShapePicture(ShapePreset preset, const QByteArray& png, QString* error) {
    const QString path = shapePicturePath(preset, png);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no private data folder");
        return QString();
    }
    // A file already there holds these bytes unless it was damaged since.
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        // The size test spares reading a file of another length; comparing the bytes catches
        // damage that kept the length.
        if (existing.size() == png.size() && existing.readAll() == png) return path;
        existing.close();
    }
    QSaveFile file(path);
    // Without this, QSaveFile could write straight into the target where no temporary file can be
    // made, and a failure would leave half a picture.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return QString();
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

}  // namespace morvane
