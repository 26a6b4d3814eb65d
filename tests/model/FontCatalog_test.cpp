// The font catalogue, the registration of the shipped font files, and the
// list handed to language models.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QRawFont>
#include <QTemporaryDir>

#include <set>

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontCatalog.h"
#include "model/fonts/FontIndex.h"
#include "model/fonts/FontResolver.h"
#include "model/resources/AppResources.h"

namespace FC = morvane::FontCatalog;
namespace BF = morvane::BundledFonts;

namespace {

// At file level because a Qt message handler is a plain function pointer and cannot carry state of
// its own.
QStringList logged;
QStringList loggedCategories;
QtMessageHandler previousHandler = nullptr;

// Records the message and its category, then passes it on, so a captured line still appears in the
// test output.
void captureMessages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    logged << msg;
    // The category pointer may be null, in which case an empty entry keeps both lists the same
    // length.
    loggedCategories << QString::fromUtf8(ctx.category ? ctx.category : "");
    if (previousHandler) previousHandler(type, ctx, msg);
}

// Collects log lines for as long as it lives. Only one may exist at a time: a second one would
// store captureMessages as the previous handler, and the handler would then call itself without
// end.
struct LogCapture {
    LogCapture() {
        logged.clear();
        loggedCategories.clear();
        previousHandler = qInstallMessageHandler(captureMessages);
    }
    // Puts the earlier handler back, also when a failed ASSERT leaves the test early.
    ~LogCapture() { qInstallMessageHandler(previousHandler); }
};

// Creates an empty file along with its parent folders. The ASSERT returns from this helper only,
// so the calling test carries on after a failure.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The shipped font folder, registered once for this process.
std::optional<QString> shippedFonts() {
    // Registers before the folder is returned, so callers can resolve families at once. Later
    // calls only return the stored count.
    BF::registerIfNeeded();
    return morvane::AppResources::directoryURL("Fonts");
}

}  // namespace

// Sizes are asserted first because the checks below index into the lists: 80 bundled rows and 49
// system rows make 129.
TEST(FontCatalog, RowsAndNames) {
    ASSERT_EQ(FC::bundled().size(), 80u);
    ASSERT_EQ(FC::system().size(), 49u);
    ASSERT_EQ(FC::all().size(), 129u);
    EXPECT_EQ(FC::bundled().front().family, "Alegreya");
    EXPECT_EQ(FC::bundled().back().family, "Yeseva One");
    EXPECT_EQ(FC::system().front().family, "American Typewriter");
    // The row before the last; Apple Myungjo stands after it at the very end, outside the
    // alphabetical order.
    EXPECT_EQ(FC::system()[47].family, "Zapfino");
    EXPECT_EQ(FC::system().back(), (FC::Family{"AppleMyungjo", "Apple Myungjo", FC::Source::system}));
    std::set<QString> unique;
    for (size_t i = 0; i < FC::all().size(); ++i) {
        const FC::Family& f = FC::all()[i];
        // all() is the bundled rows followed by the system rows, so index 80 is the first system
        // row.
        EXPECT_EQ(f.source, i < 80 ? FC::Source::bundled : FC::Source::system) << i;
        if (f.family != "AppleMyungjo") EXPECT_EQ(f.name, f.family);
        unique.insert(f.family);
    }
    // No family appears twice, not even once in each list, which is what allows a lookup by family
    // alone.
    EXPECT_EQ(unique.size(), 129u);

    struct Case {
        const char* family;
        const char* display;
    };
    const Case names[] = {
        {"AppleMyungjo", "Apple Myungjo"}, {"Inter", "Inter"}, {"Not A Font", "Not A Font"},
        {"inter", "inter"},  // lookup is exact
        {"", ""},
    };
    // A family that is not in the catalogue is its own display name, so callers need no separate
    // check.
    for (const Case& c : names) EXPECT_EQ(FC::displayName(c.family), c.display) << c.family;
    EXPECT_EQ(FC::rawValue(FC::Source::bundled), "bundled");
    EXPECT_EQ(FC::rawValue(FC::Source::system), "system");
}

