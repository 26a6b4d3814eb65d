/*
 * Decodes media files to decide what they hold and to derive stills, thumbnails, waveform peaks
 * and the length of a black ending. A probe goes from a file check to the engine's track list,
 * then to a trial decode of a picture, and the first step that fails supplies the reason returned.
 * Stills try Qt's image reader first and the engine second. Waveforms pass decoded buffers through
 * PeakWindows, whose finish() is called after the last add(), and then through reducePeaks. The
 * placeholder functions share the file on disk, guarded by a lock file.
 */
#include "compositing/library/MediaFiles.h"
#include "compositing/CompositingLog.h"

#include "platform/media/ImageGenerator.h"
#include "platform/media/Readers.h"
#include "platform/media/Writers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLockFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvane::library {

using media::AssetPtr;
using media::MediaTime;
using media::MediaType;

namespace {

// Text-art demuxers take almost any file for a picture; they are not media.
bool isDecodableTrack(const media::AssetTrack& t) {
    static const QStringList kNotMedia{QStringLiteral("ansi"), QStringLiteral("bintext"), QStringLiteral("xbin"),
                                       QStringLiteral("idf"), QStringLiteral("tty")};
    return !t.codecName.isEmpty() && !kNotMedia.contains(t.codecName);
}

// Whether a picture decodes within the first seconds of the movie.
bool firstPictureDecodes(const AssetPtr& asset) {
    media::ImageGenerator gen(asset);
    gen.maximumSize = QSize(64, 64);
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    // The tolerance runs forward only, so a movie whose first picture starts or decodes a little
    // late still passes.
    gen.requestedTimeToleranceAfter = MediaTime(5, 1);
    const auto grabbed = gen.copyImage(MediaTime::zero());
    return grabbed && !grabbed->image.isNull();
}

}  // namespace

DecodedStill decodeStill(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage img = reader.read();
    if (!img.isNull()) return {img.convertToFormat(QImage::Format_ARGB32_Premultiplied), QString()};
    // Kept before the engine gets its turn: the fallback's own errors are dropped, so this is the
    // reason reported if both fail.
    const QString why = reader.errorString();

    // Formats the image plug-ins do not read (TIFF, WebP, ...) are decoded
    // by the media engine as a one-picture file.
    if (media::checkLocalMediaFile(path)) {
        AssetPtr asset = media::Asset::open(path);
        auto info = asset->load();
        // The codec filter matters here too; without it a text file named as an image could come
        // back as a rendered picture.
        if (info && info->firstVideoTrack() && isDecodableTrack(*info->firstVideoTrack())) {
            media::ImageGenerator gen(asset);
            gen.appliesPreferredTrackTransform = true;
            gen.requestedTimeToleranceBefore = MediaTime::zero();
            auto grabbed = gen.copyImage(MediaTime::zero());
            if (grabbed && !grabbed->image.isNull())
                return {grabbed->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), QString()};
        }
    }
    return {QImage(), QStringLiteral("Cannot decode image: ") + (why.isEmpty() ? QStringLiteral("unknown format") : why)};
}

