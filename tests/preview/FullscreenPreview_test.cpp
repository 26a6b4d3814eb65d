// The full-screen preview: its keys, its bar's countdown on a manual clock,
// clicks on the picture, and the bar's controls.
#include <gtest/gtest.h>

#include "preview/FullscreenPreviewView.h"
#include "support/PreviewFixtures.h"
#include "ui/components/KorrinIconButton.h"

#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

using namespace morvane;
using morvane::test::EngineRig;

namespace {

// Records the keys that reach it.
class KeyProbe : public QWidget {
public:
    // Strong focus lets the fixture give the probe keyboard focus with setFocus().
    explicit KeyProbe(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
    QList<int> keys;

protected:
    // Does not pass the event on to QWidget, so a recorded key counts as handled and stops here.
    void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
};

// A window with the full-screen view above a key probe, driven by the rig's manual clock. The
// default timeline is one clip of 90 frames, three seconds at 30 frames per second.
struct Fullscreen {
    explicit Fullscreen(const Timeline& tl = test::timelineOf({{"V1", {{0, 90}}}})) : rig(tl) {
        FullscreenPreviewView::Options o;
        // The view's delays run on the rig's clock, so they elapse when a test calls advance() and
        // not with real time.
        o.scheduler = rig.clock;
        // Fixed here so that the click test can step to exactly one millisecond before the
        // interval ends.
        o.doubleClickIntervalMs = 400;
        auto* column = new QVBoxLayout(&window);
        view = new FullscreenPreviewView(*rig.editor, rig.engine->player(), [this] { ++exits; }, o);
        // The layout makes the window the parent of both view and probe, so they are deleted with
        // it.
        probe = new KeyProbe;
        column->addWidget(view, 1);
        column->addWidget(probe);
        window.resize(1280, 720);
        window.show();
        QCoreApplication::processEvents();
        // Focus goes to the view's sibling, so a key the view reacts to was caught on its way to
        // another widget.
        probe->setFocus();
    }
    // Sends the event straight to the view and returns once it is handled. A move carries no
    // buttons, and a release names the left button but reports none still held, as Qt does for
    // real input.
    void mouse(QEvent::Type type, QPoint at = {400, 300}) {
        QMouseEvent e(type, QPointF(at), view->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &e);
    }
    // Declared before the window so that it is destroyed after it: the view keeps using the rig's
    // editor, player and clock until the window deletes it.
    EngineRig rig;
    QWidget window;
    FullscreenPreviewView* view = nullptr;
    KeyProbe* probe = nullptr;
    int exits = 0;
};

}  // namespace

// The rows run in order on one fixture and build on each other: the second Space pauses what the
// first started, and the exit count stays at 1 after Escape.
TEST(FullscreenPreview, SpaceAndEscapeAreTakenOtherKeysAndOtherWindowsPass) {
    Fullscreen f;
    ASSERT_TRUE(f.view->monitorsKeys());
    struct Case {
        const char* label;
        int key;
        bool playing;
        int exits;
        bool reachesWidget;
    };
    const std::vector<Case> cases = {
        {"Space plays", Qt::Key_Space, true, 0, false},
        {"Space again pauses", Qt::Key_Space, false, 0, false},
        {"Escape leaves", Qt::Key_Escape, false, 1, false},
        {"another key passes", Qt::Key_K, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared for each row, so the last check speaks of this key press alone.
        f.probe->keys.clear();
        QTest::keyClick(f.probe, Qt::Key(c.key));
        EXPECT_EQ(f.rig.editor->isPlaying(), c.playing);
        EXPECT_EQ(f.exits, c.exits);
        // A key the view takes must not show up in the probe, or it would act twice.
        EXPECT_EQ(f.probe->keys.contains(c.key), c.reachesWidget);
    }
    // A key sent to another window (a dialog) is that window's.
    KeyProbe dialog;
    // Has no parent, so it is a window of its own, outside the one holding the view.
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Space);
    EXPECT_EQ(dialog.keys, QList<int>{Qt::Key_Space});
    EXPECT_FALSE(f.rig.editor->isPlaying());
    // Once the view is gone, Space no longer toggles through it.
    f.view->hide();
    // Hiding is enough to stop the key monitoring; the view still exists at this point.
    EXPECT_FALSE(f.view->monitorsKeys());
    QTest::keyClick(f.probe, Qt::Key_Space);
    EXPECT_FALSE(f.rig.editor->isPlaying());
}

TEST(FullscreenPreview, TheBarHides2500MsAfterTheLastMoveWhilePlaying) {
    Fullscreen f;
    // Paused: the bar stays.
    f.rig.clock->advance(5000);
    EXPECT_TRUE(f.view->controlsVisible());
    // Playing starts no countdown by itself.
    f.rig.editor->setIsPlaying(true);
    // Twice the hide delay, so a countdown started by playback would have run out.
    f.rig.clock->advance(5000);
    EXPECT_TRUE(f.view->controlsVisible());
    // Each movement postpones the hide by a fresh 2.5 s.
    f.mouse(QEvent::MouseMove);
    // The first move alone would hide the bar at 2500 ms. The second comes at 2000 and moves that
    // to 4500, so the bar must still be there at 4499 and gone one millisecond later.
    f.rig.clock->advance(2000);
    f.mouse(QEvent::MouseMove, {410, 300});
    f.rig.clock->advance(2499);
    EXPECT_TRUE(f.view->controlsVisible());
    f.rig.clock->advance(1);
    EXPECT_FALSE(f.view->controlsVisible());
    EXPECT_FALSE(f.view->controlBar()->isVisible());
    EXPECT_TRUE(f.view->pointerHidden());
    // The pointer moving brings both back.
    f.mouse(QEvent::MouseMove, {420, 300});
    EXPECT_TRUE(f.view->controlsVisible());
    EXPECT_FALSE(f.view->pointerHidden());
}

TEST(FullscreenPreview, ClickTogglesAfterTheDoubleClickIntervalAndDoubleClickOnlyExits) {
    Fullscreen f;
    f.mouse(QEvent::MouseButtonPress);
    f.mouse(QEvent::MouseButtonRelease);
    // A single click waits out the 400 ms interval, since until then it could still turn out to be
    // the first half of a double click.
    f.rig.clock->advance(399);
    EXPECT_FALSE(f.rig.editor->isPlaying());
    f.rig.clock->advance(1);
    EXPECT_TRUE(f.rig.editor->isPlaying());

    // Playback is running now, so a toggle from this first click would pause it and show up in the
    // last check.
    f.mouse(QEvent::MouseButtonPress);
    f.mouse(QEvent::MouseButtonRelease);
    f.rig.clock->advance(150);
    // Arrives at 150 ms, inside the interval, and has to cancel the pending toggle. The release
    // that follows must not start a new one, which the 1000 ms wait would reveal.
    f.mouse(QEvent::MouseButtonDblClick);
    f.mouse(QEvent::MouseButtonRelease);
    f.rig.clock->advance(1000);
    EXPECT_EQ(f.exits, 1);
    EXPECT_TRUE(f.rig.editor->isPlaying()) << "no toggle before the exit";
}

TEST(FullscreenPreview, BarControls) {
    Fullscreen f;
    // The maximum is the full length, 90, not the last frame's index, 89, so the playhead can rest
    // at the very end.
    EXPECT_EQ(f.view->slider()->maximum(), 90);
    f.view->slider()->setValue(45);
    EXPECT_EQ(f.rig.editor->playheadFrame(), 45);
    // At 30 frames per second, frame 45 is one second and 15 frames.
    EXPECT_EQ(f.view->timecodeText(), "00:00:01:15");
    // Steps back one frame, from 45 to 44; the next click, on button 4, jumps to the end.
    QTest::mouseClick(f.view->button(1), Qt::LeftButton);
    EXPECT_EQ(f.rig.editor->playheadFrame(), 44);
    QTest::mouseClick(f.view->button(4), Qt::LeftButton);
    EXPECT_EQ(f.rig.editor->playheadFrame(), 90);
    QTest::mouseClick(f.view->button(3), Qt::LeftButton);
    EXPECT_EQ(f.rig.editor->playheadFrame(), 90) << "not past the end";
    // Goes to the start, then tries one step back from there: the playhead stays at 0 instead of
    // going negative.
    QTest::mouseClick(f.view->button(0), Qt::LeftButton);
    QTest::mouseClick(f.view->button(1), Qt::LeftButton);
    EXPECT_EQ(f.rig.editor->playheadFrame(), 0);
    // The play button shows what the next click will do, so its icon turns to pause once playback
    // runs.
    QTest::mouseClick(f.view->button(2), Qt::LeftButton);
    EXPECT_TRUE(f.rig.editor->isPlaying());
    EXPECT_EQ(f.view->button(2)->systemName(), "pause.fill");
    EXPECT_TRUE(f.view->button(2)->isActive());
    QTest::mouseClick(f.view->button(5), Qt::LeftButton);
    EXPECT_EQ(f.exits, 1);
    EXPECT_EQ(f.view->button(5)->toolTip(), "Exit Fullscreen (Esc)");

    // An empty timeline's slider runs from 0 to 1.
    Fullscreen empty(Timeline{});
    // With no frames the maximum is still 1, which keeps the slider's range from collapsing to a
    // single point.
    EXPECT_EQ(empty.view->slider()->maximum(), 1);
}
