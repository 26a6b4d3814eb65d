/*
 * Publishes the finished export to YouTube through three views: signing in, filling in the upload
 * form, and the link of the published video. The constructor builds all three once, and sync()
 * then picks the visible one and redraws every view from the publisher's state and the dialog's
 * YouTube fields. Title, description, privacy and result link live in the dialog, not here.
 * Buttons and text fields change the publisher or those fields, and the publisher's changed
 * signal, the dialog's phaseChanged or a direct call leads back to sync(). The syncing_ flag keeps
 * text written by the code from being handled as typing.
 */
#include "ui/export/YouTubePanel.h"

#include "export/youtube/YouTubePublisher.h"
#include "ui/AppState.h"
#include "ui/ServiceSite.h"
#include "ui/export/ExportDialog.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <cmath>

namespace morvane {

using namespace KorrinTheme;
using sheet::label;

namespace {

// Returns the container and hands its layout back through the out parameter, so the caller can add
// rows to it; the parent owns the container and the container owns the layout.
QWidget* viewColumn(QWidget* parent, QVBoxLayout** layout) {
    auto* w = new QWidget(parent);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(Spacing::md);
    return w;
}

QLabel* wrapping(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* l = label(text, font, color, parent);
    l->setWordWrap(true);
    return l;
}

QLabel* link(const QString& text, const QUrl& url, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFont(Typography::micro());
    l->setTextFormat(Qt::RichText);
    // Address and text are escaped because they land inside HTML. The three-argument arg()
    // replaces all markers in one pass, so a percent sequence in the encoded address, such as %20,
    // is not mistaken for a marker.
    l->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
                   .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), Colors::accent().name(), text.toHtmlEscaped()));
    // With this off the label emits linkActivated instead of opening the browser itself, which
    // lets the caller route the address through the dialog's openUrl seam.
    l->setOpenExternalLinks(false);
    return l;
}

void setColor(QLabel* l, const QColor& c) {
    // Works on a copy of the label's own palette, so roles other than the text colour stay as they
    // were.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c);
    l->setPalette(pal);
}

QWidget* row(QWidget* parent, QHBoxLayout** layout) {
    auto* w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return w;
}

}  // namespace

// Counts characters as a reader sees them, not UTF-16 units: "e" followed by a combining accent
// and then "a" is three units but counts as 2. Empty text gives 0, as the finder reports -1 at
// once.
int YouTubePanel::graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0) ++n;
    return n;
}

// Cuts only at a grapheme boundary, so an accent or a joined emoji is never split. With limit 1,
// "e" plus a combining accent plus "a" has its first boundary at 2 and keeps both units of the
// accented letter.
QString YouTubePanel::firstGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    qsizetype end = 0;
    while (n < limit) {
        const qsizetype next = finder.toNextBoundary();
        // Text ran out before the limit was reached, so there is nothing to cut.
        if (next < 0) return text;
        end = next;
        ++n;
    }
    return text.left(end);
}

YouTubePanel::YouTubePanel(ExportDialog& dialog, std::shared_ptr<YouTubePublisher> publisher, QWidget* parent)
    : QWidget(parent), dialog_(dialog), publisher_(std::move(publisher)) {
    // Without a publisher from the caller the panel makes its own, which reads and stores its
    // secrets through the application's secret store.
    if (!publisher_) {
        YouTubePublisher::Options options;
        options.secrets = dialog.app().secretStore();
        publisher_ = std::make_shared<YouTubePublisher>(std::move(options));
    }
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    signInView_ = buildSignIn();
    formView_ = buildForm();
    successView_ = buildSuccess();
    // All three views share the layout, but sync() leaves only one visible and hidden widgets take
    // no room, so the panel is as tall as the current view needs.
    v->addWidget(signInView_);
    v->addWidget(formView_);
    v->addWidget(successView_);
    connect(publisher_.get(), &YouTubePublisher::changed, this, &YouTubePanel::sync);
    connect(&dialog_, &ExportDialog::phaseChanged, this, &YouTubePanel::sync);
    // A sign-in still waiting for the browser ends with the sheet.
    connect(&dialog_, &QDialog::finished, this, [this] { publisher_->cancelSignIn(); });
    // Must come after the three build calls, because it writes to widgets of every view whichever
    // one is shown.
    sync();
}

YouTubePanel::~YouTubePanel() {
    // Covers a panel destroyed without the dialog having finished. The publisher is shared and may
    // live on, so a pending sign-in would not end by itself.
    if (publisher_) publisher_->cancelSignIn();
}