// Subfolders are searched and the .ttf and .otf endings match in any case, while hidden files,
// hidden folders and other endings such as .woff or .ttf.png are left out.
TEST(FontCatalog, FontFilesBelowAFolder) {
    QTemporaryDir tmp;
    const QString d = tmp.path();
    for (const char* name : {"A.TTF", "b.otf", ".hidden.ttf", "c.woff", "sub/deeper/d.Ttf", ".cache/e.ttf",
                             "notes.txt", "f.ttf.png"})
        touch(d + "/" + name);
    QDir().mkpath(d + "/g.ttf");  // a folder with a font-like name
    // Compared as a list, so the order of the paths is checked too.
    const QStringList expected = {d + "/A.TTF", d + "/b.otf", d + "/sub/deeper/d.Ttf"};
    EXPECT_EQ(BF::fontFileURLs(d), expected);
    EXPECT_TRUE(BF::fontFileURLs(d + "/missing").isEmpty());
}

// The return value counts the files handed over, not those accepted. A missing folder is reported
// in the log, whereas an existing folder without fonts gives 0 silently.
TEST(FontCatalog, RegistrationOfMissingOrEmptyFolders) {
    LogCapture log;
    EXPECT_EQ(BF::detail::registerFolder(std::nullopt), 0);
    EXPECT_EQ(logged, QStringList{"BundledFonts: Fonts directory not found in resource bundle"});
    EXPECT_EQ(loggedCategories, QStringList{"morvane.model"});

    QTemporaryDir empty;
    logged.clear();
    EXPECT_EQ(BF::detail::registerFolder(empty.path()), 0);
    EXPECT_TRUE(logged.isEmpty());

    // A file that is no font is handed over, counted and reported.
    QTemporaryDir broken;
    touch(broken.path() + "/Broken.ttf");
    logged.clear();
    EXPECT_EQ(BF::detail::registerFolder(broken.path()), 1);
    ASSERT_EQ(logged.size(), 1);
    // Only the start is compared in full, because what follows includes the path of a temporary
    // folder.
    EXPECT_TRUE(logged[0].startsWith("BundledFonts: 1 font file(s) failed to register: [")) << logged[0].toStdString();
    EXPECT_TRUE(logged[0].contains("Broken.ttf"));
    EXPECT_EQ(loggedCategories.last(), "morvane.model");
}

TEST(FontCatalog, ShippedFontsRegisterOnce) {
    const auto folder = morvane::AppResources::directoryURL("Fonts");
    ASSERT_TRUE(folder) << "run scripts/install-fonts.sh";
    const int files = static_cast<int>(BF::fontFileURLs(*folder).size());
    // At least one file for each of the 80 bundled families; families with several styles may
    // bring more.
    ASSERT_GE(files, 80);

    QElapsedTimer timer;
    timer.start();
    LogCapture log;
    EXPECT_EQ(BF::registerIfNeeded(), files);
    // Covers the real work only if no earlier test in this process has registered the fonts;
    // otherwise it is just the time to return the stored count.
    const qint64 ms = timer.elapsed();
    EXPECT_EQ(BF::registerIfNeeded(), files);  // the stored count, nothing registered again
    EXPECT_EQ(BF::registeredCount(), files);
    // Failed files are logged, so an empty log means that all of them were accepted.
    EXPECT_TRUE(logged.isEmpty()) << logged.join("\n").toStdString();
    std::printf("registered %d font files in %lld ms\n", files, static_cast<long long>(ms));
}

