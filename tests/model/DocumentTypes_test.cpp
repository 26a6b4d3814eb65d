#include <gtest/gtest.h>

#include "model/Model.h"

using namespace morvane;

TEST(DocumentTypes, NewClipTakesStartValues) {
    Clip c = Clip::make(std::nullopt, QStringLiteral("T"), TrackKind::text, 0, 1);
    EXPECT_EQ(c.endFrame(), 1);
    EXPECT_EQ(c.blendMode, QStringLiteral("normal"));
}
