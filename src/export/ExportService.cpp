/*
 * Turns a timeline into a movie file through an asynchronous export session, and reports progress
 * and a single outcome. start() refuses timelines that are too long or lack media, then has a
 * composition built; the build's callback checks the destination, makes the session and starts it,
 * and the session's callback translates its status into an outcome. The closures share one job,
 * whose finished flag lets only the first outcome through and silences later progress. The job
 * holds the session from its creation until the outcome.
 */
#include "export/ExportService.h"

#include "compositing/CompositionBuilder.h"
#include "compositing/MediaLibrary.h"
#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/library/MissingMedia.h"
#include "export/ExportLog.h"
#include "model/LogText.h"
#include "platform/media/ExportSession.h"

#include <QFileInfo>

namespace morvane {

Q_LOGGING_CATEGORY(lcExport, "morvane.export")

QString ExportError::message() const {
    // For tooLong, text holds just the hour figure to insert; for failed it is the whole message,
    // so that case goes on to the last return.
    switch (kind) {
    case Kind::emptyTimeline: return QStringLiteral("Timeline is empty \u2014 nothing to export.");
    case Kind::cannotCreateSession: return QStringLiteral("Could not create an export session.");
    case Kind::tooLong:
        return QStringLiteral("Timeline is %1 hours long \u2014 an export may be at most %2 hours long.")
            .arg(text)
            .arg(ExportService::kMaxSeconds / 3600);
    case Kind::failed: break;
    }
    return text;
}

QString ExportJob::partialPath() const { return session_ ? session_->temporaryPath() : QString(); }

// Only a request: the outcome still arrives through the callbacks set up in start(). Before a
// session exists the flag alone is set, and the build callback reads it; afterwards the session is
// told to stop and its final status decides.
void ExportJob::cancel() {
    if (finished_) return;
    cancelled_ = true;
    if (session_) session_->cancelExport();
}

ExportService::ExportService(SessionMaker maker) : maker_(std::move(maker)) {
    if (!maker_)
        maker_ = [](std::shared_ptr<const media::Composition> c, const QString& preset) {
            return media::ExportSession::create(std::move(c), preset);
        };
}

QString ExportService::destinationProblem(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a dangling link counts as absent there; the isSymLink() test
    // keeps it from passing as a free name, and it is refused below as not a regular file.
    if (!info.exists() && !info.isSymLink()) return {};
    if (info.isDir()) return QStringLiteral("Cannot export to \u201C%1\u201D: it is a folder.").arg(info.fileName());
    if (!info.isFile()) return QStringLiteral("Cannot export to \u201C%1\u201D: it is not a regular file.").arg(info.fileName());
    return {};
}

std::optional<ExportError> ExportService::lengthProblem(const Timeline& timeline) {
    // At least 1, so the division below is never by zero. At a rate of 30, 5,400,000 frames are
    // 180,000 seconds, written as 50.0 hours if over the limit; from 100 hours on the decimal is
    // dropped.
    const int32_t rate = std::max<int32_t>(1, CompositionBuilder::timescaleForFPS(timeline.fps));
    const int64_t frames = timeline.durationFrames();
    if (frames <= kMaxSeconds * rate) return std::nullopt;
    const double hours = double(frames) / rate / 3600.0;
    return ExportError::tooLong(QString::number(hours, 'f', hours < 100 ? 1 : 0));
}

std::optional<ExportError> ExportService::mediaProblem(const Timeline& timeline, const MediaLibrary& library) {
    const std::vector<MissingSource> missing = distinctByNameAndFile(missingSources(timeline, library));
    if (missing.empty()) return std::nullopt;
    if (missing.size() == 1) {
        const MissingSource& m = missing.front();
        // Both values go in through one arg() call, so a clip name containing %2 stays as written
        // instead of being replaced.
        QString text = QStringLiteral("Clip \u201C%1\u201D has no media: %2").arg(m.clipName, m.fileProblem());
        if (!m.path.isEmpty()) text += QStringLiteral(" (%1)").arg(m.path);
        return ExportError::failed(text + u'.');
    }
    QStringList named;
    // At most three clips are named; five entries give three names and then "and 2 more".
    for (size_t i = 0; i < missing.size() && i < 3; ++i)
        named << QStringLiteral("\u201C%1\u201D (%2)").arg(missing[i].clipName, missing[i].fileProblem());
    QString text = QStringLiteral("%1 clips have no media: %2").arg(missing.size()).arg(named.join(QStringLiteral(", ")));
    if (missing.size() > 3) text += QStringLiteral(" and %1 more").arg(missing.size() - 3);
    return ExportError::failed(text + u'.');
}

std::shared_ptr<ExportJob> ExportService::start(const Timeline& timeline, MediaLibrary& library,
                                                const ExportSettings& settings, const QString& destinationPath,
                                                QObject* context, std::function<void(double)> onProgress,
                                                std::function<void(ExportOutcome)> done, bool replaceExisting) {
    auto job = std::make_shared<ExportJob>();
    auto lastReported = std::make_shared<double>(-1);
    auto report = [onProgress, job, lastReported](double p) {
        if (job->finished_) return;
        *lastReported = p;
        if (onProgress) onProgress(p);
    };
    // An outcome reached before start() has returned is handed over on a
    // later turn of the event loop: the caller has its job first and is
    // never called back from inside its own call.
    auto starting = std::make_shared<bool>(true);
    QPointer<QObject> guard(context);
    auto finish = [job, done, starting, guard](ExportOutcome o) {
        if (job->finished_) return;
        job->finished_ = true;
        // The session's progress connection holds report, which holds the job, so the job must let
        // go of the session or the two would keep each other alive.
        job->session_.reset();
        if (!done) return;
        if (!*starting) return done(std::move(o));
        if (guard) QMetaObject::invokeMethod(guard.data(), [done, o = std::move(o)] { done(o); }, Qt::QueuedConnection);
    };
    const QSizeF renderSize(double(timeline.width), double(timeline.height));
    const double fps = timeline.fps;
    // The build callback reads the library through this pointer, so the library must outlive the
    // build.
    MediaLibrary* lib = &library;
    SessionMaker maker = maker_;

    // Refused before anything is built: a timeline that would run for days,
    // and clips whose source files cannot be read (they would come out black
    // or silent in a movie reported as exported).
    std::optional<ExportError> refused = lengthProblem(timeline);
    if (!refused) refused = mediaProblem(timeline, library);
    if (refused) {
        finish(ExportOutcome::failure(std::move(*refused)));
        *starting = false;
        return job;
    }
    CompositionBuilder::build(timeline, library, context, [=](std::optional<CompositionBuilder::Output> out) {
        if (job->cancelled_) return finish(ExportOutcome::cancelled());
        if (!out) return finish(ExportOutcome::failure(ExportError::emptyTimeline()));
        // Tested here, after the build, so the answer reflects the path as it is just before a
        // session is made.
        if (QString problem = destinationProblem(destinationPath); !problem.isEmpty())
            return finish(ExportOutcome::failure(ExportError::failed(problem)));

        QHash<QUuid, QImage> stills;
        for (const auto& [id, image] : lib->ciImages()) stills.insert(id, image);
        CompositorContextPtr renderContext =
            makeRenderJobContext(out->clipsByTrack, out->videoTrackIDs, renderSize, fps, std::move(stills));

        auto session = maker(out->composition, settings.presetName());
        if (!session) return finish(ExportOutcome::failure(ExportError::cannotCreateSession()));
        if (out->videoComposition) {
            // The compositor is set on a copy, which leaves the built video composition unchanged.
            auto vc = std::make_shared<media::VideoComposition>(*out->videoComposition);
            vc->customCompositor = KorrinVideoCompositor::factoryFor(renderContext);
            session->videoComposition = vc;
        }
        session->audioMix = out->audioMix;
        session->outputPath = destinationPath;
        // A caller that chose a free name keeps a file that appears there meanwhile.
        session->replacesExisting = replaceExisting;
        session->outputFileType = settings.containerType();
        job->session_ = session;

        QObject::connect(session.get(), &media::ExportSession::progressChanged, guard.data(),
                         [report](float p) { report(double(p)); });
        // A bare pointer, so that the session's own callback does not own the session;
        // job->session_ holds it until finish().
        media::ExportSession* raw = session.get();
        session->exportAsynchronously([=] {
            if (!guard) return;
            switch (raw->status()) {
            case media::ExportSession::Status::Completed:
                // This must come before finish(), after which report() ignores calls. A last
                // progress of exactly 1.0 is not repeated.
                if (*lastReported != 1.0) report(1.0);
                qCInfo(lcExport).noquote() << QStringLiteral("Korrin: export complete \u2192 ") + logText(destinationPath);
                return finish(ExportOutcome::completed());
            case media::ExportSession::Status::Cancelled:
                return finish(ExportOutcome::cancelled());
            default: {
                // The text is taken before finish(), which releases the job's session.
                QString text = raw->error() ? raw->error()->description() : QString();
                if (text.isEmpty()) text = QStringLiteral("Export failed.");
                return finish(ExportOutcome::failure(ExportError::failed(text)));
            }
            }
        });
    });
    *starting = false;
    return job;
}

}  // namespace morvane
