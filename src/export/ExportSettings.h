#pragma once
// ExportSettings: how a movie is exported — container, video codec and output
// size. The application state holds the one current value (not saved; every
// launch starts from the default MP4, H.264, timeline size); the export sheet
// edits it field by field and the export service turns it into a media
// engine preset and a container.
//
// Each field is a closed set whose text is both its label (the sheet's
// pickers show exactly these texts) and its identifier: only an exact,
// case-sensitive text makes a value back.
//
// The preset depends on codec and resolution only, never on the format, and
// always names a profile of the requested codec: HEVC at 720p has its own
// 1280×720 preset rather than borrowing the 1080p one.

#include "platform/media/Writers.h"

#include <QString>

#include <optional>
#include <vector>

namespace morvane {

struct ExportSettings {
    enum class Format { mp4, mov };
    enum class Codec { h264, hevc };
    enum class Resolution { timeline, uhd4k, fullHD, hd720 };

    Format format = Format::mp4;
    Codec codec = Codec::h264;
    Resolution resolution = Resolution::timeline;

    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;

    // The cases in declared order (the pickers' order).
    static const std::vector<Format>& allFormats();
    static const std::vector<Codec>& allCodecs();
    static const std::vector<Resolution>& allResolutions();

    // Label texts: "MP4", "QuickTime (MOV)"; "H.264", "HEVC (H.265)";
    // "Timeline size", "4K · 3840×2160", "1080p · 1920×1080", "720p · 1280×720".
    static QString text(Format f);
    static QString text(Codec c);
    static QString text(Resolution r);
    // The value of an exact label, or none.
    static std::optional<Format> formatFromText(const QString& text);
    static std::optional<Codec> codecFromText(const QString& text);
    static std::optional<Resolution> resolutionFromText(const QString& text);

    // The media engine's preset name for codec and resolution.
    QString presetName() const;
    // "mp4" or "mov".
    QString fileExtension() const;
    // The container written for the format.
    media::ContainerType containerType() const;
};

}  // namespace morvane
