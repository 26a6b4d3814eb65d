#pragma once
// The closed list of font families the program offers: 80 families whose font
// files ship with the program (BundledFonts registers them) and 49 families
// that text layers of projects made elsewhere commonly name.
//
// families(from:) tells which rows are really installed, as fontconfig and the
// registered font files report them; mcpPayload() is the list_fonts result
// handed to language models.
//
// Thread safety: the static lists are built once and never change; the
// installed-family set is kept behind a mutex. Every function may be called
// from any thread, though the catalogue's users are on the GUI thread.

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace morvane::FontCatalog {

enum class Source { bundled, system };

// "bundled" or "system".
QString rawValue(Source source);
std::optional<Source> sourceFromRawValue(const QString& raw);

struct Family {
    QString family;  // stored in TextOverlay.fontName; "font_name" of the tools
    QString name;    // shown to users
    Source source = Source::bundled;

    QString id() const { return family; }
    friend bool operator==(const Family&, const Family&) = default;
};

size_t qHash(const Family& f, size_t seed = 0);

// The 80 shipped families, in catalogue order.
const std::vector<Family>& bundled();
// The 49 system families, in catalogue order.
const std::vector<Family>& system();
// bundled() followed by system() (129 rows).
const std::vector<Family>& all();

// The installed rows of `source`, sorted by name (localized, ignoring case;
// rows with equal names keep their catalogue order). "SF Pro" is kept even
// when it is not installed.
std::vector<Family> families(Source source);

// The list_fonts tool result: {"note": ..., "fonts": [{"font_name", "source",
// "display_name" (only where it differs)} ...]}, bundled rows first.
nlohmann::json mcpPayload();

// The note that heads mcpPayload().
QString mcpNote();

// The name of the catalogue row of `family`, or `family` itself when the
// catalogue has no such row.
QString displayName(const QString& family);

// The catalogue row of `family` (first row wins), or absent.
std::optional<Family> row(const QString& family);

// Every catalogue row by its family, over both lists; when a family occurs
// twice the first row wins. A family that is not a key has no row.
const QHash<QString, Family>& byFamily();

// `rows` sorted by name in the order families() uses: localized, ignoring
// case, rows with equal names in their given order.
std::vector<Family> sortedByName(std::vector<Family> rows);

// Forgets the installed-family set so the next families() call fetches it
// anew (the font registration calls this once it has added its files).
void invalidateInstalledFamilies();

}  // namespace morvane::FontCatalog

template <>
struct std::hash<morvane::FontCatalog::Family> {
    size_t operator()(const morvane::FontCatalog::Family& f) const noexcept {
        return morvane::FontCatalog::qHash(f);
    }
};
