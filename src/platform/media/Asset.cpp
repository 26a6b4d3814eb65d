/*
 * Turns a path into a description of a media file's tracks, timing and duration, read with FFmpeg
 * and remembered at two levels. An Asset holds the first result it gets, success or failure, while
 * a process-wide cache shares successful probes between Assets that refer to the same unchanged
 * file. load() does the work on the calling thread: path check, cache lookup, then probe. The
 * async, duration and track loaders all go through it. Neither mutex is held during a probe, so
 * simultaneous callers may probe one file twice, but an Asset keeps only the first result stored.
 */
#include "platform/media/Asset.h"

#include "platform/media/detail/DecoderCache.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/Workers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <map>

namespace morvane::media {

using namespace detail;

std::vector<AssetTrack> AssetInfo::tracksWithMediaType(MediaType t) const {
    std::vector<AssetTrack> out;
    for (const auto& tr : tracks)
        if (tr.mediaType == t) out.push_back(tr);
    return out;
}

// The pointer refers into this object's tracks vector, so it must not outlive the AssetInfo or a
// change to that vector. Null means no such track.
const AssetTrack* AssetInfo::track(int32_t trackID) const {
    for (const auto& tr : tracks)
        if (tr.trackID == trackID) return &tr;
    return nullptr;
}

// Container order decides here; a later track flagged isDefault does not take precedence.
const AssetTrack* AssetInfo::firstVideoTrack() const {
    for (const auto& tr : tracks)
        if (tr.mediaType == MediaType::Video) return &tr;
    return nullptr;
}

const AssetTrack* AssetInfo::firstAudioTrack() const {
    for (const auto& tr : tracks)
        if (tr.mediaType == MediaType::Audio) return &tr;
    return nullptr;
}

Result<QString> checkLocalMediaFile(const QString& path) {
    if (path.isEmpty()) return MediaError::make(MediaError::FileNotFound, QStringLiteral("No file given"));
    // The existence test lets a real file with a colon in its name, such as "take:2.mov", through.
    if (path.contains(QLatin1Char(':')) && !QFileInfo(path).exists()) {
        // Looks like a URL ("http://", "pipe:", "concat:"): only files are opened.
        return MediaError::make(MediaError::NotARegularFile, QStringLiteral("Not a local file: %1").arg(path));
    }
    QFileInfo fi(path);
    if (!fi.exists()) return MediaError::make(MediaError::FileNotFound, QStringLiteral("File not found: %1").arg(path));
    // Resolving symbolic links first means the regular-file and readability tests judge the
    // target, and links to one file share a cache key.
    const QString canonical = fi.canonicalFilePath();
    QFileInfo target(canonical);
    if (canonical.isEmpty() || !target.isFile())
        return MediaError::make(MediaError::NotARegularFile, QStringLiteral("Not a regular file: %1").arg(path));
    if (!target.isReadable())
        return MediaError::make(MediaError::CannotOpen, QStringLiteral("File is not readable: %1").arg(path));
    return canonical;
}

namespace {

// Process-wide probe cache keyed by canonical path + size + mtime.
struct ProbeCache {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<Result<AssetInfo>>> entries;
    static ProbeCache& instance() {
        static ProbeCache c;
        return c;
    }
};

// A file of 1000 bytes gives "/v/a.mp4|1000|" followed by its mtime in milliseconds. Rewriting the
// file normally changes the key, so the old entry is no longer matched, though it stays in the map
// until clearAssetCaches().
QString cacheKey(const QString& canonical) {
    QFileInfo fi(canonical);
    return canonical + QLatin1Char('|') + QString::number(fi.size()) + QLatin1Char('|') +
           QString::number(fi.lastModified().toMSecsSinceEpoch());
}

// Goes by demuxer name, so "png_pipe" matches by its suffix and every GIF counts as a still,
// animated or not.
bool isStillImageFormat(const AVFormatContext* fmt) {
    const QByteArray n = fmt->iformat && fmt->iformat->name ? QByteArray(fmt->iformat->name) : QByteArray();
    return n == "image2" || n.endsWith("_pipe") || n == "gif" || n == "webp";
}

// Reads up to `limit` packets of stream `index` to learn its frame timing.
void measureFrameTiming(AVFormatContext* fmt, int index, AssetTrack& tr) {
    AVStream* st = fmt->streams[index];
    std::vector<int64_t> pts;
    PacketPtr pkt = makePacket();
    int packetsSeen = 0;
    // The second bound counts packets of all streams, which limits the reading when this stream's
    // packets are sparse.
    while (pts.size() < 240 && packetsSeen < 4000) {
        int rc = av_read_frame(fmt, pkt.get());
        if (rc < 0) break;
        ++packetsSeen;
        if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) pts.push_back(pkt->pts);
        av_packet_unref(pkt.get());
    }
    // Packets arrive in decode order, so with B-frames their timestamps can go backwards. Sorting
    // gives presentation order, and dropping duplicates prevents zero gaps.
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() >= 3) {
        int64_t mn = INT64_MAX, mx = 0;
        for (size_t i = 1; i < pts.size(); ++i) {
            const int64_t d = pts[i] - pts[i - 1];
            mn = std::min(mn, d);
            mx = std::max(mx, d);
        }
        if (mn > 0) {
            tr.minFrameDuration = toMediaTime(mn, st->time_base);
            // The margin of 5% plus one tick absorbs timestamp rounding. In a 1/1000 time base,
            // gaps of 33 and 34 stay below 33 * 1.05 + 1 = 35.65 and count as constant, while 33
            // and 50 count as variable.
            tr.isVariableFrameRate = double(mx) > double(mn) * 1.05 + 1;
        }
    }
}

