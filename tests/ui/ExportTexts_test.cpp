// The export sheet's texts and page rules, as tables.
#include "ui/export/ExportTexts.h"

#include "support/Fixtures.h"

#include <QFile>

#include <limits>

#include <gtest/gtest.h>

using namespace morvane::exporttexts;

TEST(ExportTexts, FormatDuration) {
    struct Row {
        double seconds;
        const char* text;
    };
    const Row rows[] = {{0, "00:00"}, {0.99, "00:00"}, {-5, "00:00"}, {59.9, "00:59"}, {60, "01:00"},
                        {3725, "62:05"}, {std::numeric_limits<double>::infinity(), "00:00"}, {1e300, "16666666666666:40"}, {std::nan(""), "00:00"}};
    for (const Row& r : rows) EXPECT_EQ(formatDuration(r.seconds), r.text) << r.seconds;
}

TEST(ExportTexts, PercentCutsTowardsZero) {
    struct Row {
        double p;
        const char* text;
    };
    const Row rows[] = {{0, "0%"}, {0.425, "42%"}, {0.999, "99%"}, {1, "100%"}, {std::nan(""), "0%"}};
    for (const Row& r : rows) EXPECT_EQ(percentText(r.p), r.text) << r.p;
}

TEST(ExportTexts, ElapsedAndRemaining) {
    struct Row {
        double p, elapsed;
        const char* text;
    };
    const Row rows[] = {
        {0.25, 30, "Elapsed 00:30  \u00B7  About 01:30 left"},
        {0.02, 30, "Elapsed 00:30"},  // 2 % is not yet enough to guess
        {0.021, 10, "Elapsed 00:10  \u00B7  About 07:46 left"},
        {0.5, 0.4, "Elapsed 00:00  \u00B7  About 00:00 left"},
        {0.5, -3, "Elapsed 00:00  \u00B7  About 00:00 left"},  // clock set back
    };
    for (const Row& r : rows) EXPECT_EQ(elapsedText(r.p, r.elapsed), QString::fromUtf8(r.text)) << r.p;
}

TEST(ExportTexts, FrameRateIsCut) {
    EXPECT_EQ(frameRateText(29.97), "29 fps");
    EXPECT_EQ(frameRateText(30), "30 fps");
    EXPECT_EQ(frameRateText(23.976), "23 fps");
}

TEST(ExportTexts, PhaseAndTitle) {
    struct Row {
        bool file, progress, youtube;
        Phase phase;
        const char* title;
    };
    const Row rows[] = {
        {false, false, false, Phase::settings, "Export Movie"},
        {false, true, false, Phase::rendering, "Rendering\u2026"},
        {true, false, false, Phase::share, "Share Your Video"},
        {true, true, false, Phase::share, "Share Your Video"},
        {true, false, true, Phase::youtube, "Publish to YouTube"},
        {false, false, true, Phase::settings, "Publish to YouTube"},  // the title follows the switch first
    };
    for (const Row& r : rows) {
        EXPECT_EQ(phaseFor(r.file, r.progress, r.youtube), r.phase);
        EXPECT_EQ(titleFor(r.file, r.progress, r.youtube), QString::fromUtf8(r.title));
    }
}

TEST(ExportTexts, DestinationsInTileOrderOnSecureHosts) {
    const auto& d = destinations();
    ASSERT_EQ(d.size(), 4u);
    const char* names[] = {"YouTube", "TikTok", "Facebook", "X"};
    const char* paths[] = {"/upload", "/tiktokstudio/upload", "/reels/create", "/compose/post"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d[i].name, names[i]);
        EXPECT_EQ(d[i].uploadURL.scheme(), "https");
        EXPECT_EQ(d[i].uploadURL.path(), paths[i]);
    }
    EXPECT_EQ(d[0].color, QColor(255, 0, 0));
    EXPECT_EQ(d[3].color, QColor(Qt::white));
}

TEST(ExportTexts, FileSizeLabel) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("export-size"));
    auto write = [&](const QString& name, qint64 bytes) {
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        return f.fileName();
    };
    EXPECT_EQ(fileSizeLabel(write("one.mov", 1234567)), "1.2 MB");
    EXPECT_EQ(fileSizeLabel(write("empty.mov", 0)), "MP4");
    EXPECT_EQ(fileSizeLabel(dir + "/gone.mov"), "MP4");
    EXPECT_EQ(fileSizeLabel(dir), "MP4");  // a folder has no movie size
}
