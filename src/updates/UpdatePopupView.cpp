/*
 * Shows the update offer in one top-level window and takes what it displays from an UpdateChecker.
 * Each changed signal runs refresh(), which derives texts, icon, progress and button look from the
 * current phase. Clicks and keys travel the other way as calls on the checker, so the widgets
 * follow its state and keep none of their own. Visibility works the same way: the controls ask the
 * checker to hide the dialog, while UpdateWindow creates and closes the actual window. The shared
 * g_window pointer keeps that to one window at a time.
 */
#include "updates/UpdatePopupView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "model/resources/AppResources.h"
#include "ui/theme/Icons.h"
#include "updates/UpdateBanner.h"
#include "updates/UpdateChecker.h"

namespace morvane {

using P = UpdatePopupView::Palette;

namespace {

// Sizes are in device-independent pixels, as the rest of the interface.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
    // The size is applied in pixels, so text keeps its proportion to the fixed pixel layout
    // whatever the font DPI. Fractions are rounded: the notes' 13.5 becomes 14.
    QFont f = QApplication::font();
    f.setPixelSize(qRound(points));
    f.setWeight(weight);
    return f;
}

// Plain text is forced because some labels show text from the feed or error messages; QLabel's
// automatic detection could otherwise render it as markup. The colour sits in the palette, where
// refresh() can replace it later.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QPushButton* quietButton(const QString& text, double points, const QColor& color, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(systemFont(points));
    // HexArgb keeps the colour's alpha, which the default name() would drop.
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 0; }").arg(color.name(QColor::HexArgb)));
    return b;
}

// Loaded on first use and kept for the life of the process. A missing or unreadable resource gives
// a null image, which is kept too, so Hero paints its fallback from then on without trying again.
const QImage& heroImage() {
    static const QImage image = [] {
        const auto url = AppResources::url(QStringLiteral("UpdateHero"), QStringLiteral("png"));
        return url ? QImage(*url) : QImage();
    }();
    return image;
}

const QImage& logoImage() {
    static const QImage image = [] {
        const auto url = AppResources::url(QStringLiteral("AppLogo"), QStringLiteral("png"));
        return url ? QImage(*url) : QImage();
    }();
    return image;
}

// The picture across the top: the shipped hero, else a soft gradient with the logo.
class Hero : public QWidget {
public:
    explicit Hero(QWidget* parent) : QWidget(parent) { setFixedSize(UpdatePopupView::kWidth, UpdatePopupView::kHeroHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r = rect();
        if (!heroImage().isNull()) {
            // Scales the picture until it covers the whole area, then centres it; the overhang is
            // clipped by the widget. A 600×400 picture in a 480×200 area becomes 480×320 and is
            // drawn from y = -60.
            const QSizeF s = QSizeF(heroImage().size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), s), heroImage());
            return;
        }
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, QColor::fromRgbF(0.93, 0.92, 0.99));
        g.setColorAt(1, QColor::fromRgbF(0.88, 0.94, 0.99));
        p.fillRect(r, g);
        if (!logoImage().isNull()) {
            // Here the whole logo must stay visible, so it is fitted inside the 112-pixel square:
            // 256×128 becomes 112×56.
            const QSizeF s = QSizeF(logoImage().size()).scaled(QSizeF(112, 112), Qt::KeepAspectRatio);
            p.drawImage(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), logoImage());
        }
    }
};

// The notes card: rounded grey fill with a faint outline.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel outline on whole pixels; on the bare widget
        // edge half of it would be clipped and the rest blurred.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.fillPath(path, P::card());
        p.setPen(QPen(P::cardBorder(), 1));
        p.drawPath(path);
    }
};

// One MB is counted as 1048576 bytes, so 78643200 gives "75.0 MB". Zero or a negative size means
// unknown and gives an empty string.
QString sizeText(qint64 bytes) {
    if (bytes <= 0) return QString();
    return QString::asprintf("%.1f MB", double(bytes) / 1048576.0);
}

