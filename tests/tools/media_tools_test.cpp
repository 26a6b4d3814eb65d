// import_media and export_project: the checks before anything is touched,
// real imports through the media library, and the export folder rules under
// a scratch home folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include "support/Fixtures.h"
#include "support/LibraryFixtures.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// HOME points at a fresh folder for the test's lifetime (the user-dirs file
// of the test's private config folder too, when written).
class ScratchHome {
public:
    // path_ is declared before old_, and both are filled before the body runs, so old_ holds the
    // HOME that was in force before this object replaced it.
    explicit ScratchHome(const QString& name) : path_(test::scratchDir(name)), old_(qgetenv("HOME")) {
        qputenv("HOME", path_.toUtf8());
    }
    ~ScratchHome() {
        // A failed ASSERT leaves the test early, and the destructor still puts HOME back for the
        // tests that follow.
        qputenv("HOME", old_);
        // The settings file lies outside the scratch folder, so left in place it would steer the
        // folder rules in later tests. When none was written, remove only returns false.
        QFile::remove(userDirsFile());
    }
    const QString& path() const { return path_; }
    // mkpath creates missing parents too and accepts a folder that is already there, so nested
    // paths such as Documents/repo/.git need one call.
    QString make(const QString& rel) const {
        QDir().mkpath(path_ + u'/' + rel);
        return path_ + u'/' + rel;
    }
    // The parent folder must exist already. The check is an EXPECT because ASSERT cannot be used
    // in a function that returns a value. The single byte matters: a later test reads a size of 1
    // as proof that the file was left alone.
    QString touch(const QString& rel) const {
        QFile f(path_ + u'/' + rel);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
        f.write("x");
        return f.fileName();
    }
    // The target comes first, as in symlink(2), and need not exist, so dangling links can be made
    // as well. A failed ASSERT returns from this helper only; the calling test carries on.
    void link(const QString& target, const QString& rel) const {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path_ + u'/' + rel).constData()), 0);
    }
    // The desktop's folder settings (user-dirs.dirs), e.g. a disabled Desktop.
    void writeUserDirs(const QByteArray& lines) const {
        // Opening a file for writing does not create its folder, so the config folder has to be
        // made first.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        QFile f(userDirsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines);
    }

private:
    static QString userDirsFile() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/user-dirs.dirs");
    }
    QString path_;
    QByteArray old_;
};

class ImportMediaTest : public test::ToolFixture {};

// The cases also fix the order of the checks: README is not created, yet the complaint is about
// its extension, so the extension is judged before the file is looked for.
TEST_F(ImportMediaTest, RefusalsComeBeforeAnythingIsImported) {
    ScratchHome home(QStringLiteral("tools-import-home"));
    const QString s = home.path();
    // A folder with a media extension gets past the extension check, which leaves the file type as
    // the reason for refusal.
    home.make(QStringLiteral("clips.mov"));
    home.link(s + QStringLiteral("/clips.mov"), QStringLiteral("folderlink.mp4"));
    // Opening a FIFO for reading blocks until a writer appears, so the tool has to refuse it by
    // type and not by trying to read it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(s + QStringLiteral("/pipe.mp4")).constData(), 0600), 0);
    // Reading /dev/zero has no end. The link gives the device a media extension, so it reaches the
    // file type check.
    home.link(QStringLiteral("/dev/zero"), QStringLiteral("device.mp4"));
    // The list is compared as dumped text, so its order and its spacing without blanks count. A
    // new format has to be added here in alphabetical place.
    const std::string supported =
        "[\"aac\",\"aif\",\"aiff\",\"avi\",\"bmp\",\"caf\",\"flac\",\"gif\",\"heic\",\"heif\",\"jpeg\",\"jpg\",\"m4a\","
        "\"m4v\",\"mkv\",\"mov\",\"mp3\",\"mp4\",\"mpeg\",\"mpg\",\"ogg\",\"png\",\"tif\",\"tiff\",\"wav\",\"webm\",\"webp\"]";
    const std::string S = s.toStdString();
    const struct {
        const char* label;
        std::string url;
        std::string error;
    } cases[] = {
        {"secure web address", "https://example.com/a.mp4", "only local file paths are supported"},
        {"plain web address", "http://example.com/a.mov", "only local file paths are supported"},
        {"text file", "/tmp/a.txt", "unsupported file type '.txt' \u2014 media files only"},
        {"no extension", S + "/README", "unsupported file type '.' \u2014 media files only"},
        {"missing file", S + "/missing.mov", "file not found: " + S + "/missing.mov"},
        {"tilde and upper-case extension", "~/missing.MP4", "file not found: " + S + "/missing.MP4"},
        {"a folder", S + "/clips.mov", "not a regular file: " + S + "/clips.mov"},
        {"a link to a folder", "~/folderlink.mp4", "not a regular file: " + S + "/folderlink.mp4"},
        {"a FIFO", S + "/pipe.mp4", "not a regular file: " + S + "/pipe.mp4"},
        {"a device", S + "/device.mp4", "not a regular file: " + S + "/device.mp4"},
    };
    // This is a copy, so the comparison after the loop shows whether a refused call changed the
    // timeline.
    const Timeline before = tl();
    for (const auto& c : cases) {
        const Json r = call("import_media", {{"url", c.url}});
        EXPECT_EQ(r["ok"], false) << c.label;
        EXPECT_EQ(r["error"], c.error) << c.label;
        // rfind with position 0 can match only at the start, which makes it a "starts with" test.
        // The list of formats comes with the extension refusals and with no other error.
        if (c.error.rfind("unsupported", 0) == 0) EXPECT_EQ(r["supported"].dump(), supported) << c.label;
        else EXPECT_FALSE(r.contains("supported")) << c.label;
    }
    EXPECT_EQ(tl(), before);
    EXPECT_TRUE(host.mediaAssets().empty());
    // An absent url, an empty one and a number are all reported as the same missing argument.
    EXPECT_EQ(missing("import_media", Json::object()), "url");
    EXPECT_EQ(missing("import_media", {{"url", ""}}), "url");
    EXPECT_EQ(missing("import_media", {{"url", 5}}), "url");
}

