#pragma once
// Raw-string vocabularies of the document.
//
// Every enumeration the document stores is stored as its raw string, which is
// the case name spelled exactly (lower-case first letter, case-sensitive).
// Each vocabulary specialises RawEnumTable<E> with its cases in declaration
// order; the helpers below turn cases into strings and back. Converting a
// string succeeds only for an exact raw value.

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

template <typename E>
struct RawEnumTable;  // specialise: static constexpr std::array<std::pair<E, std::string_view>, N> cases{...};

// The raw string of a case.
template <typename E>
QString rawValue(E value) {
    for (const auto& [c, raw] : RawEnumTable<E>::cases)
        if (c == value) return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
    return QString();
}

// The case whose raw string equals `raw` exactly, or none.
template <typename E>
std::optional<E> fromRawValue(QStringView raw) {
    for (const auto& [c, name] : RawEnumTable<E>::cases)
        if (raw == QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()))) return c;
    return std::nullopt;
}

template <typename E>
std::optional<E> fromRawValue(const QString& raw) {
    return fromRawValue<E>(QStringView(raw));
}

// Every case in declaration order.
template <typename E>
std::vector<E> allCases() {
    std::vector<E> out;
    out.reserve(RawEnumTable<E>::cases.size());
    for (const auto& entry : RawEnumTable<E>::cases) out.push_back(entry.first);
    return out;
}

// Every raw string in declaration order.
template <typename E>
std::vector<QString> allRawValues() {
    std::vector<QString> out;
    out.reserve(RawEnumTable<E>::cases.size());
    for (const auto& entry : RawEnumTable<E>::cases)
        out.push_back(QString::fromLatin1(entry.second.data(), static_cast<qsizetype>(entry.second.size())));
    return out;
}

}  // namespace morvane
