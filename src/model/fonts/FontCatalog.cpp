/*
 * Decides which font families can be offered and which of them can be rendered here. The rows are
 * built once from two constant tables; what varies is a cached set of usable family names, taken
 * from FontIndex and guarded by a mutex. families() filters the rows by that set and sorts them,
 * and mcpPayload() turns the result into JSON, while row() and displayName() use the rows alone
 * and so also answer for fonts that are not installed. Once FontIndex has gained fonts,
 * invalidateInstalledFamilies() must run, or the old set stays in use.
 */
#include "model/fonts/FontCatalog.h"

#include "model/fonts/FontIndex.h"

#include <QCollator>
#include <QHash>
#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace morvane::FontCatalog {

namespace {

// Each string is both the family and the shown name. It has to be spelled as FontIndex reports it,
// because the installed test in families() is case-sensitive.
const char* const kBundledFamilies[] = {
    "Alegreya", "Alfa Slab One", "Amatic SC", "Anton", "Archivo", "Bad Script", "Baloo 2", "Bangers",
    "Barlow", "Barlow Condensed", "Be Vietnam Pro", "Bebas Neue", "Big Shoulders Display", "Bitter",
    "Bungee", "Caveat", "Chakra Petch", "Chonburi", "Comfortaa", "Cormorant Garamond", "Crimson Pro",
    "DM Sans", "Dancing Script", "EB Garamond", "Exo 2", "Fira Sans", "Fredoka", "IBM Plex Sans", "Inter",
    "Itim", "JetBrains Mono", "Josefin Sans", "Jost", "Kanit", "League Spartan", "Lexend",
    "Libre Franklin", "Lobster", "Lora", "Mali", "Manrope", "Marck Script", "Merriweather", "Montserrat",
    "Montserrat Alternates", "Mulish", "Neucha", "Noto Sans", "Noto Serif", "Nunito", "Open Sans",
    "Oswald", "Outfit", "Pacifico", "Pangolin", "Patrick Hand", "Pattaya", "Philosopher",
    "Playfair Display", "Plus Jakarta Sans", "Poppins", "Prata", "Prompt", "Quicksand", "Raleway",
    "Roboto", "Roboto Condensed", "Roboto Mono", "Roboto Slab", "Rubik", "Russo One", "Saira",
    "Source Sans 3", "Space Grotesk", "Space Mono", "Sriracha", "Teko", "Vollkorn", "Work Sans",
    "Yeseva One",
};

const char* const kSystemFamilies[] = {
    "American Typewriter", "Apple SD Gothic Neo", "Arial Unicode MS", "Avenir Next", "Baskerville",
    "Bradley Hand", "Brush Script MT", "Chalkboard SE", "Copperplate", "Courier New",
    "Devanagari Sangam MN", "Didot", "Futura", "Georgia", "Gill Sans", "Helvetica", "Helvetica Neue",
    "Herculanum", "Hiragino Maru Gothic ProN", "Hiragino Mincho ProN", "Hiragino Sans", "Impact",
    "Kohinoor Bangla", "Kohinoor Devanagari", "Kohinoor Gujarati", "Kohinoor Telugu", "Luminari",
    "Marker Felt", "Menlo", "Noteworthy", "Optima", "Palatino", "Papyrus", "Phosphate", "PingFang HK",
    "PingFang SC", "PingFang TC", "Rockwell", "SF Pro", "Savoye LET", "SignPainter", "Snell Roundhand",
    "Songti SC", "Songti TC", "Tamil Sangam MN", "Times New Roman", "Trattatello", "Zapfino",
};

// Kept in the list even when the font index does not report it.
const QString kAlwaysListed = QStringLiteral("SF Pro");

// byFamily stores positions, which stay right because `all` is complete before the first insertion
// and does not change later. With the 80 bundled rows in front, the system rows take positions 80
// to 128.
struct Catalogue {
    std::vector<Family> bundled, system, all;
    QHash<QString, size_t> byFamily;  // family -> index in `all`; first row wins
    QHash<QString, Family> rowsByFamily;

