// Frame rendering for inspect_timeline.
//
// The frames are drawn exactly as the preview and an export draw them: the
// live timeline is copied and built into a composition on the GUI thread,
// and the frames render through the frame compositor with a context of this
// call's own. The preview's context slot is never read or written, so the
// preview needs no refresh afterwards and an export running meanwhile is not
// disturbed (nor disturbs these frames). Clips whose source file cannot be
// read are listed in the answer (missing_media): their frames show them as
// nothing.

#include <QBuffer>
#include <QHash>

#include <thread>

#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/library/MissingMedia.h"
#include "platform/media/ImageGenerator.h"
#include "tools/handlers/ToolBodies.h"
#include "tools/handlers/ToolThreads.h"

namespace morvane {

using namespace toolbody;

namespace {

struct FrameJob {
    std::shared_ptr<const media::Composition> composition;
    media::VideoCompositionPtr videoComposition;  // carries this call's compositor
    int32_t timescale = 30;
};

// One entry of the answer: {frame, jpeg_base64} or {frame, error}.
Json renderOne(const FrameJob& job, int64_t frame, int maxWidth) {
    media::ImageGenerator generator(job.composition, job.videoComposition);
    generator.requestedTimeToleranceBefore = media::MediaTime::zero();
    generator.requestedTimeToleranceAfter = media::MediaTime::zero();
    generator.maximumSize = QSize(maxWidth, 0);
    const auto image = generator.copyImage(media::MediaTime(frame, job.timescale));
    if (!image) {
        const QString why = image.error().description();
        return {{"error", why.isEmpty() ? std::string("frame render failed") : why.toStdString()}, {"frame", frame}};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.value().image.isNull() || !image.value().image.save(&buffer, "JPG", 70) || bytes.isEmpty())
        return {{"error", "jpeg encode failed"}, {"frame", frame}};
    return {{"frame", frame}, {"jpeg_base64", bytes.toBase64().toStdString()}};
}

}  // namespace

QString MCPToolExecutor::renderFrames(ToolHost* app, std::vector<int64_t> frames, int maxWidth) {
    maxWidth = std::clamp(maxWidth, 120, 1024);
    if (frames.size() > 6) frames.resize(6);

    // On the GUI thread: the copy, the frame list and the build's start.
    Timeline copy;
    MediaLibrary* library = nullptr;
    QString early;
    Json missing = Json::array();  // the clips drawn without their source
    onMain([&] {
        copy = app->editor()->timeline();
        const int64_t length = copy.durationFrames();
        if (length < 1) {
            early = json({{"error", "timeline is empty"}, {"ok", false}});
            return QString();
        }
        if (frames.empty()) frames.push_back(app->editor()->playheadFrame());
        for (int64_t& f : frames) f = std::clamp<int64_t>(f, 0, length - 1);
        library = app->mediaLibrary();
        if (library)
            for (const MissingSource& m : missingSources(copy, *library))
                missing.push_back({{"clip", m.clipName.toStdString()},
                                   {"clip_id", X::idText(m.clipID)},
                                   {"file", m.path.toStdString()},
                                   {"problem", m.problem.toStdString()}});
        return QString();
    });
    if (!early.isEmpty()) return early;
    // Clips without a source may be all there is to build: the failure then
    // names them too.
    const QString noBuild = missing.empty() ? json({{"error", "could not build composition"}, {"ok", false}})
                                            : json({{"error", "could not build composition"},
                                                    {"missing_media", missing},
                                                    {"ok", false}});
    if (!library) return noBuild;

    const auto built = waitOnMain<std::optional<CompositionBuilder::Output>>(
        [&](std::function<void(std::optional<CompositionBuilder::Output>)> done) {
            CompositionBuilder::build(copy, *library, library, std::move(done));
        },
        std::nullopt);
    if (!built || !built->composition) return noBuild;

    FrameJob job;
    job.composition = built->composition;
    job.timescale = std::max<int32_t>(1, CompositionBuilder::timescaleForFPS(copy.fps));
    QHash<QUuid, QImage> stills;
    onMain([&] {
        for (const auto& [id, image] : library->ciImages()) stills.insert(id, image);
        return QString();
    });
    const CompositorContextPtr context =
        makeRenderJobContext(built->clipsByTrack, built->videoTrackIDs, QSizeF(double(copy.width), double(copy.height)),
                             copy.fps, std::move(stills));
    if (built->videoComposition) {
        auto own = std::make_shared<media::VideoComposition>(*built->videoComposition);
        own->customCompositor = KorrinVideoCompositor::factoryFor(context);
        job.videoComposition = std::move(own);
    }

    // Each frame on a worker of its own; the answer keeps the request order.
    std::vector<Json> entries(frames.size());
    runOffMain([&] {
        std::vector<std::thread> workers;
        workers.reserve(frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            workers.emplace_back([&, i] { entries[i] = renderOne(job, frames[i], maxWidth); });
        for (std::thread& t : workers) t.join();
    });
    Json list = Json::array();
    for (Json& e : entries) list.push_back(std::move(e));
    Json answer = {{"frames", std::move(list)}, {"ok", true}};
    if (!missing.empty()) {
        answer["missing_media"] = std::move(missing);
        answer["note"] = "clips listed under missing_media have no readable source and are drawn without it";
    }
    return json(answer);
}

QString MCPToolExecutor::Tools::inspectTimeline(ToolHost* app, const Json& a, std::stop_token stop) {
    std::vector<int64_t> frames;
    if (const Json* list = arg(a, "frames"); list && list->is_array())
        for (const Json& v : *list)
            if (const auto f = intValue(&v); f && frames.size() < 6) frames.push_back(*f);
    const int64_t width = std::clamp<int64_t>(intValue(arg(a, "width")).value_or(480), 120, 1024);
    return renderFrames(app, std::move(frames), int(width));
}

}  // namespace morvane
