// Resource lookup: the order of the base folders, the build-tree walk, and the
// folders that must never be probed.
#include <gtest/gtest.h>

#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "model/resources/AppResources.h"

namespace AR = morvane::AppResources;

namespace {

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

void writeCache(const QString& buildRoot, const QString& project, const QString& sourceDir) {
    QDir().mkpath(buildRoot);
    QFile f(buildRoot + "/CMakeCache.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# This is the CMakeCache file.\n");
    f.write(("CMAKE_HOME_DIRECTORY:INTERNAL=" + sourceDir + "\n").toUtf8());
    f.write(("CMAKE_PROJECT_NAME:STATIC=" + project + "\n").toUtf8());
}

// A tree with all five kinds of base folder. The temporary folder lies
// outside any build tree, so only the caches written here are found.
struct Tree {
    QTemporaryDir tmp;
    QString root = tmp.path();
    QString appDir = root + "/build/bin";
    QString sourceDir = root + "/src";
    QString envDir = root + "/env";
    // In probing order.
    QStringList bases = {root + "/build/share/morvane", appDir, root + "/build/resources",
                         sourceDir + "/resources", envDir + "/resources"};

    Tree() {
        for (const QString& b : bases) QDir().mkpath(b);
        writeCache(root + "/build", "Morvane", sourceDir);
    }
    QString bundle(int base) const { return bases[base] + "/Morvane_Morvane.bundle"; }
    QStringList candidates() const { return AR::detail::baseCandidatesFor(appDir, envDir); }
};

}  // namespace

TEST(ResourceLookup, BaseFoldersInOrder) {
    Tree t;
    EXPECT_EQ(t.candidates(), t.bases);
}

// Every combination of base folders holding the resource: the first in
// probing order wins, for files and for folders alike.
TEST(ResourceLookup, FirstBaseHoldingTheResourceWins) {
    const int n = 5;
    for (int mask = 0; mask < (1 << n); ++mask) {
        Tree t;
        int expected = -1;
        for (int b = 0; b < n; ++b) {
            if (!(mask & (1 << b))) continue;
            if (expected < 0) expected = b;
            touch(t.bundle(b) + "/AppLogo.png");
            QDir().mkpath(t.bundle(b) + "/Fonts");
        }
        const QStringList bases = t.candidates();
        const auto file = AR::detail::urlIn(bases, "AppLogo", "png");
        const auto dir = AR::detail::directoryIn(bases, "Fonts");
        SCOPED_TRACE("mask " + std::to_string(mask));
        if (expected < 0) {
            EXPECT_FALSE(file);
            EXPECT_FALSE(dir);
        } else {
            ASSERT_TRUE(file && dir);
            EXPECT_EQ(*file, t.bundle(expected) + "/AppLogo.png");
            EXPECT_EQ(*dir, t.bundle(expected) + "/Fonts");
        }
    }
}

TEST(ResourceLookup, NamesAndKindsOfEntries) {
    Tree t;
    const QString b = t.bundle(1);
    touch(b + "/README");          // a file without extension
    touch(b + "/Fonts");           // a file where a folder is asked for
    QDir().mkpath(b + "/Icons.set");  // a folder found as name + extension
    const QStringList bases = t.candidates();

    struct Case {
        const char* name;
        const char* ext;
        bool found;
    };
    const Case files[] = {
        {"README", "", false},   // looks for "README."
        {"Icons", "set", true},  // a folder counts as a file hit
        {"Fonts", "", false},
        {"Missing", "png", false},
    };
    for (const Case& c : files) {
        SCOPED_TRACE(std::string(c.name) + "." + c.ext);
        const auto hit = AR::detail::urlIn(bases, c.name, c.ext);
        EXPECT_EQ(hit.has_value(), c.found);
        if (hit) EXPECT_EQ(*hit, b + "/" + c.name + "." + c.ext);
    }
    EXPECT_FALSE(AR::detail::directoryIn(bases, "Fonts"));  // a plain file does not count
    EXPECT_FALSE(AR::detail::directoryIn(bases, "README"));
    EXPECT_TRUE(AR::detail::directoryIn(bases, "Icons.set"));
}