ProbeOutcome probeFile(const QString& path, std::optional<MediaAsset::Kind> expected, const AssetPtr& asset,
                       bool measureTrailingBlack) {
    auto checked = media::checkLocalMediaFile(path);
    if (!checked) return {std::nullopt, checked.error().description()};

    // Handled before an asset is opened, so for an expected image the `asset` argument is ignored
    // and `info` stays at its default.
    if (expected == MediaAsset::Kind::image) {
        DecodedStill still = decodeStill(path);
        if (still.image.isNull()) return {std::nullopt, still.error};
        ProbedFile f;
        f.kind = MediaAsset::Kind::image;
        f.still = std::move(still.image);
        return {std::move(f), QString()};
    }

    AssetPtr a = asset ? asset : media::Asset::open(path);
    auto info = a->load();
    if (!info) return {std::nullopt, info.error().description()};
    bool hasVideo = false, hasAudio = false;
    for (const media::AssetTrack& t : info->tracks) {
        if (!isDecodableTrack(t)) continue;
        (t.mediaType == MediaType::Video ? hasVideo : hasAudio) = true;
    }
    if (!hasVideo && !hasAudio) return {std::nullopt, QStringLiteral("No decodable video or audio stream")};

    ProbedFile f;
    if (expected) {
        // The expected kind wins over the streams found, so a file expected to be video but
        // holding only sound stays a video. That is why the picture check below also asks for
        // hasVideo.
        f.kind = *expected;
    } else if (hasVideo && info->isStillImage) {
        // The content turned out to be one picture, so it is decoded as an expected image would
        // be, with the same orientation handling and pixel format.
        DecodedStill still = decodeStill(path);
        if (still.image.isNull()) return {std::nullopt, still.error};
        f.kind = MediaAsset::Kind::image;
        f.still = std::move(still.image);
        return {std::move(f), QString()};
    } else {
        f.kind = hasVideo ? MediaAsset::Kind::video : MediaAsset::Kind::audio;
    }
    f.info = *info;
    // A movie none of whose first pictures decodes (random bytes the engine
    // takes for raw video) would lie on the timeline as a span that nothing
    // can draw: it is not imported.
    if (f.kind == MediaAsset::Kind::video && hasVideo && !firstPictureDecodes(a))
        return {std::nullopt, QStringLiteral("no picture of the video could be decoded")};
    if (measureTrailingBlack && f.kind == MediaAsset::Kind::video && info->duration.isNumeric())
        f.trailingBlackSeconds = trailingBlackSeconds(a, info->duration.seconds());
    return {std::move(f), QString()};
}

// Steps back from the end one frame at a time. With d = 10 and 25 fps a frame is 0.04 s, so the
// grabs are at 9.96, 9.92, 9.88 and so on; if the first two are black and the third is not, the
// result is 0.08.
double trailingBlackSeconds(const AssetPtr& asset, double d) {
    auto tracks = asset->loadTracks(MediaType::Video);
    if (!tracks || tracks->empty()) return 0;
    const float r = tracks->front().nominalFrameRate;
    // Written as negated comparisons so that a NaN rate or duration is turned away as well.
    if (!(r > 1) || !(d > 0)) return 0;
    const double frame = 1.0 / double(r);

    media::ImageGenerator gen(asset);
    gen.appliesPreferredTrackTransform = true;
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    // With no tolerance either way, a neighbouring frame cannot stand in for the one asked for and
    // be counted twice.
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    gen.maximumSize = QSize(160, 160);

    int count = 0;
    for (int k = 1;; ++k) {
        const double t = d - k * frame;
        // Time 0 is never grabbed: a two-frame movie at 25 fps (d = 0.08) reaches t = 0 at k = 2
        // and reports at most one frame, 0.04.
        if (t <= 0) return count * frame;
        auto grabbed = gen.copyImage(MediaTime::fromSeconds(t, 600));
        // A failed grab ends the count but keeps the black frames already found.
        if (!grabbed || grabbed->image.isNull()) return count * frame;
        const QImage im = grabbed->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int m = 0;
        for (int y = 0; y < im.height() && m <= 8; ++y) {
            const uchar* p = im.constScanLine(y);
            // Bytes 0 to 2 are the colour channels in little-endian order and byte 3 is alpha,
            // which is left out because an opaque black pixel has 255 there.
            for (int x = 0; x < im.width(); ++x, p += 4) m = std::max({m, int(p[0]), int(p[1]), int(p[2])});
        }
        if (m > 8) return count * frame;
        count = k;
        if (k == 5) return 5 * frame;
    }
}

std::optional<QImage> generateThumbnail(const AssetPtr& asset) {
    if (!asset) return std::nullopt;
    media::ImageGenerator gen(asset);
    gen.appliesPreferredTrackTransform = true;
    gen.maximumSize = QSize(320, 180);
    auto grabbed = gen.copyImage(MediaTime(120, 600));
    if (!grabbed || grabbed->image.isNull()) return std::nullopt;
    return grabbed->image;
}

// The partly filled window carries over between calls, so the peaks do not depend on how the
// decoder splits its buffers.
void PeakWindows::add(const int16_t* samples, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const int s = samples[i];
        // The magnitude of -32768 is 32768, which would give a peak slightly above 1.
        const int mag = s == -32768 ? 32767 : std::abs(s);
        if (mag > m_peak) m_peak = mag;
        if (++m_filled == kWindow) {
            m_raw.push_back(float(m_peak) / 32767.0f);
            m_filled = 0;
            m_peak = 0;
        }
    }
}