QWidget* YouTubePanel::buildSignIn() {
    QVBoxLayout* v = nullptr;
    QWidget* w = viewColumn(this, &v);
    v->addWidget(wrapping(QString::fromUtf8("Connect your YouTube channel once \u2014 Morvane uploads straight from the app after that."),
                          Typography::caption(), Colors::textSecondary(), w));
    consent_ = wrapping(
        QStringLiteral("Morvane will ask Google for one permission only: uploading videos to your YouTube channel. It is "
                       "used solely when you click Upload, for the video you selected \u2014 the app cannot see your "
                       "videos, history, subscriptions, or any other account data. Your sign-in token is stored in your "
                       "desktop keyring and never reaches Morvane servers. Signing out revokes the app's access; you can "
                       "also revoke it anytime at myaccount.google.com/permissions."),
        Typography::micro(), Colors::textTertiary(), w);
    v->addWidget(consent_);
    QHBoxLayout* links = nullptr;
    QWidget* linkRow = row(w, &links);
    links->setSpacing(Spacing::md);
    // Appends "privacy" to the site's path with exactly one slash between: a path of "/" becomes
    // "/privacy", and "/app" becomes "/app/privacy".
    QUrl privacy = ServiceSite::siteURL();
    privacy.setPath(privacy.path().endsWith(QLatin1Char('/')) ? privacy.path() + QStringLiteral("privacy")
                                                              : privacy.path() + QStringLiteral("/privacy"));
    const QUrl policy(QStringLiteral("https://developers.google.com/terms/api-services-user-data-policy"));
    for (auto [text, url] : {std::pair{QStringLiteral("Privacy Policy"), privacy},
                             std::pair{QStringLiteral("Google API Services User Data Policy"), policy}}) {
        QLabel* l = link(text, url, linkRow);
        // The init-capture copies the address into the handler, which outlives the loop; it is
        // also needed because C++17 lambdas cannot capture a structured binding by name.
        connect(l, &QLabel::linkActivated, this, [this, url = url] { dialog_.seams().openUrl(url); });
        links->addWidget(l);
    }
    links->addStretch(1);
    v->addWidget(linkRow);
    v->addWidget(wrapping(QStringLiteral("Morvane's use of information received from Google APIs adheres to the Google API "
                                         "Services User Data Policy, including the Limited Use requirements."),
                          Typography::micro(), Colors::textTertiary(), w));
    // Starts empty; sync() fills it with the publisher's error and hides it when there is none.
    signInError_ = wrapping(QString(), Typography::caption(), Colors::warning(), w);
    v->addWidget(signInError_);
    QHBoxLayout* buttons = nullptr;
    QWidget* buttonRow = row(w, &buttons);
    signInBack_ = sheet::button(QStringLiteral("Back"), buttonRow);
    signInButton_ = sheet::button(QStringLiteral("Sign in with Google"), buttonRow);
    buttons->addWidget(signInBack_);
    buttons->addStretch(1);
    buttons->addWidget(signInButton_);
    v->addWidget(buttonRow);
    // Only the switch changes here. The dialog then chooses the page from it, and the panel does
    // not hide itself.
    connect(signInBack_, &QPushButton::clicked, this, [this] { dialog_.setShowYouTube(false); });
    connect(signInButton_, &QPushButton::clicked, this, [this] { publisher_->signIn(); });
    return w;
}

