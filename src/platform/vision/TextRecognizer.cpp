#include "platform/vision/TextRecognizer.h"

#include "platform/SharedLibrary.h"
#include "platform/vision/ImageViews.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <map>
#include <memory>

#include <omp.h>

namespace morvane::vision {

namespace {

// Tesseract is loaded when the first engine is made, not linked: reading
// text is an occasional tool, and the library with its own dependencies
// added a twentieth of a second to every start of the program.
struct TesseractLibrary {
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPIEnd) end = nullptr;
    decltype(&TessBaseAPISetVariable) setVariable = nullptr;
    decltype(&TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessResultIteratorGetPageIterator) pageIterator = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
    decltype(&TessResultIteratorConfidence) confidence = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    QString error;  // why it is not there
    bool loaded() const { return error.isEmpty(); }
};

const TesseractLibrary& tesseractLibrary()
{
    static const TesseractLibrary lib = [] {
        TesseractLibrary l;
        platform::SharedLibrary so("libtesseract.so." + QByteArray::number(TESSERACT_MAJOR_VERSION));
        so.find(l.create, "TessBaseAPICreate");
        so.find(l.destroy, "TessBaseAPIDelete");
        so.find(l.init, "TessBaseAPIInit2");
        so.find(l.end, "TessBaseAPIEnd");
        so.find(l.setVariable, "TessBaseAPISetVariable");
        so.find(l.setPageSegMode, "TessBaseAPISetPageSegMode");
        so.find(l.setImage, "TessBaseAPISetImage");
        so.find(l.recognize, "TessBaseAPIRecognize");
        so.find(l.clear, "TessBaseAPIClear");
        so.find(l.iterator, "TessBaseAPIGetIterator");
        so.find(l.deleteIterator, "TessResultIteratorDelete");
        so.find(l.pageIterator, "TessResultIteratorGetPageIterator");
        so.find(l.text, "TessResultIteratorGetUTF8Text");
        so.find(l.deleteText, "TessDeleteText");
        so.find(l.boundingBox, "TessPageIteratorBoundingBox");
        so.find(l.confidence, "TessResultIteratorConfidence");
        so.find(l.next, "TessResultIteratorNext");
        l.error = so.error();
        if (so.opened() && !l.loaded())
            qWarning().noquote() << "text recognition: Tesseract could not be loaded:" << l.error;
        return l;
    }();
    return lib;
}

// An engine, ended and freed when it goes.
struct EngineDeleter {
    void operator()(TessBaseAPI* api) const
    {
        const TesseractLibrary& lib = tesseractLibrary();
        lib.end(api);
        lib.destroy(api);
    }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineDeleter>;

const std::pair<const char*, const char*> kPacks[] = {
    {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"ja-JP", "jpn"}, {"ko-KR", "kor"},
    {"en-US", "eng"},       {"vi-VT", "vie"},       {"ru-RU", "rus"}, {"th-TH", "tha"},
};

cv::Mat greyOf(const QImage& image)
{
    QImage holder;
    const cv::Mat bgra = bgraView(image, holder);
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

// Calibration: Tesseract reads edges of moving shapes as runs of symbols
// ("=> 2 »") with fair confidence. A line is trusted in proportion to the
// share of its visible characters that are letters or digits, so real text
// keeps its confidence and symbol noise falls below the usable threshold.
float textShare(const QString& text)
{
    int visible = 0, letters = 0;
    for (char32_t c : text.toUcs4()) {
        if (QChar::isSpace(c))
            continue;
        ++visible;
        if (QChar::isLetterOrNumber(c))
            ++letters;
    }
    return visible ? float(letters) / float(visible) : 0.0f;
}

int lettersAndDigits(const QString& text)
{
    int n = 0;
    for (char32_t c : text.toUcs4())
        n += QChar::isLetterOrNumber(c);
    return n;
}

// Share of the smaller box that two boxes have in common.
double overlap(const QRectF& a, const QRectF& b)
{
    const QRectF i = a.intersected(b);
    const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
    return i.isEmpty() || smaller <= 0 ? 0.0 : i.width() * i.height() / smaller;
}

// Each weak line of `lines` with the strongest unused reading of `again`
// that covers most of it, when that reading is stronger and not weak itself
// (noise read in another script stays noise).
template <typename Weak>
std::vector<RecognizedLine> strongerOf(const std::vector<RecognizedLine>& lines, const std::vector<RecognizedLine>& again,
                                       const Weak& weak)
{
    std::vector<bool> taken(again.size(), false);
    std::vector<RecognizedLine> out;
    for (const RecognizedLine& line : lines) {
        if (!weak(line)) {
            out.push_back(line);
            continue;
        }
        int best = -1;
        for (size_t i = 0; i < again.size(); ++i)
            if (!taken[i] && overlap(line.box, again[i].box) >= 0.5
                && (best < 0 || again[i].confidence > again[size_t(best)].confidence))
                best = int(i);
        if (best >= 0 && again[size_t(best)].confidence > line.confidence && again[size_t(best)].confidence >= 0.6f) {
            taken[size_t(best)] = true;
            out.push_back(again[size_t(best)]);
            continue;
        }
        // A second weak line over a place already read again is the same
        // text, cut differently.
        bool covered = false;
        for (size_t i = 0; i < again.size(); ++i)
            covered |= taken[i] && overlap(line.box, again[i].box) >= 0.5;
        if (!covered)
            out.push_back(line);
    }
    return out;
}

}  // namespace

struct TextRecognizer::Impl {
    // Engines by language string, loaded on first use; an automatic reading
    // keeps two or three (its own, the other scripts', the locked ones).
    std::map<QString, Engine> engines;

