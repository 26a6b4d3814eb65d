// A text row's reads and writes of its overlay: found again by id every
// time, on the clip that still carries the row's clip id.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "inspector/TextOverlayAccess.h"

using namespace morvane;

namespace {
// Two clips of 90 frames lie end to end on one lane, in an editor whose time moves only when a
// test advances the clock. Keep `clock` declared before `editor`: members are initialised in
// declaration order, and the editor is built from the clock.
struct Rig {
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    EditorViewModel editor{clock};
    QUuid clipA, clipB;  // both on V1 (lane 1): A at index 0, B at index 1, each with overlays

    Rig() {
        Timeline tl = EditorViewModel::emptyTimeline();
        Clip a = Clip::make(QUuid::createUuid(), "A", TrackKind::video, 0, 90);
        a.texts = {TextOverlay::withContent("a1"), TextOverlay::withContent("a2"), TextOverlay::withContent("a3")};
        Clip b = Clip::make(QUuid::createUuid(), "B", TrackKind::video, 90, 90);
        b.texts = {TextOverlay::withContent("b1")};
        clipA = a.id;
        clipB = b.id;
        // clip() and row() look at index 1 as well, so a change of lane here has to be made in all
        // three places.
        Track& v1 = tl.tracks.mut(1);
        v1.clips.push_back(a);
        v1.clips.push_back(b);
        editor.installDocument(tl);
    }
    const Clip& clip(int i) const { return editor.timeline().tracks[1].clips[size_t(i)]; }
    // Takes the overlay's id from whatever clip sits at index 0 now, but pairs it with clipA. Call
    // it while A is still there; the overlay number only picks the id, and later moves of the
    // overlay do not matter.
    TextOverlayAccess row(int overlay) { return TextOverlayAccess(editor, 1, 0, clipA, clip(0).texts[size_t(overlay)].id); }
    // Steps 50 ms past the editor's quiet period without any real waiting, which keeps the edits
    // before it apart from what follows.
    void settle() { clock->advance(EditorViewModel::quietPeriodMs + 50); }
};
}  // namespace

TEST(TextOverlayAccess, AGoneOverlayReadsFixedValuesAndWritesNothing) {
    // breakIt runs after the row was made and receives it, so a case can act on the very id the
    // row holds.
    struct Case {
        const char* what;
        std::function<void(Rig&, TextOverlayAccess&)> breakIt;
    } cases[] = {
        {"overlay removed elsewhere",
         [](Rig& r, TextOverlayAccess& row) {
             // a2 and a3 stay on the clip, so an access that went by index 0 would wrongly find
             // a2.
             r.editor.editClipAt(1, 0, [&](Clip& c) { std::erase_if(c.texts, [&](auto& t) { return t.id == row.overlayID(); }); });
         }},
        {"clip deleted, the neighbour slid into its place",
         [](Rig& r, TextOverlayAccess&) { r.editor.removeClips({r.clipA}, false); }},
        {"clip deleted, indices out of range",
         [](Rig& r, TextOverlayAccess&) { r.editor.removeClips({r.clipA, r.clipB}, false); }},
        {"the neighbour carries the overlay id now",
         [](Rig& r, TextOverlayAccess& row) {
             // A copy, not a reference: the clip that owns the overlay is removed on the next
             // line. B then sits at index 0 and gets an overlay with the same id, which leaves the
             // clip id as the one thing that tells the row it is in the wrong place.
             const TextOverlay copy = r.clip(0).texts[0];
             r.editor.removeClips({r.clipA}, false);
             r.editor.editClipAt(1, 0, [&](Clip& c) { c.texts.push_back(copy); });
             // Guards the case itself: with a different id, the row would find nothing for the
             // wrong reason.
             ASSERT_EQ(copy.id, row.overlayID());
         }},
    };
    for (const auto& c : cases) {
        Rig r;
        // Each stored value differs from the fixed value expected later, such as size 40 against 0
        // and enabled false against true, so a leftover stored value cannot pass for a fallback.
        r.editor.editClipAt(1, 0, [](Clip& c) {
            c.texts[0].colorR = 0.2;
            c.texts[0].bgOpacity = 0.8;
            c.texts[0].bgColorR = 0.5;
            c.texts[0].enabled = false;
            c.texts[0].fontSize = 40;
        });
        TextOverlayAccess row = r.row(0);
        // The row has to work before it is broken, or the null result afterwards would prove
        // nothing.
        ASSERT_NE(row.overlay(), nullptr);
        c.breakIt(r, row);
        EXPECT_EQ(row.overlay(), nullptr) << c.what;
        EXPECT_EQ(row.readDouble(&TextOverlay::fontSize), 0) << c.what;
        EXPECT_EQ(row.readString(&TextOverlay::content), QString()) << c.what;
        EXPECT_TRUE(row.enabled()) << c.what;
        EXPECT_FALSE(row.backgroundOn()) << c.what;
        EXPECT_EQ(row.backgroundColor(), QColor(Qt::black)) << c.what;
        EXPECT_EQ(row.backgroundOpacity(), 0) << c.what;
        EXPECT_EQ(row.color(), QColor(Qt::white)) << c.what;

        // The copy and the signal spy both come after breakIt, so the case's own edits are not
        // counted against the row.
        const Timeline before = r.editor.timeline();
        QSignalSpy changes(&r.editor, &EditorViewModel::timelineChanged);
        EXPECT_FALSE(row.writeDouble(&TextOverlay::fontSize, 99));
        EXPECT_FALSE(row.writeString(&TextOverlay::content, "x"));
        // Refused even though the row already reads as enabled: the result tells whether an
        // overlay was written, not whether the wish matches the reading.
        EXPECT_FALSE(row.setEnabled(true));
        EXPECT_FALSE(row.setEffect(QStringLiteral("glow")));
        EXPECT_FALSE(row.setBackgroundOn(true));
        EXPECT_FALSE(row.setBackgroundColor(Qt::red));
        EXPECT_FALSE(row.setBackgroundOpacity(0.3));
        EXPECT_FALSE(row.setColor(Qt::red));
        EXPECT_FALSE(row.move(1));
        EXPECT_FALSE(row.mutate([](TextOverlay& t) { t.opacity = 0; }));
        row.remove();
        EXPECT_EQ(r.editor.timeline(), before) << c.what;
        // Equal timelines alone would miss a change that was begun and ended with the same
        // contents.
        EXPECT_EQ(changes.count(), 0) << c.what << ": no change begun";
    }
}

