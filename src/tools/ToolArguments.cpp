// The executor's argument readers, result writer and the small pure helpers
// shared by the tool bodies.

#include <QChar>
#include <QTextBoundaryFinder>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "model/Timeline.h"
#include "tools/MCPToolExecutor.h"

namespace morvane {

namespace {

// Compares against the ASCII ranges alone, so digits of other scripts and full-width letters are
// refused.
bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Created on the first call and kept for the life of the process. doubleValue parses with it so
// that the decimal point is '.' whatever locale the process has set.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// Walks arrays and objects recursively and stops at the first NaN or infinity. json() asks this
// first because dump() would quietly write such a number as null.
bool allFinite(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::number_float: return std::isfinite(j.get<double>());
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            for (const auto& v : j)
                if (!allFinite(v)) return false;
            return true;
        default: return true;
    }
}

}  // namespace

MCPToolExecutor::ExecutorError::ExecutorError(const QString& missing)
    : std::runtime_error(("missing argument: " + missing).toStdString()), missing_(missing) {}

// The pointer refers into `arguments`, so it must not outlive that object. Null stands for an
// absent key or a non-object, and the readers below accept null, so calls can be chained. A key
// holding an explicit JSON null gives a non-null pointer, which the readers then refuse by type.
const nlohmann::json* MCPToolExecutor::arg(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

// Floats are cut toward zero (2.9 gives 2, -2.9 gives -2), but a string must be a plain whole
// number: "+7" gives 7, while "2.9" and " 7" give none.
std::optional<int64_t> MCPToolExecutor::intValue(const Json* v) {
    if (!v) return std::nullopt;
    // is_number_integer() is also true for unsigned values, so this test has to come first;
    // otherwise a value above INT64_MAX would be converted to a wrong signed one.
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        const double t = std::trunc(d);
        // [-2^63, 2^63): the doubles that convert without overflow.
        if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
        return int64_t(t);
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        std::size_t i = 0;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
        if (i >= s.size()) return std::nullopt;
        for (std::size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return std::nullopt;
        int64_t out = 0;
        // from_chars reads a leading '-' but not a '+', so only the plus is skipped.
        const char* first = s.data() + (s[0] == '+' ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), out);
        // Digits beyond the range end here: "9223372036854775808" gives none, while the same
        // digits with a minus still fit.
        if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// Numbers and numeric strings both pass, and the result is finite whenever there is one. Integers
// beyond 2^53 may be rounded to the nearest double.
std::optional<double> MCPToolExecutor::doubleValue(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_float()) {
        const double d = v->get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v->is_number_unsigned()) return double(v->get<uint64_t>());
    if (v->is_number_integer()) return double(v->get<int64_t>());
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        if (s.empty()) return std::nullopt;
        const unsigned char first = static_cast<unsigned char>(s[0]);
        // strtod would skip leading white space, so it is refused beforehand; trailing space fails
        // the end check below.
        if (std::isspace(first)) return std::nullopt;
        if (s.find('\0') != std::string::npos) return std::nullopt;
        char* end = nullptr;
        const double d = strtod_l(s.c_str(), &end, cLocale());
        // The whole string must be consumed: "12px" stops after 12 and gives none. Hexadecimal is
        // part of strtod's syntax, so "0x10" reads as 16.
        if (end != s.c_str() + s.size()) return std::nullopt;
        if (!std::isfinite(d)) return std::nullopt;  // "inf", "nan", "1e999"
        return d;
    }
    return std::nullopt;
}