class RealImportTest : public test::ToolFixture {
protected:
    // The library mode is handed over while the base fixture is built, before a test body runs, so
    // tests with the real library need a fixture class of their own.
    RealImportTest() : ToolFixture(HeadlessToolHost::LibraryMode::real) {}
};

TEST_F(RealImportTest, ImportsTheResolvedFileAndRefusesWhatDoesNotDecode) {
    const QString movie = test::library::videoWithSound();
    ASSERT_FALSE(movie.isEmpty());
    const QString dir = test::scratchDir(QStringLiteral("tools-import-real"));
    // The link is called holiday.mp4 and its target clip.MOV, so the asset name reported below
    // tells which of the two was imported.
    const QString linked = dir + QStringLiteral("/holiday.mp4");
    ASSERT_EQ(::symlink(QFile::encodeName(movie).constData(), QFile::encodeName(linked).constData()), 0);

    const Json r = call("import_media", {{"url", linked.toStdString()}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["asset"]["kind"], "video");
    EXPECT_EQ(r["asset"]["name"], "clip.MOV");  // the file the link names
    EXPECT_EQ(r["asset"]["duration_frames"], 60);
    EXPECT_EQ(r["asset"]["width"], 320);
    ASSERT_EQ(host.mediaAssets().size(), 1u);
    // Both the stored path and the expected one are free of links, so a link higher up in the
    // scratch path does not upset the comparison.
    EXPECT_EQ(host.mediaAssets()[0].url->toLocalFile(), QFileInfo(movie).canonicalFilePath());
    // get_media must describe the asset exactly as the import reply did, field for field.
    EXPECT_EQ(call("get_media")["media"][0], r["asset"]);

    QFile fake(dir + QStringLiteral("/not-a-movie.mp4"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // The name and the file type both pass the early checks, so these 4096 bytes can be refused
    // only once the library tries to read them as media.
    fake.write(QByteArray(4096, 'z'));
    // Closing flushes Qt's write buffer; before that the import could find an empty file.
    fake.close();
    const Json bad = call("import_media", {{"url", fake.fileName().toStdString()}});
    EXPECT_EQ(bad, (Json{{"error", "import failed (unsupported format?)"}, {"ok", false}}));
    EXPECT_EQ(host.mediaAssets().size(), 1u);  // the refused item is taken out again
}

class ExportPathTest : public test::ToolFixture {};

TEST_F(ExportPathTest, SafeExportPathsUnderTheUsersFolders) {
    ScratchHome home(QStringLiteral("tools-export-home"));
    // Accepted paths come back with links resolved, so the expected prefix has to be resolved too.
    const QString h = QFileInfo(home.path()).canonicalFilePath();
    // Downloads and outside really exist, so their refusals come from the folder rule and not from
    // a missing folder.
    for (const char* d : {"Videos", "Desktop", "Documents/repo/.git", "Documents/repo/sub", "Documents/proj",
                          "Documents/cargo/deep", "Downloads", "outside"})
        home.make(QString::fromUtf8(d));
    home.touch(QStringLiteral("Documents/proj/package.json"));
    home.touch(QStringLiteral("Documents/cargo/Cargo.toml"));
    home.link(h + QStringLiteral("/outside"), QStringLiteral("Videos/away"));
    home.link(h + QStringLiteral("/Documents/proj"), QStringLiteral("Desktop/projlink"));
    home.link(QStringLiteral("/nowhere/at/all"), QStringLiteral("Documents/repo/sub/Package.swift"));
    // The home folder itself is a repository (kept settings files).
    home.make(QStringLiteral(".git"));

    // The .avi ending is not accepted as it stands, so cut.avi becomes cut.avi.mp4, while .MOV
    // passes with its case kept. Dots are collapsed before the folder is judged: ./a/../cut.mp4
    // works although "a" does not exist, and Videos/../cut.mp4 ends up in home and is refused.
    const struct {
        const char* path;
        const char* accepted;  // relative to home; null: refused
    } cases[] = {
        {"~/Desktop/cut", "Desktop/cut.mp4"},
        {"~/Desktop/cut.avi", "Desktop/cut.avi.mp4"},
        {"~/Videos/cut.MOV", "Videos/cut.MOV"},
        {"~/Videos/./a/../cut.mp4", "Videos/cut.mp4"},
        {"~/Documents/cut.mov", "Documents/cut.mov"},
        {"~/Videos/../cut.mp4", nullptr},
        {"~/Downloads/cut.mp4", nullptr},
        {"/tmp/cut.mp4", nullptr},
        {"~/Videos/away/cut.mp4", nullptr},        // a link out of the folder
        {"~/Videos/missing/cut.mp4", nullptr},     // no such folder
        {"~/Documents/repo/cut.mp4", nullptr},     // ".git" folder here
        {"~/Documents/repo/sub/cut.mp4", nullptr},  // a marker above; a dangling link counts
        {"~/Documents/proj/cut.mp4", nullptr},
        {"~/Desktop/projlink/cut.mp4", nullptr},  // the link's target holds a marker
        {"~/Documents/cargo/deep/cut.mp4", nullptr},
        {"~", nullptr},
        {"", nullptr},
    };
    // The accepted rows double as a check on the .git in home: the search for markers must not
    // count the home folder itself, or every path here would be refused.
    for (const auto& c : cases) {
        const auto got = MCPToolExecutor::safeExportURL(QString::fromUtf8(c.path));
        if (c.accepted) {
            ASSERT_TRUE(got.has_value()) << c.path;
            EXPECT_EQ(*got, h + u'/' + QString::fromUtf8(c.accepted)) << c.path;
        } else {
            // value_or keeps the failure message printable whether or not a path came back.
            EXPECT_FALSE(got.has_value()) << c.path << " gave " << got.value_or(QString()).toStdString();
        }
    }

    // A folder the desktop disabled is home itself, and home is no export folder.
    home.writeUserDirs("XDG_DESKTOP_DIR=\"$HOME/\"\n");
    // Desktop now resolves to home, so this path would pass if a configured folder were accepted
    // without comparing it with home.
    EXPECT_FALSE(MCPToolExecutor::safeExportURL(QStringLiteral("~/cut.mp4")).has_value());
    // The folder ~/Desktop still exists on disk, but the settings no longer name it as the
    // Desktop.
    EXPECT_FALSE(MCPToolExecutor::safeExportURL(QStringLiteral("~/Desktop/cut.mp4")).has_value());
    // The settings file does not mention Videos, so its default stays in force beside the disabled
    // entry.
    EXPECT_TRUE(MCPToolExecutor::safeExportURL(QStringLiteral("~/Videos/cut.mp4")).has_value());
}

TEST_F(ExportPathTest, ANewAccountGetsItsVideosFolderWhenThePathNamesIt) {
    // No Videos folder yet (a new account, no desktop login): the default
    // path makes it as the desktop's user-dirs tool would, and so does a
    // path in the folder the settings name. Nothing deeper is made.
    ScratchHome home(QStringLiteral("tools-export-new-account"));
    const QString h = QFileInfo(home.path()).canonicalFilePath();
    const Json first = call("export_project");
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["path"], (h + QStringLiteral("/Videos/Morvane Export.mp4")).toStdString());
    const QFileInfo videos(h + QStringLiteral("/Videos"));
    EXPECT_TRUE(videos.isDir());
    // Masking leaves just the two write bits, and both must be clear. Under a umask of 002 a plain
    // mkdir would give mode 0775 and fail here.
    EXPECT_EQ(videos.permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    // Clears the running export; otherwise the next call would be answered with
    // export_already_running.
    host.setExportState(std::nullopt, std::nullopt);

    // Documents is itself an export folder and may be made. For Desktop/sub two levels are
    // missing, so neither is made.
    const struct {
        const char* path;
        const char* made;  // relative to home; null: refused, nothing made
    } cases[] = {
        {"~/Documents/cut.mp4", "Documents"},
        {"~/Desktop/sub/cut.mp4", nullptr},
        {"~/Downloads/cut.mp4", nullptr},
    };
    for (const auto& c : cases) {
        const Json r = call("export_project", {{"path", c.path}});
        EXPECT_EQ(r["ok"], c.made != nullptr) << c.path << " " << r.dump();
        if (c.made) EXPECT_TRUE(QFileInfo(h + u'/' + QString::fromUtf8(c.made)).isDir()) << c.path;
        host.setExportState(std::nullopt, std::nullopt);
    }
    // Looks for leftovers of the refused calls: Desktop would be here if the parent had been made
    // before the path was turned down.
    EXPECT_FALSE(QFileInfo::exists(h + QStringLiteral("/Desktop")));
    EXPECT_FALSE(QFileInfo::exists(h + QStringLiteral("/Downloads")));

    // The desktop's settings name another folder: that one is made.
    home.writeUserDirs("XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    // The same test has already exported to Videos, so this passes only if the settings are read
    // again and not remembered from the first call.
    const Json named = call("export_project");
    ASSERT_EQ(named["ok"], true) << named.dump();
    EXPECT_EQ(named["path"], (h + QStringLiteral("/Filme/Morvane Export.mp4")).toStdString());
}

TEST_F(ExportPathTest, ExportStartsOnceAndNeverReplacesAFile) {
    ScratchHome home(QStringLiteral("tools-export-start"));
    const QString h = QFileInfo(home.path()).canonicalFilePath();
    home.make(QStringLiteral("Videos"));
    home.touch(QStringLiteral("Videos/Morvane Export.mp4"));
    // A dangling link counts as a taken name, although QFileInfo::exists reports false for one.
    // Writing through it would create the file it points to. With the plain name and 2 both taken,
    // the export gets 3.
    home.link(QStringLiteral("/nowhere"), QStringLiteral("Videos/Morvane Export 2.mp4"));

    const Json first = call("export_project");
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["note"], "export started \u2014 poll get_export_status");
    EXPECT_EQ(first["path"], (h + QStringLiteral("/Videos/Morvane Export 3.mp4")).toStdString());
    ASSERT_EQ(host.exportRequests().size(), 1u);
    EXPECT_EQ(host.exportRequests()[0].file, QUrl::fromLocalFile(h + QStringLiteral("/Videos/Morvane Export 3.mp4")));
    EXPECT_FALSE(host.exportRequests()[0].reveal);
    // Still the one byte that touch wrote, so the older file was neither truncated nor replaced.
    EXPECT_EQ(QFile(h + QStringLiteral("/Videos/Morvane Export.mp4")).size(), 1);  // kept

    // The path itself would be acceptable, so the running export is the only reason for this
    // refusal.
    EXPECT_EQ(call("export_project", {{"path", "~/Videos/other.mp4"}}),
              (Json{{"error", "export_already_running"}, {"ok", false}}));
    EXPECT_EQ(call("get_export_status"),
              (Json{{"cancel", "call export_project with {\"cancel\": true} to stop this export"}, {"progress", 0.0}, {"running", true}}));
    EXPECT_EQ(host.exportRequests().size(), 1u);

    // No export is running from here on, so the next refusal comes from the path and not from
    // export_already_running.
    host.setExportState(std::nullopt, QStringLiteral("Exported Morvane Export 3.mp4"));
    EXPECT_EQ(call("export_project", {{"path", "~/Downloads/cut.mp4"}}),
              (Json{{"error", "path must end in .mp4/.mov and live under Videos, Desktop or Documents"}, {"ok", false}}));
    // The count is still 1: the refused path did not reach the host as a request.
    EXPECT_EQ(host.exportRequests().size(), 1u);
}

}  // namespace
}  // namespace morvane
