// How the panel row shares the window's width, as a table.
#include <gtest/gtest.h>

#include "ui/PanelWidths.h"

using namespace morvane;

// The room missing for the preferred widths plus the preview's wish is taken from the sides in
// proportion to what each can give above its minimum, not to its width. For row 1437 the sides
// want 300 + 340 + 380 and the preview 496, which is 79 too many. The sides can give 64, 60 and
// 90, together 214, so they give 24, 22 and 33.
TEST(PanelWidths, SidePanelsGiveWayTogetherForThePreviewDownToTheirMinimums) {
    using S = PanelWidths::Side;
    const S media = PanelWidths::kMedia, inspector = PanelWidths::kInspector, agent = PanelWidths::kAgent;
    struct Case {
        const char* what;
        // `row` is the window width less one pixel for each divider: 1440 becomes 1438 with three
        // panels and 1437 with four.
        int row, wanted;
        // A Side is {preferred, minimum}.
        S media, inspector;
        bool agentShown;
        S agent;
        // Expected widths of media, inspector, agent and preview. A hidden agent gets 0.
        int m, i, a, p;
    } cases[] = {
        {"1440 wide, no agent: all preferred", 1438, 496, media, inspector, false, agent, 300, 340, 0, 798},
        {"1200 wide, no agent: all preferred", 1198, 496, media, inspector, false, agent, 300, 340, 0, 558},
        {"1440 wide with the agent: 79 given in proportion", 1437, 496, media, inspector, true, agent, 276, 318, 347, 496},
        {"1200 wide with the agent: every side at its minimum", 1197, 496, media, inspector, true, agent, 236, 280, 290, 391},
        {"just enough: nothing given", 1516, 496, media, inspector, true, agent, 300, 340, 380, 496},
        {"one pixel short: one pixel given", 1515, 496, media, inspector, true, agent, 300, 340, 379, 496},
        {"narrower than the minimums: the preview gets nothing", 500, 496, media, inspector, true, agent, 236, 280, 290, 0},
        {"a side that may not shrink keeps its width", 1000, 496, S{300, 300}, S{340, 240}, false, agent, 300, 240, 0, 460},
        {"a minimum above the preferred width is the preferred width", 1000, 496, S{300, 400}, S{340, 340}, false, agent, 300,
         340, 0, 360},
        {"the preview wanting nothing: the sides share the shortfall", 900, 0, media, inspector, true, agent, 264, 306, 330, 0},
    };
    for (const Case& c : cases) {
        const PanelWidths w = PanelWidths::distribute(c.row, c.wanted, c.media, c.inspector, c.agentShown, c.agent);
        EXPECT_EQ(w.media, c.m) << c.what;
        EXPECT_EQ(w.inspector, c.i) << c.what;
        EXPECT_EQ(w.agent, c.a) << c.what;
        EXPECT_EQ(w.preview, c.p) << c.what;
        // The preview takes exactly what the sides leave.
        if (w.preview > 0) EXPECT_EQ(w.media + w.inspector + w.agent + w.preview, c.row) << c.what;
    }
}
