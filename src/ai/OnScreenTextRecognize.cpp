// Recognition of burned-in text: frames decoded ahead on one thread, first
// readings made by a pool, every decision taken in frame order here.
#include "ai/OnScreenTextTranslator.h"

#include "ai/AiLog.h"
#include "ai/TextCuts.h"
#include "platform/media/Asset.h"
#include "platform/media/Readers.h"
#include "platform/vision/TextRecognizer.h"
#include "model/LogText.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace morvane {

namespace {

using Line = OnScreenTextTranslator::Line;
using Segment = OnScreenTextTranslator::Segment;
using Script = OnScreenTextTranslator::Script;
using Region = OnScreenTextTranslator::Region;

class TesseractLineReader final : public OnScreenTextTranslator::LineReader {
public:
    std::vector<Line> read(const QImage& image, const QStringList& languages, double) override
    {
        return lines(recognizer_.recognize(image, languages));
    }
    std::vector<Line> readAnyScript(const QImage& image, const QStringList& languages, double) override
    {
        return lines(recognizer_.recognize(image, languages, true));
    }
    QStringList missingLanguages(const QStringList& languages) const override
    {
        return vision::TextRecognizer::missingLanguages(languages);
    }

private:
    static std::vector<Line> lines(const std::vector<vision::RecognizedLine>& found)
    {
        std::vector<Line> out;
        for (const vision::RecognizedLine& l : found)
            out.push_back({l.text, l.box, l.confidence});
        return out;
    }
    vision::TextRecognizer recognizer_;
};

// One reading; automatic runs also read the scripts their languages leave out.
std::vector<Line> readImage(OnScreenTextTranslator::LineReader& reader, bool anyScript, const QImage& image,
                            const QStringList& languages, double t)
{
    return anyScript ? reader.readAnyScript(image, languages, t) : reader.read(image, languages, t);
}

float bestConfidence(const std::vector<Line>& lines)
{
    float best = 0;
    for (const Line& l : lines)
        best = std::max(best, l.confidence);
    return best;
}

// The crop of a weak line, in image pixels (top-left origin), or an empty
// rectangle when it is too small to read.
QRect cropFor(const QRectF& box, int W, int H)
{
    const double x = std::max(0.0, (box.x() - 0.3 * box.width()) * W);
    const double y = std::max(0.0, (box.y() - 0.8 * box.height()) * H);  // from the bottom
    const double w = std::min(1.6 * box.width() * W, double(W));
    const double h = std::min(2.6 * box.height() * H, double(H));
    // Whole pixels that cover the rectangle, cut to the picture.
    const double x0 = std::floor(x), y0 = std::floor(y);
    const double x1 = std::min(std::ceil(x + w), double(W)), y1 = std::min(std::ceil(y + h), double(H));
    if (x1 <= x0 || y1 <= y0)
        return {};
    return QRect(int(x0), int(H - y1), int(x1 - x0), int(y1 - y0));
}

// The usable lines read from the ×3 enlarged crop of a weak line, or nothing
// when the crop is too small or cannot be enlarged. Crops are read with the
// run's languages alone: a line of another script has had its readings with
// the whole picture, and noise read in every script only finds more noise.
using CropKey = std::array<int, 4>;
CropKey keyOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
using CropReadings = std::map<CropKey, std::optional<std::vector<Line>>>;

std::optional<std::vector<Line>> readCrop(const QImage& image, const QRect& crop, double t, const QStringList& languages,
                                          OnScreenTextTranslator::LineReader& reader)
{
    if (!(crop.width() > 8 && crop.height() > 8))
        return std::nullopt;
    const QImage enlarged = vision::lanczosScaled(image.copy(crop), 3);
    if (enlarged.isNull())
        return std::nullopt;
    return OnScreenTextTranslator::usableLines(reader.read(enlarged, languages, t), Region::all);
}

// Weak lines re-read from their crops; `ready` holds crops read ahead with
// the same languages.
std::vector<Line> refine(std::vector<Line> lines, const QImage& image, double t, const QStringList& languages,
                         OnScreenTextTranslator::LineReader& reader, const CropReadings& ready)
{
    if (std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.confidence < 0.6f; }))
        return lines;
    for (Line& line : lines) {
        if (line.confidence >= 0.6f)
            continue;
        const QRect crop = cropFor(line.box, image.width(), image.height());
        const auto it = ready.find(keyOf(crop));
        const std::optional<std::vector<Line>> candidates =
            it != ready.end() ? it->second : readCrop(image, crop, t, languages, reader);
        if (!candidates)
            continue;
        const Line* best = nullptr;
        for (const Line& c : *candidates)
            if (!best || c.confidence > best->confidence
                || (c.confidence == best->confidence && textcuts::characterCount(c.text) > textcuts::characterCount(best->text)))
                best = &c;
        if (best && best->confidence >= line.confidence) {
            line.text = best->text;
            line.confidence = best->confidence;
        }
    }
    return lines;
}

