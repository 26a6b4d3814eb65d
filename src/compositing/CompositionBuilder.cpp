#include "compositing/CompositionBuilder.h"

#include "compositing/MediaLibrary.h"
#include "compositing/compositor/KorrinVideoCompositor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

namespace morvane {

using media::AssetPtr;
using media::MediaTime;
using media::MediaType;
using media::TimeRange;

void CompositionBuilder::Sources::log(const QString& line) { qInfo().noquote() << line; }

int32_t CompositionBuilder::timescaleForFPS(double fps) {
    if (!std::isfinite(fps)) return 0;
    const double r = std::round(fps);  // halves away from zero
    if (r < 1 || r > double(std::numeric_limits<int32_t>::max())) return 0;
    return int32_t(r);
}

QString CompositionBuilder::formatDecimal(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
media::VideoCompositorFactory& factorySlot() {
    static media::VideoCompositorFactory f;
    return f;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

double clampedSpeed(double speed) {
    if (std::isnan(speed)) return 1.0;
    return std::min(std::max(speed, 0.1), 8.0);
}

// Clips of a lane by start frame; equal starts keep their lane order.
std::vector<const Clip*> sortedByStart(const Track& track) {
    std::vector<const Clip*> out;
    out.reserve(track.clips.size());
    for (const Clip& c : track.clips) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(),
                     [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });
    return out;
}

MediaTime frameTime(int64_t frame, int32_t R) { return MediaTime(frame, R); }

struct BuildState {
    media::Composition& composition;
    CompositionBuilder::Sources& sources;
    int32_t R;
    std::vector<CompositionBuilder::LaneContent> videoStates;
    std::map<int32_t, std::vector<Clip>> clipsByTrack;
    std::vector<media::AudioMixInputParameters> audioParams;
};

void addVideo(const Track& track, BuildState& st) {
    media::CompositionTrack* ct = st.composition.addTrack(MediaType::Video);
    if (!ct) return;
    const int32_t trackID = ct->trackID();
    const int32_t R = st.R;
    auto& src = st.sources;

    std::vector<Clip> inserted;
    std::vector<CompositionBuilder::FrameRange> ranges;
    int64_t laneEnd = 0;

    for (const Clip* cp : sortedByStart(track)) {
        const Clip& clip = *cp;
        if (clip.startFrame < laneEnd) {
            src.log(QStringLiteral("Korrin: clip '") + clip.name + QStringLiteral("' skipped — overlaps prior clip on ") +
                    track.name);
            continue;
        }
        const bool showsImage = clip.mediaID && src.mediaIsImage(*clip.mediaID);
        const bool placeholderPath =
            clip.kind == TrackKind::text || clip.isBlurLayer() || clip.isOccluderLayer() || showsImage;

        if (placeholderPath) {
            AssetPtr ph = src.placeholderVideo();
            std::vector<media::AssetTrack> phTracks;
            if (ph) phTracks = src.loadTracks(ph, MediaType::Video);
            if (!ph || phTracks.empty()) {
                src.log(QStringLiteral("Korrin: clip '") + clip.name + QStringLiteral("' skipped — no placeholder video"));
                continue;
            }
            const MediaTime P = src.loadDuration(ph);
            const MediaTime at = frameTime(clip.startFrame, R);
            const MediaTime d = frameTime(clip.durationFrames, R);
            const MediaTime s = media::minTime(d, P);
            if (!s.isNumeric() || s.value() < 1) continue;
            media::Status ok = ct->insertTimeRange(TimeRange(MediaTime::zero(), s), ph, phTracks.front(), at);
            if (!ok) {
                src.log(QStringLiteral("Korrin: placeholder insertTimeRange failed for '") + clip.name +
                        QStringLiteral("': ") + ok.error().description());
                continue;
            }
            if (s != d) ct->scaleTimeRange(TimeRange(at, s), d);
            inserted.push_back(clip);
            ranges.push_back({clip.startFrame, clip.startFrame + clip.durationFrames});
            laneEnd = clip.startFrame + clip.durationFrames;
            src.log(QStringLiteral("Korrin: inserted ") +
                    (clip.kind == TrackKind::text ? QStringLiteral("text") : QStringLiteral("image")) +
                    QStringLiteral(" '") + clip.name + QStringLiteral("' at ") + QString::number(clip.startFrame) +
                    QStringLiteral("f dur=") + QString::number(clip.durationFrames) + QStringLiteral("f"));
            continue;
        }

        if (!clip.mediaID) {
            src.log(QStringLiteral("Korrin: clip '") + clip.name + QStringLiteral("' skipped — no mediaID"));
            continue;
        }
        AssetPtr asset = src.avAsset(*clip.mediaID);
        if (!asset) {
            src.log(QStringLiteral("Korrin: clip '") + clip.name + QStringLiteral("' skipped — no AV asset for ") +
                    uuidText(*clip.mediaID));
            continue;
        }
        std::vector<media::AssetTrack> vTracks = src.loadTracks(asset, MediaType::Video);
        if (vTracks.empty()) {
            src.log(QStringLiteral("Korrin: clip '") + clip.name + QStringLiteral("' skipped — no source video track"));
            continue;
        }
        const MediaTime A = src.loadDuration(asset);
        const double speed = clampedSpeed(clip.speed);
        const MediaTime trim = frameTime(clip.trimStartFrame, R);
        const MediaTime d = frameTime(clip.durationFrames, R);
        const MediaTime wanted = clip.isFreeze ? MediaTime(1, R) : d.multipliedByFloat64(speed);
        const MediaTime s = media::minTime(wanted, A - trim);
        if (!s.isNumeric() || s.value() < 1) {
            src.log(QStringLiteral("Korrin: clip '") + clip.name + QStringLiteral("' skipped — duration=0 (source=") +
                    CompositionBuilder::formatDecimal(A.seconds()) + QStringLiteral("s)"));
            continue;
        }
        const MediaTime at = frameTime(clip.startFrame, R);
        media::Status ok = ct->insertTimeRange(TimeRange(trim, s), asset, vTracks.front(), at);
        if (!ok) {
            src.log(QStringLiteral("Korrin: insertTimeRange failed for '") + clip.name + QStringLiteral("': ") +
                    ok.error().description());
            continue;
        }
        const MediaTime target = clip.isFreeze ? d : (speed == 1.0 ? s : d);
        if (s != target) ct->scaleTimeRange(TimeRange(at, s), target);
        inserted.push_back(clip);
        const int64_t end = clip.startFrame + target.roundedFrames(R);
        ranges.push_back({clip.startFrame, end});
        laneEnd = end;
        src.log(QStringLiteral("Korrin: inserted '") + clip.name + QStringLiteral("' at ") +
                QString::number(clip.startFrame) + QStringLiteral("f dur=") +
                CompositionBuilder::formatDecimal(target.seconds()) + QStringLiteral("s speed=") +
                CompositionBuilder::formatDecimal(speed));
    }

    if (!inserted.empty()) {
        st.videoStates.push_back({trackID, std::move(ranges)});
        st.clipsByTrack[trackID] = std::move(inserted);
    } else {
        st.composition.removeTrack(trackID);
    }
}

void addAudio(const Track& track, BuildState& st, bool silenced) {
    media::CompositionTrack* ct = st.composition.addTrack(MediaType::Audio);
    if (!ct) return;
    const int32_t trackID = ct->trackID();
    const int32_t R = st.R;
    auto& src = st.sources;

    std::vector<const Clip*> inserted;
    int64_t laneEnd = 0;
    for (const Clip* cp : sortedByStart(track)) {
        const Clip& clip = *cp;
        if (clip.startFrame < laneEnd) {
            src.log(QStringLiteral("Korrin: audio clip '") + clip.name + QStringLiteral("' skipped — overlaps prior on ") +
                    track.name);
            continue;
        }
        if (clip.isFreeze || !clip.mediaID) continue;
        AssetPtr asset = src.avAsset(*clip.mediaID);
        if (!asset) continue;
        std::vector<media::AssetTrack> aTracks = src.loadTracks(asset, MediaType::Audio);
        if (aTracks.empty()) continue;
        const double speed = clampedSpeed(clip.speed);
        const MediaTime at = frameTime(clip.startFrame, R);
        const MediaTime d = frameTime(clip.durationFrames, R);
        const MediaTime wanted = d.multipliedByFloat64(speed);
        const MediaTime A = src.loadDuration(asset);
        const MediaTime trim = frameTime(clip.trimStartFrame, R);
        const MediaTime s = media::minTime(wanted, A - trim);
        if (!s.isNumeric() || s.value() < 1) continue;
        media::Status ok = ct->insertTimeRange(TimeRange(trim, s), asset, aTracks.front(), at);
        if (!ok) {
            src.log(QStringLiteral("Korrin: audio insertTimeRange failed for '") + clip.name + QStringLiteral("': ") +
                    ok.error().description());
            continue;
        }
        MediaTime placed = s;
        if (speed != 1.0) {
            ct->scaleTimeRange(TimeRange(at, s), d);
            placed = d;
        }
        inserted.push_back(cp);
        laneEnd = clip.startFrame + placed.roundedFrames(R);
    }

    if (inserted.empty()) {
        st.composition.removeTrack(trackID);
        return;
    }
    media::AudioMixInputParameters params(trackID);
    if (silenced) {
        params.setVolume(0.0f, MediaTime::zero());
    } else {
        for (const Clip* cp : inserted) {
            const Clip& c = *cp;
            const MediaTime s = frameTime(c.startFrame, R);
            const MediaTime d = frameTime(c.durationFrames, R);
            const float v = float(c.volume);
            params.setVolume(v, s);
            params.setVolumeRamp(v, v, TimeRange(s, d));
            const int64_t fi = std::min(c.durationFrames, c.fadeInFrames);
            if (fi >= 1) params.setVolumeRamp(0.0f, v, TimeRange(s, frameTime(fi, R)));
            const int64_t fo = std::min(c.durationFrames - fi, c.fadeOutFrames);
            if (fo >= 1)
                params.setVolumeRamp(v, 0.0f,
                                     TimeRange(frameTime(c.startFrame + c.durationFrames - fo, R), frameTime(fo, R)));
        }
    }
    st.audioParams.push_back(std::move(params));
}

}  // namespace

void CompositionBuilder::setCompositorFactory(media::VideoCompositorFactory factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

media::VideoCompositorFactory CompositionBuilder::compositorFactory() {
    {
        std::lock_guard lock(factoryMutex());
        if (factorySlot()) return factorySlot();
    }
    // The frame compositor over the preview's shared context slot.
    return KorrinVideoCompositor::previewFactory();
}

std::vector<media::VideoCompositionInstruction> CompositionBuilder::buildSegmentedInstructions(
    const std::vector<LaneContent>& lanes, int32_t fps, const MediaTime& totalDuration) {
    const int64_t total = totalDuration.roundedFrames(fps);
    const int64_t last = total >= 2 ? total : 1;
    std::set<int64_t> bounds{0, last};
    for (const LaneContent& lane : lanes) {
        for (const FrameRange& r : lane.contentRanges) {
            bounds.insert(std::min(std::max(r.start, int64_t(0)), last));
            bounds.insert(std::min(r.end, last));
        }
    }
    const std::vector<int64_t> b(bounds.begin(), bounds.end());
    std::vector<media::VideoCompositionInstruction> out;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        const int64_t a = b[i], e = b[i + 1];
        const MediaTime start(a, fps);
        const MediaTime end = (i + 2 == b.size()) ? totalDuration : MediaTime(e, fps);
        if (!(end > start)) continue;
        media::VideoCompositionInstruction ins;
        ins.timeRange = TimeRange(start, end - start);
        for (const LaneContent& lane : lanes) {
            const bool active = std::any_of(lane.contentRanges.begin(), lane.contentRanges.end(),
                                            [&](const FrameRange& r) { return r.start < e && a < r.end; });
            if (active) ins.layerInstructions.push_back({lane.trackID});
        }
        if (ins.layerInstructions.empty())
            for (const LaneContent& lane : lanes) ins.layerInstructions.push_back({lane.trackID});
        out.push_back(std::move(ins));
    }
    return out;
}

std::optional<CompositionBuilder::Output> CompositionBuilder::build(const Timeline& timeline, Sources& sources) {
    const int32_t R = timescaleForFPS(timeline.fps);
    if (R <= 0) {
        sources.log(QStringLiteral("Korrin: composition build skipped — unusable frame rate ") +
                    formatDecimal(timeline.fps));
        return std::nullopt;
    }
    auto composition = std::make_shared<media::Composition>();
    BuildState st{*composition, sources, R, {}, {}, {}};

    bool soloMode = false;
    for (const Track& t : timeline.tracks)
        if (t.kind == TrackKind::audio && t.solo && !t.muted) soloMode = true;

    for (const Track& t : timeline.tracks) {
        switch (t.kind) {
        case TrackKind::audio:
            addAudio(t, st, t.muted || t.hidden || (soloMode && !t.solo));
            break;
        case TrackKind::video:
            if (t.hidden) break;
            addVideo(t, st);
            addAudio(t, st, t.muted || (soloMode && !t.solo));
            break;
        case TrackKind::text:
            if (t.hidden) break;
            addVideo(t, st);
            break;
        }
    }

    const MediaTime duration = composition->duration();
    if (!duration.isNumeric() || duration.value() < 1) return std::nullopt;

    Output out;
    out.composition = composition;
    if (!st.videoStates.empty()) {
        auto vc = std::make_shared<media::VideoComposition>();
        vc->frameDuration = MediaTime(1, R);
        vc->renderSize = QSizeF(double(timeline.width), double(timeline.height));
        vc->instructions = buildSegmentedInstructions(st.videoStates, R, duration);
        vc->customCompositor = compositorFactory();
        out.videoComposition = vc;
    }
    if (!st.audioParams.empty()) {
        auto mix = std::make_shared<media::AudioMix>();
        mix->inputParameters = std::move(st.audioParams);
        out.audioMix = mix;
    }
    for (const LaneContent& s : st.videoStates) out.videoTrackIDs.push_back(s.trackID);
    out.clipsByTrack = std::move(st.clipsByTrack);
    return out;
}

// ---------------------------------------------------------------------------
// Over the media library.

namespace {

class LibrarySources final : public CompositionBuilder::Sources {
public:
    explicit LibrarySources(MediaLibrary& lib) : m_lib(lib) {}
    bool mediaIsImage(const QUuid& id) const override {
        const MediaAsset* a = m_lib.asset(id);
        return a && a->kind == MediaAsset::Kind::image;
    }
    AssetPtr avAsset(const QUuid& id) const override { return m_lib.avAsset(id); }
    AssetPtr placeholderVideo() override { return m_lib.placeholderVideo(); }
    std::vector<media::AssetTrack> loadTracks(const AssetPtr& asset, MediaType type) override {
        auto r = asset->loadTracks(type);
        return r ? *r : std::vector<media::AssetTrack>{};
    }
    MediaTime loadDuration(const AssetPtr& asset) override {
        auto r = asset->loadDuration();
        return (r && r->isNumeric()) ? *r : MediaTime::zero();
    }

private:
    MediaLibrary& m_lib;
};

bool needsPlaceholder(const Timeline& tl, const MediaLibrary& lib) {
    for (const Track& t : tl.tracks) {
        if (t.hidden || t.kind == TrackKind::audio) continue;
        for (const Clip& c : t.clips) {
            if (c.kind == TrackKind::text || c.isBlurLayer() || c.isOccluderLayer()) return true;
            if (c.mediaID) {
                const MediaAsset* a = lib.asset(*c.mediaID);
                if (a && a->kind == MediaAsset::Kind::image) return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<CompositionBuilder::Output> CompositionBuilder::buildNow(const Timeline& timeline, MediaLibrary& library) {
    LibrarySources sources(library);
    return build(timeline, sources);
}

void CompositionBuilder::build(const Timeline& timeline, MediaLibrary& library, QObject* context,
                               std::function<void(std::optional<Output>)> done) {
    // A null context means "always call"; a given one that is gone drops the call.
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    QPointer<MediaLibrary> lib(&library);
    auto finish = [timeline, lib, ctx, hadContext, done]() {
        if (hadContext && !ctx) return;
        if (!lib) {
            done(std::nullopt);
            return;
        }
        // Probe every referenced asset off the GUI thread, then arrange here.
        std::vector<AssetPtr> toProbe;
        for (const Track& t : timeline.tracks)
            for (const Clip& c : t.clips)
                if (c.mediaID)
                    if (AssetPtr a = lib->avAsset(*c.mediaID); a && !a->loadedInfo()) toProbe.push_back(a);
        if (AssetPtr ph = lib->placeholderVideo(); ph && !ph->loadedInfo()) toProbe.push_back(ph);
        auto arrange = [timeline, lib, ctx, hadContext, done]() {
            if (hadContext && !ctx) return;
            if (!lib) {
                done(std::nullopt);
                return;
            }
            done(buildNow(timeline, *lib));
        };
        if (toProbe.empty()) {
            arrange();
            return;
        }
        QThreadPool::globalInstance()->start([toProbe, arrange]() {
            for (const AssetPtr& a : toProbe) (void)a->load();
            QMetaObject::invokeMethod(QCoreApplication::instance(), arrange, Qt::QueuedConnection);
        });
    };
    if (needsPlaceholder(timeline, library) && !library.placeholderVideo())
        library.ensurePlaceholderVideo(context, [finish](media::AssetPtr) { finish(); });
    else
        finish();
}

}  // namespace morvane