    Catalogue() {
        for (const char* f : kBundledFamilies) {
            const QString s = QString::fromUtf8(f);
            bundled.push_back({s, s, Source::bundled});
        }
        for (const char* f : kSystemFamilies) {
            const QString s = QString::fromUtf8(f);
            system.push_back({s, s, Source::system});
        }
        // Family and shown name differ here, so the row cannot come from the table, which has one
        // string per row. It lands at position 128 of `all`.
        system.push_back({QStringLiteral("AppleMyungjo"), QStringLiteral("Apple Myungjo"), Source::system});
        all = bundled;
        all.insert(all.end(), system.begin(), system.end());
        for (size_t i = 0; i < all.size(); ++i)
            if (!byFamily.contains(all[i].family)) {
                byFamily.insert(all[i].family, i);
                rowsByFamily.insert(all[i].family, all[i]);
            }
    }
};

// A function-local static is initialised once even when several threads call, and this one is
// const from then on, so readers take no lock.
const Catalogue& catalogue() {
    static const Catalogue c;
    return c;
}

std::mutex availableMutex;
// Absent means not fetched yet; a fetched set with nothing in it is kept and not fetched again.
std::optional<QSet<QString>> availableCache;

// Returns a copy, so callers can go on reading it while another thread resets the cache. FontIndex
// takes its own mutex inside this one, so code that holds the index mutex must not call in here.
QSet<QString> installedFamilies() {
    std::lock_guard lock(availableMutex);
    if (!availableCache) {
        QSet<QString> set;
        for (const QString& f : FontIndex::families()) set.insert(f);
        // A row that fontconfig maps to a metric-compatible face (Helvetica
        // to Nimbus Sans, say) renders as itself would, so it counts too.
        for (const Family& row : catalogue().all)
            if (!set.contains(row.family) && FontIndex::metricSubstitute(row.family)) set.insert(row.family);
        availableCache = std::move(set);
    }
    return *availableCache;
}

}  // namespace

QString rawValue(Source source) {
    return source == Source::bundled ? QStringLiteral("bundled") : QStringLiteral("system");
}

// The match is exact: "Bundled" gives no source.
std::optional<Source> sourceFromRawValue(const QString& raw) {
    if (raw == QLatin1String("bundled")) return Source::bundled;
    if (raw == QLatin1String("system")) return Source::system;
    return std::nullopt;
}

// Hashes the same three fields that the defaulted == compares, so equal rows hash alike.
size_t qHash(const Family& f, size_t seed) {
    return qHashMulti(seed, f.family, f.name, static_cast<int>(f.source));
}

const std::vector<Family>& bundled() { return catalogue().bundled; }
const std::vector<Family>& system() { return catalogue().system; }
const std::vector<Family>& all() { return catalogue().all; }

std::vector<Family> families(Source source) {
    const QSet<QString> installed = installedFamilies();
    std::vector<Family> out;
    // The source is tested first, so the always-listed family appears only under Source::system.
    for (const Family& f : all())
        if (f.source == source && (installed.contains(f.family) || f.family == kAlwaysListed)) out.push_back(f);
    return sortedByName(std::move(out));
}

std::vector<Family> sortedByName(std::vector<Family> rows) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Family& a, const Family& b) { return collator.compare(a.name, b.name) < 0; });
    return rows;
}

const QHash<QString, Family>& byFamily() { return catalogue().rowsByFamily; }

QString mcpNote() {
    return QStringLiteral(
        "Pass `font_name` exactly as listed. Any font works for any language: glyphs a family lacks "
        "(e.g. Chinese, Japanese, Korean, Hindi in a Latin font) are filled from the Linux system fonts "
        "automatically. Bundled fonts are free for commercial use (OFL/Apache) and cover Latin, "
        "Vietnamese, Cyrillic and Thai natively.");
}

nlohmann::json mcpPayload() {
    nlohmann::json fonts = nlohmann::json::array();
    for (Source source : {Source::bundled, Source::system}) {
        for (const Family& f : families(source)) {
            // nlohmann reads a brace list made up of pairs that start with a string as an object,
            // so this is one object with two keys, not a nested array.
            nlohmann::json row = {
                {"font_name", f.family.toStdString()},
                {"source", rawValue(f.source).toStdString()},
            };
            // With the tables above this adds a key to one row alone: "AppleMyungjo", shown as
            // "Apple Myungjo".
            if (f.name != f.family) row["display_name"] = f.name.toStdString();
            fonts.push_back(std::move(row));
        }
    }
    return nlohmann::json{{"note", mcpNote().toStdString()}, {"fonts", std::move(fonts)}};
}

std::optional<Family> row(const QString& family) {
    const Catalogue& c = catalogue();
    const auto it = c.byFamily.constFind(family);
    if (it == c.byFamily.constEnd()) return std::nullopt;
    return c.all[*it];
}

QString displayName(const QString& family) {
    const auto r = row(family);
    return r ? r->name : family;
}

void invalidateInstalledFamilies() {
    std::lock_guard lock(availableMutex);
    // Only drops the set; the next installedFamilies() call fetches it. A reset before FontIndex
    // has its new faces could therefore cache the old state again.
    availableCache.reset();
}

}  // namespace morvane::FontCatalog