// Each shipped family is declared by files in the font folder, and Qt draws
// the family from those files once they are registered.
TEST(FontCatalog, EveryShippedFamilyResolvesToItsOwnFiles) {
    const auto folder = shippedFonts();
    ASSERT_TRUE(folder) << "run scripts/install-fonts.sh";
    // Gathered from the font files themselves, so a family that only the system provides does not
    // count as shipped.
    std::set<QString> declared;
    for (const QString& file : BF::fontFileURLs(*folder))
        for (const auto& face : morvane::FontIndex::scanFile(file)) declared.insert(face.family);

    const std::vector<FC::Family> installed = FC::families(FC::Source::bundled);
    EXPECT_EQ(installed.size(), 80u);
    int checked = 0;
    for (const FC::Family& f : FC::bundled()) {
        SCOPED_TRACE(f.family.toStdString());
        EXPECT_TRUE(declared.count(f.family)) << "no shipped file declares the family";
        const QFont font = morvane::FontResolver::font(f.family, std::nullopt, 48);
        // QFontInfo reports the font actually matched, while QFont::family() would merely repeat
        // the request, so a silent substitution shows up here.
        EXPECT_EQ(QFontInfo(font).family(), f.family);
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), f.family);
        // The face really has glyphs for ordinary text.
        EXPECT_TRUE(raw.supportsCharacter(QChar('A')));
        // And its regular face is the shipped file's (the font headers
        // differ between versions), unless the system has the family too.
        std::optional<morvane::FontIndex::Face> regular;
        // facesOf lists faces from any installed file. One outside the shipped folder means that
        // Qt may rightly draw the system's copy, so such a family is skipped below.
        bool systemHasIt = false;
        for (const auto& face : morvane::FontIndex::facesOf(f.family)) {
            if (!face.file.startsWith(*folder)) systemHasIt = true;
            else if (!regular && !face.italic && face.weight == 400) regular = face;
        }
        if (!regular || systemHasIt) continue;
        ++checked;
        const QRawFont drawn = morvane::FontResolver::rawFont(f.family, std::nullopt, 48);
        const QRawFont shipped(regular->file, 48);
        ASSERT_TRUE(shipped.isValid()) << regular->file.toStdString();
        // The head table holds the font's revision, checksum and timestamps, so equal bytes point
        // to the same build of the font and not just to the same family name.
        EXPECT_EQ(drawn.fontTable("head"), shipped.fontTable("head")) << regular->file.toStdString();
    }
    // Families may be skipped above, so this keeps the test from passing with hardly any faces
    // compared.
    EXPECT_GE(checked, 70);
}

TEST(FontCatalog, InstalledRowsAreSortedByName) {
    shippedFonts();
    for (const FC::Source source : {FC::Source::bundled, FC::Source::system}) {
        const auto rows = FC::families(source);
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_LT(rows[i - 1].name.compare(rows[i].name, Qt::CaseInsensitive), 0)
                << rows[i - 1].name.toStdString() << " / " << rows[i].name.toStdString();
        for (const auto& r : rows) EXPECT_EQ(r.source, source);
    }
    // Catalogue order puts "DM Sans" before "Dancing Script"; sorted ignoring
    // case it comes after.
    const auto bundled = FC::families(FC::Source::bundled);
    // Position of a family in the sorted rows, or the number of rows if it is not there.
    auto pos = [&](const char* name) {
        return std::find_if(bundled.begin(), bundled.end(), [&](const auto& r) { return r.family == name; }) -
               bundled.begin();
    };
    // By character code the capital M would come before the small a; ignoring case, a comes before
    // m.
    EXPECT_LT(pos("Dancing Script"), pos("DM Sans"));
    EXPECT_LT(pos("Barlow"), pos("Barlow Condensed"));
}

// A system row is offered if fontconfig has the family itself or a metric-compatible substitute
// for it. The check runs both ways, so a row wrongly listed fails just like one wrongly left out.
TEST(FontCatalog, SystemRowsAreWhatFontconfigProvides) {
    shippedFonts();
    const auto rows = FC::families(FC::Source::system);
    std::set<QString> listed;
    for (const auto& r : rows) listed.insert(r.family);
    EXPECT_TRUE(listed.count("SF Pro"));  // listed although no font carries the name
    for (const FC::Family& f : FC::system()) {
        if (f.family == "SF Pro") continue;
        const bool provided = morvane::FontIndex::installedFamily(f.family) ||
                              morvane::FontIndex::metricSubstitute(f.family);
        EXPECT_EQ(listed.count(f.family) == 1, provided) << f.family.toStdString();
    }
    // The setup installs metric-compatible stand-ins for these.
    for (const char* common : {"Helvetica", "Times New Roman", "Courier New"})
        EXPECT_TRUE(listed.count(common)) << common;
    // A family fontconfig would only replace by its default face is not offered.
    EXPECT_FALSE(listed.count("Zapfino"));
}

