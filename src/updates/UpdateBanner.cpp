/*
 * Lays out the update strip and keeps it in step with the shared UpdateChecker. The constructor
 * builds all widgets once, including one stacked page per download phase, then wires the buttons
 * to the checker. Clicks change the checker, not the widgets: its changed() signal leads back to
 * refresh(), which reads the offer, the snooze flag and the phase and rewrites what is visible.
 * Only the notes toggle is local state, so its handler calls refresh() itself. The order in which
 * pages are added matters, because refresh() uses the phase's number as the page index.
 */
#include "updates/UpdateBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"
#include "updates/UpdateChecker.h"

namespace morvane {

namespace T = KorrinTheme;

namespace {

// Style sheets lose a colour's alpha through QColor::name().
QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The 14-pixel icon sits centred in a fixed 16 by 16 box. It is rendered once, at the pixel ratio
// the parent has at this moment, so the parent must not be null.
QLabel* symbol(const QString& name, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(Icons::render(name, 14, color, parent->devicePixelRatioF()));
    l->setFixedSize(16, 16);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The plain text format matters: version, notes and error messages arrive from outside, and
// QLabel's automatic detection would otherwise render anything that looks like markup. The colour
// goes through the palette, so no style sheet is needed.
QLabel* text(const QString& s, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(s, parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton* linkButton(const QString& title, const QColor& color, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(T::Typography::caption());
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; background: transparent; }")
                         .arg(css(color)));
    return b;
}

// The prominent style has no border and 3 px of vertical padding; the other has 2 px plus a 1 px
// border. Both add 3 px above and below the title, so the buttons line up in one row.
QPushButton* smallButton(const QString& title, bool prominent, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFont(T::Typography::caption());
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (prominent)
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px; padding: 3px 10px; }"
                                        "QPushButton:pressed { background: %2; }")
                             .arg(css(T::Colors::accent()), css(T::Colors::accent().darker(120))));
    else
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 5px; padding: 2px 10px; }"
                                        "QPushButton:hover { background: %4; }")
                             .arg(css(T::Colors::controlBackground()), css(T::Colors::textPrimary()), css(T::Colors::divider()),
                                  css(T::Colors::controlBackgroundHover())));
    return b;
}

// One page of the phase group: content kept to the right, since every page
// is as wide as the widest.
QHBoxLayout* phasePage(QStackedWidget* group, QWidget*& page) {
    // Hands the new page back through `page` and returns its layout. The caller fills the layout
    // and must then add the page to the group itself, which is what gives the page its index.
    page = new QWidget(group);
    auto* l = new QHBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(T::Spacing::sm);
    l->addStretch(1);
    return l;
}

}  // namespace

QString UpdateBanner::percentText(double progress) {
    // 0.999 gives 99.9 and so 99, which means 100% appears only once the fraction reaches 1. NaN
    // and infinity become 0, because converting them to an integer is undefined.
    const double p = std::isfinite(progress) ? std::floor(progress * 100.0) : 0.0;
    return QString::number(qint64(p)) + QLatin1Char('%');
}

