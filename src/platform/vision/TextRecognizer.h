#pragma once
// TextRecognizer: lines of text in a picture, on Tesseract 5 (LSTM engine).
//
//   vision::TextRecognizer rec;                        // one per thread
//   auto lines = rec.recognize(image, {"zh-Hans", "en-US"});
//   // text, box (normalised, origin bottom-left, +y up), confidence 0..1
//
// Languages are the program's codes, mapped to Tesseract's packs:
// zh-Hans chi_sim, zh-Hant chi_tra, ja-JP jpn, ko-KR kor, en-US eng,
// vi-VT vie, ru-RU rus, th-TH tha; unknown codes are ignored, and no known
// code at all reads automatically: en-US and vi-VT with otherScripts (below)
// for the rest of automaticLanguages(). Results are line level, in reading
// order; text trimmed, empty lines left out. The confidence is
// Tesseract's line confidence / 100, scaled by the share of the line's
// visible characters that are letters or digits (symbol noise read off
// moving footage scores low, real text keeps its score). The engine for a
// language set is loaded once per recogniser and kept (a few sets at most).
// Not thread-safe: give each thread its own recogniser; each reading runs on
// its caller's thread alone (Tesseract's own OpenMP threads are kept to one).
//
// A pack that is not installed is left out of the set; a set with none of
// its packs installed reads nothing. Callers check missingLanguages() first
// and report missingLanguagesText() instead of an empty result.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace morvane::vision {

struct RecognizedLine {
    QString text;
    QRectF box;
    float confidence = 0;
};

class TextRecognizer {
public:
    TextRecognizer();
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // `image` in any QImage format; converted to grey internally.
    // `otherScripts` (automatic runs that have settled on some languages):
    // while some line reads weakly (below 0.6, at least three letters or
    // digits), the picture is read again with the automatic packs that
    // `languages` leave out, the first of them alone, then the rest
    // together, and each weak line takes a stronger reading of its place
    // that is not weak itself (its text, box and confidence). Lines of a second script are found so,
    // at the cost of more readings on such pictures only.
    std::vector<RecognizedLine> recognize(const QImage& image, const QStringList& languages, bool otherScripts = false);

    // "chi_sim+eng" for {"zh-Hans", "en-US"}; duplicates and unknown codes
    // dropped, order kept. Empty when no code is known.
    static QString tesseractLanguages(const QStringList& codes);
    // The set read when no language is given.
    static QStringList automaticLanguages();
    // Where the language packs are (TESSDATA_PREFIX or the system's folder).
    static QString dataPath();
    // Tesseract's pack for a code ("chi_sim" for "zh-Hans"), empty when unknown.
    static QString packOf(const QString& code);
    // The codes among `codes` whose pack is not installed in dataPath(), in
    // order, once each; unknown codes are not reported.
    static QStringList missingLanguages(const QStringList& codes);
    // The Debian package that installs a code's pack ("tesseract-ocr-chi-sim").
    static QString debianPackageOf(const QString& code);
    // "no text recognition language pack for zh-Hans, ko-KR (install the
    // Debian packages tesseract-ocr-chi-sim tesseract-ocr-kor)".
    static QString missingLanguagesText(const QStringList& missing);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// An image enlarged by `factor` with Lanczos resampling (OpenCV).
QImage lanczosScaled(const QImage& image, double factor);

}  // namespace morvane::vision