// Decodes the range on one thread, keeps the sampled frames, and gives each
// a first reading on a pool; frames come out in order.
class FramePipeline {
public:
    struct Frame {
        double t = 0;
        QImage image;
        std::vector<Line> raw;
        std::optional<std::vector<Line>> enlargedRaw;   // the ×2 reading, when the first had no confident line
        CropReadings crops;      // the ×3 crops of the weak lines of both readings
        QStringList languages;   // of all of them
        bool read = false;
    };

    FramePipeline(const media::AssetPtr& asset, const OnScreenTextTranslator::Config& config, double interval,
                  QStringList languages, int threads,
                  const std::function<std::unique_ptr<OnScreenTextTranslator::LineReader>()>& makeReader)
        : languages_(std::move(languages)), region_(config.region), anyScript_(config.languages.isEmpty()),
          maxAhead_(size_t(threads) * 2 + 2)
    {
        const double length = std::max(config.sourceEndSec - config.sourceStartSec, 0.1);
        const media::TimeRange range(media::MediaTime::fromSeconds(config.sourceStartSec, 600),
                                     media::MediaTime::fromSeconds(length, 600));
        media::VideoFrameReaderOptions options;
        options.applyRotation = true;  // frames as presented, like the asset's sizes
        // Where the frames should run to: a file whose data stops well before
        // that is cut off, not at the end of its text.
        double expectedEnd = config.sourceStartSec + length;
        if (const auto info = asset->load(); info.ok() && info.value().firstVideoTrack()) {
            const media::TimeRange tr = info.value().firstVideoTrack()->timeRange;
            if (tr.isValid() && tr.duration.isNumeric())
                expectedEnd = std::min(expectedEnd, tr.end().seconds());
        }
        decoder_ = std::thread([this, asset, range, options, interval, start = config.sourceStartSec, expectedEnd] {
            decode(asset, range, options, interval, start, expectedEnd);
        });
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this, reader = makeReader()]() mutable { work(*reader); });
    }

    ~FramePipeline()
    {
        {
            std::lock_guard lock(mutex_);
            abort_ = true;
        }
        changed_.notify_all();
        decoder_.join();
        for (std::thread& w : workers_)
            w.join();
    }

    // The next frame in order, or nothing at the end.
    std::optional<Frame> next()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            auto it = frames_.find(consumed_);
            return (it != frames_.end() && it->second.read) || (decodeDone_ && consumed_ >= produced_);
        });
        auto it = frames_.find(consumed_);
        if (it == frames_.end())
            return std::nullopt;
        Frame f = std::move(it->second);
        frames_.erase(it);
        ++consumed_;
        lock.unlock();
        changed_.notify_all();
        return f;
    }

    void setLanguages(const QStringList& languages)
    {
        std::lock_guard lock(mutex_);
        languages_ = languages;
    }

    // Set once decoding has ended: the decoder's error when it broke down.
    QString failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    void decode(const media::AssetPtr& asset, const media::TimeRange& range, const media::VideoFrameReaderOptions& options,
                double interval, double start, double expectedEnd)
    {
        media::VideoFrameReader reader(asset, range, options);
        double nextSample = start;
        double lastEnd = start;
        bool stopped = false;
        while (true) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return abort_ || produced_ - consumed_ < maxAhead_; });
                if (abort_) {
                    stopped = true;
                    break;
                }
            }
            std::optional<media::VideoFrame> f = reader.next();
            if (!f)
                break;
            const double t = f->presentationTime.seconds();
            const double shown = f->duration.isValid() && f->duration.isNumeric() ? f->duration.seconds() : 0.0;
            lastEnd = std::max(lastEnd, t + shown);
            if (nextSample > t + 0.0001 || f->image.isNull())
                continue;
            nextSample = t + interval;
            {
                std::lock_guard lock(mutex_);
                Frame fr;
                fr.t = t;
                fr.image = std::move(f->image);
                frames_[produced_++] = std::move(fr);
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        if (reader.status() == media::ReaderStatus::Failed)
            failure_ = reader.error() ? reader.error()->description() : QStringLiteral("reader failed");
        else if (!stopped && lastEnd < expectedEnd - std::max(0.5, 0.02 * (expectedEnd - start)))
            failure_ = QStringLiteral("the file ends at %1 s, before its video does (%2 s)")
                           .arg(lastEnd, 0, 'f', 1)
                           .arg(expectedEnd, 0, 'f', 1);
        decodeDone_ = true;
        changed_.notify_all();
    }

    void work(OnScreenTextTranslator::LineReader& reader)
    {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return abort_ || nextToRead_ < produced_ || decodeDone_; });
            if (abort_ || (decodeDone_ && nextToRead_ >= produced_))
                return;
            const size_t index = nextToRead_++;
            const QImage image = frames_[index].image;
            const double t = frames_[index].t;
            const QStringList languages = languages_;
            lock.unlock();
            std::vector<Line> raw = readImage(reader, anyScript_, image, languages, t);
            // A frame with only weak lines will likely be read again enlarged:
            // that reading is made here too (the in-order step decides whether
            // it is used). Frames without any line are retried in order only.
            std::optional<std::vector<Line>> enlarged;
            const std::vector<Line> usable = OnScreenTextTranslator::usableLines(raw, region_);
            if (!usable.empty() && bestConfidence(usable) < 0.6f) {
                const QImage up = vision::lanczosScaled(image, 2);
                if (!up.isNull())
                    enlarged = readImage(reader, anyScript_, up, languages, t);
            }
            // The weak lines that refinement will likely re-read (the lock's
            // filter, decided in order, may drop some).
            CropReadings crops;
            auto readWeak = [&](const std::vector<Line>& found) {
                for (const Line& l : found) {
                    if (l.confidence >= 0.6f)
                        continue;
                    const QRect crop = cropFor(l.box, image.width(), image.height());
                    if (!crops.count(keyOf(crop)))
                        crops[keyOf(crop)] = readCrop(image, crop, t, languages, reader);
                }
            };
            readWeak(usable);
            if (enlarged)
                readWeak(OnScreenTextTranslator::usableLines(*enlarged, region_));
            lock.lock();
            auto it = frames_.find(index);
            if (it != frames_.end()) {
                it->second.raw = std::move(raw);
                it->second.enlargedRaw = std::move(enlarged);
                it->second.crops = std::move(crops);
                it->second.languages = languages;
                it->second.read = true;
            }
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<size_t, Frame> frames_;
    size_t produced_ = 0, consumed_ = 0, nextToRead_ = 0;
    bool decodeDone_ = false;
    bool abort_ = false;
    QString failure_;
    QStringList languages_;
    const OnScreenTextTranslator::Region region_;
    const bool anyScript_;
    const size_t maxAhead_;
    std::thread decoder_;
    std::vector<std::thread> workers_;
};

}  // namespace

