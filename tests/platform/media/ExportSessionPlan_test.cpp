// The export's thread plan: composers of large frames stay within the
// byte budget and never drop below two; every composer has a frame to work
// on; up to 1080p the encoder gets the whole machine, as x264 sizes itself.
#include "platform/media/ExportSessionPlan.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace morvane::media;

TEST(MediaExportSessionPlan, LargeFramesStayWithinTheComposeBudgetWithAtLeastTwoComposers) {
    const QSize sizes[] = {{1280, 720},  {1920, 1080}, {2560, 1440}, {3840, 2160},
                           {4096, 2160}, {2160, 3840}, {5120, 2880}, {7680, 4320}};
    const int cores[] = {1, 2, 4, 8, 15, 16, 32, 64, 128};
    for (QSize size : sizes) {
        for (int n : cores) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " on " << n << " cores");
            const ExportThreadPlan p = exportThreadPlan(size, n);
            EXPECT_GE(p.composers, 2);
            // Two composers are the floor even when one frame alone is over
            // the budget; above it, all of them fit.
            if (p.composers > 2)
                EXPECT_LE(size_t(p.composers) * exportComposerBytes(size), kExportComposeBudget);
            EXPECT_LE(p.composers, std::max(2, n / 2));
            // One frame at the encoder, one in the making on every composer.
            EXPECT_GT(p.depth, p.composers);
            EXPECT_GE(p.encoder, 2);
            EXPECT_LE(p.encoder, std::max(2, n * 3 / 2));
            EXPECT_GE(p.decoder, 1);
            EXPECT_LE(p.decoder, std::max(2, n));
        }
    }
}

TEST(MediaExportSessionPlan, BudgetLimitsComposersOnlyWhereFramesAreLarge) {
    // Wherever the budget holds more composers than the cores give, the
    // cores decide; at 4K and above the budget does, on any machine.
    struct Case {
        QSize size;
        int cores;
        int composers;
    };
    const Case cases[] = {
        {{1920, 1080}, 15, 3}, {{1920, 1080}, 64, 3}, {{2560, 1440}, 15, 7}, {{3840, 2160}, 4, 2},
        {{3840, 2160}, 15, 3}, {{3840, 2160}, 64, 3}, {{7680, 4320}, 64, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " on " << c.cores << " cores");
        EXPECT_EQ(exportThreadPlan(c.size, c.cores).composers, c.composers);
    }
}

TEST(MediaExportSessionPlan, EncoderThreadsUpTo1080pAreThoseX264ChoosesForTheCores) {
    // x264's frame threads wait on each other's reference rows, so x264
    // left to itself (as ffmpeg and melt leave it) runs one and a half
    // threads a core; half the cores left half the machine idle while the
    // encoder set the export's pace.
    struct Case {
        int cores;
        int encoder;
    };
    const Case cases[] = {{1, 2}, {2, 3}, {4, 6}, {8, 12}, {15, 22}, {16, 24}, {64, 96}};
    for (QSize size : {QSize(1280, 720), QSize(1920, 1080), QSize(1080, 1920)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " on " << c.cores << " cores");
            EXPECT_EQ(exportThreadPlan(size, c.cores).encoder, c.encoder);
        }
    }
}