TEST(TextOverlayAccess, WritesFindTheOverlayByIdAfterItMoved) {
    Rig r;
    TextOverlayAccess row = r.row(2);  // "a3"
    // The row was made for "a3" at index 2; the swap brings it to index 0 and puts "a1" where it
    // was.
    r.editor.editClipAt(1, 0, [](Clip& c) { std::swap(c.texts[0], c.texts[2]); });
    EXPECT_TRUE(row.writeDouble(&TextOverlay::positionX, -300));
    EXPECT_EQ(r.clip(0).texts[0].content, QStringLiteral("a3"));
    EXPECT_EQ(r.clip(0).texts[0].positionX, -300);
    // "a1" now holds the old index, and its untouched position shows that the write did not go
    // there.
    EXPECT_EQ(r.clip(0).texts[2].positionX, 0);
}

TEST(TextOverlayAccess, TextColourStoresOnlyRGBAndOneUndoRestoresAllThree) {
    Rig r;
    r.settle();
    TextOverlayAccess row = r.row(1);
    EXPECT_EQ(row.color(), QColor(Qt::white));
    const double opacityBefore = r.clip(0).texts[1].opacity;
    // The alpha of 0.5 must not reach the overlay's opacity. The checks allow 1e-3 because QColor
    // keeps 16-bit channels: 0.25 comes back as 16384/65535, slightly more than 0.25.
    EXPECT_TRUE(row.setColor(QColor::fromRgbF(0.25f, 0.5f, 0.75f, 0.5f)));
    // This reference is not used past undo(), which may replace the data behind it; the later
    // checks fetch the overlay again.
    const TextOverlay& t = r.clip(0).texts[1];
    EXPECT_NEAR(t.colorR, 0.25, 1e-3);
    EXPECT_NEAR(t.colorG, 0.5, 1e-3);
    EXPECT_NEAR(t.colorB, 0.75, 1e-3);
    EXPECT_EQ(t.opacity, opacityBefore);
    EXPECT_EQ(row.color().alpha(), 255) << "the well shows an opaque colour";
    r.settle();
    r.editor.undo();
    // Three separate writes would need three undos, and one undo would leave two channels changed.
    EXPECT_EQ(r.clip(0).texts[1].colorR, 1);
    EXPECT_EQ(r.clip(0).texts[1].colorG, 1);
    EXPECT_EQ(r.clip(0).texts[1].colorB, 1);
}

TEST(TextOverlayAccess, BackgroundSwitchKeepsItsColourAcrossOffAndOn) {
    Rig r;
    TextOverlayAccess row = r.row(0);
    // The overlay has no background colour yet, so switching on supplies black at full opacity.
    EXPECT_TRUE(row.setBackgroundOn(true));
    EXPECT_EQ(row.backgroundColor(), QColor(Qt::black));
    EXPECT_EQ(row.backgroundOpacity(), 1);
    EXPECT_TRUE(row.setBackgroundColor(QColor::fromRgbF(1, 0, 0, 0.2f)));
    EXPECT_EQ(r.clip(0).texts[0].bgOpacity, 1.0) << "the colour's alpha is dropped, the opacity untouched";
    // Off is stored as opacity 0 with the colour left in place; that is how red returns when the
    // box is switched on again.
    EXPECT_TRUE(row.setBackgroundOn(false));
    EXPECT_FALSE(row.backgroundOn());
    EXPECT_EQ(r.clip(0).texts[0].bgOpacity, 0.0);
    EXPECT_EQ(r.clip(0).texts[0].bgColorR, 1.0);
    EXPECT_TRUE(row.setBackgroundOn(true));
    EXPECT_EQ(row.backgroundColor(), QColor(Qt::red));
    EXPECT_TRUE(row.setBackgroundOpacity(0.01));
    EXPECT_FALSE(row.backgroundOn()) << "0.01 reads off";
}

TEST(TextOverlayAccess, MoveAndRemove) {
    Rig r;
    auto contents = [&] {
        QString s;
        for (const auto& t : r.clip(0).texts) s += t.content + " ";
        return s.trimmed();
    };
    // From index 0 an offset of 5 is limited to the last index, 2, so "a1 a2 a3" becomes "a2 a3
    // a1".
    EXPECT_TRUE(r.row(0).move(5));
    EXPECT_EQ(contents(), QStringLiteral("a2 a3 a1"));
    QSignalSpy changes(&r.editor, &EditorViewModel::timelineChanged);
    // row(0) is built anew and now means "a2". It is already first, so the move reports false and
    // signals no change.
    EXPECT_FALSE(r.row(0).move(-1));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(r.row(1).remove());
    EXPECT_EQ(contents(), QStringLiteral("a2 a1"));
    EXPECT_EQ(r.clip(1).texts.size(), 1u) << "the neighbour is untouched";
}
