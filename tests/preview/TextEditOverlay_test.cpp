// The text edit overlay driven with real mouse and key events on the
// preview canvas (1920 x 1080 at 50 %: s = 0.5, no offset).
#include <gtest/gtest.h>

#include "compositing/compositor/TextRenderer.h"
#include "model/fonts/FontResolver.h"
#include "preview/overlays/TextEditOverlay.h"
#include "support/CanvasDriver.h"
#include "support/WindowInput.h"

#include <QPainter>
#include <QTest>

using namespace morvane;
using morvane::test::CanvasRig;
using morvane::test::doubleClickAt;
using morvane::test::inWindow;
using morvane::test::pressKey;
using morvane::test::typeKeys;

namespace {

// A covering video clip on V1 under a text clip on T1 (index 0).
Timeline textOverVideo(std::optional<double> boxWidth = std::nullopt) {
    Timeline tl = test::timelineOf({{"T1", {{0, 30}}}, {"V1", {{0, 30}}}});
    TextOverlay& o = tl.tracks.mut(0).clips.mut(0).texts[0];
    o.content = "Hello";
    o.positionX = 200;
    o.positionY = 100;
    o.boxWidth = boxWidth;
    return tl;
}

const TextOverlay& overlay(CanvasRig& r) { return r.clip(0, 0).texts[0]; }
QPointF textAt(CanvasRig& r) { return r.at(overlay(r).positionX, overlay(r).positionY); }

// How many columns lie between the first and the last one holding a white
// (text) pixel, both counted, leaving out `edge` pixels on every side (the
// field's outline); 0 when none does.
int inkWidth(const QImage& im, int edge = 0) {
    int first = -1, last = -1;
    for (int x = edge; x < im.width() - edge; ++x)
        for (int y = edge; y < im.height() - edge; ++y) {
            const QColor c = im.pixelColor(x, y);
            if (std::min({c.red(), c.green(), c.blue()}) > 200) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    return first < 0 ? 0 : last - first + 1;
}

// The ink width of `text` drawn whole in `font`, white on black.
int inkWidthOf(const QString& text, const QFont& font) {
    const QFontMetrics fm(font);
    QImage im(fm.horizontalAdvance(text) + 40, fm.height() + 10, QImage::Format_RGB32);
    im.fill(Qt::black);
    QPainter p(&im);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(20, 5 + fm.ascent(), text);
    p.end();
    return inkWidth(im);
}

TextEditOverlay* layerOf(CanvasRig& r) {
    for (CanvasLayer* l : r.canvas()->layers())
        if (auto* t = qobject_cast<TextEditOverlay*>(l)) return t;
    return nullptr;
}

}  // namespace

TEST(TextEditOverlay, HitBoxesMatchTheRenderersLayout) {
    const QFont font = FontResolver::font("Helvetica", std::nullopt, 72);
    const QSizeF single = text::measureText("Hello there", font, std::nullopt);
    EXPECT_EQ(textOverlayRules::measuredSize("Hello there", "Helvetica", std::nullopt, 72, std::nullopt), single);
    // What the compositor draws for the same overlay has that size.
    TextOverlay o = TextOverlay::withContent("Hello there");
    const auto drawn = text::renderText(o, QSizeF(1920, 1080), 10, 20);
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(drawn->extent.w, std::ceil(single.width()), 1.0);
    EXPECT_NEAR(drawn->extent.h, std::ceil(single.height()), 1.0);
    // Wrapped: the box width, the wrapped height; 16 or less does not wrap.
    const QSizeF wrapped = textOverlayRules::measuredSize("Hello there", "Helvetica", std::nullopt, 72, 150.0);
    EXPECT_EQ(wrapped.width(), 150);
    EXPECT_GT(wrapped.height(), single.height() * 1.5);
    EXPECT_EQ(textOverlayRules::measuredSize("Hello there", "Helvetica", std::nullopt, 72, 16.0), single);
    // Empty content is measured as "Text".
    EXPECT_EQ(textOverlayRules::measuredSize("", "Helvetica", std::nullopt, 72, std::nullopt),
              text::measureText("Text", font, std::nullopt));
    // Cached: measuring again lays nothing out.
    const uint64_t before = textOverlayRules::measureCount();
    textOverlayRules::measuredSize("Hello there", "Helvetica", std::nullopt, 72, 150.0);
    EXPECT_EQ(textOverlayRules::measureCount(), before);
}

TEST(TextEditOverlay, ClicksSelectPassThroughAndEndEdits) {
    CanvasRig r(textOverVideo());
    const QUuid textClip = r.clip(0, 0).id, videoClip = r.clip(1, 0).id;
    // The text over a covering clip takes the click.
    r.mouse.click(textAt(r));
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{textClip});
    ASSERT_TRUE(layerOf(r)->selectedOverlay());
    EXPECT_EQ(layerOf(r)->selectedOverlay()->overlayID, overlay(r).id);
    // Beside the text the covering clip below takes it.
    r.mouse.click(r.at(-500, -300));
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{videoClip});
    EXPECT_FALSE(layerOf(r)->selectedOverlay()) << "its clip left the selection";

    // A double click opens the field; a click elsewhere only ends the edit.
    r.mouse.click(textAt(r));
    r.mouse.doubleClick(textAt(r));
    r.mouse.release(textAt(r));
    EXPECT_EQ(r.editor().editingTextID(), overlay(r).id);
    ASSERT_TRUE(layerOf(r)->field());
    r.mouse.click(r.at(-500, -300));
    EXPECT_EQ(r.editor().editingTextID(), std::nullopt);
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{textClip}) << "the click only ended the edit";
    // With no edit running, that click reaches the clip below.
    r.mouse.click(r.at(-500, -300));
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{videoClip});
}

