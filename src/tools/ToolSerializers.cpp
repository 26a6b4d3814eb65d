// The read views of the document that tools answer: the timeline projection
// of get_timeline, the asset projection, and the media-library search.

#include <QChar>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/Timeline.h"
#include "tools/MCPToolExecutor.h"

namespace morvane {

namespace {

using Json = nlohmann::json;

const char* kindText(TrackKind k) {
    switch (k) {
        case TrackKind::video: return "video";
        case TrackKind::audio: return "audio";
        case TrackKind::text: return "text";
    }
    return "video";
}

const char* assetKindText(MediaAsset::Kind k) {
    switch (k) {
        case MediaAsset::Kind::video: return "video";
        case MediaAsset::Kind::audio: return "audio";
        case MediaAsset::Kind::image: return "image";
    }
    return "video";
}

int tintByte(double v) {
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(std::trunc(v * 255.0), 0.0, 255.0));
}

std::string fillColor(const Clip& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", tintByte(c.tintR), tintByte(c.tintG), tintByte(c.tintB));
    return buf;
}

Json serializeClip(const Clip& c) {
    Json o = Json::object();
    o["id"] = MCPToolExecutor::idText(c.id);
    o["name"] = c.name.toStdString();
    const bool blur = c.isBlurLayer();
    o["kind"] = blur ? "blur" : kindText(c.kind);
    o["start_frame"] = c.startFrame;
    o["duration_frames"] = c.durationFrames;
    o["end_frame"] = c.startFrame + c.durationFrames;
    o["opacity"] = c.opacity;
    o["volume"] = c.volume;
    Json effects = Json::array();
    for (const Effect& e : c.effects) effects.push_back(Json{{"type", e.type.toStdString()}, {"enabled", e.enabled}});
    o["effects"] = std::move(effects);
    if (c.kind == TrackKind::video && c.mediaID) o["fill_color"] = fillColor(c);
    if (blur) {
        Json regions = Json::array();
        for (const BlurRegion& r : c.masks) {
            regions.push_back(Json{{"region_id", MCPToolExecutor::idText(r.id)},
                                   {"style", r.style.toStdString()},
                                   {"shape", r.shape.toStdString()},
                                   {"position_x", r.positionX},
                                   {"position_y", r.positionY},
                                   {"width", r.width},
                                   {"height", r.height},
                                   {"enabled", r.enabled},
                                   {"tracked", r.trackedPath.has_value() && !r.trackedPath->empty()}});
        }
        o["regions"] = std::move(regions);
    }
    if (!c.texts.empty()) {
        Json texts = Json::array();
        for (const TextOverlay& t : c.texts) {
            texts.push_back(Json{{"content", t.content.toStdString()},
                                 {"font_size", t.fontSize},
                                 {"position_x", t.positionX},
                                 {"position_y", t.positionY},
                                 {"animation", t.animation.toStdString()}});
        }
        o["texts"] = std::move(texts);
    }
    return o;
}

// Case- and diacritic-insensitive folding without locale, then lower case.
QString fold(const QString& s) {
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing) continue;
        if (c == QChar(0x0111) || c == QChar(0x0110)) c = u'd';  // đ has no decomposition
        out.append(c);
    }
    return out.toCaseFolded().toLower();
}

}  // namespace

Json MCPToolExecutor::serialize(const Timeline& t) {
    Json o = Json::object();
    o["id"] = idText(t.id);
    o["name"] = t.name.toStdString();
    o["fps"] = t.fps;
    o["width"] = t.width;
    o["height"] = t.height;
    o["duration_frames"] = t.durationFrames();
    o["layering"] =
        "track index 0 renders on TOP; overlays (blur, stickers, text) must sit on a lower index than the footage they cover";
    Json tracks = Json::array();
    for (std::size_t i = 0; i < t.tracks.size(); ++i) {
        const Track& tr = t.tracks[i];
        Json to = Json::object();
        to["index"] = int64_t(i);
        to["id"] = idText(tr.id);
        to["kind"] = kindText(tr.kind);
        to["name"] = tr.name.toStdString();
        to["muted"] = tr.muted;
        to["hidden"] = tr.hidden;
        Json clips = Json::array();
        for (const Clip& c : tr.clips) clips.push_back(serializeClip(c));
        to["clips"] = std::move(clips);
        tracks.push_back(std::move(to));
    }
    o["tracks"] = std::move(tracks);
    return o;
}

Json MCPToolExecutor::serialize(const MediaAsset& a) {
    return Json{{"id", idText(a.id)},
                {"name", a.name.toStdString()},
                {"kind", assetKindText(a.kind)},
                {"duration_frames", a.durationFrames},
                {"width", a.naturalWidth},
                {"height", a.naturalHeight}};
}

QString MCPToolExecutor::timelineJSON(const Timeline& timeline) { return json(serialize(timeline)); }

std::vector<MediaAsset> MCPToolExecutor::searchAssets(const std::vector<MediaAsset>& assets, const QString& query,
                                                      const std::optional<QString>& kind) {
    std::optional<MediaAsset::Kind> filter;
    if (kind) filter = fromRawValue<MediaAsset::Kind>(*kind);

    struct Keyword {
        const char* words;
        MediaAsset::Kind kind;
    };
    static const Keyword keywords[] = {
        {"audio", MediaAsset::Kind::audio},   {"music", MediaAsset::Kind::audio},    {"song", MediaAsset::Kind::audio},
        {"sound", MediaAsset::Kind::audio},   {"nhac", MediaAsset::Kind::audio},     {"am thanh", MediaAsset::Kind::audio},
        {"bai hat", MediaAsset::Kind::audio}, {"video", MediaAsset::Kind::video},    {"clip", MediaAsset::Kind::video},
        {"footage", MediaAsset::Kind::video}, {"phim", MediaAsset::Kind::video},     {"image", MediaAsset::Kind::image},
        {"photo", MediaAsset::Kind::image},   {"picture", MediaAsset::Kind::image},  {"anh", MediaAsset::Kind::image},
        {"hinh", MediaAsset::Kind::image},
    };
    auto keywordKind = [&](const QString& w) -> std::optional<MediaAsset::Kind> {
        for (const Keyword& k : keywords)
            if (w == QLatin1String(k.words)) return k.kind;
        return std::nullopt;
    };

    const QStringList pieces = fold(query).split(u' ', Qt::SkipEmptyParts);
    QStringList terms;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // The two-word keywords ("am thanh", "bai hat") are recognised across the space.
        if (i + 1 < pieces.size()) {
            if (auto k = keywordKind(pieces[i] + u' ' + pieces[i + 1]); k && (pieces[i] == "am" || pieces[i] == "bai")) {
                if (!filter) filter = k;
                ++i;
                continue;
            }
        }
        if (auto k = keywordKind(pieces[i])) {
            if (!filter) filter = k;
            continue;
        }
        terms.push_back(pieces[i]);
    }

    std::vector<MediaAsset> out;
    for (const MediaAsset& a : assets) {
        if (filter && a.kind != *filter) continue;
        if (!terms.isEmpty()) {
            const QString name = fold(a.name);
            bool any = false;
            for (const QString& t : terms)
                if (name.contains(t)) {
                    any = true;
                    break;
                }
            if (!any) continue;
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace morvane
