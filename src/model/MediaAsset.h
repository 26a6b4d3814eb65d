#pragma once
// One media-library item: an imported file, referred to by Clip::mediaID.

#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>

#include "model/RawEnum.h"

namespace morvane {

struct MediaAsset {
    enum class Kind { video, audio, image };

    QUuid id = QUuid::createUuid();
    QString name;
    Kind kind = Kind::video;
    std::optional<QUrl> url;      // absent when no file is known
    int64_t durationFrames = 0;   // at the frame rate in force at import
    int64_t naturalWidth = 0;
    int64_t naturalHeight = 0;

    bool operator==(const MediaAsset&) const = default;
};

template <>
struct RawEnumTable<MediaAsset::Kind> {
    static constexpr std::array<std::pair<MediaAsset::Kind, std::string_view>, 3> cases{{
        {MediaAsset::Kind::video, "video"},
        {MediaAsset::Kind::audio, "audio"},
        {MediaAsset::Kind::image, "image"},
    }};
};

}  // namespace morvane
