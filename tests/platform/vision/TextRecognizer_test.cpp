// The text recogniser's language packs: which are missing, what the user is
// told, and reading on with the packs that are there.
#include <gtest/gtest.h>

#include "platform/vision/TextRecognizer.h"
#include "support/LanguagePacks.h"
#include "support/QtPrinters.h"

#include <QFont>
#include <QImage>
#include <QPainter>

using namespace morvane;
using vision::TextRecognizer;

TEST(TextRecognizerPacks, MissingLanguagesAreNamedWithTheirPackages)
{
    // The expectations hold only while the English pack is the one available, whatever the machine
    // has installed. The object therefore has to live until the last row is checked.
    test::OnlyLanguagePacks packs({"eng"});
    ASSERT_TRUE(packs.ok());
    // Each row gives the codes asked for, those expected back as missing, and the message. In the
    // third row ko-KR is asked for twice but named once, at its first place, and two missing packs
    // turn "package" into "packages". In the last row fr-FR is left out although only English is
    // present.
    const struct {
        const char* label;
        QStringList codes;
        QStringList missing;
        QString text;
    } rows[] = {
        {"installed", {"en-US"}, {}, {}},
        {"one missing", {"zh-Hans", "en-US"}, {"zh-Hans"},
         "no text recognition language pack for zh-Hans (install the Debian package tesseract-ocr-chi-sim)"},
        {"several, once each, in order", {"ko-KR", "en-US", "zh-Hant", "ko-KR"}, {"ko-KR", "zh-Hant"},
         "no text recognition language pack for ko-KR, zh-Hant (install the Debian packages tesseract-ocr-kor "
         "tesseract-ocr-chi-tra)"},
        {"unknown codes are not reported", {"fr-FR", "vi-VT"}, {"vi-VT"},
         "no text recognition language pack for vi-VT (install the Debian package tesseract-ocr-vie)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const QStringList missing = TextRecognizer::missingLanguages(r.codes);
        EXPECT_EQ(missing, r.missing);
        // The message is compared only when something is missing, so the first row can leave its
        // text empty.
        if (!missing.isEmpty())
            EXPECT_EQ(TextRecognizer::missingLanguagesText(missing), r.text);
    }
}

TEST(TextRecognizerPacks, ReadsOnWithThePacksThatAreThere)
{
    QImage image(900, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // recogniser reads it.
        QPainter p(&image);
        QFont f(QStringLiteral("Noto Sans"));
        // A size in pixels keeps the glyphs the same height whatever resolution the image reports.
        f.setPixelSize(64);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, 900, 200), Qt::AlignCenter, QStringLiteral("Morning river"));
    }
    // Limited before the recogniser is created, so that it never sees the machine's full set of
    // packs.
    test::OnlyLanguagePacks packs({"eng"});
    ASSERT_TRUE(packs.ok());
    TextRecognizer rec;
    const struct {
        const char* label;
        QStringList languages;
        bool reads;
    } rows[] = {
        {"a set with a missing pack reads with the rest", {"zh-Hans", "en-US"}, true},
        {"a set without any installed pack reads nothing", {"zh-Hans", "ko-KR"}, false},
    };
    // One recogniser serves both rows, so the second also shows that English is not carried over
    // from the first. The English text would be readable there, but no requested language has a
    // pack, and the result must be empty rather than a fallback.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const auto lines = rec.recognize(image, r.languages);
        if (r.reads) {
            // Asserted so that lines[0] is not read from an empty result.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, "Morning river");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(TextRecognizerScripts, LinesOfScriptsTheLanguagesLeaveOutAreReadWhenAsked)
{
    // The Latin text is drawn between rows 20 and 160 and the Chinese between 200 and 340, so the
    // two stay separate lines.
    QImage image(1280, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 60, 90));
    {
        QPainter p(&image);
        p.setPen(Qt::white);
        QFont latin(QStringLiteral("Noto Sans"));
        latin.setPixelSize(56);
        latin.setBold(true);
        p.setFont(latin);
        p.drawText(QRect(0, 20, 1280, 140), Qt::AlignCenter, QStringLiteral("Bring the red lantern"));
        QFont han(QStringLiteral("Noto Sans CJK SC"));
        han.setPixelSize(56);
        han.setBold(true);
        p.setFont(han);
        p.drawText(QRect(0, 200, 1280, 140), Qt::AlignCenter, QStringLiteral("今天天气很好"));
    }
    // The packs are not limited here, so the rows expecting Chinese need a pack for it on the
    // machine.
    TextRecognizer rec;
    // The first two rows differ only in the otherScripts flag, which shows that the flag alone
    // brings in the Chinese line.
    const struct {
        const char* label;
        QStringList languages;
        bool otherScripts;
        bool readsHan;
    } rows[] = {
        {"settled on English", {"en-US"}, false, false},
        {"settled on English, other scripts asked for", {"en-US"}, true, true},
        {"automatic", {}, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // The flags collect over all lines, so neither their order nor additional lines matter.
        bool latin = false, han = false;
        for (const auto& l : rec.recognize(image, r.languages, r.otherScripts)) {
            latin |= l.text == "Bring the red lantern" && l.confidence >= 0.9f;
            // Chinese is accepted from a lower confidence than Latin. The right text at 0.5 would
            // count as not read.
            han |= l.text == QStringLiteral("今天天气很好") && l.confidence >= 0.6f;
        }
        EXPECT_TRUE(latin);
        EXPECT_EQ(han, r.readsHan);
    }
}
