/*
 * Converts text to a double and back, with one lazily created C locale serving both directions.
 * parseTyped yields a number or nothing, and clampTyped bounds a number separately, so parsing
 * knows no limits. format goes the other way, checking its pattern with isSingleDoubleFormat
 * before printing.
 */
#include "inspector/SliderText.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace morvane::slidertext {

namespace {

locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::optional<double> parseTyped(const QString& input) {
    QString text = input;
    // A comma is never a thousands separator: "1,234" reads as 1.234, and "1,234.5" becomes
    // "1.234.5", which fails the full-length check below.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return std::nullopt;
    // strtod skips leading blanks itself; the whole text must be the number.
    const unsigned char first = static_cast<unsigned char>(bytes.front());
    if (std::isspace(first)) return std::nullopt;
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double v = strtod_l(begin, &end, cLocale());
    if (end == begin || end != begin + bytes.size()) return std::nullopt;
    if (std::isnan(v)) return std::nullopt;
    return v;
}

double clampTyped(double value, Range limits) {
    return std::min(std::max(value, limits.lower), limits.upper);
}

bool isSingleDoubleFormat(const QString& fmt) {
    const QByteArray f = fmt.toUtf8();
    int conversions = 0;
    for (int i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        ++i;
        if (i < f.size() && f[i] == '%') continue;
        // flags, width, precision
        while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
        }
        // Length modifiers and "*" also end up here and are refused, since format() passes exactly
        // one double.
        if (i >= f.size() || !std::strchr("fFeEgGaA", f[i])) return false;
        ++conversions;
    }
    return conversions == 1;
}

QString format(const QString& fmt, double value) {
    const QByteArray f = (isSingleDoubleFormat(fmt) ? fmt : QStringLiteral("%g")).toUtf8();
    // snprintf takes no locale argument, so the calling thread's locale is switched and must be
    // restored before returning.
    const locale_t previous = uselocale(cLocale());
    std::vector<char> buf(64);
    int n = std::snprintf(buf.data(), buf.size(), f.constData(), value);
    // n excludes the terminator, so 64 already means truncation; 1e300 through "%.2f" gives 304
    // and a 305-byte second pass.
    if (n >= 0 && static_cast<size_t>(n) >= buf.size()) {
        buf.resize(static_cast<size_t>(n) + 1);
        n = std::snprintf(buf.data(), buf.size(), f.constData(), value);
    }
    uselocale(previous);
    return n < 0 ? QString() : QString::fromUtf8(buf.data(), n);
}

}  // namespace morvane::slidertext
