// The text preset catalogue, row by row, and its captions.
#include <gtest/gtest.h>

#include <set>

#include "ui/TextPresetCatalog.h"
#include "ui/theme/Icons.h"

using namespace morvane;

// Rows are compared as whole values, so a changed font, size, symbol, flag or position fails here.
TEST(TextPresetCatalog, HoldsTheSevenPresetsInGridOrder) {
    const std::vector<TextPreset> expected = {
        {"Title", "Helvetica", 96, "textformat.size.larger", false},
        {"Subtitle", "Helvetica", 56, "textformat", false},
        {"Lower Third", "Helvetica Neue", 44, "text.alignleft", false},
        {"Caption", "Helvetica", 36, "captions.bubble", false},
        {"Credit", "Georgia", 40, "person.text.rectangle", false},
        {"Callout", "Impact", 72, "bubble.left", false},
        {"Cinematic", "Anton", 240, "film", true},
    };
    // A fatal check, because the loop below indexes the catalogue by the expected row count.
    ASSERT_EQ(TextPresetCatalog::all().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(TextPresetCatalog::all()[i], expected[i]) << "row " << i << " " << expected[i].name.toStdString();
}

// The size is cut, not rounded: 44.9 reads 44pt where rounding would give 45pt, and 0.5 reads 0pt.
TEST(TextPresetCatalog, CaptionsCutTheSizeTowardZero) {
    struct Case {
        double size;
        const char* font;
        const char* expected;
    } cases[] = {
        {96, "Helvetica", "96pt · Helvetica"},
        {40, "Georgia", "40pt · Georgia"},
        {240, "Anton", "240pt · Anton"},
        {44.9, "Helvetica Neue", "44pt · Helvetica Neue"},
        {0.5, "X", "0pt · X"},
    };
    for (const auto& c : cases) {
        TextPreset p{"P", c.font, c.size, "film", false};
        EXPECT_EQ(p.caption(), QString::fromUtf8(c.expected)) << c.size;
    }
    // Row 4, counted from zero, is Credit in the grid order above.
    EXPECT_EQ(TextPresetCatalog::all()[4].caption(), QString::fromUtf8("40pt · Georgia"));
}

// No prefix, other letter case or surrounding space matches: "Lower" does not find "Lower Third".
TEST(TextPresetCatalog, FindComparesWholeNamesExactly) {
    struct Case {
        const char* name;
        const char* found;  // null: none
    } cases[] = {
        {"Lower Third", "Lower Third"}, {"Cinematic", "Cinematic"}, {"title", nullptr},
        {"Lower", nullptr},             {" Title", nullptr},         {"", nullptr},
    };
    for (const auto& c : cases) {
        const TextPreset* p = TextPresetCatalog::find(c.name);
        if (c.found) {
            // Must stop the test on null, since the next line reads through the pointer.
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_EQ(p->name, c.found);
        } else {
            EXPECT_EQ(p, nullptr) << c.name;
        }
    }
}

TEST(TextPresetCatalog, NamesAreUniqueAndEverySymbolIsDrawn) {
    std::set<QString> names;
    for (const TextPreset& p : TextPresetCatalog::all()) {
        // `insert` reports false in `second` for a name already present. Presets are looked up by
        // name alone, so two equal names could not be told apart.
        EXPECT_TRUE(names.insert(p.name).second) << p.name.toStdString();
        EXPECT_TRUE(Icons::has(p.systemIcon)) << p.systemIcon.toStdString();
    }
}