QWidget* YouTubePanel::buildForm() {
    QVBoxLayout* v = nullptr;
    QWidget* w = viewColumn(this, &v);

    QHBoxLayout* titleRow = nullptr;
    QWidget* tr = row(w, &titleRow);
    titleRow->setSpacing(Spacing::sm);
    QLabel* tl = label(QStringLiteral("Title"), Typography::captionMedium(), Colors::textSecondary(), tr);
    // The same 80 pixels are given to the Description and Privacy labels, so the fields of the
    // three rows start at one left edge.
    tl->setFixedWidth(80);
    title_ = new QLineEdit(tr);
    title_->setPlaceholderText(QStringLiteral("Video title"));
    titleCounter_ = label(QString(), Typography::micro(), Colors::textTertiary(), tr);
    titleRow->addWidget(tl);
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(titleCounter_);
    v->addWidget(tr);

    QHBoxLayout* descRow = nullptr;
    QWidget* dr = row(w, &descRow);
    descRow->setSpacing(Spacing::sm);
    descRow->setAlignment(Qt::AlignTop);
    QLabel* dl = label(QStringLiteral("Description"), Typography::captionMedium(), Colors::textSecondary(), dr);
    dl->setFixedWidth(80);
    dl->setContentsMargins(0, 6, 0, 0);
    dl->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    description_ = new QPlainTextEdit(dr);
    description_->setFixedHeight(92);
    description_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                               "border-radius: 5px; padding: 4px 3px; }")
                                    .arg(Colors::controlBackground().name(QColor::HexArgb), Colors::textPrimary().name(),
                                         Colors::divider().name(QColor::HexArgb)));
    // A child of the text field outside any layout, placed by hand over the spot where typing
    // begins. Mouse events pass through it, so a click there still reaches the field.
    descriptionPlaceholder_ = label(QStringLiteral("Optional"), Typography::body(), Colors::textTertiary(), description_);
    descriptionPlaceholder_->move(8, 8);
    descriptionPlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Also floats over the text field; sync() sizes it and moves it to the lower right corner as
    // its text changes.
    descriptionCounter_ = label(QString(), Typography::micro(), Colors::textTertiary(), description_);
    descriptionCounter_->setAttribute(Qt::WA_TransparentForMouseEvents);
    descRow->addWidget(dl, 0, Qt::AlignTop);
    descRow->addWidget(description_, 1);
    v->addWidget(dr);

    QStringList privacies;
    // Segments follow the order of allPrivacies(), so a segment's index is the value kept in
    // ytPrivacy and looked up again by startUpload(). Reordering one without the other would
    // publish with the wrong privacy.
    for (auto p : YouTubePublisher::allPrivacies()) privacies << YouTubePublisher::displayName(p);
    privacy_ = new ExportSegmented(privacies, w);
    QHBoxLayout* prow = nullptr;
    QWidget* pr = row(w, &prow);
    prow->setSpacing(Spacing::sm);
    QLabel* pl = label(QStringLiteral("Privacy"), Typography::captionMedium(), Colors::textSecondary(), pr);
    pl->setFixedWidth(80);
    prow->addWidget(pl);
    prow->addWidget(privacy_);
    prow->addStretch(1);
    v->addWidget(pr);

    uploadBar_ = new QProgressBar(w);
    // Thousandths rather than percent, so the bar moves in finer steps than the text beside it.
    uploadBar_->setRange(0, 1000);
    uploadBar_->setTextVisible(false);
    uploadBar_->setFixedHeight(6);
    v->addWidget(uploadBar_);
    uploadStatus_ = wrapping(QString(), Typography::caption(), Colors::textSecondary(), w);
    v->addWidget(uploadStatus_);

    QHBoxLayout* buttons = nullptr;
    QWidget* br = row(w, &buttons);
    formBack_ = sheet::button(QStringLiteral("Back"), br);
    signOut_ = sheet::button(QStringLiteral("Sign out"), br);
    signOut_->setFont(Typography::caption());
    upload_ = sheet::button(QStringLiteral("Upload"), br);
    buttons->addWidget(formBack_);
    buttons->addWidget(signOut_);
    buttons->addStretch(1);
    buttons->addWidget(upload_);
    v->addWidget(br);

    connect(title_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // sync() is writing the dialog's own title into the field, so there is nothing to store.
        if (syncing_) return;
        QString kept = graphemeCount(text) > kTitleLimit ? firstGraphemes(text, kTitleLimit) : text;
        dialog_.ytTitle = kept;
        // Typing or pasting past the limit puts the shortened title back. That emits textChanged
        // again, and the nested call stores the same text and finds nothing more to cut, so it
        // ends there.
        if (kept != text) title_->setText(kept);
        sync();
    });
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        if (syncing_) return;
        const QString text = description_->toPlainText();
        const QString kept = graphemeCount(text) > kDescriptionLimit ? firstGraphemes(text, kDescriptionLimit) : text;
        dialog_.ytDescription = kept;
        if (kept != text) {
            // Here the flag silences the textChanged that setPlainText() emits, so the handler
            // does not run inside itself. It has to be cleared again before sync(), which sets and
            // clears it on its own.
            syncing_ = true;
            description_->setPlainText(kept);
            // setPlainText() leaves the cursor at the start; without this, someone typing at the
            // limit would be thrown back to the first character.
            description_->moveCursor(QTextCursor::End);
            syncing_ = false;
        }
        sync();
    });
    // Just recorded; the value is read when the upload starts.
    connect(privacy_, &ExportSegmented::chosen, this, [this](int i) { dialog_.ytPrivacy = i; });
    connect(formBack_, &QPushButton::clicked, this, [this] { dialog_.setShowYouTube(false); });
    connect(signOut_, &QPushButton::clicked, this, [this] { publisher_->signOut(); });
    connect(upload_, &QPushButton::clicked, this, &YouTubePanel::startUpload);
    return w;
}

