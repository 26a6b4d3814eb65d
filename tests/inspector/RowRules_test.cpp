// The inspector's small rules as tables: style names, shape titles, move
// enablement, the tracked line and the image check.
#include <gtest/gtest.h>

#include "inspector/InspectorRules.h"

using namespace morvane;
using namespace morvane::inspector;

// Checks the inspector's rule functions with plain values and no widgets: each test feeds inputs
// to one rule, or a few related ones, and compares the result. The tables pair an input with its
// expected answer and stream the input on failure, so a new case is one more entry.
TEST(RowRules, StyleNamesTreatUnknownStylesAsBlur) {
    const std::pair<const char*, const char*> cases[] = {
        {"blur", "Blur"}, {"pixelate", "Mosaic"}, {"black", "Black Box"},
        {"Black", "Blur"}, {"", "Blur"}, {"mosaic", "Blur"}, {"black ", "Blur"},
    };
    for (const auto& [style, shown] : cases) EXPECT_EQ(styleDisplayName(QString::fromUtf8(style)), shown) << style;
}

TEST(RowRules, ShapeTitleIsEllipseOnlyForExactlyEllipse) {
    const std::pair<const char*, const char*> cases[] = {
        {"ellipse", "Ellipse"}, {"rect", "Rectangle"}, {"Ellipse", "Rectangle"}, {"stroke", "Rectangle"}, {"", "Rectangle"}};
    for (const auto& [shape, title] : cases) EXPECT_EQ(shapeTitle(QString::fromUtf8(shape)), title) << shape;
}

// The first flag allows a move towards index 0, the second towards `last`. With last = 2, index 1
// may go both ways and index 2 only back; a lone effect (0, 0) may go neither way.
TEST(RowRules, MoveEnablementAtEachPlace) {
    struct Case {
        int index, last;
        MoveEnablement expected;
    } cases[] = {
        {0, 0, {false, false}}, {0, 2, {false, true}}, {1, 2, {true, true}}, {2, 2, {true, false}},
        {-1, 2, {false, true}},  // an effect no longer in the stack
    };
    for (const Case& c : cases) EXPECT_EQ(moveEnablement(c.index, c.last), c.expected) << c.index << "/" << c.last;
}

TEST(RowRules, TrackedLineUsesOneWordingForEveryCount) {
    // The plural stays even for a count of 1.
    EXPECT_EQ(trackedText(1), QString::fromUtf8("Tracking \u00b7 1 keyframes"));
    EXPECT_EQ(trackedText(120), QString::fromUtf8("Tracking \u00b7 120 keyframes"));
}

TEST(RowRules, ImageClipByTheFirstAssetWithItsMediaID) {
    MediaAsset image, video, shadow;
    image.kind = MediaAsset::Kind::image;
    video.kind = MediaAsset::Kind::video;
    // Takes the video's kind, then the image's id, so in {shadow, image} the video is met first
    // and the answer is false.
    shadow = video;
    shadow.id = image.id;  // a second asset with the same id: the first one counts
    Clip onImage = Clip::make(image.id, "i", TrackKind::video, 0, 10);
    Clip onVideo = Clip::make(video.id, "v", TrackKind::video, 0, 10);
    // A clip without a media id matches no asset.
    Clip generated = Clip::make(std::nullopt, "t", TrackKind::text, 0, 10);
    EXPECT_TRUE(isImageClip(&onImage, {image, video}));
    EXPECT_FALSE(isImageClip(&onImage, {shadow, image}));
    EXPECT_FALSE(isImageClip(&onVideo, {image, video}));
    EXPECT_FALSE(isImageClip(&generated, {image, video}));
    EXPECT_FALSE(isImageClip(&onImage, {video}));
    EXPECT_FALSE(isImageClip(nullptr, {image}));
}

TEST(RowRules, SwatchesAndPresetsInButtonOrder) {
    // ASSERT stops the test here on a wrong size, before the indexing below could run past the
    // end.
    ASSERT_EQ(fillSwatches().size(), 8u);
    EXPECT_DOUBLE_EQ(fillSwatches()[1].r, 0.92);
    EXPECT_DOUBLE_EQ(fillSwatches()[5].b, 0.96);
    EXPECT_DOUBLE_EQ(fillSwatches()[7].g, 0.1);
    // The chip tolerates a small drift: 0.0009 off still lights it, 0.0011 off on either side does
    // not.
    EXPECT_TRUE(speedChipHighlighted(1.0009, 1));
    EXPECT_FALSE(speedChipHighlighted(1.0011, 1));
    EXPECT_FALSE(speedChipHighlighted(0.9989, 1));
    EXPECT_FALSE(speedChipHighlighted(3, 4));
}