Result<AssetInfo> probe(const QString& path) {
    auto opened = openInput(path);
    if (!opened) return opened.error();
    AVFormatContext* fmt = opened.value().get();
    AssetInfo info;
    info.path = path;
    info.formatName = QString::fromLatin1(fmt->iformat->name);
    info.isStillImage = isStillImageFormat(fmt);
    MediaTime longest = MediaTime::zero();
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // Cover art is stored as a video stream; counting it would make a music file look like a
        // video.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        AssetTrack tr;
        // IDs are the stream index plus one, and skipped streams leave gaps: with a data stream at
        // 0, video at 1 gets ID 2. The timing pass below subtracts one to get the index back.
        tr.trackID = int32_t(i + 1);
        tr.mediaType = par->codec_type == AVMEDIA_TYPE_VIDEO ? MediaType::Video : MediaType::Audio;
        tr.codecName = QString::fromLatin1(avcodec_get_name(par->codec_id));
        tr.isDefault = st->disposition & AV_DISPOSITION_DEFAULT;
        tr.frameCount = st->nb_frames;
        MediaTime start = st->start_time != AV_NOPTS_VALUE ? toMediaTime(st->start_time, st->time_base) : MediaTime::zero();
        if (start < MediaTime::zero()) start = MediaTime::zero();
        MediaTime dur;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            dur = toMediaTime(st->duration, st->time_base);
        } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
            // The container's duration stands in for a missing stream duration. With 10 s in total
            // and a start at 0.5 s, the track gets 9.5 s and ends at 10 s.
            dur = MediaTime(fmt->duration, AV_TIME_BASE) - start;
        } else {
            dur = MediaTime::zero();
        }
        if (info.isStillImage) {
            start = MediaTime::zero();
            dur = MediaTime::zero();
        }
        tr.timeRange = TimeRange(start, dur);
        if (tr.mediaType == MediaType::Video) {
            tr.naturalSize = QSize(par->width, par->height);
            tr.rotationDegrees = streamRotation(st);
            const AVRational r = st->r_frame_rate;
            const AVRational a = st->avg_frame_rate;
            const double rv = r.den ? av_q2d(r) : 0;
            const double avg = a.den && a.num ? av_q2d(a) : 0;
            tr.nominalFrameRate = float(avg > 0 ? avg : rv);
            // A frame count of 0 means unknown. Otherwise 300 frames over 10 s give 30.
            if (tr.frameCount > 0 && dur.seconds() > 0)
                tr.averageFrameRate = float(double(tr.frameCount) / dur.seconds());
            else
                tr.averageFrameRate = float(avg > 0 ? avg : rv);
        } else {
            tr.sampleRate = par->sample_rate;
            tr.channelCount = par->ch_layout.nb_channels;
            char buf[128] = {0};
            if (av_channel_layout_describe(&par->ch_layout, buf, sizeof buf) > 0) tr.channelLayout = QString::fromLatin1(buf);
        }
        // Compares end times, not lengths: a track starting at 2 s and lasting 5 s makes the asset
        // 7 s long.
        if (tr.timeRange.end() > longest) longest = tr.timeRange.end();
        info.tracks.push_back(tr);
    }
    // Frame timing needs packet timestamps: read the start of the first video track.
    for (auto& tr : info.tracks) {
        if (tr.mediaType != MediaType::Video || info.isStillImage) continue;
        // Reading packets advances the shared demuxer, so this runs once, after all streams are
        // described. Later video tracks keep their default timing fields.
        measureFrameTiming(fmt, tr.trackID - 1, tr);
        if (tr.isVariableFrameRate && tr.averageFrameRate > 0) tr.nominalFrameRate = tr.averageFrameRate;
        break;
    }
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 && longest <= MediaTime::zero())
        longest = MediaTime(fmt->duration, AV_TIME_BASE);
    info.duration = longest;
    return info;
}

}  // namespace