QWidget* YouTubePanel::buildSuccess() {
    QVBoxLayout* v = nullptr;
    QWidget* w = viewColumn(this, &v);
    QHBoxLayout* head = nullptr;
    QWidget* hr = row(w, &head);
    head->setSpacing(Spacing::xs);
    auto* check = new QLabel(hr);
    // Rendered at the widget's device pixel ratio, so the icon stays sharp on scaled screens.
    check->setPixmap(Icons::render(QStringLiteral("checkmark.circle.fill"), 14, Colors::success(), devicePixelRatioF()));
    head->addWidget(check);
    head->addWidget(label(QStringLiteral("Published to YouTube"), Typography::captionMedium(), Colors::textPrimary(), hr));
    head->addStretch(1);
    v->addWidget(hr);

    QHBoxLayout* linkRow = nullptr;
    QWidget* lr = row(w, &linkRow);
    link_ = label(QString(), Typography::caption(), Colors::accent(), lr);
    // Lets the address be selected with the mouse as well as copied with the button.
    link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copyLink_ = sheet::button(QStringLiteral("Copy Link"), lr);
    copyLink_->setFont(Typography::caption());
    linkRow->addWidget(link_);
    linkRow->addStretch(1);
    linkRow->addWidget(copyLink_);
    v->addWidget(lr);
    v->addWidget(label(QStringLiteral("Processing on YouTube can take a minute before the video plays."), Typography::micro(),
                       Colors::textTertiary(), w));
    QHBoxLayout* buttons = nullptr;
    QWidget* br = row(w, &buttons);
    successBack_ = sheet::button(QStringLiteral("Back"), br);
    open_ = sheet::button(QStringLiteral("Open on YouTube"), br);
    done_ = sheet::button(QStringLiteral("Done"), br);
    buttons->addWidget(successBack_);
    buttons->addStretch(1);
    buttons->addWidget(open_);
    buttons->addWidget(done_);
    v->addWidget(br);

    connect(copyLink_, &QPushButton::clicked, this, [this] {
        // The view is built long before a result exists, so the handler looks the link up at click
        // time and does nothing without one.
        if (dialog_.ytResultURL) QApplication::clipboard()->setText(dialog_.ytResultURL->toString());
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        if (dialog_.ytResultURL) dialog_.seams().openUrl(*dialog_.ytResultURL);
    });
    connect(successBack_, &QPushButton::clicked, this, [this] { dialog_.setShowYouTube(false); });
    connect(done_, &QPushButton::clicked, this, [this] { dialog_.finishSharing(); });
    return w;
}

// Starts only with a finished export and no upload running. Title, description and privacy are
// taken from the dialog's fields, which the edit handlers keep current and within the limits.
void YouTubePanel::startUpload() {
    const auto url = dialog_.app().exportCompletedURL();
    if (!url || publisher_->isUploading()) return;
    const auto& all = YouTubePublisher::allPrivacies();
    // An index out of range falls to the nearest end: with three values, 5 would pick the third
    // and -1 the first. The list must hold at least one value, or the upper bound would lie below
    // the lower.
    const auto privacy = all[size_t(std::clamp(dialog_.ytPrivacy, 0, int(all.size()) - 1))];
    // The upload can finish after the panel is gone, since the publisher may be held elsewhere
    // too. The guarded pointer turns null then, and the callback returns without touching the
    // panel.
    QPointer<YouTubePanel> self(this);
    publisher_->upload(url->toLocalFile(), dialog_.ytTitle, dialog_.ytDescription, privacy,
                       [self](std::optional<QUrl> link, QString) {
                           if (!self || !link) return;  // a failure is already in the publisher's errorText
                           // Setting the result is what moves the panel on: the sync() that
                           // follows finds it and shows the success view.
                           self->dialog_.ytResultURL = *link;
                           self->sync();
                       });
}

