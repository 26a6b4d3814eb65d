#pragma once
// Pre-analysis of subject masks over a range of timeline frames.
//
// For each frame of [clipStart, clipEnd) the driver decodes the footage at
// the source time the clip shows there, runs the per-frame mask analysis on a
// pool of concurrent work items, follows every region's object from frame to
// frame, fills in frames skipped by a sampling stride where the masks
// changed, and finally smooths each stream over time and stores every mask in
// the compositor's subject-mask cache under "<prefix>-<frame key>".
//
// Runs are serial: one job at a time on the "morvane.analyze" pool, per-frame
// work on the concurrent "morvane.analyze.vision" pool, at most `batch` frames
// in flight with a full barrier after each batch. Progress is reported to the
// caller's function on the analysis thread and, for the inspector, as the
// GUI-thread signal AnalyzeProgress::morvaneAnalyzeProgress(progress).
//
// The per-frame algorithms (segmentation, object picking, fallback crops,
// mask differences, seeding, temporal smoothing and the cache) belong to the
// frame compositor; the driver reaches them through MaskFunctions, which the
// compositor installs with setDefaultMaskFunctions() and tests replace.

#include "model/BlurRegion.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morvane::SubjectMaskAnalyzer {

inline constexpr const char* kProgressNotification = "MorvaneAnalyzeProgress";
inline constexpr const char* kProgressKey = "progress";

struct RegionJob {
    QString prefix;     // cache-key prefix of this object stream
    BlurRegion region;  // the region whose shape and position select the object
};

struct Job {
    QUrl url;                 // the footage analysed
    double renderW = 0;       // canvas size; frames are fitted into it
    double renderH = 0;
    double fps = 30;          // the timeline's frame rate
    int64_t clipStart = 0;    // first timeline frame analysed
    int64_t clipEnd = 0;      // frame after the last one
    int64_t videoStart = 0;   // start frame of the clip showing the footage
    int64_t videoTrimStart = 0;  // its source trim, in source frames
    double videoSpeed = 1;    // its speed
    std::optional<QString> fullFramePrefix;  // whole-subject stream; none = not wanted
    std::vector<RegionJob> regions;          // object streams, in order
    bool regionKeyBySource = false;          // object masks keyed by source frame
};

// Mask bytes (8-bit, one component) with their pixel size.
struct MaskBytes {
    QByteArray bytes;
    QSize size;
};

// What the per-frame analysis gives back for one frame. The driver reads the
// listed fields; `detail` carries the analysis' own record (labels,
// observations, fitted frame) to the object-mask functions.
struct FrameSeg {
    std::optional<MaskBytes> fullBytes;  // whole-subject mask when asked for
    int lw = 0, lh = 0;                  // instance label grid size (0 without labels)
    bool hasFitted = false;              // a fitted frame exists (for fallback crops)
    double down = 1;                     // reduction factor of the analysed frame
    std::shared_ptr<const void> detail;
};

// Which object a region picked, carried from frame to frame.
struct ObjectTrackState {
    QByteArray seed;
    int width = 0;
    int height = 0;
    std::shared_ptr<void> detail;  // the picker's own memory, if any
};

// The shared frame source of one run: exact-time decodes, at most 768 px on
// the longer side, rotation applied, one decode at a time.
class FrameWorker {
public:
    virtual ~FrameWorker() = default;
    virtual std::optional<QImage> decode(double seconds) = 0;
};

// A FrameWorker over the media engine's frame grabber for `path`.
std::shared_ptr<FrameWorker> makeFrameWorker(const QString& path);

class MaskFunctions {
public:
    virtual ~MaskFunctions() = default;
    // Thread-safe; none when the frame cannot be decoded.
    virtual std::optional<FrameSeg> analyzeFrame(FrameWorker& worker, double sourceSec, double renderW,
                                                 double renderH, bool needFull, bool needRegions) = 0;
    // The following run on the driver's thread only.
    virtual std::optional<MaskBytes> pickObjectMask(const FrameSeg& seg, const BlurRegion& region, QSizeF renderSize,
                                                    ObjectTrackState& track) = 0;
    virtual std::optional<MaskBytes> cropFallbackBytes(const FrameSeg& seg, const BlurRegion& region,
                                                       QSizeF renderSize, double down) = 0;
    virtual float meanAbsDiff(const QByteArray& a, const QByteArray& b) = 0;
    virtual QByteArray seedFromBytes(const MaskBytes& mask, int width, int height) = 0;
    // Smooths the stream, stores each mask under prefix + "-" + key and
    // answers how many it stored.
    virtual int smoothAndPreload(const std::vector<std::optional<QByteArray>>& stream, QSize size,
                                 QRectF targetExtent, const QString& prefix, const std::vector<int64_t>& keys) = 0;
};

void setDefaultMaskFunctions(std::shared_ptr<MaskFunctions> functions);
std::shared_ptr<MaskFunctions> defaultMaskFunctions();

using ProgressFn = std::function<void(double)>;

// Sampling and concurrency of a run of n frames on a machine with `cores`.
struct RunParameters {
    int workers = 2;
    int batch = 4;
    int stride = 1;
    double share = 1;  // part of the progress bar given to the first pass
};
RunParameters runParameters(int64_t n, int cores);

// Runs the job on the analysis pool; the future gives the number of masks
// stored over all streams. Never fails; cannot be cancelled once started.
// `functions` null: the installed defaults (the frame compositor's unless
// others were installed).
QFuture<int> run(Job job, ProgressFn progress, std::shared_ptr<MaskFunctions> functions = nullptr,
                 std::shared_ptr<FrameWorker> worker = nullptr);

// The synchronous body (on the calling thread). `cores` 0: this machine's.
int runSync(const Job& job, const ProgressFn& progress, MaskFunctions& functions, FrameWorker& worker, int cores = 0);
// The same over the installed mask functions and a frame worker on the job's
// file (0 when no mask functions are installed).
int runSync(const Job& job, const ProgressFn& progress);

// The analysis pools: "morvane.analyze" runs one job at a time,
// "morvane.analyze.vision" the per-frame work of a batch.
QThreadPool& analyzeQueue();
QThreadPool& visionQueue();

// GUI-thread announcements of analysis progress.
class AnalyzeProgress : public QObject {
    Q_OBJECT
public:
    static AnalyzeProgress* instance();  // lives on the GUI thread
    // Emits morvaneAnalyzeProgress(progress) on the GUI thread, later.
    static void post(double progress);

signals:
    // "MorvaneAnalyzeProgress" with user-info "progress" from 0 to 1.
    void morvaneAnalyzeProgress(double progress);

private:
    AnalyzeProgress() = default;
};

}  // namespace morvane::SubjectMaskAnalyzer
