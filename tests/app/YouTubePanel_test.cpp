// The export sheet's YouTube panel with real clicks and keys, over a
// publisher pointed at a fake Google: the three views, the limits counted in
// characters as people see them, the buttons that are off while work runs,
// and the published link.
#include "ui/export/YouTubePanel.h"

#include "editor/EditorViewModel.h"
#include "export/youtube/YouTubePublisher.h"
#include "platform/keychain/SecretStore.h"
#include "support/AppFakes.h"
#include "support/FakeHttpServer.h"
#include "support/Fixtures.h"
#include "ui/export/ExportDialog.h"
#include "ui/theme/KorrinTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using View = YouTubePanel::View;

namespace {

// Runs the YouTube panel inside a real export dialog, with the publisher's endpoints set to a
// local server and its secrets kept in memory. Each YouTubePanel test builds this harness, which
// finishes a pretend export and clicks the first share tile, so the test starts with the panel on
// screen. The tests then click and type in the panel's widgets and read the outcome from the
// dialog's yt fields, the publisher and the labels. A test that uploads has to give the server its
// handler before it clicks the upload button.
struct PanelHarness : Harness {
    FakeHttpServer google;
    std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();
    std::unique_ptr<AppState> app;
    // Built from a reference to the app state, so it is declared after it: members die in reverse
    // order, and the dialog goes before the state and the server.
    std::unique_ptr<ExportDialog> dialog;
    std::shared_ptr<YouTubePublisher> publisher;
    QList<QUrl> opened;

    explicit PanelHarness(bool signedIn) {
        // The stored token decides the first view: with it the panel opens on the form, without it
        // on sign-in. It is written before the publisher is built.
        if (signedIn) secrets->write(YouTubePublisher::kRefreshTokenItem, "refresh");
        YouTubePublisher::Options o;
        o.endpoints.authorization = google.baseUrl() + "/auth";
        o.endpoints.token = google.baseUrl() + "/token";
        o.endpoints.revocation = google.baseUrl() + "/revoke";
        o.endpoints.upload = google.baseUrl();
        o.client = YouTubePublisher::Client{"client", ""};
        o.secrets = secrets;
        o.openBrowser = [](const QUrl&) {};  // the user never comes back
        publisher = std::make_shared<YouTubePublisher>(o);

        app = std::make_unique<AppState>(options());
        app->setProjectName(QStringLiteral("Launch Film"));
        const QString movie = scratchDir(QStringLiteral("youtube-panel")) + "/Launch Film.mp4";
        QFile f(movie);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(5000, 'm'));
        f.close();
        app->exportMovie();
        // Set before the dialog exists, so that the dialog comes up with its share tiles ready for
        // the click below.
        app->setExportCompletedURL(QUrl::fromLocalFile(movie));
        ExportDialog::Seams seams;
        // Records the link instead of starting a browser. The lambda keeps this harness's address,
        // so a harness must not be copied or moved.
        seams.openUrl = [this](const QUrl& u) { opened << u; };
        seams.reveal = [](const QString&) {};
        seams.youtubeConfigured = [] { return true; };
        seams.youtubePanel = [this](ExportDialog& d, QWidget* parent) -> QWidget* { return new YouTubePanel(d, publisher, parent); };
        dialog = std::make_unique<ExportDialog>(*app, seams);
        dialog->show();
        QTest::mouseClick(dialog->tiles()[0], Qt::LeftButton);
    }
    // Looked up on every call and null when the page is not a YouTubePanel, which is why the
    // sign-in test asserts it first.
    YouTubePanel* panel() const { return qobject_cast<YouTubePanel*>(dialog->youtubePage()); }
    void click(QWidget* w) {
        // A click on a disabled button would do nothing and go unnoticed, so it is made a failure
        // here. ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(w->isVisible() && w->isEnabled()) << w->metaObject()->className();
        QTest::mouseClick(w, Qt::LeftButton);
    }
};

QColor textColor(QLabel* l) { return l->palette().color(QPalette::WindowText); }

}  // namespace

