// Per-user private folders: created 0700, and a folder of the expected name
// that another user could read, plant or redirect is never used as it is.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "model/resources/PrivatePaths.h"

namespace {

// What lstat reports about one path. The starting values describe a missing entry, and since owner
// 0 is also root's id, the other fields mean something only when exists is true.
struct Mode {
    bool exists = false;
    bool isDir = false;
    bool isLink = false;
    unsigned perms = 0;
    uid_t owner = 0;
};

Mode modeOf(const QString& path) {
    struct stat st {};
    Mode m;
    // lstat describes a link itself, where stat would follow it and report the target folder. The
    // isLink check at the end of the temp folder test depends on this.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return m;
    m.exists = true;
    m.isDir = S_ISDIR(st.st_mode);
    m.isLink = S_ISLNK(st.st_mode);
    m.perms = st.st_mode & 07777;
    m.owner = st.st_uid;
    return m;
}

QByteArray native(const QString& p) { return QFile::encodeName(p); }

}  // namespace

TEST(PrivatePaths, FolderIsMadePrivateOrRefused) {
    struct Case {
        const char* what;
        std::function<void(const QString& path, const QString& elsewhere)> prepare;
        bool usable;
    };
    const Case cases[] = {
        {"missing", [](const QString&, const QString&) {}, true},
        {"ours, too open",
         [](const QString& p, const QString&) {
             ASSERT_EQ(::mkdir(native(p).constData(), 0777), 0);
             // The umask trims the mode given to mkdir (0777 under umask 022 gives 0755), so chmod
             // sets the exact open mode the case needs.
             ASSERT_EQ(::chmod(native(p).constData(), 0777), 0);
         },
         true},
        {"symbolic link to another folder",
         [](const QString& p, const QString& elsewhere) {
             ASSERT_EQ(::symlink(native(elsewhere).constData(), native(p).constData()), 0);
         },
         false},
        {"plain file",
         [](const QString& p, const QString&) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         false},
        {"another user's folder",
         [](const QString& p, const QString&) {
             ASSERT_EQ(::mkdir(native(p).constData(), 0700), 0);
             if (::geteuid() == 0) ASSERT_EQ(::chown(native(p).constData(), 65534, 65534), 0);
         },
         ::geteuid() != 0},  // only root can hand a folder to someone else
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString path = tmp.path() + "/morvane-test";
        const QString elsewhere = tmp.path() + "/elsewhere";
        QDir().mkpath(elsewhere);
        ::chmod(native(elsewhere).constData(), 0755);
        // A failed ASSERT in a prepare step returns from that lambda alone. The checks below still
        // run, so a broken setup can show up as several failures.
        c.prepare(path, elsewhere);

        const QString got = morvane::detail::privateDirUnder(tmp.path(), "morvane-test");
        if (c.usable) {
            EXPECT_EQ(got, path);
            const Mode m = modeOf(path);
            EXPECT_TRUE(m.isDir);
            EXPECT_EQ(m.perms, 0700u);
            EXPECT_EQ(m.owner, ::geteuid());
        } else {
            EXPECT_TRUE(got.isEmpty()) << got.toStdString();
            // The target of a link is left alone.
            EXPECT_EQ(modeOf(elsewhere).perms, 0755u);
        }
    }
}

// Calls privateTempDir twice in one process, first with the name free and then with it taken. The
// two answers must differ, so the function has to look at the disk again on each call.
TEST(PrivatePaths, TempFolderIsPerUserAndFallsBackWhenTaken) {
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", native(tmp.path()));
    const QString expected = tmp.path() + QStringLiteral("/morvane-%1").arg(::geteuid());

    EXPECT_EQ(morvane::privateTempDir(), expected);
    EXPECT_EQ(modeOf(expected).perms, 0700u);

    // Someone planted a link under our name: the cache folder takes over.
    QDir(expected).removeRecursively();
    // The link leads to a folder that exists and belongs to this user, so a check of the target
    // alone would accept it. Only looking at the link itself reveals the redirect.
    ASSERT_EQ(::symlink(native(tmp.path()).constData(), native(expected).constData()), 0);
    const QString fallback = morvane::privateTempDir();
    EXPECT_EQ(fallback, morvane::privateCacheDir() + "/tmp");
    EXPECT_EQ(modeOf(fallback).perms, 0700u);
    EXPECT_TRUE(modeOf(expected).isLink);

    // The environment belongs to the whole process, so later tests would inherit the change. A
    // null saved value means the variable was not set, and it is removed again instead of being
    // left empty.
    if (oldTmp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmp);
}

TEST(PrivatePaths, CacheFolderUnderXdgCacheHome) {
    const QString cache = morvane::privateCacheDir();
    EXPECT_EQ(cache, QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/morvane");
    const Mode m = modeOf(cache);
    EXPECT_TRUE(m.isDir);
    EXPECT_EQ(m.perms, 0700u);
    // Files written there are reachable again by the same path.
    QFile f(cache + "/probe");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
