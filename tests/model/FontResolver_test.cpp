// The font resolver: weight names, the resolution steps, the faces drawn for
// each weight, sizes in pixels and use from render threads.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <atomic>
#include <map>
#include <thread>

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontCatalog.h"
#include "model/fonts/FontIndex.h"
#include "model/fonts/FontResolver.h"

using morvane::TextWeight;
namespace FR = morvane::FontResolver;

namespace {

class FontResolverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GT(morvane::BundledFonts::registerIfNeeded(), 0) << "run scripts/install-fonts.sh"; }
};

// The weight of the face Qt really draws with, read from its style name.
int drawnWeight(const QFont& f) {
    const QRawFont raw = QRawFont::fromFont(f);
    const int w = morvane::FontIndex::weightOfStyleName(raw.styleName());
    return w ? w : raw.weight();
}

}  // namespace

TEST(TextWeights, Table) {
    struct Row {
        TextWeight weight;
        const char* raw;
        const char* display;
        int fontManager;
        QFont::Weight qt;
    };
    const Row rows[] = {
        {TextWeight::thin, "thin", "Thin", 2, QFont::Thin},
        {TextWeight::light, "light", "Light", 3, QFont::Light},
        {TextWeight::regular, "regular", "Regular", 5, QFont::Normal},
        {TextWeight::medium, "medium", "Medium", 6, QFont::Medium},
        {TextWeight::semibold, "semibold", "Semibold", 8, QFont::DemiBold},
        {TextWeight::bold, "bold", "Bold", 9, QFont::Bold},
        {TextWeight::heavy, "heavy", "Heavy", 11, QFont::ExtraBold},
        {TextWeight::black, "black", "Black", 14, QFont::Black},
    };
    ASSERT_EQ(morvane::allCases<TextWeight>().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(morvane::allCases<TextWeight>()[i], r.weight);
        EXPECT_EQ(morvane::rawValue(r.weight), r.raw);
        EXPECT_EQ(morvane::displayName(r.weight), r.display);
        EXPECT_EQ(morvane::fontManagerWeight(r.weight), r.fontManager);
        EXPECT_EQ(morvane::qtFontWeight(r.weight), r.qt);
        EXPECT_EQ(morvane::systemFontWeight(r.weight), r.qt);
    }

    struct Name {
        std::optional<QString> name;
        TextWeight expected;
    };
    const Name names[] = {
        {std::nullopt, TextWeight::regular}, {QString(""), TextWeight::regular},
        {QString("Bold"), TextWeight::regular}, {QString(" bold"), TextWeight::regular},
        {QString("bold"), TextWeight::bold}, {QString("heavy"), TextWeight::heavy},
        {QString("700"), TextWeight::regular},
    };
    for (const Name& n : names)
        EXPECT_EQ(morvane::resolvedTextWeight(n.name), n.expected) << n.name.value_or("<absent>").toStdString();
}

TEST_F(FontResolverTest, ResolutionSteps) {
    struct Case {
        const char* family;
        std::optional<QString> weight;
        FR::Step step;
        const char* resolvedFamily;  // nullptr: the system's general font
        int drawn;                   // weight of the face drawn
    };
    const Case cases[] = {
        {"Inter", QString("bold"), FR::Step::family, "Inter", 700},
        {"Inter", QString("Bold"), FR::Step::family, "Inter", 400},
        {"inter", std::nullopt, FR::Step::family, "Inter", 400},
        // A PostScript or full name stands for its family, at the weight asked.
        {"Inter-Bold", QString("thin"), FR::Step::family, "Inter", 100},
        {"Roboto Condensed Light", QString("black"), FR::Step::family, "Roboto Condensed", 900},
        // A family with one weight gives it for every weight.
        {"Anton", QString("black"), FR::Step::family, "Anton", 400},
        // Common families resolve to their metric-compatible stand-ins.
        {"Helvetica", QString("bold"), FR::Step::family, "Nimbus Sans", 700},
        {"Times New Roman", std::nullopt, FR::Step::family, "Liberation Serif", 400},
        {"NimbusSans-Bold", std::nullopt, FR::Step::family, "Nimbus Sans", 400},
        // Unknown names fall back to the general font at the requested weight.
        {"No Such Family 42", QString("heavy"), FR::Step::systemFont, nullptr, 0},
        {"", std::nullopt, FR::Step::systemFont, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " / " + c.weight.value_or("<absent>").toStdString());
        const FR::Resolution r = FR::resolve(c.family, c.weight, 64);
        EXPECT_EQ(r.step, c.step);
        EXPECT_DOUBLE_EQ(r.font.pointSizeF(), 64.0);
        if (c.resolvedFamily) {
            EXPECT_EQ(r.family, c.resolvedFamily);
            EXPECT_EQ(QRawFont::fromFont(r.font).familyName(), c.resolvedFamily);
            EXPECT_EQ(drawnWeight(r.font), c.drawn);
        } else {
            EXPECT_EQ(r.font.weight(), morvane::systemFontWeight(morvane::resolvedTextWeight(c.weight)));
            EXPECT_TRUE(QRawFont::fromFont(r.font).isValid());
        }
    }
}

