/*
 * Keeps a process-wide index of font faces read through fontconfig and answers lookups by family,
 * face name and substitute family. The first query that needs the system's faces loads them, while
 * addFolder() puts a folder into the process's fontconfig configuration and adds its faces marked
 * as the application's. Patterns become Face values, which Index::add() enters into maps of
 * positions in one growing list. Functions that use the index or fontconfig lock one non-recursive
 * mutex, so they must not be called while it is held; they return copies that outlive the lock.
 */
#include "model/fonts/FontIndex.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace morvane::FontIndex {

// Reduces a style name to a bare weight word and looks that up whole. "Semi Bold Italic" becomes
// "semibolditalic", loses its slope and gives 600; "Condensed Bold" becomes "condensedbold", which
// is no key, so the result is 0: the name does not tell the weight.
int weightOfStyleName(const QString& style) {
    QString s = style.toLower();
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('-'));
    s.remove(QLatin1Char('_'));
    for (const char* slope : {"italic", "oblique"})
        if (s.endsWith(QLatin1String(slope))) s.chop(static_cast<int>(qstrlen(slope)));
    if (s.isEmpty()) return 400;  // "Italic" alone is the regular weight
    static const QHash<QString, int> weights = {
        {QStringLiteral("thin"), 100},       {QStringLiteral("hairline"), 100},
        {QStringLiteral("extralight"), 200}, {QStringLiteral("ultralight"), 200},
        {QStringLiteral("light"), 300},      {QStringLiteral("regular"), 400},
        {QStringLiteral("normal"), 400},     {QStringLiteral("book"), 400},
        {QStringLiteral("roman"), 400},      {QStringLiteral("medium"), 500},
        {QStringLiteral("semibold"), 600},   {QStringLiteral("demibold"), 600},
        {QStringLiteral("bold"), 700},       {QStringLiteral("extrabold"), 800},
        {QStringLiteral("ultrabold"), 800},  {QStringLiteral("black"), 900},
        {QStringLiteral("heavy"), 900},
    };
    return weights.value(s, 0);
}

namespace {

// Copies the value, since the string belongs to the pattern. A missing property and an index past
// the last value both give an empty string, which is how faceFromPattern() finds the end of the
// family list.
QString fcString(FcPattern* p, const char* object, int index = 0) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, object, index, &s) != FcResultMatch || !s) return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(s));
}

Face faceFromPattern(FcPattern* p) {
    Face f;
    for (int i = 0;; ++i) {
        const QString name = fcString(p, FC_FAMILY, i);
        if (name.isEmpty()) break;
        // Dropping repeats keeps add() from listing the face twice under one family.
        if (!f.families.contains(name)) f.families << name;
    }
    if (!f.families.isEmpty()) f.family = f.families.front();
    f.postscriptName = fcString(p, FC_POSTSCRIPT_NAME);
    f.fullName = fcString(p, FC_FULLNAME);
    f.style = fcString(p, FC_STYLE);
    f.file = fcString(p, FC_FILE);
    double w = FC_WEIGHT_REGULAR;
    if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) != FcResultMatch) {
        int wi = FC_WEIGHT_REGULAR;
        if (FcPatternGetInteger(p, FC_WEIGHT, 0, &wi) == FcResultMatch) w = wi;
    }
    // The style name takes precedence; fontconfig's weight is converted and rounded only where the
    // name gives 0. "Condensed Bold" with a fontconfig weight of 200 becomes 700 this way.
    f.weight = weightOfStyleName(f.style);
    if (f.weight == 0) f.weight = static_cast<int>(FcWeightToOpenTypeDouble(w) + 0.5);
    // A failed conversion is negative: -1 + 0.5 truncates to 0 and so ends as 400.
    if (f.weight <= 0) f.weight = 400;
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) f.italic = slant != FC_SLANT_ROMAN;
    return f;
}

// Borrows the set; the caller still has to destroy it. Faces without a family are dropped, so
// results need not line up with positions in the set.
std::vector<Face> facesOf(FcFontSet* set) {
    std::vector<Face> out;
    if (!set) return out;
    out.reserve(static_cast<size_t>(set->nfont));
    for (int i = 0; i < set->nfont; ++i) {
        Face f = faceFromPattern(set->fonts[i]);
        if (!f.family.isEmpty()) out.push_back(std::move(f));
    }
    return out;
}

// `faces` only grows and is never reordered, so the positions kept in the maps stay valid.
struct Index {
    std::mutex mutex;
    bool systemLoaded = false;
    std::vector<Face> faces;
    std::set<QString> families;
    QHash<QString, QString> familyByFolded;   // case-folded family -> family
    QHash<QString, size_t> faceByName;        // exact PostScript / full name -> face
    QHash<QString, size_t> faceByFoldedName;  // case-folded name -> face
    QHash<QString, QString> substitutes;      // family -> stand-in ("" for none)
    QHash<QString, std::vector<size_t>> facesByFamily;
    QSet<QString> seen;                       // file + names of every face added
    QStringList folders;                      // font folders added to fontconfig's configuration