TEST(TextEditOverlay, TypingInTheFieldWritesEveryKeystrokeAndReturnCommits) {
    CanvasRig r(textOverVideo());
    r.mouse.click(textAt(r));
    r.mouse.doubleClick(textAt(r));
    r.mouse.release(textAt(r));
    InlineTextField* field = layerOf(r)->field();
    ASSERT_TRUE(field);
    QCoreApplication::processEvents();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "Hi");
    EXPECT_EQ(overlay(r).content, "Hi");
    QTest::keyClick(field, Qt::Key_Exclam, Qt::ShiftModifier);
    EXPECT_EQ(overlay(r).content, "Hi!");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(r.editor().editingTextID(), std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_FALSE(layerOf(r)->field());
}

// Through the window as a user does it: a double click on the text opens
// the field with the keyboard in it; the typed word shows whole (the box is
// the text's width, the field's margins come on top of it) and Return keeps it.
TEST(TextEditOverlay, TheInPlaceFieldShowsWhatIsTypedWholeFromTheFirstLetter) {
    Timeline tl = textOverVideo();
    tl.tracks.mut(0).clips.mut(0).texts[0].content = "Title";
    CanvasRig r(tl);
    QWidget* window = r.view.get();
    doubleClickAt(window, inWindow(r.canvas(), textAt(r).toPoint()));
    ASSERT_EQ(r.editor().editingTextID(), overlay(r).id);
    InlineTextField* field = layerOf(r)->field();
    ASSERT_TRUE(field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    typeKeys(window, QStringLiteral("Hello"));
    EXPECT_EQ(overlay(r).content, "Hello");
    EXPECT_EQ(field->text(), "Hello");

    const QImage shown = r.canvas()->grab(field->geometry()).toImage();
    EXPECT_GE(inkWidth(shown, 2), inkWidthOf(QStringLiteral("Hello"), field->font()) - 1)
        << "part of the text is scrolled out of the field";
    pressKey(window, Qt::Key_Return);
    EXPECT_EQ(r.editor().editingTextID(), std::nullopt);
    EXPECT_EQ(overlay(r).content, "Hello");
}

TEST(TextEditOverlay, MoveDragWritesOnceAtTheEndAndHidesTheTextMeanwhile) {
    CanvasRig r(textOverVideo());
    const QPointF from = textAt(r);
    r.mouse.press(from);
    r.mouse.move(from + QPointF(2, 0));
    EXPECT_EQ(r.editor().draggingTextID(), std::nullopt) << "under 3 points it is still a click";
    r.mouse.move(from + QPointF(15, -10));
    r.mouse.move(from + QPointF(30, -20));
    EXPECT_EQ(r.editor().draggingTextID(), overlay(r).id);
    EXPECT_EQ(overlay(r).positionX, 200) << "the model waits for the end";
    EXPECT_TRUE(layerOf(r)->hasDragImage());
    r.mouse.release(from + QPointF(30, -20));
    EXPECT_DOUBLE_EQ(overlay(r).positionX, 260);
    EXPECT_DOUBLE_EQ(overlay(r).positionY, 140);
    EXPECT_EQ(r.editor().draggingTextID(), std::nullopt);
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(0, 0).id});
    // The drag image stays 0.25 s where the text was dropped.
    r.rig.clock->advance(249);
    EXPECT_TRUE(layerOf(r)->hasDragImage());
    r.rig.clock->advance(1);
    EXPECT_FALSE(layerOf(r)->hasDragImage());
}

TEST(TextEditOverlay, WidthHandlesChangeTheWrapWidthNeverBelow40) {
    struct Case {
        const char* label;
        int side;
        double dx;  // points
        std::optional<double> start;
        double width;
    };
    const std::vector<Case> cases = {
        {"right handle outwards", 1, 10, 200.0, 240},
        {"left handle outwards", -1, -10, 200.0, 240},
        {"right handle inwards", 1, -20, 200.0, 120},
        {"right handle far left stops at 40", 1, -400, 200.0, 40},
        {"a stored width of 16 is the start", 1, 5, 16.0, 36 > 40 ? 36 : 40},
        {"no width starts from the measured width", 1, 10, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CanvasRig r(textOverVideo(c.start));
        r.mouse.click(textAt(r));
        const QSizeF m = textOverlayRules::measuredSize("Hello", "Helvetica", std::nullopt, 72, c.start);
        const double boxW = std::max(m.width() * 0.5, 48.0);
        const QPointF handle = textAt(r) + QPointF(c.side * (boxW / 2 + 9), 0);
        r.mouse.drag(handle, handle + QPointF(c.dx, 0), 4);
        const double expected = c.width >= 0 ? c.width : std::max(m.width() + 2 * c.dx / 0.5, 40.0);
        ASSERT_TRUE(overlay(r).boxWidth);
        EXPECT_NEAR(*overlay(r).boxWidth, expected, 1e-9);
        EXPECT_DOUBLE_EQ(overlay(r).positionX, 200) << "the text stays centred on its position";
    }
}

TEST(TextEditOverlay, AnOverlayRemovedDuringADragIsNotWritten) {
    CanvasRig r(textOverVideo());
    const QPointF from = textAt(r);
    r.mouse.press(from);
    r.mouse.move(from + QPointF(20, 0));
    r.editor().editClipAt(0, 0, [](Clip& c) { c.texts.clear(); });
    const Timeline before = r.editor().timeline();
    r.mouse.release(from + QPointF(40, 0));
    EXPECT_EQ(r.editor().timeline(), before);
    EXPECT_EQ(r.editor().draggingTextID(), std::nullopt);
}
