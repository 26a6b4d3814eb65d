// Shape sticker pictures are kept in the per-user data folder, one file per picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "model/resources/PrivatePaths.h"
#include "model/stickers/ShapePictures.h"
#include "model/stickers/ShapeRenderer.h"

using namespace morvane;

// The final count of two files holds only while the folder has no other pictures in it, so
// anything that writes another shape into the same data folder has to run after this test.
TEST(ShapePictures, OneFilePerDistinctPictureInThePrivateDataFolder) {
    const QString shapes = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                               .filePath("morvane/shapes");
    const auto star = ShapeRenderer::pngData(ShapePreset::star, 512);
    const auto heart = ShapeRenderer::pngData(ShapePreset::heart, 512);
    ASSERT_TRUE(star && heart);

    QString error;
    const QString first = writeShapePicture(ShapePreset::star, *star, &error);
    ASSERT_FALSE(first.isEmpty()) << error.toStdString();
    // Twenty more writes of the same bytes must give back the same path. Together with the file
    // count below, this shows that a repeat reuses the picture instead of adding a copy.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(writeShapePicture(ShapePreset::star, *star, &error), first);
    const QString other = writeShapePicture(ShapePreset::heart, *heart, &error);
    EXPECT_NE(other, first);

    EXPECT_EQ(QFileInfo(first).absolutePath(), QFileInfo(shapes).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("korrin-shape-star-"));
    EXPECT_FALSE(first.startsWith(privateTempDir()));
    EXPECT_EQ(QDir(shapes).entryList(QDir::Files).size(), 2);
    // Masking with the unwanted bits and comparing with the empty set ignores the owner's own
    // rights, which may differ.
    EXPECT_EQ(QFileInfo(shapes).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), *star);
}

TEST(ShapePictures, ADamagedFileIsWrittenAgain) {
    const auto png = ShapeRenderer::pngData(ShapePreset::ring, 512);
    ASSERT_TRUE(png);
    QString error;
    const QString path = writeShapePicture(ShapePreset::ring, *png, &error);
    ASSERT_FALSE(path.isEmpty());
    {
        // Truncating leaves nine bytes under the right name, so a writer that checked only whether
        // the file exists would keep the damage. The block closes the file, which flushes those
        // bytes before the next write.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("cut short");
    }
    EXPECT_EQ(writeShapePicture(ShapePreset::ring, *png, &error), path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), *png);
}
