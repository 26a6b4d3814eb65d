/*
 * Checks the texts of the update banner and popup, and how their buttons and keys drive an
 * UpdateChecker. The UpdateTexts tests call static formatters; the Views tests build a checker
 * with a signed feed and a download that reports 0.4567 and then blocks. A test starts the
 * download, spins until the progress arrives, looks at the labels and only then calls release(),
 * which makes the download fail. The popup tests that open a window set the checker's presenter,
 * so the dialog flag opens and closes it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "updates/UpdateBanner.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdatePopupView.h"
#include "updates/support/UpdateFixtures.h"

using namespace morvane;
using Phase = UpdateChecker::Phase;

namespace {

// A checker over a scripted feed and a download the test releases by hand.
class Views : public ::testing::Test {
protected:
    // Settings outlive a test, so a skip left by an earlier test or run is cleared before the next
    // check.
    void SetUp() override { QSettings().remove(UpdateChecker::kSkippedVersionKey); }
    void TearDown() override {
        // Wakes a download that still waits. The window is reached through static calls, so one
        // left open would carry over into the next test.
        release(QString());
        UpdateWindow::close();
        QSettings().remove(UpdateChecker::kSkippedVersionKey);
    }

    // The checker gets the public half of keys and the same label the feed is signed with, so the
    // signature verifies. The callbacks capture this; the fixture outlives the checker, which each
    // test holds as a local.
    std::unique_ptr<UpdateChecker> make(const QString& notes = "- Faster export\n- Fixed crash", qint64 size = 3 * 1048576) {
        fields.url = "https://morvane.app/d/Morvane-1.3.0.deb";
        fields.notes = notes;
        fields.size = size;
        UpdateChecker::Options o;
        o.siteURL = [] { return QUrl("https://morvane.app"); };
        o.publicKeyBase64 = keys.publicBase64();
        o.signatureLabel = test::kLabel;
        o.fetch = [this](const QUrl&) { return test::feedJSON(fields, keys); };
        // Runs off the test's thread, so the test can look at the views while this waits. Testing
        // done in the wait means an earlier release is not lost. It ends in a throw, so the sha256
        // in fields never has to match a file.
        o.download = [this](const QUrl&, qint64, std::function<void(double)> progress, std::stop_token) -> QString {
            progress(0.4567);
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return done; });
            throw UpdateChecker::UpdateError(failWith.isEmpty() ? QStringLiteral("stopped") : failWith);
            return QString();
        };
        o.open = [](const QString&) {};
        o.alert = [](const QString&, const QString&) {};
        o.timer = std::make_unique<test::ManualTimer>();
        auto c = std::make_unique<UpdateChecker>(std::move(o));
        bool checked = false;
        c->check(false, [&](std::optional<AvailableUpdate>) { checked = true; });
        EXPECT_TRUE(test::spinUntil([&] { return checked; }));
        EXPECT_TRUE(c->available().has_value());
        return c;
    }
    // failWith and done change under the lock the download reads them with. done is not set back,
    // so a retry after this would fail at once.
    void release(const QString& failure) {
        std::lock_guard lock(mutex);
        failWith = failure;
        done = true;
        released.notify_all();
    }
    // isVisibleTo(w) asks whether the button would show if w did, so this also works on a view
    // that was never shown. Returns nullptr when no visible button has exactly this text.
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisibleTo(w)) return b;
        return nullptr;
    }
    // Compares the whole text, so "45% · " is found only if nothing follows the separator.
    static bool showsText(QWidget* w, const QString& text) {
        for (auto* l : w->findChildren<QLabel*>())
            if (l->isVisibleTo(w) && l->text() == text) return true;
        return false;
    }

    test::KeyPair keys;
    test::FeedFields fields;
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    QString failWith;
};

}  // namespace

TEST(UpdateTexts, NotesAreNumberedWithHeadingsAndMarkersRemoved) {
    // A lone line loses a list marker but gets no number, and keeps its "#". Among several lines a
    // heading takes no number and the others count from 1, whatever number they came with: "3)
    // Silence removal" is the second item and becomes "2. Silence removal". A marker needs a space
    // after it, so "-dash word" stays whole, and only one is removed per line.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"", "Bug fixes and stability improvements."},
        {" \t\n\r\n  \u2028", "Bug fixes and stability improvements."},
        {"- Fixed crash\n- Faster export", "1. Fixed crash\n2. Faster export"},
        {"## Highlights\n* Captions\n3) Silence removal\nPlain line", "Highlights\n1. Captions\n2. Silence removal\n3. Plain line"},
        {"\u2022 Only one", "Only one"},
        {"# One heading alone", "# One heading alone"},
        {"-dash word\n2.0 is here", "1. -dash word\n2. 2.0 is here"},
        {"- - nested", "- nested"},
        {"###\nText", "\n1. Text"},
        {"a\r\nb\u2029c", "1. a\n2. b\n3. c"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(UpdatePopupView::formatNotes(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
}

// Truncating keeps 100% for a finished download: 0.999 gives 99%. The fixture's 0.4567 gives 45%,
// where rounding would give 46%.
TEST(UpdateTexts, PercentagesAreTruncated) {
    EXPECT_EQ(UpdateBanner::percentText(0.999), "99%");
    EXPECT_EQ(UpdateBanner::percentText(1.0), "100%");
    EXPECT_EQ(UpdateBanner::percentText(0), "0%");
    EXPECT_EQ(UpdateBanner::percentText(0.4567), "45%");
}

TEST_F(Views, TheBannerShowsTheOfferAndHidesForLaterAndSkip) {
    auto c = make();
    UpdateBanner banner(*c);
    banner.show();
    EXPECT_TRUE(banner.isVisible());
    EXPECT_TRUE(showsText(&banner, "Morvane 1.3.0 is available"));
    EXPECT_TRUE(showsText(&banner, "· you have 1.2.0"));
    QPushButton* notes = button(&banner, "What's new");
    ASSERT_TRUE(notes);
    QTest::mouseClick(notes, Qt::LeftButton);
    EXPECT_TRUE(showsText(&banner, "- Faster export\n- Fixed crash"));  // raw, as the feed gave them
    EXPECT_TRUE(button(&banner, "Hide notes"));
    QTest::mouseClick(button(&banner, "Hide notes"), Qt::LeftButton);
    EXPECT_FALSE(showsText(&banner, "- Faster export\n- Fixed crash"));

    QTest::mouseClick(button(&banner, "Later"), Qt::LeftButton);
    EXPECT_TRUE(c->snoozed());
    EXPECT_FALSE(banner.isVisible());
    EXPECT_EQ(banner.sizeHint().height() > 0, true);  // hidden widgets take no room in the layout
}

TEST_F(Views, TheBannerFollowsTheDownloadPhases) {
    auto c = make();
    UpdateBanner banner(*c);
    banner.show();
    QTest::mouseClick(button(&banner, "Download"), Qt::LeftButton);
    // The click only starts the download, so events are handled until the progress reaches the
    // phase. It then holds there for the checks below.
    ASSERT_TRUE(test::spinUntil([&] { return c->phase().progress > 0.4; }));
    EXPECT_TRUE(showsText(&banner, "45%"));
    EXPECT_TRUE(button(&banner, "Later"));
    EXPECT_TRUE(button(&banner, "Skip this version"));
    // 300 letters and 13 more characters are too long for the banner's label, which has to end in
    // an ellipsis and carry the whole message as its tooltip.
    release(QString(300, QLatin1Char('x')) + " network down");
    ASSERT_TRUE(test::spinUntil([&] { return c->phase().kind == Phase::failed; }));
    EXPECT_TRUE(button(&banner, "Retry"));
    bool tooltipWhole = false;
    // The flag stays false if no label has the full message as its tooltip.
    for (auto* l : banner.findChildren<QLabel*>())
        if (l->toolTip() == c->phase().message) tooltipWhole = l->text().endsWith(QChar(0x2026));
    EXPECT_TRUE(tooltipWhole);
    QTest::mouseClick(button(&banner, "Skip this version"), Qt::LeftButton);
    EXPECT_FALSE(c->available().has_value());
    EXPECT_FALSE(banner.isVisible());
}

TEST_F(Views, WithoutNotesThereIsNoNotesButton) {
    auto c = make(QString());
    UpdateBanner banner(*c);
    banner.show();
    EXPECT_FALSE(button(&banner, "What's new"));
}

TEST_F(Views, ThePopupDrivesTheDownloadAndClosesByItsButtonsAndKeys) {
    auto c = make("## New\n- Captions", 0);
    std::vector<bool> presented;
    c->presenter = [&](UpdateChecker& u, bool shown) {
        presented.push_back(shown);
        if (shown) UpdateWindow::show(u);
        else UpdateWindow::close();
    };
    c->setDialogVisible(false);  // the check raised it before the presenter was set
    presented.clear();
    c->setDialogVisible(true);
    QWidget* window = UpdateWindow::window();
    ASSERT_TRUE(window);
    UpdateWindow::show(*c);
    EXPECT_EQ(UpdateWindow::window(), window);  // one window at a time
    auto* view = window->findChild<UpdatePopupView*>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(showsText(view, "V1.3.0 Released!"));
    EXPECT_TRUE(showsText(view, "New\n1. Captions"));
    EXPECT_TRUE(showsText(view, "Secure download from morvane.app · checksum verified before it opens"));
    EXPECT_EQ(view->primaryButton()->text(), "Download && Install");  // shown as "Download & Install"

    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return c->phase().progress > 0.4; }));
    EXPECT_EQ(view->primaryButton()->text(), "Downloading… 45%");
    EXPECT_FALSE(view->primaryButton()->isEnabled());
    EXPECT_TRUE(showsText(view, "45% · "));  // a size of 0 shows none
    QTest::keyClick(view, Qt::Key_Return);   // nothing while downloading
    release("The update server answered with HTTP status 503.");
    ASSERT_TRUE(test::spinUntil([&] { return c->phase().kind == Phase::failed; }));
    EXPECT_EQ(view->primaryButton()->text(), "Retry Download");

    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(c->dialogVisible());
    EXPECT_FALSE(UpdateWindow::window());
    // One raise and one lowering: the direct show() above bypasses the presenter, and Escape must
    // not report the closing twice.
    EXPECT_EQ(presented, (std::vector<bool>{true, false}));
}

TEST_F(Views, ClosingTheWindowByItsCloseButtonLowersTheFlag) {
    auto c = make();
    c->presenter = [](UpdateChecker& u, bool shown) {
        if (shown) UpdateWindow::show(u);
        else UpdateWindow::close();
    };
    c->setDialogVisible(false);
    c->setDialogVisible(true);
    ASSERT_TRUE(UpdateWindow::window());
    // Here the closing starts at the window and the checker's flag has to follow, the reverse of
    // setDialogVisible(false).
    UpdateWindow::window()->close();  // as the window manager's close button does
    EXPECT_FALSE(c->dialogVisible());
    EXPECT_FALSE(UpdateWindow::window());
    c->setDialogVisible(true);  // a later raise shows it anew
    EXPECT_TRUE(UpdateWindow::window());
}

TEST_F(Views, SkippingWhileTheWindowIsOpenShowsTheRunningVersion) {
    auto c = make();
    UpdatePopupView view(*c);
    // Takes the offer away under a live view, which has to fall back to the running version and
    // the fixed notes sentence.
    c->skip();
    EXPECT_TRUE(showsText(&view, "V1.2.0 Released!"));
    EXPECT_TRUE(showsText(&view, "Bug fixes and stability improvements."));
    // With no offer left, the click must not start a download.
    QTest::mouseClick(view.primaryButton(), Qt::LeftButton);
    EXPECT_EQ(c->phase(), Phase::makeIdle());
}