std::shared_ptr<Asset> Asset::open(const QString& path) {
    // Nothing is opened yet. Making the path absolute protects it from a later change of working
    // directory; an empty path stays empty so that load() reports it as such.
    QString abs = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    return std::shared_ptr<Asset>(new Asset(abs));
}

Result<AssetInfo> Asset::load() const {
    {
        std::lock_guard lock(m_mutex);
        if (m_info) return *m_info;
    }
    auto checked = checkLocalMediaFile(m_path);
    std::shared_ptr<Result<AssetInfo>> result;
    if (!checked) {
        result = std::make_shared<Result<AssetInfo>>(checked.error());
    } else {
        const QString key = cacheKey(checked.value());
        auto& cache = ProbeCache::instance();
        {
            std::lock_guard lock(cache.mutex);
            auto it = cache.entries.find(key);
            if (it != cache.entries.end()) result = it->second;
        }
        if (!result) {
            result = std::make_shared<Result<AssetInfo>>(probe(m_path));
            // Failures are not shared, so a new Asset on the same path tries again, while this one
            // keeps its error.
            if (result->ok()) {
                std::lock_guard lock(cache.mutex);
                cache.entries[key] = result;
            }
        }
    }
    std::lock_guard lock(m_mutex);
    if (!m_info) m_info = result;
    return *m_info;
}

// The captured self keeps the Asset alive until the worker has finished. The callback is queued to
// the context's thread, and it is never called if the context is null or already destroyed.
void Asset::loadAsync(QObject* context, std::function<void(const Result<AssetInfo>&)> done) const {
    auto self = shared_from_this();
    QPointer<QObject> ctx(context);
    detail::runOnWorker([self, ctx, done = std::move(done)]() mutable {
        auto r = std::make_shared<Result<AssetInfo>>(self->load());
        if (!ctx) return;
        QMetaObject::invokeMethod(
            ctx.data(),
            [ctx, r, done = std::move(done)]() {
                if (ctx) done(*r);
            },
            Qt::QueuedConnection);
    });
}

// Never starts a probe. An empty optional means no load has finished, whereas a failed load
// returns its error.
std::optional<Result<AssetInfo>> Asset::loadedInfo() const {
    std::lock_guard lock(m_mutex);
    if (!m_info) return std::nullopt;
    return *m_info;
}

Result<MediaTime> Asset::loadDuration() const {
    auto r = load();
    if (!r) return r.error();
    return r->duration;
}

Result<std::vector<AssetTrack>> Asset::loadTracks(MediaType type) const {
    auto r = load();
    if (!r) return r.error();
    return r->tracksWithMediaType(type);
}

// Assets that have already loaded keep their own result; only those loading afterwards probe
// again.
void clearAssetCaches() {
    auto& cache = ProbeCache::instance();
    {
        std::lock_guard lock(cache.mutex);
        cache.entries.clear();
    }
    detail::DecoderCache::instance().clear();
}

}  // namespace morvane::media