// True while work is running that the primary button must not start again. Ready and failed are
// not busy, because a click then opens the file or retries.
bool busy(const UpdateChecker& u) {
    const auto k = u.phase().kind;
    return k == UpdateChecker::Phase::downloading || k == UpdateChecker::Phase::verifying;
}

}  // namespace

// ---- Texts ---------------------------------------------------------------------

QString UpdatePopupView::stripBullet(const QString& line) {
    // The marker must be followed by white space, so "3) Faster start" becomes "Faster start"
    // while "1.2.0 is out" and "-v flag" stay whole. Only one marker at the very start is removed.
    static const QRegularExpression marker(QStringLiteral("^([-*\u2022]\\s+|\\d+[.)]\\s+)"));
    QString s = line;
    const auto m = marker.match(s);
    if (m.hasMatch()) s.remove(0, m.capturedLength());
    return s.trimmed();
}

// Turns free-form notes into a numbered list, dropping blank lines. "# Fixes", "- A" and "2) B" on
// separate lines become "Fixes", "1. A" and "2. B": headings lose their hashes and take no number,
// and the feed's own numbering is replaced.
QString UpdatePopupView::formatNotes(const QString& notes) {
    // Also covers vertical tab, form feed, next line and the Unicode line and paragraph
    // separators. A CR LF pair splits twice, and SkipEmptyParts drops the empty piece between.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList lines;
    for (const QString& piece : notes.split(breaks, Qt::SkipEmptyParts)) {
        QString t = piece;
        while (!t.isEmpty() && (t.front() == QLatin1Char(' ') || t.front() == QLatin1Char('\t') || t.front().isSpace())) t.remove(0, 1);
        while (!t.isEmpty() && (t.back() == QLatin1Char(' ') || t.back() == QLatin1Char('\t') || t.back().isSpace())) t.chop(1);
        if (!t.isEmpty()) lines << t;
    }
    if (lines.isEmpty()) return QStringLiteral("Bug fixes and stability improvements.");
    // A single note reads as a sentence, so it gets no number.
    if (lines.size() == 1) return stripBullet(lines.front());
    QStringList out;
    int counter = 0;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#'))) {
            qsizetype i = 0;
            while (i < line.size() && line[i] == QLatin1Char('#')) ++i;
            out << line.mid(i).trimmed();
        } else {
            // The number is filled in first and the note last, so a "%1" inside the note is not
            // taken for a placeholder.
            out << QStringLiteral("%1. %2").arg(++counter).arg(stripBullet(line));
        }
    }
    return out.join(QLatin1Char('\n'));
}

// The label for what a click on the primary button does in the current phase. The switch has no
// default, so compilers can warn when a new phase is not handled; the final return only serves
// values outside the enum.
QString UpdatePopupView::primaryTitle(const UpdateChecker& u) {
    switch (u.phase().kind) {
    case UpdateChecker::Phase::idle: return QStringLiteral("Download & Install");
    case UpdateChecker::Phase::downloading: return QStringLiteral("Downloading… ") + UpdateBanner::percentText(u.phase().progress);
    case UpdateChecker::Phase::verifying: return QStringLiteral("Verifying…");
    case UpdateChecker::Phase::ready: return QStringLiteral("Open Installer");
    case UpdateChecker::Phase::failed: return QStringLiteral("Retry Download");
    }
    return {};
}

