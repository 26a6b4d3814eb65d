#pragma once
// ExportSession: writes a composition (through its video composition and
// audio mix) to a movie file using a named preset.
//
//   auto s = ExportSession::create(composition, "AVAssetExportPresetHighestQuality");
//   if (!s) … refused (unknown preset)
//   s->videoComposition = vc;  s->audioMix = mix;
//   s->outputPath = "/home/u/out.mp4";  s->outputFileType = ContainerType::Mpeg4;
//   QObject::connect(s.get(), &ExportSession::progressChanged, …);   // <= 4 per second
//   s->exportAsynchronously([s] { s->status(); s->error(); });      // GUI thread callback
//   s->cancelExport();                                               // checked per frame
//
// Preset names and what they mean here:
//   AVAssetExportPresetHighestQuality       H.264, render size
//   AVAssetExportPresetHEVCHighestQuality   HEVC (tagged hvc1), render size
//   AVAssetExportPreset3840x2160 / 1920x1080 / 1280x720          H.264 fitted
//   AVAssetExportPresetHEVC3840x2160 / HEVC1920x1080 / HEVC1280x720 HEVC fitted
//   AVAssetExportPresetAppleM4A             audio only, AAC in M4A
// "Fitted" scales the render size down (never up) to fit the box, keeping
// the aspect ratio, with even dimensions. Video is libx264/libx265 at
// constant quality, yuv420p, the composition's frame rate; audio AAC 48 kHz
// stereo 192 kb/s when the composition has audio tracks. MPEG-4 or
// QuickTime container, moov atom in front.
//
// The movie is written to a temporary file beside the destination and renamed
// into place only on success: a failed or cancelled export leaves whatever
// was at the destination untouched. Errors carry the encoder's or muxer's
// message. Progress (0...1) is reported at most four times a second, and 1.0
// once on success.

#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/Writers.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace morvane::media {

struct ExportProfile {
    bool hasVideo = true;
    VideoCodec codec = VideoCodec::H264;
    QSize maxSize;        // (0,0): the render size
    int crf = 18;
    QString encoderPreset = QStringLiteral("medium");
    int audioBitRate = 192000;
    // x264/x265 threads; 0: as many as the export plan gives this machine.
    int encoderThreads = 0;
};

class ExportSession : public QObject, public std::enable_shared_from_this<ExportSession> {
    Q_OBJECT
public:
    enum class Status { Unknown, Waiting, Exporting, Completed, Failed, Cancelled };

    // The known preset names.
    static QStringList allExportPresets();
    // The profile of a preset, or nullopt for an unknown name.
    static std::optional<ExportProfile> profileForPreset(const QString& presetName);
    // Null when the preset is unknown or there is no composition. An empty
    // composition is accepted here and fails at export ("Nothing to export").
    static std::shared_ptr<ExportSession> create(std::shared_ptr<const Composition> composition,
                                                 const QString& presetName);

    ~ExportSession() override;

    const QString& presetName() const { return m_presetName; }
    ExportProfile profile;  // from the preset; may be tuned before starting

    std::shared_ptr<const VideoComposition> videoComposition;  // null: default
    std::shared_ptr<const AudioMix> audioMix;                  // null: unity gain
    QString outputPath;
    ContainerType outputFileType = ContainerType::Mpeg4;
    TimeRange timeRange;  // invalid: the whole composition
    // False: a file at outputPath when the movie is finished is kept and the
    // export fails (for callers that picked a free name themselves).
    bool replacesExisting = true;

    // Runs on a thread of its own; `completion` runs on the thread the session
    // lives in (where it was created; it needs an event loop) once status()
    // is final. The session keeps itself alive until then.
    void exportAsynchronously(std::function<void()> completion);
    // Blocks the calling thread until done (workers, tests); the work runs
    // on a thread of its own as above, and progressChanged comes from there.
    // Both run at background priority (see detail/Workers.h): grabs,
    // seeks and playback meanwhile get the cores first.
    void exportSynchronously();
    void cancelExport();

    Status status() const { return m_status.load(); }
    float progress() const { return m_progress.load(); }
    const std::optional<MediaError>& error() const { return m_error; }
    // The temporary file this export writes beside outputPath, named before
    // it is created; empty until then. Safe on any thread.
    QString temporaryPath() const;

signals:
    void progressChanged(float progress);

public:
    struct Impl;

private:
    ExportSession(std::shared_ptr<const Composition> composition, QString presetName, ExportProfile profile);
    void run();
    void reportProgress(float p, bool force);

    std::shared_ptr<const Composition> m_composition;
    QString m_presetName;
    std::atomic<Status> m_status{Status::Unknown};
    std::atomic<float> m_progress{0};
    std::atomic<bool> m_cancel{false};
    std::optional<MediaError> m_error;
    mutable std::mutex m_temporaryMutex;
    QString m_temporaryPath;
    int64_t m_lastReportMs = -1;
};

}  // namespace morvane::media
