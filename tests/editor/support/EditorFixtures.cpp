/*
 * Turns short lane descriptions into timelines for the editor tests and reads timelines back into
 * plain values that compare easily. makeTimeline picks each lane's kind from its name and fills it
 * through makeClip, and Rig::load installs the result in an editor. The readers keep list order,
 * so a test also notices clips or lanes that changed places.
 */
#include "support/EditorFixtures.h"

namespace morvane::test {

namespace {
Track::Kind kindOf(const QString& name) {
    if (name.startsWith(QLatin1Char('A'))) return Track::Kind::audio;
    if (name.startsWith(QLatin1Char('T'))) return Track::Kind::text;
    // Names with another first letter count as video, V lanes among them.
    return Track::Kind::video;
}
}  // namespace

Clip makeClip(Track::Kind kind, int64_t start, int64_t duration) {
    std::optional<QUuid> media;
    if (kind != Track::Kind::text) media = QUuid::createUuid();
    Clip c = Clip::make(media, QStringLiteral("clip@%1").arg(start), kind, start, duration);
    if (kind == Track::Kind::text) c.texts.push_back(TextOverlay::withContent(QStringLiteral("hello")));
    return c;
}

Timeline makeTimeline(const std::vector<LaneLayout>& lanes) {
    Timeline tl;
    for (const LaneLayout& lane : lanes) {
        Track t = Track::make(kindOf(lane.name), lane.name);
        t.locked = lane.locked;
        t.hidden = lane.hidden;
        // A span holds its end and a clip its length, so {20, 30} becomes start 20 and duration
        // 10.
        for (const Span& s : lane.clips) t.clips.push_back(makeClip(t.kind, s.first, s.second - s.first));
        tl.tracks.push_back(std::move(t));
    }
    return tl;
}

Spans spansOf(const Track& lane) {
    Spans out;
    for (const Clip& c : lane.clips) out.emplace_back(c.startFrame, c.startFrame + c.durationFrames);
    return out;
}

QStringList laneNames(const Timeline& tl) {
    QStringList out;
    for (const Track& t : tl.tracks) out << t.name;
    return out;
}

std::vector<QUuid> nestedIDs(const Clip& c) {
    std::vector<QUuid> out;
    for (const auto& t : c.texts) out.push_back(t.id);
    for (const auto& m : c.masks) out.push_back(m.id);
    if (c.occluders)
        for (const auto& o : *c.occluders) out.push_back(o.id);
    for (const auto& e : c.effects) out.push_back(e.id);
    return out;
}

void addNestedEntries(Clip& c) {
    c.texts.push_back(TextOverlay::withContent(QStringLiteral("one")));
    c.texts.push_back(TextOverlay::withContent(QStringLiteral("two")));
    c.masks.push_back(BlurRegion{});
    c.occluders = std::vector<BlurRegion>{BlurRegion{}};
    c.effects.push_back(Effect::make(QStringLiteral("Blur"), true, {{QStringLiteral("radius"), 10}}));
    c.effects.push_back(Effect::make(QStringLiteral("Invert"), true));
}

void Rig::load(const Timeline& tl) {
    editor->setTimeline(tl);
    // Runs the manual clock past the quiet period, so edits made by the test come after the load
    // has settled.
    settle();
}

}  // namespace morvane::test
