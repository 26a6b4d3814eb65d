/*
 * Turns recorded speech into timed text by posting slices of a file's audio to a Whisper endpoint.
 * transcribeProgressively drives the run: it exports the audio, asks SilenceDetector for pauses,
 * plans cuts with windows(), then sends each slice through requestWhisper, which uses uploadBody
 * and parseReply. Reply times count from the slice's start and are moved to file time before the
 * handler sees them. captionItems is a separate step that maps such segments to timeline frames.
 * TempFile owns the files on disk, and ownership passes from the cutting thread to the upload
 * loop.
 */
#include "ai/TranscriptionService.h"

#include "ai/AgentEngine.h"
#include "ai/AiLog.h"
#include "ai/AudioExtract.h"
#include "ai/TextCuts.h"
#include "model/resources/PrivatePaths.h"
#include "platform/http/HttpClient.h"
#include "platform/media/Asset.h"
#include "model/LogText.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cmath>
#include <future>

namespace morvane {

using nlohmann::json;

// --- Errors -------------------------------------------------------------------

TranscriptionService::Error::Error(Kind kind, int status, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind), status_(status)
{
}

TranscriptionService::Error TranscriptionService::Error::extract(const QString& message)
{
    return Error(extractFailed, 0, QStringLiteral("audio extract failed: ") + message);
}

TranscriptionService::Error TranscriptionService::Error::httpStatus(int status, const QString& body)
{
    // Parsing with exceptions off turns a non-JSON body into a value that is not an object, so an
    // HTML error page falls through to the status line plus its first 200 characters.
    const json value = json::parse(body.toStdString(), nullptr, false);
    if (value.is_object()) {
        auto m = value.find("message");
        if (m != value.end() && m->is_string())
            return Error(http, status, QString::fromStdString(m->get<std::string>()));
    }
    return Error(http, status,
                 QStringLiteral("transcription failed (HTTP %1): ").arg(status) + textcuts::firstCharacters(body, 200));
}

TranscriptionService::Error TranscriptionService::Error::noAudio()
{
    return Error(noAudioTrack, 0, QStringLiteral("the clip's media has no audio track"));
}

TranscriptionService::Error TranscriptionService::Error::malformed()
{
    return Error(malformedResponse, 0, QStringLiteral("transcription returned an unexpected response"));
}

// --- Windows --------------------------------------------------------------------

std::vector<TranscriptionService::Window> TranscriptionService::windows(
    double start, double end, const std::vector<SilenceDetector::SilentRange>& silences, double target, double slack)
{
    // With target 60 and slack 8, take 0 to 150 s with pauses at 55-57 and 61-61.4. The first
    // scores 20 - 4 = 16, the second 4 - 1.2 = 2.8, so the cut falls at 56. No pause lies near
    // 116, so the next cut is exactly there, and the last window is 116 to 150. The target must be
    // positive, or a cut without a pause would not advance.
    std::vector<Window> out;
    const double length = end - start;
    // 0.05 s or less (give or take the rounding of start + 0.05) is no range.
    if (!(length > kShortestRange + 1e-9))
        return out;
    if (length <= target + slack)
        return {{start, end}};
    double a = start;
    double cut = start;
    for (;;) {
        const double ideal = a + target;
        const SilenceDetector::SilentRange* best = nullptr;
        double bestScore = 0;
        for (const auto& p : silences) {
            const double m = (p.start + p.end) / 2;
            // The five-second rule keeps cuts moving forward when target and slack are close; at
            // 60 and 8 the slack test alone already demands 52 s.
            if (std::abs(m - ideal) > slack || !(m > a + 5))
                continue;
            // One second of pause outweighs ten seconds of distance from the ideal point. On equal
            // scores the earlier entry in the list stays.
            const double score = 10 * (p.end - p.start) - std::abs(m - ideal);
            if (!best || score > bestScore) {
                best = &p;
                bestScore = score;
            }
        }
        cut = best ? (best->start + best->end) / 2 : ideal;
        out.push_back({a, cut});
        if (end - cut > target + slack)
            a = cut;
        else
            break;
    }
    // A tail under 0.4 of the target, 24 s at 60, joins the previous window instead of becoming a
    // tiny upload. The last window can therefore exceed target plus slack.
    if (end - cut < 0.4 * target)
        out.back().end = end;
    else
        out.push_back({cut, end});
    return out;
}

std::vector<TranscriptionService::CaptionItem> TranscriptionService::captionItems(
    const std::vector<Segment>& segments, double fps, int64_t clipStartFrame, int64_t clipDurationFrames,
    int64_t trimStartFrame, double speed)
{
    // At 30 fps, trim 60 and speed 2, a segment from 4 to 6 s maps to clip frames (120 - 60) / 2 =
    // 30 and (180 - 60) / 2 = 60. On a clip starting at frame 100 that is start 130, duration 30.
    std::vector<CaptionItem> out;
    // The floor prevents division by zero and a reversed timeline.
    const double v = std::max(speed, 0.1);
    for (const Segment& s : segments) {
        const double sf = std::round((s.start * fps - double(trimStartFrame)) / v);
        const double ef = std::round((s.end * fps - double(trimStartFrame)) / v);
        // This must come before the casts, because converting a double outside the int64_t range
        // is undefined. The limit also stays below 2^53, where doubles still hold every whole
        // number.
        if (!std::isfinite(sf) || !std::isfinite(ef) || std::abs(sf) > 9e15 || std::abs(ef) > 9e15)
            continue;  // times no provider sends; nothing sensible to place
        // Segments that straddle a clip edge are trimmed to it; those wholly outside end with no
        // positive length and are dropped.
        const int64_t e = std::min<int64_t>(int64_t(ef), clipDurationFrames);
        const int64_t st = std::max<int64_t>(int64_t(sf), 0);
        if (e - st > 0)
            out.push_back({s.text, clipStartFrame + st, e - st});
    }
    return out;
}

// --- Upload ----------------------------------------------------------------------

std::pair<QByteArray, QByteArray> TranscriptionService::uploadBody(const QByteArray& audio, const QString& language,
                                                                    const QByteArray& boundary)
{
    // verbose_json is the format that carries timed segments, which parseReply depends on.
    std::vector<http::MultipartPart> parts = {
        {"model", "whisper-1", {}, {}},
        {"response_format", "verbose_json", {}, {}},
    };
    if (!language.isEmpty())
        parts.push_back({"language", language.toUtf8(), {}, {}});
    parts.push_back({"file", audio, "audio.m4a", "audio/m4a"});
    http::MultipartBody body = http::buildMultipart(parts, boundary);
    return {body.bytes, body.contentType};
}

std::vector<TranscriptionService::Segment> TranscriptionService::parseReply(const QByteArray& body)
{
    const json value = json::parse(body.toStdString());
    if (!value.is_object())
        throw Error::malformed();
    auto segs = value.find("segments");
    if (segs == value.end() || !segs->is_array())
        throw Error::malformed();
    // An entry that is not an object rejects the whole reply before anything is collected, while
    // an object with missing or mistyped fields is merely skipped below.
    for (const json& s : *segs)
        if (!s.is_object())
            throw Error::malformed();
    std::vector<Segment> out;
    for (const json& s : *segs) {
        auto st = s.find("start"), en = s.find("end"), tx = s.find("text");
        if (st == s.end() || en == s.end() || tx == s.end() || !st->is_number() || !en->is_number() || !tx->is_string())
            continue;
        const QString text = QString::fromStdString(tx->get<std::string>()).trimmed();
        if (text.isEmpty())
            continue;
        out.push_back({st->get<double>(), en->get<double>(), text});
    }
    return out;
}

namespace {

// Only chooses a path; the export creates the file. The random part keeps the current slice and
// the one being cut ahead apart.
QString tempFile(const TranscriptionService::Options& options, const QString& prefix)
{
    QString dir = options.tempDir.isEmpty() ? privateTempDir() : options.tempDir;
    if (dir.isEmpty())
        throw TranscriptionService::Error::extract(QStringLiteral("no private temporary folder"));
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QDir(dir).filePath(prefix + uuid + ".m4a");
    QFile::remove(path);
    return path;
}

// Removes its file on every way out.
struct TempFile {
    QString path;
    TempFile() = default;
    explicit TempFile(QString p) : path(std::move(p)) {}
    // Emptying the source's path leaves one owner, so the moved-from object's destructor deletes
    // nothing. The slice depends on this on its way out of the future.
    TempFile(TempFile&& o) noexcept : path(std::exchange(o.path, {})) {}
    TempFile& operator=(TempFile&& o) noexcept
    {
        reset();
        path = std::exchange(o.path, {});
        return *this;
    }
    ~TempFile() { reset(); }
    void reset()
    {
        if (!path.isEmpty())
            QFile::remove(path);
        path.clear();
    }
};

std::vector<TranscriptionService::Segment> requestWhisper(const QString& audioPath, const QString& key,
                                                          const QString& language,
                                                          const TranscriptionService::Options& options,
                                                          std::stop_token stop)
{
    QFile f(audioPath);
    if (!f.open(QIODevice::ReadOnly))
        throw TranscriptionService::Error::extract(f.errorString());
    const QByteArray audio = f.readAll();
    const QByteArray boundary = "morvane-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    auto [body, contentType] = TranscriptionService::uploadBody(audio, language, boundary);

    QString base = options.baseURL;
    // Trailing slashes would otherwise double up with the one that starts the endpoint path.
    while (base.endsWith('/'))
        base.chop(1);
    const QString url = base + QStringLiteral("/v1/audio/transcriptions");
    if (!http::isAllowedServiceUrl(url))
        throw http::HttpError(http::HttpError::InvalidRequest, "the transcription address must use https");
    http::Request rq;
    rq.method = "POST";
    rq.url = url;
    rq.headers = {{"Authorization", "Bearer " + key.toUtf8()}, {"Content-Type", contentType}};
    rq.body = body;
    rq.timeout = std::chrono::seconds(300);
    http::HttpClient& client = options.client ? *options.client : http::sharedClient();
    const http::Response r = client.send(rq, stop);
    if (r.status != 200) {
        QString text = QString::fromUtf8(r.body);
        // Bytes that are not valid UTF-8 decode to replacement characters and do not encode back
        // to the same body, so such a reply contributes no text to the error.
        if (text.toUtf8() != r.body)
            text.clear();
        qCInfo(lcAi).noquote() << "transcription request answered" << r.status;
        // Masking sees the full text, before httpStatus shortens it; a key split by the
        // 200-character limit could no longer be matched whole.
        throw TranscriptionService::Error::httpStatus(r.status, AgentEngine::maskSecret(text, key));
    }
    return TranscriptionService::parseReply(r.body);
}

}  // namespace

void TranscriptionService::exportAudio(const QString& path, const QString& outputPath, double start, double end)
{
    // exportM4A reports failure as text, and an empty string means success.
    const QString error = audioextract::exportM4A(path, outputPath, start, end);
    if (!error.isEmpty())
        throw Error::extract(error);
}

std::vector<TranscriptionService::Segment> TranscriptionService::transcribeProgressively(
    const QString& path, const QString& token, const QString& language, double sourceStart, double sourceEnd,
    const WindowHandler& onWindow, std::stop_token stop, const Options& options)
{
    // 1. The audio of the whole file, once.
    const media::AssetPtr asset = media::Asset::open(path);
    const media::Result<media::AssetInfo> info = asset->load();
    if (!info.ok())
        throw Error::extract(info.error().description());
    if (!info.value().firstAudioTrack())
        throw Error::noAudio();
    TempFile extracted(tempFile(options, QStringLiteral("morvane-captions-")));
    exportAudio(path, extracted.path);

    // 2. Its duration in whole seconds, rounded up.
    const media::Result<media::AssetInfo> outInfo = media::Asset::open(extracted.path)->load();
    if (!outInfo.ok())
        throw Error::extract(outInfo.error().description());
    const double exact = outInfo.value().duration.seconds();
    if (!std::isfinite(exact))
        throw Error::extract(QStringLiteral("the extracted audio has no duration"));
    const double duration = std::max(1.0, std::ceil(exact));

    // 3. Pauses; a failure only means cuts at the ideal points.
    std::vector<SilenceDetector::SilentRange> silences;
    try {
        silences = SilenceDetector::detect(extracted.path, kSilenceThresholdDB, kSilenceMinDuration);
    } catch (const std::exception& e) {
        qCInfo(lcAi).noquote() << "transcription: pause detection failed:" << logText(QString::fromLocal8Bit(e.what()));
    }

    // 4. Windows.
    const double end = sourceStart + std::max(std::min(sourceEnd, duration) - sourceStart, kShortestRange);
    const std::vector<Window> plan = windows(sourceStart, end, silences, kWindowTarget, kWindowSlack);

    // 5. One window at a time; the next slice is cut while one uploads.
    auto cutSlice = [&](const Window& w) {
        // The slice is owned before the export starts, so a failed export still removes its file.
        // The exception is kept in the future and rethrown by next.get().
        TempFile slice(tempFile(options, QStringLiteral("morvane-captions-slice-")));
        exportAudio(extracted.path, slice.path, w.start, w.end);
        return slice;
    };
    std::vector<Segment> collected;
    // Declared after extracted and cutSlice so that it is destroyed before them. If an upload
    // throws, the destructor of a std::async future waits for the running cut, which still needs
    // the extracted file.
    std::future<TempFile> next;
    if (!plan.empty() && !stop.stop_requested())
        next = std::async(std::launch::async, cutSlice, plan[0]);
    for (size_t i = 0; i < plan.size(); ++i) {
        if (stop.stop_requested())
            break;
        const Window& w = plan[i];
        // get() empties the future, and the following cut starts before this upload, so at most
        // two slices exist at once. The future is valid here: a stop request cannot be withdrawn,
        // so passing the check above means the first cut was launched.
        TempFile slice = next.get();
        if (i + 1 < plan.size())
            next = std::async(std::launch::async, cutSlice, plan[i + 1]);
        std::vector<Segment> kept;
        for (Segment s : requestWhisper(slice.path, token, language, options, stop)) {
            s.start += w.start;
            // In a window from 56 to 116, a reply segment of 58 to 61.5 becomes 114 to 116. One
            // that starts at or after the window's end is dropped.
            s.end = std::min(s.end + w.start, w.end);
            if (s.start < s.end)
                kept.push_back(std::move(s));
        }
        collected.insert(collected.end(), kept.begin(), kept.end());
        // The handler runs even when nothing was kept, so windowEnd can serve as progress through
        // silent parts.
        if (onWindow)
            onWindow(kept, w.end);
    }
    // Reached with a valid future only after a stop. Waiting without get() means a failure in the
    // unused slice does not replace the segments already collected.
    if (next.valid())
        next.wait();  // its file goes with it
    return collected;
}

}  // namespace morvane