    void add(Face f) {
        // The zero characters keep the parts apart, so "ab" + "c" and "a" + "bc" give different
        // keys. `application` is not part of the key: the copy added first decides it.
        const QString key = f.file + QChar(0) + f.postscriptName + QChar(0) + f.fullName + QChar(0) + f.style;
        if (seen.contains(key)) return;
        seen.insert(key);
        const size_t at = faces.size();
        for (const QString& fam : f.families) {
            facesByFamily[fam].push_back(at);
            families.insert(fam);
            familyByFolded.insert(fam.toCaseFolded(), fam);  // later spellings win; all are the same family
        }
        for (const QString& name : {f.postscriptName, f.fullName}) {
            if (name.isEmpty()) continue;
            // The first face to claim a name keeps it, unlike the family spellings above.
            if (!faceByName.contains(name)) faceByName.insert(name, at);
            const QString folded = name.toCaseFolded();
            if (!faceByFoldedName.contains(folded)) faceByFoldedName.insert(folded, at);
        }
        faces.push_back(std::move(f));
    }

    // Caller holds the mutex. Faces for which `skip` answers true are not
    // the system's (the program's own font folder, once fontconfig lists it).
    void loadSystemLocked(const std::function<bool(const Face&)>& skip = {}) {
        if (systemLoaded) return;
        // Set before the work, so a fontconfig that fails to start is not tried again by every
        // query.
        systemLoaded = true;
        if (!FcInit()) return;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_STYLE, FC_WEIGHT,
                                                FC_SLANT, FC_FILE, static_cast<char*>(nullptr));
        // The system's fonts alone: those the process registers are indexed
        // as they are added.
        FcFontSet* system = FcConfigGetFonts(nullptr, FcSetSystem);
        // FcFontSetList makes a new set that has to be destroyed here, whereas `system` belongs to
        // the configuration and must not be.
        FcFontSet* set = system ? FcFontSetList(nullptr, &system, 1, pattern, objects) : nullptr;
        for (Face& f : facesOf(set))
            if (!skip || !skip(f)) add(std::move(f));
        if (set) FcFontSetDestroy(set);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
    }
};

Index& index() {
    static Index* instance = new Index;  // never destroyed: render threads may outlive statics
    return *instance;
}

// Caller holds the mutex. Reads the file directly, whatever the configuration lists; id -1 asks
// for all its faces.
std::vector<Face> scanLocked(const QString& path) {
    std::vector<Face> out;
    FcFontSet* set = FcFontSetCreate();
    if (!set) return out;
    const QByteArray native = QFile::encodeName(path);
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(native.constData()), -1, nullptr, nullptr, set);
    out = facesOf(set);
    FcFontSetDestroy(set);
    return out;
}

}  // namespace

std::optional<QString> metricSubstitute(const QString& family) {
    if (family.isEmpty()) return std::nullopt;
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    ix.loadSystemLocked();
    const auto cached = ix.substitutes.constFind(family);
    if (cached != ix.substitutes.constEnd()) {
        if (cached->isEmpty()) return std::nullopt;
        return *cached;
    }
    QString found;
    if (FcPattern* p = FcPatternCreate()) {
        const QByteArray utf8 = family.toUtf8();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
        // Applies the configuration's rules, which extend the pattern's family list. If that
        // becomes Helvetica, Nimbus Sans (strong), sans-serif (weak), the loop takes Nimbus Sans
        // when it is installed, and otherwise stops at the weak entry with nothing found.
        if (FcConfigSubstitute(nullptr, p, FcMatchPattern)) {
            // Value 0 is the name itself. Configured aliases follow with a
            // strong binding; the generic fallbacks appended after them are
            // weak.
            FcValue v;
            FcValueBinding binding;
            for (int i = 1; FcPatternGetWithBinding(p, FC_FAMILY, i, &v, &binding) == FcResultMatch; ++i) {
                if (binding != FcValueBindingStrong && binding != FcValueBindingSame) break;
                if (v.type != FcTypeString) continue;
                const QString candidate = QString::fromUtf8(reinterpret_cast<const char*>(v.u.s));
                if (candidate.compare(family, Qt::CaseInsensitive) == 0) continue;
                if (ix.families.count(candidate)) {
                    found = candidate;
                    break;
                }
            }
        }
        FcPatternDestroy(p);
    }
    // Misses are stored too, as an empty string, so the rules run once per family until
    // addFolder() clears the map.
    ix.substitutes.insert(family, found);
    if (found.isEmpty()) return std::nullopt;
    return found;
}

