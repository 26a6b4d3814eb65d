// track_object with the program's own tracker (through the analysis
// services the application uses) on an ffmpeg-made moving patch, on an
// untransformed footage clip and on a scaled, moved one.

#include <gtest/gtest.h>

#include "ai/AnalysisServices.h"
#include "platform/keychain/SecretStore.h"
#include "support/LibraryFixtures.h"
#include "support/ToolFixture.h"

namespace morvane {
namespace {

using Json = nlohmann::json;

// 2 s at 30 fps, 320 x 180: a textured 40 x 40 patch moving right 2 px a frame
// from x 40 (its centre 100 px left of the canvas centre), vertically centred.
QString movingPatch() {
    return test::library::ffmpegFixture(
        QStringLiteral("moving-patch.mp4"),
        {"-f", "lavfi", "-i", "color=c=0x202020:s=320x180:r=30:d=2", "-f", "lavfi", "-i", "testsrc=s=40x40:r=30:d=2",
         "-filter_complex", "[0][1]overlay=x='40+60*t':y=70", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p"});
}

class RealTrackingTest : public test::ToolFixture {
protected:
    void SetUp() override {
        host.setAIServices(makeAnalysisServices(std::make_shared<keychain::MemorySecretStore>(), nullptr));
        const QString file = movingPatch();
        ASSERT_FALSE(file.isEmpty());
        MediaAsset a;
        a.name = QStringLiteral("patch.mp4");
        a.kind = MediaAsset::Kind::video;
        a.durationFrames = 60;
        a.naturalWidth = 320;
        a.naturalHeight = 180;
        a.url = QUrl::fromLocalFile(file);
        host.addAsset(a);
        ed().setAspectRatio(320, 180);
        footage = place(a, 1, 0, 60);
        censor = *ed().addBlurClip(QStringLiteral("blur"), QStringLiteral("rect"), 0, 60);
    }
    QUuid footage, censor;
};

TEST_F(RealTrackingTest, TheRegionFollowsThePatchOnTheClipsPicture) {
    const struct {
        const char* label;
        double scale, px, py;
    } cases[] = {{"as imported", 1, 0, 0}, {"half size, moved up and right", 0.5, 80, 45}};
    for (const auto& c : cases) {
        ed().editClip(footage, [&](Clip& k) {
            k.scale = c.scale;
            k.positionX = c.px;
            k.positionY = c.py;
        });
        // The patch's first position as the canvas shows it.
        ed().editClip(censor, [&](Clip& k) {
            k.masks.front().positionX = c.px - 100 * c.scale;
            k.masks.front().positionY = c.py;
            k.masks.front().width = k.masks.front().height = 44 * c.scale;
            k.masks.front().trackedPath.reset();
        });
        const Json r = call("track_object", {{"mode", "object"}});
        ASSERT_EQ(r["ok"], true) << c.label << r.dump();
        const auto& path = *clip(censor)->masks.front().trackedPath;
        ASSERT_GE(path.size(), 20u) << c.label;
        const auto& [last, box] = *path.rbegin();
        EXPECT_NEAR(box[0], c.px + (-100 + 2.0 * double(last)) * c.scale, 6 * c.scale + 2) << c.label << " key " << last;
        EXPECT_NEAR(box[1], c.py, 6 * c.scale + 2) << c.label;
        EXPECT_NEAR(box[2], 44 * c.scale, 20 * c.scale) << c.label;
    }
}

}  // namespace
}  // namespace morvane
