// The shipped fonts are registered when a font is first resolved, not only
// at start: the program registers them after its window shows, and a text
// drawn before then (a tool's, a project's) is still drawn in its family.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontResolver.h"

TEST(FontFirstUse, AShippedFamilyResolvesBeforeAnythingRegisteredTheShippedFonts) {
    ASSERT_EQ(morvane::BundledFonts::registeredCount(), 0);
    const QFont font = morvane::FontResolver::font(QStringLiteral("Bebas Neue"), QStringLiteral("bold"), 40);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), "Bebas Neue");
    EXPECT_EQ(QRawFont::fromFont(font).familyName().toStdString(), "Bebas Neue");
    EXPECT_GT(morvane::BundledFonts::registeredCount(), 0) << "run scripts/install-fonts.sh";
}