QString UpdatePopupView::statusText(const UpdateChecker& u) {
    const UpdateChecker::Phase& phase = u.phase();
    switch (phase.kind) {
    case UpdateChecker::Phase::idle: {
        QString host = u.siteURL().host();
        if (host.isEmpty()) host = QStringLiteral("morvane.app");
        return QStringLiteral("Secure download from %1 · checksum verified before it opens").arg(host);
    }
    case UpdateChecker::Phase::downloading:
        // Without an offer the size counts as 0, which sizeText turns into an empty string.
        return UpdateBanner::percentText(phase.progress) + QStringLiteral(" · ") +
               sizeText(u.available() ? u.available()->sizeBytes : 0);
    case UpdateChecker::Phase::verifying: return QStringLiteral("Verifying checksum…");
    case UpdateChecker::Phase::ready:
        // Names just the containing folder: a file at /home/u/Downloads/Morvane-1.3.0.deb gives
        // "in Downloads".
        return QStringLiteral("Verified · in %1. Open it to install, then relaunch.")
            .arg(QFileInfo(phase.file).absoluteDir().dirName());
    case UpdateChecker::Phase::failed: return phase.message;
    }
    return {};
}

// ---- View -----------------------------------------------------------------------

UpdatePopupView::UpdatePopupView(UpdateChecker& updates, QWidget* parent) : QWidget(parent), updates_(&updates) {
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, P::background());
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new Hero(this), 0, Qt::AlignHCenter);

    auto* content = new QVBoxLayout();
    content->setContentsMargins(28, 0, 28, 0);
    content->setSpacing(0);
    content->addSpacing(22);
    content->addWidget(label(QStringLiteral("Morvane for Linux"), systemFont(13), P::muted(), this), 0, Qt::AlignHCenter);
    content->addSpacing(6);
    version_ = label(QString(), systemFont(30, QFont::Medium), P::title(), this);
    content->addWidget(version_, 0, Qt::AlignHCenter);
    content->addSpacing(20);

    auto* card = new Card(this);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(18, 16, 18, 12);
    header->addWidget(label(QStringLiteral("Update Information"), systemFont(15), P::body(), card));
    header->addStretch(1);
    changelog_ = quietButton(QStringLiteral("View Update Logs"), 15, P::link(), card);
    header->addWidget(changelog_);
    cardLayout->addLayout(header);
    auto* rule = new QWidget(card);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette rp = rule->palette();
    rp.setColor(QPalette::Window, P::rule());
    rule->setPalette(rp);
    auto* ruleRow = new QHBoxLayout();
    ruleRow->setContentsMargins(18, 0, 18, 0);
    ruleRow->addWidget(rule);
    cardLayout->addLayout(ruleRow);
    auto* scroll = new QScrollArea(card);
    // The fixed height makes long notes scroll instead of growing the view, whose host window is
    // sized only once.
    scroll->setFixedHeight(150);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without this the viewport and label would paint their own background over the card's rounded
    // fill.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    notes_ = label(QString(), systemFont(13.5), P::body(), scroll);
    notes_->setWordWrap(true);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes_->setContentsMargins(18, 14, 18, 14);
    notes_->setStyleSheet(QStringLiteral("QLabel { line-height: 130%; }"));
    // The scroll area takes ownership of the label. Because it is resizable, the label follows the
    // viewport width, which word wrapping relies on.
    scroll->setWidget(notes_);
    cardLayout->addWidget(scroll);
    content->addWidget(card);

    content->addSpacing(12);
    auto* statusWidget = new QWidget(this);
    // Keeps the row's height constant while the icon and progress bar appear and disappear, so the
    // button below does not jump.
    statusWidget->setFixedHeight(22);
    auto* statusRow = new QHBoxLayout(statusWidget);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    statusRow->addStretch(1);
    statusIcon_ = new QLabel(statusWidget);
    statusIcon_->setFixedSize(14, 14);
    progress_ = new QProgressBar(statusWidget);
    // A thousand steps move the bar in tenths of a percent; refresh() scales the 0 to 1 fraction
    // to match.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedSize(220, 6);
    status_ = label(QString(), systemFont(11), P::muted(), statusWidget);
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(progress_);
    statusRow->addWidget(status_);
    statusRow->addStretch(1);
    content->addWidget(statusWidget);

    content->addSpacing(10);
    primary_ = new QPushButton(this);
    primary_->setFixedSize(230, 46);
    primary_->setFont(systemFont(16, QFont::Medium));
    primary_->setCursor(Qt::PointingHandCursor);
    auto* shadow = new QGraphicsDropShadowEffect(primary_);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    // The button now owns the effect. Its colour is left to refresh(), which finds it again
    // through graphicsEffect().
    primary_->setGraphicsEffect(shadow);
    content->addWidget(primary_, 0, Qt::AlignHCenter);

    content->addSpacing(12);
    auto* secondary = new QHBoxLayout();
    secondary->setSpacing(18);
    secondary->addStretch(1);
    auto* later = quietButton(QStringLiteral("Remind me later"), 12, P::muted(), this);
    auto* skip = quietButton(QStringLiteral("Skip this version"), 12, P::muted(), this);
    secondary->addWidget(later);
    secondary->addWidget(label(QStringLiteral("·"), systemFont(12), P::muted(), this));
    secondary->addWidget(skip);
    secondary->addStretch(1);
    content->addLayout(secondary);
    content->addSpacing(20);
    outer->addLayout(content);

    // One call serves download, open and retry; the checker picks the action from its phase.
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (updates_) updates_->downloadAndOpen();
    });
    // Nothing is closed here directly. Changing the checker's flag makes it call its presenter, so
    // flag and window stay in step.
    connect(later, &QPushButton::clicked, this, [this] {
        if (updates_) updates_->setDialogVisible(false);
    });
    connect(skip, &QPushButton::clicked, this, [this] {
        if (!updates_) return;
        updates_->skip();
        updates_->setDialogVisible(false);
    });
    connect(changelog_, &QPushButton::clicked, this, [this] {
        if (!updates_) return;
        if (const auto url = updates_->changelogURL()) QDesktopServices::openUrl(*url);
    });
    connect(&updates, &UpdateChecker::changed, this, &UpdatePopupView::refresh);
    refresh();
}

