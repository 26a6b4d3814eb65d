// The read views of the document that tools answer: the timeline projection
// of get_timeline, the asset projection, and the media-library search.

#include <QChar>

#include <algorithm>
#include <cmath>
#include <array>
#include <charconv>
#include <cstdio>

#include "model/Timeline.h"
#include "tools/MCPToolExecutor.h"

namespace morvane {

namespace {

using Json = nlohmann::json;

// The last return serves only a value outside the enumerators.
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

// Cuts rather than rounds: 0.5 gives 127 and 1.0 gives 255, with values outside 0...1 clamped.
// Non-finite values are handled first because converting NaN to int is undefined.
int tintByte(double v) {
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(std::trunc(v * 255.0), 0.0, 255.0));
}

// The buffer fits exactly: '#', six digits and the terminator. That relies on tintByte staying
// within 0...255, two digits a channel.
std::string fillColor(const Clip& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", tintByte(c.tintR), tintByte(c.tintG), tintByte(c.tintB));
    return buf;
}

// Must stay in step with writeClip: the same keys under the same conditions. The order of
// assignments here does not matter, since the JSON object sorts its keys.
Json serializeClip(const Clip& c) {
    Json o = Json::object();
    o["id"] = MCPToolExecutor::idText(c.id);
    o["name"] = c.name.toStdString();
    const bool blur = c.isBlurLayer();
    // A blur layer reports "blur" in place of its track kind, and the same flag decides whether
    // regions are listed.
    o["kind"] = blur ? "blur" : kindText(c.kind);
    o["start_frame"] = c.startFrame;
    o["duration_frames"] = c.durationFrames;
    o["end_frame"] = c.startFrame + c.durationFrames;
    o["opacity"] = c.opacity;
    o["volume"] = c.volume;
    Json effects = Json::array();
    for (const Effect& e : c.effects) effects.push_back(Json{{"type", e.type.toStdString()}, {"enabled", e.enabled}});
    o["effects"] = std::move(effects);
    // Only a video-kind clip that has a media id carries the colour; for others the key is absent,
    // not null.
    if (c.kind == TrackKind::video && c.mediaID) o["fill_color"] = fillColor(c);
    // A blur layer gets a "regions" key even when it has no masks, whereas "texts" is left out
    // when empty.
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
    // Compatibility decomposition splits an accented letter into its base and its marks, and the
    // loop drops the marks: "Nhạc" becomes "nhac". It also turns a no-break space into a plain
    // one, so searchAssets splits there too.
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

// The tree form of what timelineJSON writes as text. A field added, renamed or dropped here needs
// the same change there, or the two answers differ.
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
        // The position in the track list, which is also the render order the layering note
        // explains; it shifts when tracks are inserted or moved.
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

namespace {

// Writes the timeline projection straight into text, keys in the sorted order
// that json(serialize(timeline)) gives, without building the intermediate
// maps: get_timeline of a 10,000-clip project stays well inside its budget.
class TimelineWriter {
public:
    // The text so far. Commas, brackets and the order of keys are left to the callers; nothing
    // here checks that the result is well formed.
    std::string out;
    // Turns false at the first non-finite number and is not set back. `out` then has a key without
    // a value, so a caller must look at this before using the text.
    bool ok = true;

    void raw(const char* s) { out += s; }
    // Written without escaping, so a key must be a literal free of quotes, backslashes and control
    // characters.
    void key(const char* k) {
        out += '"';
        out += k;
        out += "\":";
    }
    // Escapes the quote, the backslash and control characters, as JSON requires, and copies other
    // bytes unchanged, so UTF-8 text passes through as it is.
    void text(const std::string& s) {
        out += '"';
        // The unsigned type matters: where char is signed, the bytes of a UTF-8 sequence would be
        // negative and fall under the 0x20 test.
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                        out += buf;
                    } else {
                        out += char(c);
                    }
            }
        }
        out += '"';
    }
    void text(const QString& s) { text(s.toStdString()); }
    void id(const QUuid& u) {
        out += '"';
        out += MCPToolExecutor::idText(u);
        out += '"';
    }
    void integer(int64_t v) {
        // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of
        // room and its error code is not looked at.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
    // Writes nothing for NaN or infinity, which JSON cannot express, and records it in `ok`. Whole
    // values keep a fraction, so 1 is written as 1.0.
    void number(double v) {
        if (!std::isfinite(v)) {
            ok = false;
            return;
        }
        // The JSON library's own shortest round-trip form, so that both
        // writers agree to the character.
        std::array<char, 64> buf{};
        char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
        out.append(buf.data(), end);
    }
    void boolean(bool b) { out += b ? "true" : "false"; }
};

// Keys are written by hand in alphabetical order to match the sorted object of serializeClip:
// "effects" comes before "end_frame" because 'f' sorts before 'n'. A new field must go in at its
// sorted place, not at the end. "duration_frames" and "volume" are unconditional, so the optional
// keys between them can each bring their own leading comma.
void writeClip(TimelineWriter& w, const Clip& c) {
    const bool blur = c.isBlurLayer();
    w.raw("{");
    w.key("duration_frames"); w.integer(c.durationFrames);
    w.raw(","); w.key("effects"); w.raw("[");
    for (std::size_t i = 0; i < c.effects.size(); ++i) {
        if (i) w.raw(",");
        w.raw("{"); w.key("enabled"); w.boolean(c.effects[i].enabled);
        w.raw(","); w.key("type"); w.text(c.effects[i].type); w.raw("}");
    }
    w.raw("]");
    w.raw(","); w.key("end_frame"); w.integer(c.startFrame + c.durationFrames);
    // The same condition as in serializeClip; the key sorts between "end_frame" and "id".
    if (c.kind == TrackKind::video && c.mediaID) {
        w.raw(","); w.key("fill_color"); w.text(fillColor(c));
    }
    w.raw(","); w.key("id"); w.id(c.id);
    w.raw(","); w.key("kind"); w.raw("\""); w.raw(blur ? "blur" : kindText(c.kind)); w.raw("\"");
    w.raw(","); w.key("name"); w.text(c.name);
    w.raw(","); w.key("opacity"); w.number(c.opacity);
    // Within each region the keys are sorted as well, from "enabled" to "width", unlike the order
    // in which serializeClip lists them.
    if (blur) {
        w.raw(","); w.key("regions"); w.raw("[");
        for (std::size_t i = 0; i < c.masks.size(); ++i) {
            const BlurRegion& r = c.masks[i];
            if (i) w.raw(",");
            w.raw("{"); w.key("enabled"); w.boolean(r.enabled);
            w.raw(","); w.key("height"); w.number(r.height);
            w.raw(","); w.key("position_x"); w.number(r.positionX);
            w.raw(","); w.key("position_y"); w.number(r.positionY);
            w.raw(","); w.key("region_id"); w.id(r.id);
            w.raw(","); w.key("shape"); w.text(r.shape);
            w.raw(","); w.key("style"); w.text(r.style);
            w.raw(","); w.key("tracked"); w.boolean(r.trackedPath.has_value() && !r.trackedPath->empty());
            w.raw(","); w.key("width"); w.number(r.width);
            w.raw("}");
        }
        w.raw("]");
    }
    w.raw(","); w.key("start_frame"); w.integer(c.startFrame);
    // Left out when empty, as in serializeClip; "texts" sorts between "start_frame" and "volume".
    if (!c.texts.empty()) {
        w.raw(","); w.key("texts"); w.raw("[");
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            const TextOverlay& t = c.texts[i];
            if (i) w.raw(",");
            w.raw("{"); w.key("animation"); w.text(t.animation);
            w.raw(","); w.key("content"); w.text(t.content);
            w.raw(","); w.key("font_size"); w.number(t.fontSize);
            w.raw(","); w.key("position_x"); w.number(t.positionX);
            w.raw(","); w.key("position_y"); w.number(t.positionY);
            w.raw("}");
        }
        w.raw("]");
    }
    w.raw(","); w.key("volume"); w.number(c.volume);
    w.raw("}");
}

}  // namespace

