// Text behind a person in a real photograph, through the real compositor and
// the learned segmenter: the letters disappear behind her head and
// shoulders and show on the background beside her. Writes the frame to
// text-behind-person.png in the build folder to be looked at.

#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/MaskEngine.h"
#include "platform/vision/LearnedSegmenter.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace morvane;

namespace {

QRgb rgb(const QImage& im, int x, int yDown) { return im.pixel(x, yDown) & 0xffffff; }

bool yellowish(QRgb c) { return qRed(c) > 200 && qGreen(c) > 180 && qBlue(c) < 90; }

}  // namespace

TEST(TextBehindPerson, LettersGoBehindThePersonAndStayOnTheBackground) {
    const QString photoPath = test::sourceDir() + QStringLiteral("/.cache/test-photos/astronaut.png");
    QImage photo(photoPath);
    if (photo.isNull() || !vision::installDefaultSegmenter()) {
        vision::setDefaultSegmenter(nullptr);
        if (!qEnvironmentVariableIsEmpty("CI")) FAIL() << "the photographs or the models are missing; scripts/setup.sh installs them";
        GTEST_SKIP() << "the photographs or the models are missing; run scripts/install-test-photos.sh and scripts/install-models.sh";
    }
    photo = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int W = photo.width(), H = photo.height();
    masks::resetStreams();
    PreviewContextSlot::setLivePlaybackHint(false);

    Clip text = Clip::make(std::nullopt, QStringLiteral("t"), TrackKind::text, 0, 100);
    TextOverlay title = TextOverlay::withContent(QStringLiteral("ORBIT"));
    title.fontName = QStringLiteral("DejaVu Sans");
    title.fontWeight = QStringLiteral("bold");
    title.fontSize = 150;
    title.colorR = 1;
    title.colorG = 0.85;
    title.colorB = 0.1;
    title.positionY = 150;  // across her head, 150 px above the centre
    text.texts = {title};
    text.behindSubject = true;
    Clip footage = Clip::make(QUuid::createUuid(), QStringLiteral("astronaut"), TrackKind::video, 0, 100);

    CompositorContext ctx;
    ctx.renderSize = QSizeF(W, H);
    ctx.clipsByTrack[1] = {text};
    ctx.clipsByTrack[2] = {footage};
    ctx.videoTrackOrder = {1, 2};
    QImage none(W, H, QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    const std::map<int32_t, QImage> sources{{1, none}, {2, photo}};
    const QImage out = KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(W, H), {1, 2}, sources);
    vision::setDefaultSegmenter(nullptr);
    ASSERT_FALSE(out.isNull());
    const QString shot = test::buildDir() + QStringLiteral("/text-behind-person.png");
    ASSERT_TRUE(out.save(shot));
    std::printf("wrote %s\n", qPrintable(shot));

    // Along the text's middle row: yellow letters on the background left and
    // right of her head, the photograph itself on her face and hair.
    const int row = H / 2 - 150;
    int lettersOnBackground = 0, lettersOnHer = 0, herPixels = 0;
    for (int x = 0; x < W; ++x) {
        const bool onHer = x >= 175 && x <= 285;  // face and hair at that height (outline)
        const bool lit = yellowish(rgb(out, x, row));
        if (onHer) {
            ++herPixels;
            lettersOnHer += lit;
        } else {
            lettersOnBackground += lit;
        }
    }
    EXPECT_GT(lettersOnBackground, 60) << "letters should show beside her";
    EXPECT_LT(lettersOnHer, herPixels / 20) << "letters should be hidden behind her";
    // Where the text is, she is unchanged.
    EXPECT_EQ(rgb(out, 230, row), rgb(photo, 230, row));
}