// Receives keys that the focused child did not handle. Return and keypad Enter press the primary
// button, and are swallowed without effect while it is disabled; Escape acts like "Remind me
// later".
void UpdatePopupView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (primary_->isEnabled()) primary_->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (updates_) updates_->setDialogVisible(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Recomputes the whole view from the checker's state, so it can run at any time and in any phase,
// including with no offer.
void UpdatePopupView::refresh() {
    if (!updates_) return;
    const UpdateChecker& u = *updates_;
    const auto& offer = u.available();
    version_->setText(QStringLiteral("V%1 Released!").arg(offer ? offer->version : u.currentVersion()));
    notes_->setText(formatNotes(offer ? offer->notes : QString()));
    if (const auto url = u.changelogURL()) changelog_->setToolTip(url->toString());

    const auto kind = u.phase().kind;
    const bool downloading = kind == UpdateChecker::Phase::downloading;
    progress_->setVisible(downloading);
    // The fraction is clamped first, so 0.5 gives 500 and anything above 1 stays at 1000.
    if (downloading) progress_->setValue(int(std::clamp(u.phase().progress, 0.0, 1.0) * 1000));
    // Downloading and verifying keep the muted colour and an empty icon name, which hides the
    // icon; the other phases set an icon, and ready and failed also a colour that the status text
    // shares.
    QColor color = P::muted();
    QString icon;
    if (kind == UpdateChecker::Phase::idle) icon = QStringLiteral("lock.shield");
    if (kind == UpdateChecker::Phase::ready) {
        icon = QStringLiteral("checkmark.seal.fill");
        color = P::success();
    }
    if (kind == UpdateChecker::Phase::failed) {
        icon = QStringLiteral("exclamationmark.triangle.fill");
        color = P::warning();
    }
    statusIcon_->setVisible(!icon.isEmpty());
    if (!icon.isEmpty()) statusIcon_->setPixmap(Icons::render(icon, 12, color, devicePixelRatioF()));
    QPalette sp = status_->palette();
    sp.setColor(QPalette::WindowText, color);
    status_->setPalette(sp);
    const QString status = statusText(u);
    // A failure message may be cut off below, so its full text is offered as a tooltip.
    status_->setToolTip(kind == UpdateChecker::Phase::failed ? status : QString());
    // The width left for text is the view's minus the two 28-pixel side margins, the icon with its
    // spacing (14 + 8) and, while downloading, the bar with its spacing (220 + 8). These numbers
    // must follow any change to the layout in the constructor.
    status_->setText(status_->fontMetrics().elidedText(status, Qt::ElideRight, kWidth - 56 - (icon.isEmpty() ? 0 : 22) - (downloading ? 228 : 0)));

    const bool isBusy = busy(u);
    primary_->setEnabled(!isBusy);
    QString title = primaryTitle(u);
    primary_->setText(title.replace(QLatin1Char('&'), QStringLiteral("&&")));  // no mnemonic
    const double alpha = isBusy ? 0.75 : 1.0;
    // Takes the colour by value, so fading it leaves the caller's colour untouched. Text and both
    // gradient ends share one alpha and dim together while busy.
    auto rgba = [alpha](QColor c) {
        c.setAlphaF(alpha);
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    primary_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; border-radius: 9px;"
                                           " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %2, stop:1 %3); }")
                                .arg(rgba(Qt::white), rgba(P::brandStart()), rgba(P::brandEnd())));
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(primary_->graphicsEffect())) {
        QColor c = P::brandEnd();
        // A busy button hides its shadow through zero alpha; the effect stays installed and
        // returns when the work ends.
        c.setAlphaF(isBusy ? 0.0 : 0.28);
        shadow->setColor(c);
    }
}

