// The in-app drag payloads: what each tile writes and what the readers give back.
#include <gtest/gtest.h>

#include <QMimeData>

#include <memory>

#include "model/BlurRegionStyle.h"
#include "ui/KorrinDragPayload.h"

using namespace morvane;

using Blur = KorrinDragPayload::BlurPreset;

TEST(KorrinDragPayload, BlurPresetReadsStyleAndShape) {
    struct Case {
        const char* what;
        QString text;
        std::optional<Blur> expected;
    } cases[] = {
        {"Blur", "korrin-blur:blur:rect", Blur{"blur", "rect"}},
        {"Blur Oval", "korrin-blur:blur:ellipse", Blur{"blur", "ellipse"}},
        {"Mosaic", "korrin-blur:pixelate:rect", Blur{"pixelate", "rect"}},
        {"Mosaic Oval", "korrin-blur:pixelate:ellipse", Blur{"pixelate", "ellipse"}},
        {"Black Box", "korrin-blur:black:rect", Blur{"black", "rect"}},
        {"Black Oval", "korrin-blur:black:ellipse", Blur{"black", "ellipse"}},
        {"prefix alone", "korrin-blur:", std::nullopt},
        {"one word", "korrin-blur:blur", std::nullopt},
        {"colon and one word", "korrin-blur::blur", std::nullopt},
        {"only colons", "korrin-blur::::", std::nullopt},
        {"three pieces", "korrin-blur:blur:rect:extra", std::nullopt},
        {"doubled colon", "korrin-blur:blur::rect", Blur{"blur", "rect"}},
        {"trailing colon", "korrin-blur:pixelate:ellipse:", Blur{"pixelate", "ellipse"}},
        {"leading colon", "korrin-blur::black:rect", Blur{"black", "rect"}},
        {"unknown words pass on", "korrin-blur:smudge:star", Blur{"smudge", "star"}},
        {"blanks kept", "korrin-blur: blur:rect ", Blur{" blur", "rect "}},
        {"prefix in capitals", "KORRIN-BLUR:blur:rect", std::nullopt},
        {"prefix in mixed case", "Korrin-Blur:blur:rect", std::nullopt},
        {"leading blank", " korrin-blur:blur:rect", std::nullopt},
        {"another payload", "korrin-effect:blur:rect", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KorrinDragPayload::blurPreset(c.text), c.expected) << c.what;
}

TEST(KorrinDragPayload, WritersAndReadersRoundTripBodiesUnchanged) {
    const QUuid id = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    EXPECT_EQ(KorrinDragPayload::asset(id), "korrin-asset:1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(KorrinDragPayload::assetID(KorrinDragPayload::asset(id)), id);

    EXPECT_EQ(KorrinDragPayload::textPreset("Lower Third"), "korrin-text:Lower Third");
    EXPECT_EQ(KorrinDragPayload::textPresetName("korrin-text:Lower Third"), QString("Lower Third"));
    EXPECT_EQ(KorrinDragPayload::effect("Slide Left"), "korrin-effect:Slide Left");
    EXPECT_EQ(KorrinDragPayload::effectType("korrin-effect:Slide Left"), QString("Slide Left"));
    // Nothing is trimmed: a blank at either end stays part of the name.
    EXPECT_EQ(KorrinDragPayload::textPresetName("korrin-text: Title "), QString(" Title "));

    EXPECT_EQ(KorrinDragPayload::blur(BlurRegionStyle::pixelate, "ellipse"), "korrin-blur:pixelate:ellipse");
    EXPECT_EQ(KorrinDragPayload::blurPreset(KorrinDragPayload::blur(BlurRegionStyle::black, "rect")),
              (Blur{"black", "rect"}));
}

TEST(KorrinDragPayload, ParseTellsThePayloadsApart) {
    using K = KorrinDragPayload::Kind;
    using P = KorrinDragPayload::Parsed;
    struct Case {
        const char* what;
        QString text;
        std::optional<P> expected;
    } cases[] = {
        {"asset", "korrin-asset:1B4E28BA-2FA1-11D2-883F-0016D3CCA427",
         P{K::asset, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}},
        {"text preset", "korrin-text:Lower Third", P{K::textPreset, "Lower Third"}},
        {"animation", "korrin-effect:Spin Jitter", P{K::effect, "Spin Jitter"}},
        {"blur", "korrin-blur:blur:rect", P{K::blur, "blur:rect"}},
        {"empty body", "korrin-text:", P{K::textPreset, ""}},
        {"capitals", "Korrin-Text:Title", std::nullopt},
        {"leading blank", " korrin-asset:1B4E28BA-2FA1-11D2-883F-0016D3CCA427", std::nullopt},
        {"no colon", "korrin-text", std::nullopt},
        {"plain text", "hello", std::nullopt},
        {"a file link", "file:///tmp/a.mp4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KorrinDragPayload::parse(c.text), c.expected) << c.what;
}

TEST(KorrinDragPayload, AssetIDNeedsAUuidBody) {
    struct Case {
        const char* what;
        QString text;
        bool found;
    } cases[] = {
        {"upper-case canonical", "korrin-asset:1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
        {"lower-case", "korrin-asset:1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
        {"empty body", "korrin-asset:", false},
        {"not a uuid", "korrin-asset:not-a-uuid", false},
        {"null uuid", "korrin-asset:00000000-0000-0000-0000-000000000000", false},
        {"cut short", "korrin-asset:1B4E28BA-2FA1-11D2-883F", false},
        {"trailing junk", "korrin-asset:1B4E28BA-2FA1-11D2-883F-0016D3CCA427x", false},
        {"braced", "korrin-asset:{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", false},
        {"another prefix", "korrin-text:1B4E28BA-2FA1-11D2-883F-0016D3CCA427", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KorrinDragPayload::assetID(c.text).has_value(), c.found) << c.what;
}

TEST(KorrinDragPayload, MimeDataHoldsOnlyThePlainText) {
    std::unique_ptr<QMimeData> data(KorrinDragPayload::mimeData("korrin-effect:Slide Left"));
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), "korrin-effect:Slide Left");
    EXPECT_FALSE(data->hasUrls());
}
