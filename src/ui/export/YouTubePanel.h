#pragma once
// YouTubePanel: the export sheet's page for publishing the finished movie.
// It shows one of three views, recomputed on every change:
//   success  once an upload returned its link (the dialog's ytResultURL);
//   form     while signed in: title (at most 100 characters), description
//            (at most 3000), privacy, the upload's progress or last error,
//            "Back", "Sign out" and "Upload" (all off while uploading;
//            "Upload" also while the title is blank);
//   sign-in  otherwise: what the app asks of Google and why, the policy
//            links, the last error, "Back" and "Sign in with Google" (off
//            while a sign-in waits for the browser).
// Lengths count user-perceived characters (grapheme clusters). Texts and
// choices live in the dialog's YouTube fields, so they survive "Back".

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace morvane {

class ExportDialog;
class ExportSegmented;
class YouTubePublisher;

class YouTubePanel : public QWidget {
    Q_OBJECT
public:
    enum class View { signIn, form, success };
    static constexpr int kTitleLimit = 100;
    static constexpr int kDescriptionLimit = 3000;

    // `publisher` null: one of the panel's own, with the configured client
    // and the application's secret store.
    YouTubePanel(ExportDialog& dialog, std::shared_ptr<YouTubePublisher> publisher, QWidget* parent = nullptr);
    ~YouTubePanel() override;

    View view() const { return view_; }
    YouTubePublisher& publisher() const { return *publisher_; }

    // Grapheme clusters of a text, and its first `limit` of them.
    static int graphemeCount(const QString& text);
    static QString firstGraphemes(const QString& text, int limit);

    // ---- Parts, for tests ----
    QLabel* consentLabel() const { return consent_; }
    QLabel* signInError() const { return signInError_; }
    QPushButton* signInButton() const { return signInButton_; }
    QPushButton* signInBack() const { return signInBack_; }
    QLineEdit* titleField() const { return title_; }
    QLabel* titleCounter() const { return titleCounter_; }
    QPlainTextEdit* descriptionField() const { return description_; }
    QLabel* descriptionCounter() const { return descriptionCounter_; }
    ExportSegmented* privacyPicker() const { return privacy_; }
    QProgressBar* uploadBar() const { return uploadBar_; }
    QLabel* uploadStatus() const { return uploadStatus_; }
    QPushButton* formBack() const { return formBack_; }
    QPushButton* signOutButton() const { return signOut_; }
    QPushButton* uploadButton() const { return upload_; }
    QLabel* linkLabel() const { return link_; }
    QPushButton* copyLinkButton() const { return copyLink_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* successBack() const { return successBack_; }
    QPushButton* successDone() const { return done_; }

private:
    QWidget* buildSignIn();
    QWidget* buildForm();
    QWidget* buildSuccess();
    void sync();
    void startUpload();

    ExportDialog& dialog_;
    std::shared_ptr<YouTubePublisher> publisher_;
    View view_ = View::signIn;
    QWidget* signInView_ = nullptr;
    QWidget* formView_ = nullptr;
    QWidget* successView_ = nullptr;

    QLabel* consent_ = nullptr;
    QLabel* signInError_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QPushButton* signInBack_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLabel* titleCounter_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QLabel* descriptionCounter_ = nullptr;
    QLabel* descriptionPlaceholder_ = nullptr;
    ExportSegmented* privacy_ = nullptr;
    QProgressBar* uploadBar_ = nullptr;
    QLabel* uploadStatus_ = nullptr;
    QPushButton* formBack_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QPushButton* upload_ = nullptr;
    QLabel* link_ = nullptr;
    QPushButton* copyLink_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* successBack_ = nullptr;
    QPushButton* done_ = nullptr;
    bool syncing_ = false;
};

}  // namespace morvane