// ---- Window -------------------------------------------------------------------------

namespace {

// A parentless window that deletes itself on close. Its size is fixed from the layout after the
// view has filled in its first texts, so later refreshes must fit the same space.
class HostWindow : public QWidget {
public:
    explicit HostWindow(UpdateChecker& updates)
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
          updates_(&updates) {
        setWindowTitle(QStringLiteral("Morvane Update"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new UpdatePopupView(updates, this);
        layout->addWidget(view_);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
        adjustSize();
        setFixedSize(sizeHint());
    }
    bool quiet = false;  // closed by the program: nothing to report

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The checker is not owned and may be destroyed first; the QPointer then turns null and
    // closing reports nothing.
    QPointer<UpdateChecker> updates_;
    UpdatePopupView* view_ = nullptr;
};

// The open window, or null. It also clears itself if the window is destroyed by other means.
QPointer<HostWindow> g_window;

void HostWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Deletion follows later, so the pointer is cleared at once: a show() in between builds a new
    // window instead of raising the closing one. It must also precede the report below, since a
    // presenter answering with UpdateWindow::close() then finds nothing left to close.
    if (g_window == this) g_window.clear();
    if (!quiet && updates_) updates_->setDialogVisible(false);
}

}  // namespace

// An open window is only brought to the front; it stays bound to the checker it was created with,
// and the argument is not used.
void UpdateWindow::show(UpdateChecker& updates) {
    if (g_window) {
        g_window->raise();
        g_window->activateWindow();
        return;
    }
    auto* w = new HostWindow(updates);
    g_window = w;
    // Asked before the new window is shown, since that one could then be the active window itself.
    // A 480×600 window over a centre at (700, 450) goes to (460, 150). With no active window,
    // placement is left to the desktop.
    if (QWidget* main = QApplication::activeWindow()) {
        w->move(main->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void UpdateWindow::close() {
    if (!g_window) return;
    HostWindow* w = g_window;
    g_window.clear();
    // Must be set before close(), which runs closeEvent synchronously; otherwise a close ordered
    // by the program would be reported back to the checker as the user's.
    w->quiet = true;
    w->close();
}

// Null when no window is open, and already null once a close has begun.
QWidget* UpdateWindow::window() { return g_window; }

}  // namespace morvane
