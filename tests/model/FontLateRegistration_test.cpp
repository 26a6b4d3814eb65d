// The shipped fonts registered after Qt's font database was first filled (a
// window drawn, or a tool run, before anything asked for them): Qt lists them
// anyway, and draws each family from its shipped files.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include "model/fonts/BundledFonts.h"
#include "model/fonts/FontCatalog.h"
#include "model/fonts/FontIndex.h"
#include "model/fonts/FontResolver.h"

TEST(FontLateRegistration, ShippedFamiliesDrawAfterQtListedTheSystemsAlone) {
    // Qt fills its database for the system's fonts alone.
    const QStringList before = QFontDatabase::families();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(before.contains("Bebas Neue")) << "the system has a shipped family: pick another one";
    (void)QFontInfo(QFont("Sans Serif")).family();

    ASSERT_GT(morvane::BundledFonts::registerIfNeeded(), 0) << "run scripts/install-fonts.sh";
    for (const auto& row : morvane::FontCatalog::bundled()) {
        SCOPED_TRACE(row.family.toStdString());
        EXPECT_TRUE(QFontDatabase::hasFamily(row.family));
        const QFont font = morvane::FontResolver::font(row.family, QString("bold"), 40);
        EXPECT_EQ(QFontInfo(font).family(), row.family);
        EXPECT_EQ(QRawFont::fromFont(font).familyName(), row.family);
    }
}