// Takes only the bare 36-character form, in either letter case; a form with braces or without
// dashes gives none.
std::optional<QUuid> MCPToolExecutor::uuid(const Json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const QString s = QString::fromStdString(v->get_ref<const std::string&>());
    if (s.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        // Groups of 8-4-4-4-12 digits put the dashes at 8, 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != u'-' : !isHex(s[i])) return std::nullopt;
    }
    const QUuid id = QUuid::fromString(s);
    // fromString answers the null id on failure, so a null result counts only when the text itself
    // spells it.
    if (id.isNull() && s != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

// Entries that do not parse are dropped without notice, so the list can be shorter than the array.
// Order and duplicates are kept.
QList<QUuid> MCPToolExecutor::uuids(const Json* v) {
    QList<QUuid> out;
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (auto id = uuid(&e)) out.push_back(*id);
    return out;
}

// Trims tabs and Unicode spaces but not line breaks, then drops one optional '#'. "#FF8000" gives
// 1.0, 128/255 (about 0.502) and 0.
std::optional<MCPToolExecutor::RGB> MCPToolExecutor::rgb(const QString& textIn) {
    auto isTrim = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0, e = textIn.size();
    while (b < e && isTrim(textIn[b])) ++b;
    while (e > b && isTrim(textIn[e - 1])) --e;
    QString s = textIn.mid(b, e - b);
    if (s.startsWith(u'#')) s.remove(0, 1);
    if (s.size() != 6) return std::nullopt;
    // Checked per character so that six characters with a sign, such as "+12345", are refused here
    // and not left to toUInt.
    for (QChar c : s)
        if (!isHex(c)) return std::nullopt;
    bool ok = false;
    const uint v = s.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return RGB{double((v >> 16) & 0xFF) / 255.0, double((v >> 8) & 0xFF) / 255.0, double(v & 0xFF) / 255.0};
}

// Strict on type: the number 1 and the string "true" both give none.
std::optional<bool> MCPToolExecutor::boolValue(const Json* v) {
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<QString> MCPToolExecutor::text(const Json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string&>());
}

// Always answers an object's text or "{}" on failure: dump() throws when a string is not valid
// UTF-8, and non-finite numbers are caught before it.
QString MCPToolExecutor::json(const Json& result) {
    if (!allFinite(result)) return QStringLiteral("{}");
    try {
        return QString::fromStdString(result.dump());
    } catch (const std::exception&) {
        return QStringLiteral("{}");
    }
}

// Both timeline writers take their ids from here, which keeps their upper-case form identical;
// uuid() reads it back.
std::string MCPToolExecutor::idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Minutes are not split into hours: 3725.4 rounds to 3725 and gives "62:05". Negative and
// non-finite input gives "00:00".
QString MCPToolExecutor::mmss(double seconds) {
    double r = std::isfinite(seconds) ? std::round(seconds) : 0;
    if (r < 0) r = 0;
    // Keeps the conversion to long long in range.
    if (r > 9.0e15) r = 9.0e15;
    const long long total = static_cast<long long>(r);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", total / 60, total % 60);
    return QString::fromLatin1(buf);
}

// These spellings are the ones matchEffectType hands back, whatever form the request used.
const QStringList& MCPToolExecutor::effectTypes() {
    static const QStringList types = {
        "Exposure", "Brightness", "Saturation", "Contrast",  "Blur",        "Glow",        "Vignette",    "Sharpen",
        "Sepia",    "Invert",     "ColorTemperature",       "Shake",       "Spin Jitter", "Glitch",      "VHS",
        "Flash",    "Zoom Blur",  "Film Grain", "Mirror",    "Pulse",       "Wobble",      "Slide Up",    "Slide Down",
        "Slide Left", "Slide Right", "Zoom In", "Zoom Out",  "Flip In",     "Spin In",     "Fade In",
    };
    return types;
}

namespace {
// Applied to both the request and the list entry, so "color temperature" meets "ColorTemperature".
// Only plain spaces are removed; "film_grain" stays different from "Film Grain".
QString effectKey(const QString& name) {
    QString k = name;
    k.remove(u' ');
    return k.toLower();
}
}  // namespace

std::optional<QString> MCPToolExecutor::matchEffectType(const QString& requested) {
    const QString key = effectKey(requested);
    for (const QString& t : effectTypes())
        if (effectKey(t) == key) return t;
    return std::nullopt;
}

// Aliases are tried before the presets' own raw and display names. "Rounded-Rect" becomes
// "roundedrect" and gives roundedSquare.
std::optional<ShapePreset> MCPToolExecutor::shapePreset(const QString& name) {
    QString key = name;
    key.remove(u' ').remove(u'_').remove(u'-');
    key = key.toLower();
    if (key == "rect" || key == "rectangle" || key == "box") return ShapePreset::square;
    if (key == "roundedrect" || key == "rounded") return ShapePreset::roundedSquare;
    if (key == "arrow" || key == "arrowright") return ShapePreset::arrowRight;
    if (key == "donut") return ShapePreset::ring;
    for (ShapePreset p : allCases<ShapePreset>())
        if (rawValue(p).toLower() == key || displayName(p).toLower() == key) return p;
    return std::nullopt;
}

// Answers an offset from the frame centre, with y growing upward, that keeps about 60 units to the
// edge. The text is estimated at 0.55 font sizes per character wide and 1.2 high. For 1920x1080,
// size 100 and 10 characters, "top-right" gives x = 960 - 60 - 275 = 625 and y = 540 - 60 - 60 =
// 420.
QPointF MCPToolExecutor::alignedPosition(const QString& align, const QString& content, double fontSize,
                                         const Timeline& timeline) {
    QString a = align.toLower();
    a.replace(u'_', u'-');
    const QStringList words = a.split(u'-', Qt::SkipEmptyParts);
    // Characters as the user sees them (grapheme clusters).
    qsizetype n = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, content);
    while (finder.toNextBoundary() != -1) ++n;
    const double W = double(timeline.width), H = double(timeline.height);
    const double mx = W / 2 - 60 - double(n) * fontSize * 0.55 / 2;
    const double my = H / 2 - 60 - fontSize * 1.2 / 2;
    // An axis without a matching word stays at 0, the centre. If opposite words are both present,
    // right wins over left and bottom over top.
    const double x = words.contains("right") ? mx : words.contains("left") ? -mx : 0;
    const double y = words.contains("bottom") ? -my : words.contains("top") ? my : 0;
    return {x, y};
}

}  // namespace morvane