// Gives the same text as json(serialize(t)) in one pass, with the keys of timeline, track and clip
// each in sorted order.
QString MCPToolExecutor::timelineJSON(const Timeline& t) {
    TimelineWriter w;
    std::size_t clips = 0;
    for (const Track& tr : t.tracks) clips += tr.clips.size();
    // An estimate that only spares reallocations: 10,000 clips reserve 2,561,024 bytes, and the
    // string still grows if the text is longer.
    w.out.reserve(1024 + 256 * clips);
    w.raw("{"); w.key("duration_frames"); w.integer(t.durationFrames());
    w.raw(","); w.key("fps"); w.number(t.fps);
    w.raw(","); w.key("height"); w.integer(t.height);
    w.raw(","); w.key("id"); w.id(t.id);
    w.raw(","); w.key("layering");
    // Has to match the "layering" string in serialize() to the character. It goes out raw because
    // nothing in it needs escaping.
    w.raw("\"track index 0 renders on TOP; overlays (blur, stickers, text) must sit on a lower index than the footage they cover\"");
    w.raw(","); w.key("name"); w.text(t.name);
    w.raw(","); w.key("tracks"); w.raw("[");
    for (std::size_t i = 0; i < t.tracks.size(); ++i) {
        const Track& tr = t.tracks[i];
        if (i) w.raw(",");
        w.raw("{"); w.key("clips"); w.raw("[");
        // Clips come first in a track only because "clips" sorts before the track's other keys.
        for (std::size_t k = 0; k < tr.clips.size(); ++k) {
            if (k) w.raw(",");
            writeClip(w, tr.clips[k]);
        }
        w.raw("]");
        w.raw(","); w.key("hidden"); w.boolean(tr.hidden);
        w.raw(","); w.key("id"); w.id(tr.id);
        w.raw(","); w.key("index"); w.integer(int64_t(i));
        w.raw(","); w.key("kind"); w.raw("\""); w.raw(kindText(tr.kind)); w.raw("\"");
        w.raw(","); w.key("muted"); w.boolean(tr.muted);
        w.raw(","); w.key("name"); w.text(tr.name);
        w.raw("}");
    }
    w.raw("]");
    w.raw(","); w.key("width"); w.integer(t.width);
    w.raw("}");
    // One non-finite number anywhere discards the whole text, the same "{}" that json() answers
    // for such a timeline.
    if (!w.ok) return QStringLiteral("{}");
    return QString::fromStdString(w.out);
}