// Folders above the executable's are never probed themselves, the walk stops
// at the first CMakeCache.txt, and only a Morvane cache counts.
TEST(ResourceLookup, NeverProbesParentFoldersOutsideTheBuildTree) {
    struct Case {
        const char* what;
        bool writeCache;
        const char* project;
        bool expectSourceResources;
    };
    const Case cases[] = {
        {"no build tree", false, "", false},
        {"another project's build tree", true, "Other", false},
        {"Morvane build tree", true, "Morvane", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir tmp;
        const QString root = tmp.path();
        const QString appDir = root + "/home/user/apps/bin";
        QDir().mkpath(appDir);
        // Resource folders planted in every parent of the executable's folder,
        // directly and under "resources".
        for (const QString& parent : {root + "/home/user/apps", root + "/home/user", root + "/home", root}) {
            QDir().mkpath(parent + "/Morvane_Morvane.bundle/Fonts");
            QDir().mkpath(parent + "/resources/Morvane_Morvane.bundle/Fonts");
        }
        const QString source = root + "/checkout";
        QDir().mkpath(source + "/resources/Morvane_Morvane.bundle/Fonts");
        if (c.writeCache) writeCache(root + "/home/user/apps", c.project, source);

        const QStringList bases = AR::detail::baseCandidatesFor(appDir, QString());
        const auto dir = AR::detail::directoryIn(bases, "Fonts");
        if (c.expectSourceResources) {
            ASSERT_TRUE(dir);
            // The build root's own resources folder comes first.
            EXPECT_EQ(*dir, root + "/home/user/apps/resources/Morvane_Morvane.bundle/Fonts");
            QDir(root + "/home/user/apps/resources").removeRecursively();
            EXPECT_EQ(AR::detail::directoryIn(AR::detail::baseCandidatesFor(appDir, QString()), "Fonts"),
                      source + "/resources/Morvane_Morvane.bundle/Fonts");
        } else {
            EXPECT_FALSE(dir) << dir.value_or("").toStdString();
        }
    }
}

TEST(ResourceLookup, SkipsFoldersAnyUserMayWrite) {
    for (const bool bundleOnly : {false, true}) {
        SCOPED_TRACE(bundleOnly ? "resource folder o+w" : "base folder o+w");
        Tree t;
        for (int b : {1, 2}) QDir().mkpath(t.bundle(b) + "/Fonts");
        const QString open = bundleOnly ? t.bundle(1) : t.bases[1];
        ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        const auto dir = AR::detail::directoryIn(t.candidates(), "Fonts");
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, t.bundle(2) + "/Fonts");
    }
}

// The real lookup from this test executable, which sits in the build tree:
// the shipped fonts of the source tree are found through the build's cache,
// without help from the environment.
TEST(ResourceLookup, TestExecutableFindsTheSourceTreeFonts) {
    // Where the source tree is comes from the build configuration (compiled
    // into the test support); the lookup itself is given nothing.
    const QString sourceTree = morvane::test::sourceDir();
    const QString expected = QDir(sourceTree).filePath("resources/Morvane_Morvane.bundle/Fonts");
    if (!QFileInfo(expected).isDir()) GTEST_SKIP() << "fonts not installed (scripts/install-fonts.sh)";
    const QStringList bases = AR::detail::baseCandidatesFor(QCoreApplication::applicationDirPath(), QString());
    const auto dir = AR::detail::directoryIn(bases, "Fonts");
    ASSERT_TRUE(dir);
    EXPECT_EQ(QFileInfo(*dir).canonicalFilePath(), QFileInfo(expected).canonicalFilePath());
    EXPECT_EQ(AR::directoryURL("Fonts"), dir);
}
