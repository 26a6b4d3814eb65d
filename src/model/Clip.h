#pragma once
// One item on a timeline lane: media placed at a frame range, or a generated
// item without media (text clip, censor layer, occluder layer). Frame counts
// are whole frames at the owning timeline's fps; a clip covers startFrame up
// to, but not including, startFrame + durationFrames.

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/BlurRegion.h"
#include "model/Effect.h"
#include "model/TextOverlay.h"
#include "model/TrackKind.h"

namespace morvane {

struct Clip {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> mediaID;          // absent for generated clips
    QString name;
    TrackKind kind = TrackKind::video;
    int64_t startFrame = 0;
    int64_t durationFrames = 1;
    int64_t trimStartFrame = 0;
    int64_t trimEndFrame = 0;              // kept and saved, never read
    double positionX = 0;
    double positionY = 0;
    double scale = 1;
    double scaleX = 1;
    double scaleY = 1;
    double rotation = 0;                   // degrees, counter-clockwise on screen
    bool flipH = false;
    bool flipV = false;
    double opacity = 1;
    double volume = 1;
    double speed = 1;
    bool isFreeze = false;
    QString blendMode = QStringLiteral("normal");
    double tintR = 1;
    double tintG = 1;
    double tintB = 1;
    double cropTop = 0;
    double cropRight = 0;
    double cropBottom = 0;
    double cropLeft = 0;
    double shadowsX = 0;
    double shadowsY = 0;
    double midtonesX = 0;
    double midtonesY = 0;
    double highlightsX = 0;
    double highlightsY = 0;
    double curve0 = 0;
    double curve1 = 0.25;
    double curve2 = 0.5;
    double curve3 = 0.75;
    double curve4 = 1;
    double pan = 0;
    int64_t fadeInFrames = 0;
    int64_t fadeOutFrames = 0;
    bool denoise = false;
    bool voiceEnhance = false;
    std::vector<Effect> effects;
    std::vector<TextOverlay> texts;
    std::optional<bool> subjectOnTop;
    std::optional<bool> subjectUseAI;
    std::optional<std::vector<BlurRegion>> occluders;
    std::vector<BlurRegion> masks;
    std::optional<QUuid> groupID;
    std::optional<QString> labelColor;     // "RRGGBB", no leading mark
    std::optional<bool> behindSubject;

    bool operator==(const Clip&) const = default;

    // The clip the inspector reads while its stored location names no clip
    // (or another one): built once, never changed, every field at its start
    // value (a fresh id, no media, kind video, one frame long).
    static const Clip& bindingFallback();

    // A new clip from its media id (or none), name, kind, start and length;
    // a fresh id unless one is given; every other field at its start value.
    static Clip make(std::optional<QUuid> mediaID, QString name, TrackKind kind, int64_t startFrame,
                     int64_t durationFrames, std::optional<QUuid> id = std::nullopt);

    // First frame after the clip.
    int64_t endFrame() const { return startFrame + durationFrames; }
    // Whether timeline frame `frame` lies inside [startFrame, endFrame).
    bool covers(int64_t frame) const { return frame >= startFrame && frame < endFrame(); }

    // A video clip without media whose censor regions apply to what lies below.
    bool isBlurLayer() const;
    // A video clip without media and censor regions, with occluder regions.
    bool isOccluderLayer() const;

    // Gives every text layer, censor region, occluder region and effect entry
    // a fresh id (in that order). The clip's own id is left alone; an absent
    // occluder list stays absent.
    void restampNestedIDs();
};

}  // namespace morvane
