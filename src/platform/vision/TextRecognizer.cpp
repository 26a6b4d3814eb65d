#include "platform/vision/TextRecognizer.h"

#include "platform/vision/ImageViews.h"

#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include <omp.h>

namespace morvane::vision {

namespace {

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

}  // namespace

struct TextRecognizer::Impl {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString loaded;   // the language string of the loaded engine
    bool failed = false;

    tesseract::TessBaseAPI* engineFor(const QString& langs)
    {
        if (api && loaded == langs)
            return api.get();
        api.reset();
        loaded.clear();
        // Packs that are not installed are left out; Tesseract refuses the
        // whole set otherwise.
        const QString path = TextRecognizer::dataPath();
        QStringList present;
        for (const QString& pack : langs.split('+', Qt::SkipEmptyParts))
            if (QFileInfo::exists(path + "/" + pack + ".traineddata"))
                present << pack;
        if (present.isEmpty())
            return nullptr;
        api = std::make_unique<tesseract::TessBaseAPI>();
        const QByteArray dir = path.toLocal8Bit();
        const QByteArray l = present.join('+').toLatin1();
        if (api->Init(dir.constData(), l.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
            api.reset();
            loaded.clear();
            return nullptr;
        }
        api->SetVariable("debug_file", "/dev/null");
        api->SetVariable("user_defined_dpi", "300");
        api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        loaded = langs;
        return api.get();
    }
};

TextRecognizer::TextRecognizer() : d(std::make_unique<Impl>()) {}
TextRecognizer::~TextRecognizer()
{
    if (d->api)
        d->api->End();
}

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

std::vector<RecognizedLine> TextRecognizer::recognize(const QImage& image, const QStringList& languages)
{
    std::vector<RecognizedLine> out;
    if (image.isNull() || image.width() < 4 || image.height() < 4)
        return out;
    QString langs = tesseractLanguages(languages);
    if (langs.isEmpty())
        langs = tesseractLanguages(automaticLanguages());
    tesseract::TessBaseAPI* api = d->engineFor(langs);
    if (!api)
        return out;
    // Tesseract's inner loops start a team of OpenMP threads at every step
    // (their own thread counts, whatever omp_set_num_threads says). Readings
    // run on pools of their own, where those teams only wait on each other:
    // many times the CPU time, worse under load. No active OpenMP level on
    // this thread keeps each reading to its caller (the setting belongs to
    // the calling thread only).
    omp_set_max_active_levels(0);
    const cv::Mat grey = greyOf(image);
    api->SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return out;
    }
    const double w = grey.cols, h = grey.rows;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            const QString t = QString::fromUtf8(text.get()).trimmed();
            if (t.isEmpty())
                continue;
            int l, top, r, b;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &top, &r, &b))
                continue;
            RecognizedLine line;
            line.text = t;
            // Tesseract counts rows from the top; ours from the bottom.
            line.box = QRectF(l / w, 1.0 - b / h, (r - l) / w, (b - top) / h);
            line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f) * textShare(t);
            out.push_back(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return out;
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