std::vector<Face> facesOf(const QString& family) {
    std::vector<Face> out;
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    ix.loadSystemLocked();
    const auto it = ix.facesByFamily.constFind(family);
    if (it == ix.facesByFamily.constEnd()) return out;
    for (size_t i : *it) out.push_back(ix.faces[i]);
    return out;
}

std::set<QString> families() {
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    ix.loadSystemLocked();
    return ix.families;
}

std::optional<QString> installedFamily(const QString& family) {
    if (family.isEmpty()) return std::nullopt;
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    ix.loadSystemLocked();
    if (ix.families.count(family)) return family;
    // Gives the installed spelling: "open sans" yields "Open Sans" where that family is present.
    const auto it = ix.familyByFolded.constFind(family.toCaseFolded());
    if (it == ix.familyByFolded.constEnd()) return std::nullopt;
    return *it;
}

std::optional<Face> faceNamed(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    ix.loadSystemLocked();
    auto it = ix.faceByName.constFind(name);
    // Exact names win, so two faces whose names differ only in case can both be reached.
    if (it == ix.faceByName.constEnd()) {
        it = ix.faceByFoldedName.constFind(name.toCaseFolded());
        if (it == ix.faceByFoldedName.constEnd()) return std::nullopt;
    }
    return ix.faces[*it];
}

// Neither loads the system's faces nor adds to the index.
std::vector<Face> scanFile(const QString& path) {
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    return scanLocked(path);
}

std::vector<std::vector<Face>> addFolder(const QString& folder, const QStringList& files) {
    // One entry per file from the start, so an early return still matches `files` in length, with
    // empty entries that registerFolder() reports as failed.
    std::vector<std::vector<Face>> out(static_cast<size_t>(files.size()));
    Index& ix = index();
    std::lock_guard lock(ix.mutex);
    // The system's configuration with the folder among its font folders,
    // made the process's own: its fonts are read through fontconfig's cache
    // of each folder, and Qt's font database lists them with the system's.
    // Folders added before stay.
    if (!ix.folders.contains(folder)) ix.folders << folder;
    // Loads the configuration files afresh, without the folders of earlier calls, so all of
    // `folders` is written out again below.
    FcConfig* config = FcInitLoadConfig();
    if (!config) return out;
    QByteArray xml = "<?xml version=\"1.0\"?><fontconfig>";
    for (const QString& dir : std::as_const(ix.folders)) xml += "<dir>" + dir.toHtmlEscaped().toUtf8() + "</dir>";
    xml += "</fontconfig>";
    // The order matters: folders must be parsed in before the font list is built, and the
    // configuration becomes current only if both steps succeed, so a failure leaves the previous
    // one in use.
    const bool made = FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.constData()), FcTrue) &&
                      FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
    FcConfigDestroy(config);  // the current configuration holds its own reference
    if (!made) return out;

    // Paths are compared as plain strings with those fontconfig reports, so `files` must be
    // spelled the same way.
    QHash<QString, size_t> wanted;
    for (qsizetype i = 0; i < files.size(); ++i) wanted.insert(files[i], static_cast<size_t>(i));
    // The folder is already in the system set here. Loading its faces now would enter them without
    // setting `application`, and add() would then reject the marked copies below as duplicates.
    if (!ix.systemLoaded) ix.loadSystemLocked([&](const Face& f) { return wanted.contains(f.file); });
    // Each face of ours goes to its file, by face index.
    std::vector<std::vector<std::pair<int, Face>>> byFile(out.size());
    if (FcFontSet* set = FcConfigGetFonts(nullptr, FcSetSystem)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            const auto at = wanted.constFind(fcString(p, FC_FILE));
            if (at == wanted.constEnd()) continue;
            Face f = faceFromPattern(p);
            if (f.family.isEmpty()) continue;
            f.application = true;
            int faceIndex = 0;
            FcPatternGetInteger(p, FC_INDEX, 0, &faceIndex);
            byFile[*at].emplace_back(faceIndex, std::move(f));
        }
    }
    bool added = false;
    for (size_t k = 0; k < byFile.size(); ++k) {
        std::stable_sort(byFile[k].begin(), byFile[k].end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [faceIndex, f] : byFile[k]) {
            // add() takes a copy, so it has to come before the move. A face it already knew is
            // still reported, so adding a folder twice does not look like a failure.
            ix.add(f);
            out[k].push_back(std::move(f));
            added = true;
        }
    }
    if (added) ix.substitutes.clear();
    return out;
}

}  // namespace morvane::FontIndex