UpdateBanner::UpdateBanner(UpdateChecker& updates, QWidget* parent) : QWidget(parent), updates_(&updates) {
    setObjectName(QStringLiteral("UpdateBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    // The bottom margin of one pixel keeps the child widgets off the divider that paintEvent()
    // draws there.
    column->setContentsMargins(0, 0, 0, 1);
    column->setSpacing(0);

    auto* rowWidget = new QWidget(this);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(T::Spacing::md, 6, T::Spacing::md, 6);
    row->setSpacing(T::Spacing::sm);
    icon_ = symbol(QStringLiteral("arrow.down.circle.fill"), T::Colors::accent(), rowWidget);
    title_ = text(QString(), T::Typography::captionMedium(), T::Colors::textPrimary(), rowWidget);
    current_ = text(QString(), T::Typography::caption(), T::Colors::textTertiary(), rowWidget);
    notesToggle_ = linkButton(QStringLiteral("What's new"), T::Colors::accent(), rowWidget);
    row->addWidget(icon_);
    row->addWidget(title_);
    row->addWidget(current_);
    row->addWidget(notesToggle_);
    row->addStretch(1);

    // One page per phase, in the phase's order.
    phaseGroup_ = new QStackedWidget(rowWidget);
    // Maximum stops the stack from growing past its size hint, so the stretch added before it
    // takes the spare width and pushes the group to the right.
    phaseGroup_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    {
        QWidget* page = nullptr;
        QHBoxLayout* l = phasePage(phaseGroup_, page);
        download_ = smallButton(QStringLiteral("Download"), true, page);
        download_->setToolTip(QStringLiteral("Downloads the package and verifies its signed SHA-256 before opening it"));
        l->addWidget(download_);
        phaseGroup_->addWidget(page);
    }
    {
        QWidget* page = nullptr;
        QHBoxLayout* l = phasePage(phaseGroup_, page);
        progress_ = new QProgressBar(page);
        // A thousand steps let the bar move by tenths of a percent, finer than the text beside it.
        progress_->setRange(0, 1000);
        progress_->setTextVisible(false);
        progress_->setFixedSize(120, 6);
        percent_ = text(QString(), T::Typography::caption(), T::Colors::textTertiary(), page);
        QFont mono = T::Typography::caption();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        percent_->setFont(mono);
        // Measured after setFont(), so it uses the final font. Reserving the width of the longest
        // usual text keeps the bar from shifting when 9% becomes 10%.
        percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
        l->addWidget(progress_);
        l->addWidget(percent_);
        phaseGroup_->addWidget(page);
    }
    {
        QWidget* page = nullptr;
        QHBoxLayout* l = phasePage(phaseGroup_, page);
        auto* busy = new QProgressBar(page);
        // An empty range turns the bar into Qt's busy indicator; hashing reports no progress that
        // could be shown.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(40, 6);
        l->addWidget(busy);
        l->addWidget(text(QStringLiteral("Verifying checksum…"), T::Typography::caption(), T::Colors::textTertiary(), page));
        phaseGroup_->addWidget(page);
    }
    {
        QWidget* page = nullptr;
        QHBoxLayout* l = phasePage(phaseGroup_, page);
        l->addWidget(symbol(QStringLiteral("checkmark.seal.fill"), QColor(52, 199, 89), page));
        l->addWidget(text(QStringLiteral("Verified · saved to Downloads"), T::Typography::caption(), T::Colors::textSecondary(), page));
        auto* open = smallButton(QStringLiteral("Open"), true, page);
        l->addWidget(open);
        // Opening takes the same entry point as downloading. In the ready phase the checker hashes
        // the saved file again before it opens it, or downloads anew when the file is gone.
        connect(open, &QPushButton::clicked, this, [this] {
            if (updates_) updates_->downloadAndOpen();
        });
        phaseGroup_->addWidget(page);
    }
    {
        QWidget* page = nullptr;
        QHBoxLayout* l = phasePage(phaseGroup_, page);
        l->addWidget(symbol(QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 149, 0), page));
        failedText_ = text(QString(), T::Typography::caption(), T::Colors::textSecondary(), page);
        // refresh() reads this limit back as the width at which it shortens the message, so the
        // number is set only here.
        failedText_->setMaximumWidth(360);
        l->addWidget(failedText_);
        auto* retry = smallButton(QStringLiteral("Retry"), false, page);
        l->addWidget(retry);
        // From the failed phase downloadAndOpen() starts a fresh download.
        connect(retry, &QPushButton::clicked, this, [this] {
            if (updates_) updates_->downloadAndOpen();
        });
        phaseGroup_->addWidget(page);
    }
    row->addWidget(phaseGroup_);
    later_ = smallButton(QStringLiteral("Later"), false, rowWidget);
    skip_ = linkButton(QStringLiteral("Skip this version"), T::Colors::textTertiary(), rowWidget);
    row->addWidget(later_);
    row->addWidget(skip_);
    column->addWidget(rowWidget);

    notes_ = text(QString(), T::Typography::caption(), T::Colors::textSecondary(), this);
    notes_->setWordWrap(true);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes_->setContentsMargins(T::Spacing::md, 0, T::Spacing::md, 8);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(notes_);

    // The checker knows nothing of the expanded state and sends no signal for it, hence the direct
    // refresh().
    connect(notesToggle_, &QPushButton::clicked, this, [this] {
        showNotes_ = !showNotes_;
        refresh();
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        if (updates_) updates_->downloadAndOpen();
    });
    // Hides the strip indirectly: setSnoozed() emits changed(), and refresh() then finds the offer
    // snoozed. The offer itself stays with the checker.
    connect(later_, &QPushButton::clicked, this, [this] {
        if (updates_) updates_->setSnoozed(true);
    });
    connect(skip_, &QPushButton::clicked, this, [this] {
        if (updates_) updates_->skip();
    });
    connect(&updates, &UpdateChecker::changed, this, &UpdateBanner::refresh);
    // The signal reports later changes only, so the state the checker already has must be read
    // once here.
    refresh();
}

void UpdateBanner::refresh() {
    // The QPointer becomes null when the checker is destroyed, which counts as having nothing to
    // show. The return below leaves the old texts in place; they are rewritten before the strip is
    // next used.
    const bool shown = updates_ && updates_->available() && !updates_->snoozed();
    setVisible(shown);
    if (!shown) return;
    const AvailableUpdate& u = *updates_->available();
    title_->setText(QStringLiteral("Morvane %1 is available").arg(u.version));
    current_->setText(QStringLiteral("· you have %1").arg(updates_->currentVersion()));
    const bool hasNotes = !u.notes.isEmpty();
    notesToggle_->setVisible(hasNotes);
    notesToggle_->setText(showNotes_ ? QStringLiteral("Hide notes") : QStringLiteral("What's new"));
    // showNotes_ is left alone when an offer has no notes, so the user's choice still holds for
    // the next offer that has some.
    notes_->setVisible(hasNotes && showNotes_);
    notes_->setText(u.notes);

    const UpdateChecker::Phase& phase = updates_->phase();
    // The kind is used directly as a page number: 0 download button, 1 progress, 2 verifying, 3
    // ready, 4 failed, as added in the constructor. Reordering the pages or the enum means
    // changing both.
    phaseGroup_->setCurrentIndex(int(phase.kind));
    if (phase.kind == UpdateChecker::Phase::downloading) {
        // The clamp keeps the value inside the bar's range. A fraction of 0.4567 sets 456 of 1000
        // here, while the text shows 45%.
        progress_->setValue(int(std::clamp(phase.progress, 0.0, 1.0) * 1000));
        percent_->setText(percentText(phase.progress));
    } else if (phase.kind == UpdateChecker::Phase::failed) {
        // The tooltip holds the full message, since the label may show only its shortened
        // beginning.
        failedText_->setToolTip(phase.message);
        failedText_->setText(failedText_->fontMetrics().elidedText(phase.message, Qt::ElideRight, failedText_->maximumWidth()));
    }
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Background first, then the divider over the last pixel row, which the layout margin leaves
    // free.
    p.fillRect(rect(), T::Colors::panelElevated());
    p.fillRect(QRect(0, height() - 1, width(), 1), T::Colors::divider());
}

}  // namespace morvane
