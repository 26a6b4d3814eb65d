/*
 * Adapts the compositor's subjectmask routines to the interface the analysis driver calls,
 * converting masks, sizes and tracking state in both directions. analyzeFrame() keeps the
 * compositor's full record in the `detail` of the segment it returns, and the picking and cropping
 * methods read it back from there. The class has no fields, so what must last between frames
 * travels in the driver's own structures.
 */
#include "compositing/compositor/AnalysisMaskFunctions.h"

#include "compositing/compositor/SubjectMaskFrames.h"

#include <cstring>
#include <mutex>

namespace morvane {

namespace {

namespace sa = SubjectMaskAnalyzer;

// The casts to int drop any fraction of the compositor's size: 96.7 would become 96.
std::optional<sa::MaskBytes> toDriver(const std::optional<subjectmask::MaskBytes>& m) {
    if (!m) return std::nullopt;
    return sa::MaskBytes{m->first, QSize(int(m->second.width()), int(m->second.height()))};
}

class CompositorMaskFunctions final : public sa::MaskFunctions {
public:
    std::optional<sa::FrameSeg> analyzeFrame(sa::FrameWorker& worker, double sourceSec, double renderW, double renderH,
                                             bool needFull, bool needRegions) override {
        auto seg = subjectmask::analyzeFrame([&worker](double s) { return worker.decode(s); }, sourceSec, renderW,
                                             renderH, needFull, needRegions);
        if (!seg) return std::nullopt;
        sa::FrameSeg out;
        out.fullBytes = toDriver(seg->fullBytes);
        out.lw = seg->lw;
        out.lh = seg->lh;
        out.hasFitted = seg->fitted.has_value();
        out.down = seg->down;
        // Must come after the fields above are read, because the move empties `seg`. The shared
        // pointer remembers the real type, so the record is destroyed correctly although the
        // driver holds it as const void.
        out.detail = std::make_shared<const subjectmask::FrameSeg>(std::move(*seg));
        return out;
    }

    std::optional<sa::MaskBytes> pickObjectMask(const sa::FrameSeg& seg, const BlurRegion& region, QSizeF renderSize,
                                                sa::ObjectTrackState& track) override {
        // The cast is unchecked: a non-null `detail` must come from this class's analyzeFrame(),
        // or the memory is read as the wrong type.
        const auto* mine = static_cast<const subjectmask::FrameSeg*>(seg.detail.get());
        if (!mine) return std::nullopt;
        subjectmask::ObjectTrackState t;
        t.seed.assign(reinterpret_cast<const uint8_t*>(track.seed.constData()),
                      reinterpret_cast<const uint8_t*>(track.seed.constData()) + track.seed.size());
        t.width = track.width;
        t.height = track.height;
        auto r = subjectmask::pickObjectMask(*mine, region, renderSize, t);
        // The state is written back even when no object was picked, so what the picker changed
        // still reaches the next frame that uses this track.
        track.seed = QByteArray(reinterpret_cast<const char*>(t.seed.data()), qsizetype(t.seed.size()));
        track.width = t.width;
        track.height = t.height;
        return toDriver(r);
    }

    std::optional<sa::MaskBytes> cropFallbackBytes(const sa::FrameSeg& seg, const BlurRegion& region, QSizeF renderSize,
                                                   double down) override {
        const auto* mine = static_cast<const subjectmask::FrameSeg*>(seg.detail.get());
        // The driver tests hasFitted before calling, but the optional is dereferenced below, so it
        // is checked here as well.
        if (!mine || !mine->fitted) return std::nullopt;
        return toDriver(subjectmask::cropFallbackBytes(*mine->fitted, region, renderSize, down));
    }

    float meanAbsDiff(const QByteArray& a, const QByteArray& b) override { return subjectmask::meanAbsDiff(a, b); }

    QByteArray seedFromBytes(const sa::MaskBytes& mask, int width, int height) override {
        const std::vector<uint8_t> s = subjectmask::seedFromBytes(mask.bytes, QSizeF(mask.size), width, height);
        return QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(s.size()));
    }

    int smoothAndPreload(const std::vector<std::optional<QByteArray>>& stream, QSize size, QRectF target,
                         const QString& prefix, const std::vector<int64_t>& keys) override {
        return subjectmask::smoothAndPreload(stream, QSizeF(size), RectF{target.x(), target.y(), target.width(), target.height()},
                                             prefix, keys);
    }
};

}  // namespace

std::shared_ptr<SubjectMaskAnalyzer::MaskFunctions> makeCompositorMaskFunctions() {
    return std::make_shared<CompositorMaskFunctions>();
}

// Functions set before the first call are kept. Threads arriving during that call wait for it, so
// they find the defaults in place afterwards. The flag is used up even if nothing was installed:
// setting the defaults to null later does not bring these functions back.
void installCompositorMaskFunctions() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!SubjectMaskAnalyzer::defaultMaskFunctions())
            SubjectMaskAnalyzer::setDefaultMaskFunctions(makeCompositorMaskFunctions());
    });
}

}  // namespace morvane
