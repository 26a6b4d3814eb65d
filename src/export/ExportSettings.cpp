/*
 * Turns export choices into the texts users see and the names the media engine takes. Three
 * constant tables pair each enum value with its label, and three small templates read them in both
 * directions, so lists, labels and lookups share one source and one order. The preset, extension
 * and container are worked out from the fields of the settings object by plain case choice.
 * Nothing here changes after its first use.
 */
#include "export/ExportSettings.h"

#include <utility>

namespace morvane {

namespace {

template <typename E>
struct Labelled {
    E value;
    const char* utf8;
};

const Labelled<ExportSettings::Format> kFormats[] = {
    {ExportSettings::Format::mp4, "MP4"},
    {ExportSettings::Format::mov, "QuickTime (MOV)"},
};
const Labelled<ExportSettings::Codec> kCodecs[] = {
    {ExportSettings::Codec::h264, "H.264"},
    {ExportSettings::Codec::hevc, "HEVC (H.265)"},
};
// Row order is what allResolutions() hands out, so moving a row moves the entry in the pickers. A
// new enum value needs a row here, or it has no label and is missing from the list.
const Labelled<ExportSettings::Resolution> kResolutions[] = {
    {ExportSettings::Resolution::timeline, "Timeline size"},
    {ExportSettings::Resolution::uhd4k, "4K \u00B7 3840\u00D72160"},
    {ExportSettings::Resolution::fullHD, "1080p \u00B7 1920\u00D71080"},
    {ExportSettings::Resolution::hd720, "720p \u00B7 1280\u00D7720"},
};

// Scans the table from the top; a value without a row gives a null QString, not an assertion.
template <typename E, std::size_t N>
QString labelOf(const Labelled<E> (&table)[N], E v) {
    for (const auto& row : table)
        if (row.value == v) return QString::fromUtf8(row.utf8);
    return QString();
}

// The reverse of labelOf. The whole text must match: "MP4" gives mp4, while "mp4" or "MP4 " gives
// none.
template <typename E, std::size_t N>
std::optional<E> valueOf(const Labelled<E> (&table)[N], const QString& text) {
    for (const auto& row : table)
        if (text == QString::fromUtf8(row.utf8)) return row.value;
    return std::nullopt;
}

template <typename E, std::size_t N>
std::vector<E> valuesOf(const Labelled<E> (&table)[N]) {
    std::vector<E> out;
    for (const auto& row : table) out.push_back(row.value);
    return out;
}

}  // namespace

const std::vector<ExportSettings::Format>& ExportSettings::allFormats() {
    // Built on the first call and kept for the life of the program, so callers may hold the
    // returned reference.
    static const auto all = valuesOf(kFormats);
    return all;
}
const std::vector<ExportSettings::Codec>& ExportSettings::allCodecs() {
    static const auto all = valuesOf(kCodecs);
    return all;
}
const std::vector<ExportSettings::Resolution>& ExportSettings::allResolutions() {
    static const auto all = valuesOf(kResolutions);
    return all;
}

QString ExportSettings::text(Format f) { return labelOf(kFormats, f); }
QString ExportSettings::text(Codec c) { return labelOf(kCodecs, c); }
QString ExportSettings::text(Resolution r) { return labelOf(kResolutions, r); }
std::optional<ExportSettings::Format> ExportSettings::formatFromText(const QString& t) { return valueOf(kFormats, t); }
std::optional<ExportSettings::Codec> ExportSettings::codecFromText(const QString& t) { return valueOf(kCodecs, t); }
std::optional<ExportSettings::Resolution> ExportSettings::resolutionFromText(const QString& t) {
    return valueOf(kResolutions, t);
}

QString ExportSettings::presetName() const {
    const bool hevc = codec == Codec::hevc;
    switch (resolution) {
    case Resolution::timeline:
        return hevc ? QStringLiteral("AVAssetExportPresetHEVCHighestQuality")
                    : QStringLiteral("AVAssetExportPresetHighestQuality");
    case Resolution::uhd4k:
        return hevc ? QStringLiteral("AVAssetExportPresetHEVC3840x2160") : QStringLiteral("AVAssetExportPreset3840x2160");
    case Resolution::fullHD:
        return hevc ? QStringLiteral("AVAssetExportPresetHEVC1920x1080") : QStringLiteral("AVAssetExportPreset1920x1080");
    case Resolution::hd720:
        return hevc ? QStringLiteral("AVAssetExportPresetHEVC1280x720") : QStringLiteral("AVAssetExportPreset1280x720");
    }
    // The switch returns for each declared resolution, so this is reached just by a value outside
    // the enum, and it then ignores the codec.
    return QStringLiteral("AVAssetExportPresetHighestQuality");
}

QString ExportSettings::fileExtension() const {
    return format == Format::mov ? QStringLiteral("mov") : QStringLiteral("mp4");
}

media::ContainerType ExportSettings::containerType() const {
    return format == Format::mov ? media::ContainerType::QuickTimeMovie : media::ContainerType::Mpeg4;
}

}  // namespace morvane
