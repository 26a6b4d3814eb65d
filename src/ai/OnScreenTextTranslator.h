#pragma once
// OnScreenTextTranslator: burned-in text of a clip read into timed lines,
// and the pure steps around its translation (languages, prompt, reply
// parsing, placement on the canvas).
//
//   OnScreenTextTranslator::Config cfg;  … url, sizes, range, sampleFPS, languages, region …
//   auto segments = OnScreenTextTranslator::recognize(cfg, progress, onSegments, {}, stop);
//   auto prompt   = OnScreenTextTranslator::translationPrompt(lines, "English", std::nullopt);
//   auto texts    = OnScreenTextTranslator::parseTranslations(reply, lines.size());   // throws
//   auto places   = OnScreenTextTranslator::placements(segments, cfg);
//
// Recognition reads the frames as presented (rotation applied, so boxes
// agree with the asset's presentation size) at `sampleFPS` (at most one
// frame every 2 s), finds the lines of each sampled frame with the text
// recogniser (Tesseract), retries weak frames enlarged ×2 near recently seen
// text, locks onto the dominant writing system after two strong votes (and
// then reads with that system's languages, re-reading the stretch before the
// lock once when the languages were automatic), re-reads weak lines from
// ×3 crops, and joins the per-frame lines into segments with the Grouper.
// Closed segments go to onSegments in batches while the run goes on; the run
// returns every delivered segment. Times are seconds of the source media;
// boxes are normalised to the picture with the origin at the bottom-left.
//
// Frames are decoded ahead and recognised by a pool of worker threads (one
// recogniser engine per thread), which also makes the enlarged reading of a
// frame that has only weak lines; the steps above still run in frame order
// on the calling thread, and a reading made with languages that changed
// since is made again, so results do not depend on the pool's size.
//
// Errors (TranslateError): noVideoTrack, readerFailed (the file cannot be
// opened, or decoding breaks down part-way: a broken file is not the end of
// the range), noText (nothing found and not stopped), languageMissing (a
// given language, or every language of the script locked onto, has no
// installed recogniser pack; or nothing was found while some automatic
// languages had none: the text names them and their Debian packages). A stop request ends
// reading at the next frame; what was found is delivered and returned.

#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

class QImage;

namespace morvane {

namespace vision {
class TextRecognizer;
}

class OnScreenTextTranslator {
public:
    enum class Script { han, hangul, kana, latin, cyrillic, thai, other };
    enum class Region { all, top, middle, bottom };

    struct Config {
        QString url;                     // the media file
        double videoWidth = 1, videoHeight = 1;     // presented picture size, pixels
        double renderWidth = 1, renderHeight = 1;   // canvas, pixels
        double fps = 30;
        double sourceStartSec = 0, sourceEndSec = 0;
        double speed = 1;
        int64_t clipStartFrame = 0;
        int64_t trimStartFrame = 0;
        double sampleFPS = 5;
        QStringList languages;           // empty: automatic
        Region region = Region::all;
    };

    struct Line {
        QString text;
        QRectF box;                      // normalised, origin bottom-left, +y up
        float confidence = 0;
        bool operator==(const Line&) const = default;
    };

    struct Segment {
        QString text;
        QRectF box;
        double startSec = 0;
        double endSec = 0;
        float confidence = 0;
        bool operator==(const Segment&) const = default;
    };

    struct Placement {
        QString text;
        int64_t startFrame = 0;
        int64_t durationFrames = 0;
        double centerX = 0, centerY = 0;
        double width = 0, height = 0;
        double fontSize = 0;
        double boxWidth = 0;
        bool operator==(const Placement&) const = default;
    };

    // Where the picture shows on the canvas: shown size and the offset of its
    // lower-left corner from the canvas's lower-left corner.
    struct Fit {
        double width = 0, height = 0, offsetX = 0, offsetY = 0;
    };

    class TranslateError : public std::runtime_error {
    public:
        enum Kind { readerFailed, translationMismatch, badReply, noVideoTrack, noText, languageMissing };
        static TranslateError reader(const QString& text);
        static TranslateError mismatch(int expected, int received);
        static TranslateError bad(const QString& excerpt);
        static TranslateError noVideo();
        static TranslateError nothingFound();
        static TranslateError missingLanguages(const QStringList& codes);
        static TranslateError nothingFoundMissing(const QStringList& codes);
        Kind kind() const { return kind_; }
        QString errorDescription() const { return QString::fromStdString(what()); }

