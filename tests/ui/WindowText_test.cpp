// What of a document's text reaches the window system, as a table.
#include <gtest/gtest.h>

#include "ui/WindowText.h"

using namespace morvane;

TEST(WindowText, LongTextsAreCutAtWholeCharactersAndMarked) {
    const QString e = QStringLiteral("e\u0301");          // e and a combining accent: one character
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two code units
    struct Case {
        const char* name;
        QString text;
        qsizetype max;
        QString elided, truncated;
    } cases[] = {
        {"short", "Launch Film", 256, "Launch Film", "Launch Film"},
        {"exactly the bound", QString(8, 'a'), 8, QString(8, 'a'), QString(8, 'a')},
        {"one over", QString(9, 'a'), 8, QString(7, 'a') + QChar(0x2026), QString(8, 'a')},
        {"empty", "", 8, "", ""},
        {"an accent stays with its letter", QString(6, 'a') + e + e, 8, QString(6, 'a') + QChar(0x2026), QString(6, 'a') + e},
        {"a pair of code units is not split", QString(7, 'a') + face, 8, QString(7, 'a') + QChar(0x2026), QString(7, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowText::elided(c.text, c.max), c.elided);
        EXPECT_EQ(windowText::truncated(c.text, c.max), c.truncated);
    }
    // A hundred megabytes becomes a title the X server takes.
    const QString huge(50 << 20, QLatin1Char('n'));
    EXPECT_EQ(windowText::elided(huge).size(), windowText::kMaxChars);
    EXPECT_EQ(windowText::truncated(huge, windowText::kMaxProjectNameChars), huge.left(windowText::kMaxProjectNameChars));
}
