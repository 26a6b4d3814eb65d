// EditorViewModel: adding media clips, text clips, titles, censor and occluder layers.

#include <algorithm>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/LaneMath.h"

namespace morvane {

QList<QUuid> EditorViewModel::addClips(const QList<QUuid>& mediaIDs, int trackIndex, int64_t startFrame,
                                       const std::optional<std::vector<int64_t>>& durations,
                                       const std::optional<QStringList>& names) {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= timeline_.tracks.size()) return {};
    if (timeline_.tracks[trackIndex].locked) return {};
    int64_t at = std::max<int64_t>(0, startFrame);
    const Track::Kind kind = timeline_.tracks[trackIndex].kind;
    if (kind == Track::Kind::video && !mediaIDs.isEmpty()) autoMatchCanvasIfFresh(mediaIDs.front());

    QList<QUuid> ids;
    for (qsizetype i = 0; i < mediaIDs.size(); ++i) {
        int64_t d = 120;
        if (durations && static_cast<size_t>(i) < durations->size() && (*durations)[i] >= 1) d = (*durations)[i];
        const QString name = names && i < names->size() ? names->at(i) : QStringLiteral("Clip");
        Clip c = Clip::make(mediaIDs[i], name, kind, at, d);
        ids.push_back(c.id);
        timeline_.tracks.mut(trackIndex).clips.push_back(std::move(c));
        publishTimeline();
        at = frames::add(at, d);
    }
    return ids;
}

QUuid EditorViewModel::addTextClip(const QString& content, const QString& fontName, double fontSize, int64_t startFrame,
                                   std::optional<int64_t> durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 3));
    const int64_t s = std::max<int64_t>(0, startFrame);
    const int lane = freeTextTrackIndex(s, d);

    TextOverlay layer;  // white, opaque, centred, no box, no animation, solid fill
    layer.content = content;
    layer.fontName = fontName;
    layer.fontSize = fontSize;

    Clip c = Clip::make(std::nullopt, content, Track::Kind::text, s, d);
    c.texts.push_back(std::move(layer));
    const QUuid id = c.id;
    timeline_.tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    return id;
}

std::optional<QUuid> EditorViewModel::addCinematicTitle(const QString& content, const QString& fontName, double fontSize,
                                                        int64_t startFrame, std::optional<int64_t> durationFrames) {
    const int64_t d = durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 5);
    const QString title = content.toUpper();
    const QUuid id = addTextClip(title, fontName, fontSize, startFrame, d);
    const auto firstLayer = [&](const std::function<void(TextOverlay&)>& fn) {
        editClip(id, [&](Clip& c) {
            if (!c.texts.empty()) fn(c.texts.front());
        });
    };
    firstLayer([](TextOverlay& t) { t.fill = QStringLiteral("video"); });
    firstLayer([](TextOverlay& t) { t.fillBackdropOpacity = 1.0; });
    firstLayer([](TextOverlay& t) { t.effect = QStringLiteral("cinematic"); });
    firstLayer([](TextOverlay& t) { t.animation = QStringLiteral("fade"); });
    firstLayer([](TextOverlay& t) { t.animationDuration = 0.8; });
    editClip(id, [&](Clip& c) { c.name = QStringLiteral("Cinematic \u00B7 ") + title; });
    return id;
}

std::optional<QUuid> EditorViewModel::addBehindTextClip(const QString& content, int64_t startFrame) {
    const QUuid id = addTextClip(content, QStringLiteral("Helvetica"), 140, startFrame, std::nullopt);
    editClip(id, [](Clip& c) { c.behindSubject = true; });
    editClip(id, [](Clip& c) { c.subjectUseAI = true; });
    editClip(id, [](Clip& c) { c.name = QStringLiteral("Behind Text"); });
    return id;
}

std::optional<QUuid> EditorViewModel::addBlurClip(const QString& style, const QString& shape, int64_t startFrame,
                                                  std::optional<int64_t> durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 3));
    const int64_t s = std::max<int64_t>(0, startFrame);
    const int lane = overlayVideoTrackIndex(s, d);

    BlurRegion region;  // intensity 0.6, 420 x 260 at the centre, enabled
    region.style = style;
    region.shape = shape;

    const QString name = style == QLatin1String("black")      ? QStringLiteral("Black Box")
                         : style == QLatin1String("pixelate") ? QStringLiteral("Mosaic")
                                                              : QStringLiteral("Blur");
    Clip c = Clip::make(std::nullopt, name, Track::Kind::video, s, d);
    c.masks.push_back(std::move(region));
    const QUuid id = c.id;
    timeline_.tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    return id;
}

std::optional<QUuid> EditorViewModel::addOccluderClip(int64_t startFrame, std::optional<int64_t> durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames ? *durationFrames : frames::fromSeconds(timeline_.fps, 3));
    const int64_t s = std::max<int64_t>(0, startFrame);
    const int lane = overlayVideoTrackIndex(s, d);

    BlurRegion region;
    region.width = 700;
    region.height = 500;
    region.edgeAware = true;

    Clip c = Clip::make(std::nullopt, QStringLiteral("Behind Subject"), Track::Kind::video, s, d);
    c.occluders = std::vector<BlurRegion>{std::move(region)};
    c.subjectUseAI = false;
    const QUuid id = c.id;
    timeline_.tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    return id;
}

}  // namespace morvane