// Brings every widget in line with the publisher and the dialog. It may be called at any time and
// repeatedly, and it updates the hidden views too, so a view is already current when it appears.
void YouTubePanel::sync() {
    const YouTubePublisher& yt = *publisher_;
    // A result outranks the sign-in state, so the link stays visible even if the account is signed
    // out afterwards.
    view_ = dialog_.ytResultURL ? View::success : yt.isSignedIn() ? View::form : View::signIn;
    signInView_->setVisible(view_ == View::signIn);
    formView_->setVisible(view_ == View::form);
    successView_->setVisible(view_ == View::success);

    // Sign-in view.
    signInError_->setText(yt.errorText().value_or(QString()));
    signInError_->setVisible(yt.errorText().has_value());
    // One sign-in at a time: the button is off while the browser is awaited, and its text says
    // why.
    signInButton_->setEnabled(!yt.signingIn());
    signInButton_->setText(yt.signingIn() ? QStringLiteral("Waiting for the browser\u2026") : QStringLiteral("Sign in with Google"));
    signInButton_->setDefault(view_ == View::signIn);

    // Form view.
    syncing_ = true;
    // Written only when different. Replacing equal text after each keystroke would move the cursor
    // and drop the undo history.
    if (title_->text() != dialog_.ytTitle) title_->setText(dialog_.ytTitle);
    if (description_->toPlainText() != dialog_.ytDescription) description_->setPlainText(dialog_.ytDescription);
    syncing_ = false;
    // Needs no guard, as setCurrent() emits no signal.
    privacy_->setCurrent(dialog_.ytPrivacy);
    const int titleLength = graphemeCount(dialog_.ytTitle);
    titleCounter_->setText(QStringLiteral("%1/%2").arg(titleLength).arg(kTitleLimit));
    // The warning colour comes on at the limit itself, which is still allowed; only text beyond it
    // is cut.
    setColor(titleCounter_, titleLength >= kTitleLimit ? Colors::warning() : Colors::textTertiary());
    const int descLength = graphemeCount(dialog_.ytDescription);
    descriptionCounter_->setText(QStringLiteral("%1/%2").arg(descLength).arg(kDescriptionLimit));
    setColor(descriptionCounter_, descLength >= kDescriptionLimit ? Colors::warning() : Colors::textTertiary());
    descriptionCounter_->adjustSize();
    // Keeps a 6 pixel gap to the right and bottom edges. In a field 300 wide and 92 high, a
    // counter of 40 by 12 goes to x 254, y 74. adjustSize() must run first, since the width
    // depends on the new text.
    descriptionCounter_->move(description_->width() - descriptionCounter_->width() - 6,
                              description_->height() - descriptionCounter_->height() - 6);
    descriptionPlaceholder_->setVisible(dialog_.ytDescription.isEmpty());

    const bool uploading = yt.isUploading();
    uploadBar_->setVisible(uploading);
    const double p = std::clamp(yt.uploadProgress(), 0.0, 1.0);
    // The bar rounds while the text below cuts, so the text does not claim 100% early: at 0.9996
    // the bar is full and the text says 99%.
    uploadBar_->setValue(int(std::lround(p * 1000)));
    if (uploading) {
        uploadStatus_->setText(QStringLiteral("Uploading\u2026 %1%").arg(int(std::trunc(p * 100))));
        setColor(uploadStatus_, Colors::textSecondary());
        uploadStatus_->show();
    } else if (yt.errorText()) {
        // Shown only while nothing is uploading, so a running upload's progress takes precedence
        // over an error. The same error text also goes to the sign-in view.
        uploadStatus_->setText(*yt.errorText());
        setColor(uploadStatus_, Colors::warning());
        uploadStatus_->show();
    } else {
        uploadStatus_->hide();
    }
    // Used only to decide whether Upload is on: a title of nothing but spaces and tabs trims to
    // empty and keeps it off. The title sent is the field's text with its outer blanks.
    const QString trimmed = [&] {
        QString t = dialog_.ytTitle;
        while (!t.isEmpty() && (t.front() == QLatin1Char(' ') || t.front() == QLatin1Char('\t'))) t.remove(0, 1);
        while (!t.isEmpty() && (t.back() == QLatin1Char(' ') || t.back() == QLatin1Char('\t'))) t.chop(1);
        return t;
    }();
    // Back and Sign out are off during an upload, so neither button can leave the form or drop the
    // account halfway.
    formBack_->setEnabled(!uploading);
    signOut_->setEnabled(!uploading);
    upload_->setEnabled(!uploading && !trimmed.isEmpty());
    upload_->setDefault(view_ == View::form);

    // Success view.
    link_->setText(dialog_.ytResultURL ? dialog_.ytResultURL->toString() : QString());
    // The default follows the view, as for the sign-in and upload buttons, so Return is meant for
    // the main button of the view being shown.
    done_->setDefault(view_ == View::success);
}

}  // namespace morvane