    TessBaseAPI* engineFor(const QString& langs)
    {
        if (auto it = engines.find(langs); it != engines.end())
            return it->second.get();
        const TesseractLibrary& lib = tesseractLibrary();
        if (!lib.loaded())
            return nullptr;
        if (engines.size() >= 6)
            engines.clear();
        Engine& api = engines[langs];
        // Packs that are not installed are left out; Tesseract refuses the
        // whole set otherwise.
        const QString path = TextRecognizer::dataPath();
        QStringList present;
        for (const QString& pack : langs.split('+', Qt::SkipEmptyParts))
            if (QFileInfo::exists(path + "/" + pack + ".traineddata"))
                present << pack;
        if (present.isEmpty())
            return nullptr;
        api.reset(lib.create());
        if (!api)
            return nullptr;
        const QByteArray dir = path.toLocal8Bit();
        const QByteArray l = present.join('+').toLatin1();
        if (lib.init(api.get(), dir.constData(), l.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
            api.reset();
            return nullptr;
        }
        lib.setVariable(api.get(), "debug_file", "/dev/null");
        lib.setVariable(api.get(), "user_defined_dpi", "300");
        lib.setPageSegMode(api.get(), tesseract::PSM_SPARSE_TEXT);
        return api.get();
    }

    // The lines of one grey picture read with `langs`.
    std::vector<RecognizedLine> read(const cv::Mat& grey, const QString& langs)
    {
        std::vector<RecognizedLine> out;
        TessBaseAPI* api = engineFor(langs);
        if (!api)
            return out;
        const TesseractLibrary& lib = tesseractLibrary();
        lib.setImage(api, grey.data, grey.cols, grey.rows, 1, int(grey.step));
        if (lib.recognize(api, nullptr) != 0) {
            lib.clear(api);
            return out;
        }
        const double w = grey.cols, h = grey.rows;
        const auto deleteIterator = [&lib](TessResultIterator* i) { lib.deleteIterator(i); };
        std::unique_ptr<TessResultIterator, decltype(deleteIterator)> it(lib.iterator(api), deleteIterator);
        if (it) {
            do {
                const auto deleteText = [&lib](char* t) { lib.deleteText(t); };
                std::unique_ptr<char, decltype(deleteText)> text(lib.text(it.get(), tesseract::RIL_TEXTLINE), deleteText);
                if (!text)
                    continue;
                const QString t = QString::fromUtf8(text.get()).trimmed();
                if (t.isEmpty())
                    continue;
                int l, top, r, b;
                if (!lib.boundingBox(lib.pageIterator(it.get()), tesseract::RIL_TEXTLINE, &l, &top, &r, &b))
                    continue;
                RecognizedLine line;
                line.text = t;
                // Tesseract counts rows from the top; ours from the bottom.
                line.box = QRectF(l / w, 1.0 - b / h, (r - l) / w, (b - top) / h);
                line.confidence =
                    std::clamp(lib.confidence(it.get(), tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f) * textShare(t);
                out.push_back(line);
            } while (lib.next(it.get(), tesseract::RIL_TEXTLINE));
        }
        lib.clear(api);
        return out;
    }
};

TextRecognizer::TextRecognizer() : d(std::make_unique<Impl>()) {}
TextRecognizer::~TextRecognizer() = default;

QString TextRecognizer::tesseractLanguages(const QStringList& codes)
{
    QStringList packs;
    for (const QString& c : codes)
        for (const auto& [code, pack] : kPacks)
            if (c == QLatin1String(code) && !packs.contains(QLatin1String(pack)))
                packs << QString::fromLatin1(pack);
    return packs.join('+');
}

QString TextRecognizer::packOf(const QString& code)
{
    for (const auto& [c, pack] : kPacks)
        if (code == QLatin1String(c))
            return QString::fromLatin1(pack);
    return {};
}

QStringList TextRecognizer::missingLanguages(const QStringList& codes)
{
    const QString path = dataPath();
    QStringList missing;
    for (const QString& code : codes) {
        const QString pack = packOf(code);
        if (!pack.isEmpty() && !missing.contains(code) && !QFileInfo::exists(path + "/" + pack + ".traineddata"))
            missing << code;
    }
    return missing;
}

QString TextRecognizer::debianPackageOf(const QString& code)
{
    const QString pack = packOf(code);
    return pack.isEmpty() ? QString() : QStringLiteral("tesseract-ocr-") + QString(pack).replace('_', '-');
}

QString TextRecognizer::missingLanguagesText(const QStringList& missing)
{
    QStringList packages;
    for (const QString& code : missing)
        packages << debianPackageOf(code);
    return QStringLiteral("no text recognition language pack for %1 (install the Debian package%2 %3)")
        .arg(missing.join(", "), packages.size() > 1 ? QStringLiteral("s") : QString(), packages.join(' '));
}

QStringList TextRecognizer::automaticLanguages()
{
    return {"zh-Hans", "zh-Hant", "ja-JP", "ko-KR", "en-US", "vi-VT"};
}

QString TextRecognizer::dataPath()
{
    const QByteArray env = qgetenv("TESSDATA_PREFIX");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    for (const char* p : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                          "/usr/share/tessdata"})
        if (QFileInfo(QString::fromLatin1(p) + "/eng.traineddata").exists())
            return QString::fromLatin1(p);
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

std::vector<RecognizedLine> TextRecognizer::recognize(const QImage& image, const QStringList& languages,
                                                      bool otherScripts)
{
    if (image.isNull() || image.width() < 4 || image.height() < 4)
        return {};
    // Automatic: the Latin packs first, the others for what they read weakly
    // (one reading of the six packs together costs about three of one).
    QString langs = tesseractLanguages(languages);
    if (langs.isEmpty()) {
        langs = tesseractLanguages({"en-US", "vi-VT"});
        otherScripts = true;
        if (missingLanguages({"en-US", "vi-VT"}).size() == 2)
            langs = tesseractLanguages(automaticLanguages());
    }
    // Tesseract's inner loops start a team of OpenMP threads at every step
    // (their own thread counts, whatever omp_set_num_threads says). Readings
    // run on pools of their own, where those teams only wait on each other:
    // many times the CPU time, worse under load. No active OpenMP level on
    // this thread keeps each reading to its caller (the setting belongs to
    // the calling thread only).
    omp_set_max_active_levels(0);
    const cv::Mat grey = greyOf(image);
    std::vector<RecognizedLine> lines = d->read(grey, langs);
    if (!otherScripts)
        return lines;

    // Lines of another script come out of these languages as weak runs of
    // letters; noise of moving footage mostly as symbols. While there is such
    // a line, the picture is read again with the automatic packs not read
    // yet: the first of them alone (one pack reads fastest), then the rest
    // together; each weak line takes the stronger reading of its place.
    const auto weak = [](const RecognizedLine& l) { return l.confidence < 0.6f && lettersAndDigits(l.text) >= 3; };
    const QStringList used = langs.split('+');
    QStringList others;
    for (const QString& pack : tesseractLanguages(automaticLanguages()).split('+'))
        if (!used.contains(pack))
            others << pack;
    for (int step = 0; step < 2 && !others.isEmpty(); ++step) {
        if (std::none_of(lines.begin(), lines.end(), weak))
            break;
        const QString packs = step == 0 ? others.takeFirst() : others.join('+');
        if (step == 1)
            others.clear();
        lines = strongerOf(lines, d->read(grey, packs), weak);
    }
    return lines;
}

QImage lanczosScaled(const QImage& image, double factor)
{
    QImage holder;
    const cv::Mat src = bgraView(image, holder);
    QImage out(int(std::lround(src.cols * factor)), int(std::lround(src.rows * factor)), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    cv::Mat dst(out.height(), out.width(), CV_8UC4, out.bits(), size_t(out.bytesPerLine()));
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LANCZOS4);
    return out;
}

}  // namespace morvane::vision
