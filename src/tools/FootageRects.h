#pragma once
// FootageRects: MCPToolExecutor::footageRect() for many frames of one
// timeline in a row (a caption per line of a transcript). The visible video
// lanes' media clips are ordered once, so each frame is a search per lane
// instead of a walk over every clip; the answer is the same rectangle. Made
// from copies of the timeline and the asset list (read on the GUI thread),
// it answers on any thread.

#include "model/MediaAsset.h"
#include "model/Timeline.h"

#include <QHash>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace morvane {

class FootageRects {
public:
    FootageRects(Timeline timeline, std::vector<MediaAsset> assets);
    QRectF at(int64_t frame) const;

private:
    struct Lane {
        const Track* track = nullptr;
        std::map<int64_t, const Clip*> byStart;  // media clips, when they do not overlap
        bool ordered = true;
    };
    const Clip* clipAt(const Lane& lane, int64_t frame) const;

    Timeline timeline_;  // held, so the clips pointed at stay
    QSizeF canvas_;
    std::vector<Lane> lanes_;  // bottom lane first
    QHash<QUuid, MediaAsset> assets_;  // the first asset of each id
};

}  // namespace morvane