    private:
        TranslateError(Kind kind, const QString& text);
        Kind kind_;
    };

    // Joins per-frame lines into timed segments.
    class Grouper {
    public:
        Grouper(double interval, double endSec) : interval_(interval), endSec_(endSec) {}
        // The lines of the sampled frame at `sec`; returns the segments closed.
        std::vector<Segment> ingest(double sec, const std::vector<Line>& lines);
        // Every segment still open, finished.
        std::vector<Segment> finish() const;
        // Clamp ends, drop short weak ones, sort in segment order.
        std::vector<Segment> finalize(std::vector<Segment> closed) const;

    private:
        struct Active {
            Segment seg;
            double lastSeen = 0;
            float bestConfidence = 0;
            QString lastText;
            std::vector<std::pair<QString, std::pair<int, float>>> votes;  // in first-seen order
            void vote(const QString& text, float confidence);
        };
        double interval_;
        double endSec_;
        std::vector<Active> active_;
    };

    using Progress = std::function<void(double fraction, double sourceSec)>;
    using SegmentsHandler = std::function<void(const std::vector<Segment>&)>;
    using FrameHandler = std::function<void(double sourceSec, const std::vector<Line>&)>;

    // What recognition needs of a text recogniser; tests script their own.
    // Called from pool threads: one instance per thread.
    class LineReader {
    public:
        virtual ~LineReader() = default;
        // The recogniser's lines of an image: the sampled frame at sourceSec,
        // or an enlargement or crop of it (filters are applied by the caller).
        virtual std::vector<Line> read(const QImage& image, const QStringList& languages, double sourceSec) = 0;
        // The same for automatic runs: lines of scripts that `languages`
        // leave out are read too (see TextRecognizer::recognize).
        virtual std::vector<Line> readAnyScript(const QImage& image, const QStringList& languages, double sourceSec)
        {
            return read(image, languages, sourceSec);
        }
        // The codes among `languages` this reader cannot read (no installed pack).
        virtual QStringList missingLanguages(const QStringList& languages) const { return {}; }
    };
    struct RecognizeOptions {
        int threads = 0;                                        // 0: the machine's cores, at most 8
        std::function<std::unique_ptr<LineReader>()> makeReader;  // Tesseract when empty
    };

    static std::vector<Segment> recognize(const Config& config, const Progress& progress = {},
                                          const SegmentsHandler& onSegments = {}, const FrameHandler& onFrame = {},
                                          std::stop_token stop = {});
    static std::vector<Segment> recognize(const Config& config, const Progress& progress,
                                          const SegmentsHandler& onSegments, const FrameHandler& onFrame,
                                          std::stop_token stop, const RecognizeOptions& options);

    // --- Pure steps -------------------------------------------------------
    static Script script(const QString& text);
    static QString scriptName(Script s);
    // Languages taken when `locked` is locked and the config has none.
    static QStringList lockedLanguages(Script locked);
    // The recogniser's lines filtered as one image's usable lines.
    static std::vector<Line> usableLines(const std::vector<Line>& raw, Region region);
    static std::optional<Region> regionFromName(const QString& name);
    static QStringList visionLanguages(const std::optional<QString>& hint);

    struct Prompt {
        QString system;
        QString user;
    };
    static Prompt translationPrompt(const QStringList& lines, const QString& to, const std::optional<QString>& from);
    static QStringList parseTranslations(const QString& reply, int expected);

    static Fit aspectFit(const Config& config);
    static std::vector<Placement> placements(const std::vector<Segment>& segments, const Config& config);
    static std::vector<Placement> placements(const std::vector<Segment>& segments, const Config& config, const Fit& fit);

    static QString normalized(const QString& text);
    static bool similar(const QString& a, const QString& b);
    static int levenshtein(const QString& a, const QString& b);
    // Segment order: start time, then higher on the picture first.
    static void sortSegments(std::vector<Segment>& segments);
};

}  // namespace morvane