// Words of the query that name a kind become a filter, and the rest are searched for in the asset
// names: "nhạc piano" keeps audio assets whose name contains "piano". An empty query without a
// kind returns all assets. Results keep the order of the input.
std::vector<MediaAsset> MCPToolExecutor::searchAssets(const std::vector<MediaAsset>& assets, const QString& query,
                                                      const std::optional<QString>& kind) {
    std::optional<MediaAsset::Kind> filter;
    // Set before the query is read, so a kind that takes effect here wins over keywords in the
    // query. Those keywords are still taken out of the search terms.
    if (kind) filter = fromRawValue<MediaAsset::Kind>(*kind);

    struct Keyword {
        const char* words;
        MediaAsset::Kind kind;
    };
    // Entries must be written as fold() leaves them, lower case and without marks, because they
    // are compared with folded words.
    static const Keyword keywords[] = {
        {"audio", MediaAsset::Kind::audio},   {"music", MediaAsset::Kind::audio},    {"song", MediaAsset::Kind::audio},
        {"sound", MediaAsset::Kind::audio},   {"nhac", MediaAsset::Kind::audio},     {"am thanh", MediaAsset::Kind::audio},
        {"bai hat", MediaAsset::Kind::audio}, {"video", MediaAsset::Kind::video},    {"clip", MediaAsset::Kind::video},
        {"footage", MediaAsset::Kind::video}, {"phim", MediaAsset::Kind::video},     {"image", MediaAsset::Kind::image},
        {"photo", MediaAsset::Kind::image},   {"picture", MediaAsset::Kind::image},  {"anh", MediaAsset::Kind::image},
        {"hinh", MediaAsset::Kind::image},
    };
    // Matches the whole word: "video" is a keyword, but "videos" stays a search term.
    auto keywordKind = [&](const QString& w) -> std::optional<MediaAsset::Kind> {
        for (const Keyword& k : keywords)
            if (w == QLatin1String(k.words)) return k.kind;
        return std::nullopt;
    };

    const QStringList segments = fold(query).split(u' ', Qt::SkipEmptyParts);
    QStringList terms;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // The two-word keywords ("am thanh", "bai hat") are recognised across the space.
        if (i + 1 < segments.size()) {
            // The pair is tried before the single word, and the extra ++i consumes its second
            // half: "am thanh mua" gives the audio filter and the term "mua". "am" without "thanh"
            // after it is an ordinary term.
            if (auto k = keywordKind(segments[i] + u' ' + segments[i + 1]); k && (segments[i] == "am" || segments[i] == "bai")) {
                if (!filter) filter = k;
                ++i;
                continue;
            }
        }
        if (auto k = keywordKind(segments[i])) {
            // The first keyword decides; in "video music" the second is dropped and the filter
            // stays video.
            if (!filter) filter = k;
            continue;
        }
        terms.push_back(segments[i]);
    }

    std::vector<MediaAsset> out;
    for (const MediaAsset& a : assets) {
        if (filter && a.kind != *filter) continue;
        // With no terms left, as for a query of keywords only, the kind filter alone decides.
        if (!terms.isEmpty()) {
            const QString name = fold(a.name);
            bool any = false;
            // One matching term is enough, and it may sit inside a word: "cat" finds "Location".
            // More terms therefore widen the result.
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
