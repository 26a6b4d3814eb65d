// The unfinished movies an export leaves beside its destination: which
// files are ours, the sweep of stale ones at start, the removal of one
// export's own, and the folders exports went to.
#include "export/PartialExports.h"

#include "support/Fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace morvane;

namespace {

QString write(const QString& path, qint64 ageHours) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("partly written");
    f.close();
    const QDateTime when = QDateTime::currentDateTime().addSecs(-ageHours * 3600);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    EXPECT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    return path;
}

}  // namespace

TEST(PartialExports, TheSweepRemovesOnlyOurOwnStaleFiles) {
    const QString dir = test::scratchDir(QStringLiteral("partial-sweep"));
    const QString other = test::scratchDir(QStringLiteral("partial-sweep-unlisted"));
    const struct {
        const char* name;
        qint64 ageHours;
        bool ours;
        bool removed;
    } cases[] = {
        {".Trip.mp4.1a2b3c4d.partial", 30, true, true},         // a killed export, a day and more ago
        {".Holiday Cut.MOV.00ff00ff.partial", 25, true, true},  // any case of the extension
        {".Trip.mp4.9e8d7c6b.partial", 2, true, false},         // young: an export may still be writing it
        {".notes.txt.1a2b3c4d.partial", 30, false, false},      // not a movie
        {".Trip.mp4.partial", 30, false, false},                // no tag
        {".Trip.mp4.1A2B3C4D.partial", 30, false, false},       // not our tag's digits
        {".Trip.mp4.1a2b3c.partial", 30, false, false},         // too short a tag
        {"Trip.mp4.1a2b3c4d.partial", 30, false, false},        // not hidden
        {".Trip.mp4.1a2b3c4d.partial.bak", 30, false, false},
        {"Trip.mp4", 30, false, false},
    };
    for (const auto& c : cases) write(dir + u'/' + QString::fromUtf8(c.name), c.ageHours);
    // Our name but a folder, a link to a stale file elsewhere: left alone.
    QDir().mkpath(dir + QStringLiteral("/.Folder.mp4.1a2b3c4d.partial"));
    const QString target = write(other + QStringLiteral("/.Elsewhere.mp4.1a2b3c4d.partial"), 30);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(dir + QStringLiteral("/.Link.mp4.1a2b3c4d.partial")).constData()), 0);
    // A folder below a listed one is not looked into.
    QDir().mkpath(dir + QStringLiteral("/below"));
    write(dir + QStringLiteral("/below/.Deep.mp4.1a2b3c4d.partial"), 30);

    const int removed = partialExports::sweep({dir}, QDateTime::currentDateTime().addDays(-1));
    int expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(!QFile::exists(dir + u'/' + QString::fromUtf8(c.name)), c.removed) << c.name;
        EXPECT_EQ(partialExports::isPartialName(QString::fromUtf8(c.name)), c.ours) << c.name;
        expected += c.removed;
    }
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/.Folder.mp4.1a2b3c4d.partial")).isDir());
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/.Link.mp4.1a2b3c4d.partial")).isSymLink());
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/below/.Deep.mp4.1a2b3c4d.partial")));

    // One export's own, however young; another export's to the same name
    // stays, and so does whatever is not one of our files.
    const QString own = write(dir + QStringLiteral("/.Cut.mp4.11112222.partial"), 0);
    const QString sameName = write(dir + QStringLiteral("/.Cut.mp4.33334444.partial"), 0);
    EXPECT_TRUE(partialExports::removeOwn(own));
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_TRUE(QFile::exists(sameName));
    EXPECT_FALSE(partialExports::removeOwn(dir + QStringLiteral("/Trip.mp4")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/Trip.mp4")));
    EXPECT_FALSE(partialExports::removeOwn(dir + QStringLiteral("/.Link.mp4.1a2b3c4d.partial")));
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/.Trip.mp4.9e8d7c6b.partial")));
}

TEST(PartialExports, TheFoldersExportsWentToAreRememberedNewestFirst) {
    QSettings().remove(QString::fromLatin1(partialExports::kFoldersKey));
    for (int i = 0; i < partialExports::kRememberedFolders + 5; ++i)
        partialExports::rememberFolder(QStringLiteral("/exports/f%1").arg(i));
    partialExports::rememberFolder(QStringLiteral("/exports/f3/"));  // again: moves to the front
    const QStringList folders = partialExports::exportFolders();
    ASSERT_GE(folders.size(), partialExports::kRememberedFolders);
    EXPECT_EQ(folders.value(0), "/exports/f3");
    EXPECT_EQ(folders.value(1), QStringLiteral("/exports/f%1").arg(partialExports::kRememberedFolders + 4));
    EXPECT_EQ(folders.count("/exports/f3"), 1);
    EXPECT_FALSE(folders.contains("/exports/f0")) << "the oldest are forgotten";
    EXPECT_TRUE(folders.contains(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))));
    QSettings().remove(QString::fromLatin1(partialExports::kFoldersKey));
}