TEST(YouTubePanelText, GraphemesCountAsOne) {
    struct Row {
        const char* label;
        QString text;
        int count;
    };
    // The counts differ from QString::size(): the family emoji is three emoji held together by two
    // joiners, 8 UTF-16 units, yet counts as 1.
    const Row rows[] = {
        {"plain", "abc", 3},
        {"combining accent", QString::fromUtf8("e\u0301te\u0301"), 3},
        {"emoji", QString::fromUtf8("\U0001F600!"), 2},
        {"family emoji", QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1},
        {"flag", QString::fromUtf8("\U0001F1EB\U0001F1F7"), 1},
        {"empty", "", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(YouTubePanel::graphemeCount(r.text), r.count) << r.label;
    // The cut falls between whole characters: two of them here take four UTF-16 units, the
    // accented letter two and the emoji two.
    EXPECT_EQ(YouTubePanel::firstGraphemes(QString::fromUtf8("e\u0301\U0001F600xyz"), 2), QString::fromUtf8("e\u0301\U0001F600"));
    // Asking for more than there is gives the whole text back.
    EXPECT_EQ(YouTubePanel::firstGraphemes("ab", 5), "ab");
}

TEST(YouTubePanel, SignInViewSaysWhereTheTokenLivesAndWaitsWithTheButtonOff) {
    PanelHarness h(false);
    ASSERT_TRUE(h.panel());
    EXPECT_EQ(h.dialog->titleText(), "Publish to YouTube");
    EXPECT_EQ(h.panel()->view(), View::signIn);
    EXPECT_TRUE(h.panel()->consentLabel()->text().contains("your desktop keyring"));
    // Keychain is the macOS name for the store, so it must not turn up in the text shown here.
    EXPECT_FALSE(h.panel()->consentLabel()->text().contains("Keychain"));
    h.click(h.panel()->signInButton());
    EXPECT_TRUE(h.publisher->signingIn());
    EXPECT_FALSE(h.panel()->signInButton()->isEnabled());
    // Closing the sheet ends the attempt.
    h.dialog->done(QDialog::Rejected);
    // The test runs no event loop after done(), so the attempt has to be over by the time that
    // call returns.
    EXPECT_FALSE(h.publisher->signingIn());
    EXPECT_EQ(h.publisher->errorText(), "Sign-in was cancelled.");
}

TEST(YouTubePanel, FormLimitsAndTheUploadButton) {
    PanelHarness h(true);
    ASSERT_EQ(h.panel()->view(), View::form);
    EXPECT_EQ(h.panel()->titleField()->text(), "Launch Film");
    EXPECT_EQ(h.panel()->titleCounter()->text(), "11/100");

    h.panel()->titleField()->setFocus();
    // With everything selected, the first key replaces the prefilled title, and the 99 letters
    // leave room for exactly one more character.
    h.panel()->titleField()->selectAll();
    QTest::keyClicks(h.panel()->titleField(), QString(99, 'a'));
    // This would make 103 characters: 99 letters, the accented e, x, y and z. The cut to 100 keeps
    // the e with its accent, so the stored title is 101 UTF-16 units long.
    h.panel()->titleField()->insert(QString::fromUtf8("e\u0301xyz"));  // pasted past the limit
    EXPECT_EQ(YouTubePanel::graphemeCount(h.dialog->ytTitle), 100);
    EXPECT_TRUE(h.dialog->ytTitle.endsWith(QString::fromUtf8("e\u0301")));
    EXPECT_EQ(h.panel()->titleCounter()->text(), "100/100");
    EXPECT_EQ(textColor(h.panel()->titleCounter()), KorrinTheme::Colors::warning());

    // A title of nothing but white space counts as empty for the button, while leading spaces
    // before real text do not matter.
    h.panel()->titleField()->setText("   \t ");
    EXPECT_FALSE(h.panel()->uploadButton()->isEnabled());
    h.panel()->titleField()->setText("  Leading spaces stay");
    EXPECT_TRUE(h.panel()->uploadButton()->isEnabled());

    h.panel()->descriptionField()->setPlainText(QString(5000, 'd'));
    // Plain ASCII has one unit per character, so size() can stand for the character count here.
    EXPECT_EQ(h.dialog->ytDescription.size(), 3000);
    EXPECT_EQ(h.panel()->descriptionCounter()->text(), "3000/3000");

    h.click(h.panel()->privacyPicker()->button(2));
    EXPECT_EQ(h.dialog->ytPrivacy, 2);

    h.click(h.panel()->signOutButton());
    EXPECT_EQ(h.panel()->view(), View::signIn);
}

TEST(YouTubePanel, UploadsThenShowsTheLinkAndBackGivesTheFormAgain) {
    PanelHarness h(true);
    // Plays a resumable upload: the token request gets an access token, the opening request gets a
    // session address in its Location header, and whatever is sent after that gets the finished
    // video's id.
    h.google.setHandler([&h](const RecordedRequest& r) {
        if (r.path() == "/token") return ScriptedReply::json(200, R"({"access_token":"a","expires_in":3600})");
        if (r.path() == "/upload/youtube/v3/videos") {
            ScriptedReply s = ScriptedReply::json(200, "{}");
            s.headers.push_back({"Location", h.google.baseUrl().toStdString() + "/upload/s1"});
            return s;
        }
        return ScriptedReply::json(200, R"({"id":"Vid_123"})");
    });
    // Set on the dialog, not typed into the panel, and looked for again after the upload to show
    // that the draft outlives the success view.
    h.dialog->ytDescription = QStringLiteral("desc");
    h.click(h.panel()->uploadButton());
    // These checks follow the click directly, so the upload has to count as running, with its
    // buttons off, before the wait below begins.
    EXPECT_TRUE(h.publisher->isUploading());
    EXPECT_FALSE(h.panel()->uploadButton()->isEnabled());
    EXPECT_FALSE(h.panel()->formBack()->isEnabled());
    EXPECT_FALSE(h.panel()->signOutButton()->isEnabled());
    EXPECT_TRUE(h.panel()->uploadStatus()->text().startsWith(QString::fromUtf8("Uploading\u2026 ")));
    ASSERT_TRUE(events::spinUntil([&] { return h.panel()->view() == View::success; }, 20000));
    EXPECT_EQ(h.panel()->linkLabel()->text(), "https://youtu.be/Vid_123");

    // Puts other text on the clipboard first, so a copy button that does nothing cannot pass.
    QApplication::clipboard()->setText("something else");
    h.click(h.panel()->copyLinkButton());
    EXPECT_EQ(QApplication::clipboard()->text(), "https://youtu.be/Vid_123");
    h.click(h.panel()->openButton());
    EXPECT_EQ(h.opened.back(), QUrl("https://youtu.be/Vid_123"));

    h.click(h.panel()->successBack());
    EXPECT_EQ(h.dialog->phase(), exporttexts::Phase::share);
    // The back button leads to the share tiles, not to the form, so the tile is clicked again to
    // reach it.
    QTest::mouseClick(h.dialog->tiles()[0], Qt::LeftButton);
    EXPECT_EQ(h.panel()->view(), View::form);
    EXPECT_EQ(h.dialog->ytDescription, "desc");

    // A failed upload shows its message in the warning colour; the next one clears it.
    h.google.setHandler([](const RecordedRequest&) { return ScriptedReply::text(500, "down"); });
    h.click(h.panel()->uploadButton());
    // Waits on the publisher and not on a view, because a failed upload is reported in the form's
    // own status line.
    ASSERT_TRUE(events::spinUntil([&] { return !h.publisher->isUploading(); }, 20000));
    EXPECT_EQ(h.panel()->uploadStatus()->text(), "YouTube returned an error (HTTP 500).");
    EXPECT_EQ(textColor(h.panel()->uploadStatus()), KorrinTheme::Colors::warning());

    // The click helper needs an enabled button, so this also shows that the failure turned the
    // back button on again.
    h.click(h.panel()->formBack());
    h.click(h.dialog->doneButton());
    EXPECT_FALSE(h.app->exportSheetVisible());
}