TEST(FontCatalog, ListFontsPayload) {
    shippedFonts();
    const nlohmann::json payload = FC::mcpPayload();
    ASSERT_TRUE(payload.is_object());
    EXPECT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload.at("note").get<std::string>(),
              "Pass `font_name` exactly as listed. Any font works for any language: glyphs a family lacks (e.g. "
              "Chinese, Japanese, Korean, Hindi in a Latin font) are filled from the Linux system fonts "
              "automatically. Bundled fonts are free for commercial use (OFL/Apache) and cover Latin, "
              "Vietnamese, Cyrillic and Thai natively.");
    // The payload lists bundled rows first and then system rows, each group in the order
    // families() gives. Rows are compared by position.
    std::vector<FC::Family> expected = FC::families(FC::Source::bundled);
    const auto sys = FC::families(FC::Source::system);
    expected.insert(expected.end(), sys.begin(), sys.end());
    const nlohmann::json& fonts = payload.at("fonts");
    ASSERT_EQ(fonts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const nlohmann::json& row = fonts[i];
        EXPECT_EQ(row.at("font_name").get<std::string>(), expected[i].family.toStdString());
        EXPECT_EQ(row.at("source").get<std::string>(), FC::rawValue(expected[i].source).toStdString());
        // display_name is sent only when it differs from the family, which gives such a row three
        // keys and the others two.
        const bool differs = expected[i].name != expected[i].family;
        EXPECT_EQ(row.contains("display_name"), differs);
        EXPECT_EQ(row.size(), differs ? 3u : 2u);
    }
}

// The order families() lists rows in, on rows fontconfig cannot provide here:
// the one row whose name differs from its family sorts by its name.
TEST(FontCatalog, SortingByDisplayName) {
    std::vector<FC::Family> rows;
    for (const char* f : {"Apple SD Gothic Neo", "AppleMyungjo", "American Typewriter", "Arial Unicode MS"})
        rows.push_back(*FC::row(f));
    std::vector<QString> order;
    for (const auto& r : FC::sortedByName(rows)) order.push_back(r.family);
    // Sorted by name, "Apple Myungjo" comes before "Apple SD Gothic Neo". Sorted by family it
    // would come after, as the space in "Apple SD" sorts before the M of "AppleMyungjo".
    EXPECT_EQ(order, (std::vector<QString>{"American Typewriter", "AppleMyungjo", "Apple SD Gothic Neo", "Arial Unicode MS"}));

    // Case is ignored; equal names keep the order they were given in.
    const std::vector<FC::Family> same = {{"b", "same", FC::Source::system},
                                          {"a", "Same", FC::Source::system},
                                          {"c", "ALPHA", FC::Source::system}};
    order.clear();
    for (const auto& r : FC::sortedByName(same)) order.push_back(r.family);
    // "ALPHA" moves to the front; "same" and "Same" count as equal, so b stays ahead of a, which
    // takes a stable sort.
    EXPECT_EQ(order, (std::vector<QString>{"c", "b", "a"}));

    // The map over both lists that the inspector's font menu reads.
    EXPECT_EQ(FC::byFamily().size(), 129);
    EXPECT_EQ(FC::byFamily().value("AppleMyungjo").name, "Apple Myungjo");
    EXPECT_EQ(FC::byFamily().value("Inter").source, FC::Source::bundled);
    EXPECT_FALSE(FC::byFamily().contains("Apple Myungjo"));  // keyed by family, not by name
}