// Inter ships all nine weights: every text weight draws its own face.
TEST_F(FontResolverTest, EachWeightDrawsItsOwnFace) {
    const std::map<TextWeight, const char*> styles = {
        {TextWeight::thin, "Thin"},         {TextWeight::light, "Light"},   {TextWeight::regular, "Regular"},
        {TextWeight::medium, "Medium"},     {TextWeight::semibold, "SemiBold"}, {TextWeight::bold, "Bold"},
        {TextWeight::heavy, "ExtraBold"},   {TextWeight::black, "Black"},
    };
    for (const auto& [w, style] : styles) {
        const QRawFont raw = FR::rawFont("Inter", morvane::rawValue(w), 30);
        EXPECT_EQ(raw.styleName(), style) << morvane::rawValue(w).toStdString();
    }

    // Across every shipped family: a weight the family ships is the face
    // drawn for it (families declare skewed weight classes, e.g. Thin and
    // ExtraLight both at 250, so Qt's own weight matching is not enough).
    for (const auto& row : morvane::FontCatalog::bundled()) {
        std::set<int> shipped;
        for (const auto& face : morvane::FontIndex::facesOf(row.family))
            if (!face.italic) shipped.insert(face.weight);
        for (const TextWeight w : morvane::allCases<TextWeight>()) {
            const int wanted = morvane::qtFontWeight(w);
            if (!shipped.count(wanted)) continue;
            EXPECT_EQ(drawnWeight(FR::font(row.family, morvane::rawValue(w), 30)), wanted)
                << row.family.toStdString() << " " << morvane::rawValue(w).toStdString();
        }
    }
}

TEST_F(FontResolverTest, SizesArePixels) {
    for (const double size : {12.0, 37.5, 140.0}) {
        SCOPED_TRACE(size);
        const QRawFont raw = FR::rawFont("Roboto", QString("regular"), size);
        EXPECT_DOUBLE_EQ(raw.pixelSize(), size);
        QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
        FR::makePointsPixels(img);
        EXPECT_EQ(img.logicalDpiY(), 72);
        const QFontMetricsF metrics(FR::font("Roboto", QString("regular"), size), &img);
        EXPECT_NEAR(metrics.ascent(), raw.ascent(), 0.02 * size + 0.5);
        EXPECT_NEAR(metrics.descent(), raw.descent(), 0.02 * size + 0.5);
    }
    // A size that cannot be used leaves Qt's default in place.
    EXPECT_GT(FR::font("Roboto", std::nullopt, std::nan("")).pointSizeF(), 0.0);
    EXPECT_GT(FR::font("Roboto", std::nullopt, -3).pointSizeF(), 0.0);
}

// Render threads resolve and draw while the GUI thread does the same; every
// thread sees the same families as the GUI thread.
TEST_F(FontResolverTest, SafeFromRenderThreads) {
    std::vector<std::pair<QString, QString>> requests;
    for (const auto& row : morvane::FontCatalog::all())
        for (const char* w : {"thin", "bold", "black"}) requests.emplace_back(row.family, QString(w));

    std::vector<QString> expected;
    for (const auto& [family, weight] : requests) expected.push_back(FR::resolve(family, weight, 24).family);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            QImage img(200, 40, QImage::Format_ARGB32_Premultiplied);
            FR::makePointsPixels(img);
            for (size_t i = t; i < requests.size(); i += 2) {
                const FR::Resolution r = FR::resolve(requests[i].first, requests[i].second, 24);
                if (r.family != expected[i]) ++mismatches;
                img.fill(Qt::transparent);
                QPainter p(&img);
                p.setFont(r.font);
                p.setPen(Qt::white);
                p.drawText(QPointF(2, 30), QStringLiteral("Morvane Ăn 123"));
            }
        });
    }
    for (size_t i = 0; i < requests.size(); ++i) FR::resolve(requests[i].first, requests[i].second, 24);
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