std::vector<Segment> OnScreenTextTranslator::recognize(const Config& config, const Progress& progress,
                                                       const SegmentsHandler& onSegments, const FrameHandler& onFrame,
                                                       std::stop_token stop)
{
    return recognize(config, progress, onSegments, onFrame, stop, RecognizeOptions());
}

std::vector<Segment> OnScreenTextTranslator::recognize(const Config& config, const Progress& progress,
                                                       const SegmentsHandler& onSegments, const FrameHandler& onFrame,
                                                       std::stop_token stop, const RecognizeOptions& options)
{
    const media::AssetPtr asset = media::Asset::open(config.url);
    const media::Result<media::AssetInfo> info = asset->load();
    if (!info.ok())
        throw TranslateError::reader(info.error().description());
    if (!info.value().firstVideoTrack())
        throw TranslateError::noVideo();

    auto makeReader = options.makeReader ? options.makeReader
                                         : std::function<std::unique_ptr<LineReader>()>(
                                               [] { return std::make_unique<TesseractLineReader>(); });
    const int threads = options.threads > 0 ? options.threads
                                            : int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));

    const double interval = 1.0 / std::max(config.sampleFPS, 0.5);
    QStringList languages = config.languages;
    bool buffering = config.languages.isEmpty();
    // Automatic runs read every automatic script, before the lock and after
    // it: the lock narrows the languages lines are read with first, and the
    // filter below keeps other scripts' lines only when they read strongly.
    const bool anyScript = config.languages.isEmpty();
    std::map<Script, int> tally;
    std::optional<Script> locked;
    int framesWithoutLines = 99;
    Grouper grouper(interval, config.sourceEndSec);
    std::vector<Segment> heldBack, result;
    double lastProgress = config.sourceStartSec;
    const double span = std::max(config.sourceEndSec - config.sourceStartSec, 0.1);
    std::unique_ptr<LineReader> reader = makeReader();

    // A language without its recogniser pack is reported, never read as
    // "no text": given languages must all be there; of the automatic ones,
    // those missing are named when nothing is found.
    if (!config.languages.isEmpty()) {
        if (const QStringList missing = reader->missingLanguages(config.languages); !missing.isEmpty())
            throw TranslateError::missingLanguages(missing);
    }
    const QStringList missingAutomatic =
        config.languages.isEmpty() ? reader->missingLanguages(vision::TextRecognizer::automaticLanguages()) : QStringList();
    if (!missingAutomatic.isEmpty())
        qCWarning(lcAi).noquote() << "on-screen text:" << vision::TextRecognizer::missingLanguagesText(missingAutomatic);

    bool cancelled = false;
    QString failure;
    {
        FramePipeline pipeline(asset, config, interval, languages, threads, makeReader);
        while (true) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            std::optional<FramePipeline::Frame> frame = pipeline.next();
            if (!frame)
                break;
            const double t = frame->t;

            // 1. Recognise (again when the languages changed since the pool read it).
            const bool fresh = frame->languages == languages;
            std::vector<Line> raw = fresh ? std::move(frame->raw) : readImage(*reader, anyScript, frame->image, languages, t);
            std::vector<Line> lines = usableLines(raw, config.region);

            // 2. Enlarged retry near recently seen text.
            if (bestConfidence(lines) < 0.6f && framesWithoutLines <= 3) {
                std::optional<std::vector<Line>> raw2;
                if (fresh && frame->enlargedRaw) {
                    raw2 = std::move(frame->enlargedRaw);
                } else {
                    const QImage up = vision::lanczosScaled(frame->image, 2);
                    if (!up.isNull())
                        raw2 = readImage(*reader, anyScript, up, languages, t);
                }
                if (raw2) {
                    std::vector<Line> lines2 = usableLines(*raw2, config.region);
                    if (lines2.size() > lines.size() || bestConfidence(lines2) > bestConfidence(lines))
                        lines = std::move(lines2);
                }
            }

            // 3. Script vote until a script is locked.
            if (!locked) {
                for (const Line& l : lines) {
                    const Script s = script(l.text);
                    if (l.confidence >= 0.9f && s != Script::other)
                        ++tally[s];
                }
                for (const Line& l : lines) {
                    const Script s = script(l.text);
                    if (l.confidence >= 0.9f && s != Script::other && textcuts::characterCount(l.text) >= 4)
                        ++tally[s];
                }
                const auto top = std::max_element(tally.begin(), tally.end(),
                                                  [](const auto& a, const auto& b) { return a.second < b.second; });
                if (top != tally.end() && top->second >= 2) {
                    locked = top->first;
                    if (config.languages.isEmpty()) {
                        languages = lockedLanguages(*locked);
                        // Read on with the installed ones; none of the
                        // script's own (en-US follows every list) is an error.
                        if (const QStringList missing = reader->missingLanguages(languages); !missing.isEmpty()) {
                            QStringList own = languages.mid(0, languages.size() - 1);
                            own.removeDuplicates();
                            if (std::all_of(own.begin(), own.end(), [&](const QString& l) { return missing.contains(l); }))
                                throw TranslateError::missingLanguages(own);
                            qCWarning(lcAi).noquote() << "on-screen text:" << vision::TextRecognizer::missingLanguagesText(missing);
                            languages.removeIf([&](const QString& l) { return missing.contains(l); });
                        }
                        pipeline.setLanguages(languages);
                        if (buffering && t - config.sourceStartSec > 0.3) {
                            // Read the stretch before the lock again with the locked languages.
                            Config again = config;
                            again.sourceEndSec = t;
                            again.languages = languages;
                            try {
                                heldBack = recognize(again, {}, {}, {}, stop, options);
                                grouper = Grouper(interval, config.sourceEndSec);
                            } catch (const std::exception& e) {
                                qCInfo(lcAi).noquote() << "on-screen text: re-reading before the lock failed:" << logText(QString::fromLocal8Bit(e.what()));
                            }
                        }
                    }
                }
            }

            // 4. Script filter.
            if (locked) {
                std::erase_if(lines, [&](const Line& l) {
                    const Script s = script(l.text);
                    return !(s == *locked || s == Script::other || s == Script::latin || l.confidence >= 0.9f);
                });
            }

            // 5. Weak lines re-read from enlarged crops.
            // (The crops read ahead serve only while the languages are those
            // they were read with: a lock in this very frame changes them.)
            lines = refine(std::move(lines), frame->image, t, languages, *reader,
                           frame->languages == languages ? frame->crops : CropReadings());

            // 6.–8.
            framesWithoutLines = lines.empty() ? framesWithoutLines + 1 : 0;
            if (onFrame)
                onFrame(t, lines);
            std::vector<Segment> closed = grouper.ingest(t, lines);

            // 9. Delivery.
            if (buffering) {
                heldBack.insert(heldBack.end(), closed.begin(), closed.end());
                if (locked || t - config.sourceStartSec >= 15) {
                    sortSegments(heldBack);
                    result.insert(result.end(), heldBack.begin(), heldBack.end());
                    if (!heldBack.empty() && onSegments)
                        onSegments(heldBack);
                    heldBack.clear();
                    buffering = false;
                }
            } else if (!closed.empty()) {
                result.insert(result.end(), closed.begin(), closed.end());
                if (onSegments)
                    onSegments(closed);
            }

            // 10. Progress.
            if (t - lastProgress >= 1) {
                if (progress)
                    progress(std::min((t - config.sourceStartSec) / span, 1.0), t);
                lastProgress = t;
            }
        }
        if (!cancelled)
            failure = pipeline.failure();
    }
    if (!failure.isEmpty())
        throw TranslateError::reader(failure);

    std::vector<Segment> all = heldBack;
    const std::vector<Segment> tail = grouper.finish();
    all.insert(all.end(), tail.begin(), tail.end());
    sortSegments(all);
    if (!all.empty()) {
        result.insert(result.end(), all.begin(), all.end());
        if (onSegments)
            onSegments(all);
    }
    if (progress)
        progress(1, config.sourceEndSec);
    if (result.empty() && !cancelled)
        throw missingAutomatic.isEmpty() ? TranslateError::nothingFound() : TranslateError::nothingFoundMissing(missingAutomatic);
    return result;
}

}  // namespace morvane
