#pragma once
// ExportService: writes a timeline to a movie file.
//
//   ExportService service;                       // or with a session maker (tests)
//   auto job = service.start(timeline, library, settings, "/home/u/Trip.mp4",
//                            &owner, [](double p) { … }, [](ExportOutcome o) { … });
//   job->cancel();                               // any time; ends as cancelled
//
// In order: a timeline longer than an export may run (kMaxSeconds) ends with
// tooLong; a clip whose source file cannot be read (compositing/library/
// MissingMedia.h) fails naming the clip and the file; the timeline (a copy; later edits never reach the export) is
// built into a composition; an empty build ends with emptyTimeline before any
// file work. The destination is checked: a folder or any other item that is
// not a regular file there fails ("… is a folder") and is left alone. The
// export renders with a context of its own — its build's clip lists, a fresh
// effect registry, the timeline's size and rate, the library's stills — and
// never touches the preview's context slot, so edits made while a background
// export runs do not reach its frames. The media engine session is made from
// ExportSettings::presetName(); a refused preset ends with
// cannotCreateSession. There is no fallback to another codec: an encoder
// that is missing or fails to start ends the export as failed with the
// engine's message.
//
// The engine writes to a temporary file beside the destination and renames
// it into place only on success, so an existing file is replaced only by a
// finished movie; a failed or cancelled export leaves it intact.
//
// Threads: start() and every callback run on the GUI thread (delivered on
// `context`; nothing is called once it is gone). start() returns before any
// callback: an outcome known at once (an empty or too long timeline, a
// folder at the destination) arrives on a later turn of the event loop.
// Progress arrives at the engine's pace, at most four times a second, and
// 1.0 exactly once on success, before the outcome.

#include "export/ExportSettings.h"
#include "model/Timeline.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace morvane {

class MediaLibrary;
namespace media {
class Composition;
class ExportSession;
}  // namespace media

// The export's own failures, each with its fixed user message.
struct ExportError {
    enum class Kind { failed, emptyTimeline, cannotCreateSession, tooLong };
    Kind kind = Kind::failed;
    QString text;  // the carried text of `failed`; the length in hours of `tooLong`

    static ExportError failed(QString text) { return {Kind::failed, std::move(text)}; }
    static ExportError emptyTimeline() { return {Kind::emptyTimeline, {}}; }
    static ExportError cannotCreateSession() { return {Kind::cannotCreateSession, {}}; }
    static ExportError tooLong(QString hours) { return {Kind::tooLong, std::move(hours)}; }

    // "Timeline is empty — nothing to export.", "Could not create an export
    // session.", "Timeline is <n> hours long — an export may be at most 24
    // hours long.", or the carried text.
    QString message() const;
    friend bool operator==(const ExportError&, const ExportError&) = default;
};

struct ExportOutcome {
    enum class Status { completed, cancelled, failed };
    Status status = Status::failed;
    ExportError error;  // when failed

    static ExportOutcome completed() { return {Status::completed, {}}; }
    static ExportOutcome cancelled() { return {Status::cancelled, {}}; }
    static ExportOutcome failure(ExportError e) { return {Status::failed, std::move(e)}; }
};

// One export in flight. Ends exactly once (its `done` callback).
class ExportJob {
public:
    // Stops the export; it ends as cancelled unless it has already ended.
    void cancel();
    bool finished() const { return finished_; }
    // The unfinished movie the engine writes beside the destination; empty
    // before the engine named it and once the export has ended.
    QString partialPath() const;

private:
    friend class ExportService;
    bool cancelled_ = false;
    bool finished_ = false;
    std::shared_ptr<media::ExportSession> session_;
};

class ExportService {
public:
    // The longest timeline an export takes on: a day.
    static constexpr int64_t kMaxSeconds = 24 * 3600;

    // Makes the media engine session for a preset (null: refused).
    using SessionMaker = std::function<std::shared_ptr<media::ExportSession>(
        std::shared_ptr<const media::Composition>, const QString& presetName)>;

    // Default: ExportSession::create.
    explicit ExportService(SessionMaker maker = {});

    std::shared_ptr<ExportJob> start(const Timeline& timeline, MediaLibrary& library, const ExportSettings& settings,
                                     const QString& destinationPath, QObject* context,
                                     std::function<void(double)> onProgress,
                                     std::function<void(ExportOutcome)> done, bool replaceExisting = true);

    // Why a destination cannot be written over, or empty when it can: an
    // item there that is not a regular file (a folder, a device, a socket).
    static QString destinationProblem(const QString& path);
    // tooLong when the timeline runs longer than kMaxSeconds, else none.
    static std::optional<ExportError> lengthProblem(const Timeline& timeline);
    // A failure naming the clips whose source files cannot be read ("Clip
    // “Beach” has no media: beach.mp4 was not found (/home/u/beach.mp4)."),
    // else none.
    static std::optional<ExportError> mediaProblem(const Timeline& timeline, const MediaLibrary& library);

private:
    SessionMaker maker_;
};

}  // namespace morvane