// Works on a copy and leaves the running window alone, so calling it does not disturb later add()
// calls.
std::vector<float> PeakWindows::finish() {
    std::vector<float> out = m_raw;
    if (m_filled > 0) out.push_back(float(m_peak) / 32767.0f);
    return out;
}

std::vector<float> reducePeaks(const std::vector<float>& raw, int buckets) {
    if (raw.empty() || buckets <= 0) return {};
    const size_t n = raw.size();
    if (size_t(buckets) >= n) return raw;
    const double ratio = double(n) / double(buckets);
    std::vector<float> out(size_t(buckets), 0.0f);
    for (int i = 0; i < buckets; ++i) {
        // Each range starts where the previous one ends, so no raw value is skipped. For 10 values
        // in 4 buckets the ratio is 2.5 and the ranges are 0-1, 2-4, 5-6 and 7-9.
        size_t lo = size_t(ratio * i);
        size_t hi = size_t(ratio * (i + 1));
        // Keeps the range non-empty and inside the data, since max_element over an empty range
        // would return an iterator that must not be read.
        hi = std::min(std::max(hi, lo + 1), n);
        out[size_t(i)] = *std::max_element(raw.begin() + long(lo), raw.begin() + long(hi));
    }
    return out;
}

std::vector<float> computeWaveform(const QString& path, int buckets) {
    AssetPtr asset = media::Asset::open(path);
    auto info = asset->load();
    if (!info) return {};
    const media::AssetTrack* track = info->firstAudioTrack();
    if (!track || track->sampleRate <= 0 || track->channelCount <= 0) return {};
    media::PcmFormat fmt;
    fmt.sampleRate = track->sampleRate;
    fmt.channels = track->channelCount;
    fmt.sampleFormat = media::PcmFormat::Int16;
    media::AudioPcmReader reader(asset, fmt, media::TimeRange(), track->trackID);
    PeakWindows windows;
    while (auto buf = reader.next()) {
        if (buf->data.isEmpty()) continue;
        // The size is in bytes, two per sample. Channels are interleaved, so for stereo a
        // 2048-sample window spans 1024 sample frames.
        windows.add(buf->int16Samples(), buf->data.size() / 2);
    }
    return reducePeaks(windows.finish(), buckets);
}

bool writeBlackVideo(const QString& path) {
    media::Status s = media::writeBlackMovie(path, 640, 360, 30, 30);
    if (!s) {
        qCWarning(lcCompositing).noquote() << QStringLiteral("Korrin: writeBlackVideo error ") + s.error().description();
        return false;
    }
    return true;
}

bool isUsablePlaceholder(const QString& path) {
    const QFileInfo fi(path);
    // Cheap checks first, so a missing or empty file never reaches the engine.
    if (!fi.exists() || !fi.isFile() || fi.size() == 0) return false;
    auto info = media::Asset::open(path)->load();
    if (!info) return false;
    const media::AssetTrack* v = info->firstVideoTrack();
    return v && v->timeRange.duration.isNumeric() && v->timeRange.duration > MediaTime::zero();
}

bool preparePlaceholder(const QString& path, int waitMs) {
    QLockFile lock(path + QStringLiteral(".lock"));
    // A lock older than a minute may be taken over, so one left behind by a crashed writer does
    // not block the placeholder for good.
    lock.setStaleLockTime(60000);
    // Without the lock nothing is written; the file may still be good, so the answer comes from
    // looking at it.
    if (!lock.tryLock(waitMs)) return isUsablePlaceholder(path);
    // Checked only once the lock is held, because the writer waited for may have just finished the
    // file.
    if (isUsablePlaceholder(path)) return true;
    if (QFileInfo::exists(path)) {
        qCInfo(lcCompositing).noquote() << QStringLiteral("Korrin: placeholder video at ") + path + QStringLiteral(" is unusable — rewriting");
        QFile::remove(path);
    }
    if (!writeBlackVideo(path)) return false;
    // The new file is probed as well, so true means a movie that opens and not merely a write that
    // reported success.
    return isUsablePlaceholder(path);
}

}  // namespace morvane::library
