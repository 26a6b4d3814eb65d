/*
 * Builds an export dialog whose settings, progress, share and YouTube pages take turns, chosen by
 * a phase derived from the completed file and progress in AppState and the dialog's own YouTube
 * flag. Controls write to AppState, and its signals lead back to sync() and syncSettings(), which
 * fill the widgets from the stored state. The first three pages must exist before the first
 * sync(), which uses their widgets unchecked, while the YouTube page is made when first needed.
 * Revealing files, opening links, reading the time and the YouTube parts go through callables that
 * the creator can replace.
 */
#include "ui/export/ExportDialog.h"

#include "export/youtube/YouTubePublisher.h"
#include "ui/export/YouTubePanel.h"

#include "editor/EditorViewModel.h"
#include "export/ExportSettings.h"
#include "ui/AppState.h"
#include "ui/FileManager.h"
#include "ui/TimecodeFormatter.h"
#include "ui/components/KorrinDivider.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace morvane {

using namespace KorrinTheme;

QLabel* sheet::label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    // QLabel guesses by default whether a text is rich text. File names pass through here, and one
    // with angle brackets in it has to appear as written.
    l->setTextFormat(Qt::PlainText);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QPushButton* sheet::button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // Push buttons in a dialog are auto-default, so Enter would press whichever one has the focus.
    // Turning that off leaves Enter to the button that sync() marks as the default.
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

namespace {
using sheet::label;
QPushButton* makeButton(const QString& text, QWidget* parent) { return sheet::button(text, parent); }

QString buttonStyle() {
    // One arg() call fills %1 to %8 in order, so the order of the colours below must match the
    // numbers, and a marker used several times gets the same colour everywhere. The destructive
    // and segment selectors match dynamic properties that are evaluated when a button is polished,
    // so those have to be set before it is first shown.
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 5px; padding: 4px 12px; }"
               "QPushButton:hover { background: %4; }"
               "QPushButton:default { background: %5; color: #0b0c0e; border-color: %5; }"
               "QPushButton:disabled { color: %6; background: %1; border-color: %3; }"
               "QPushButton[destructive=\"true\"] { color: #ff6b61; }"
               "QPushButton[segment=\"true\"] { border-radius: 0; padding: 3px 10px; }"
               "QPushButton[segment=\"true\"]:checked { background: %7; color: %2; }"
               "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 5px; padding: 3px 8px; }"
               "QComboBox QAbstractItemView { background: %8; color: %2; selection-background-color: %7; }"
               "QProgressBar { background: %1; border: none; border-radius: 3px; }"
               "QProgressBar::chunk { background: %5; border-radius: 3px; }")
        .arg(Colors::controlBackground().name(QColor::HexArgb), Colors::textPrimary().name(QColor::HexArgb),
             Colors::divider().name(QColor::HexArgb), Colors::controlBackgroundHover().name(QColor::HexArgb),
             Colors::accent().name(), Colors::textDisabled().name(QColor::HexArgb), Colors::accentMuted().name(QColor::HexArgb),
             Colors::panelElevated().name());
}

// A setting row: the label in an 80-pixel column, then the control.
QWidget* settingRow(const QString& name, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(Spacing::sm);
    QLabel* l = label(name, Typography::captionMedium(), Colors::textSecondary(), row);
    l->setFixedWidth(80);
    h->addWidget(l);
    // The control arrives as a child of the page. Adding it to this layout moves it under the row,
    // which then owns it.
    h->addWidget(control);
    h->addStretch(1);
    return row;
}

// An info item: the label in micro over the value.
QWidget* infoItem(const QString& name, QLabel** value, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* v = new QVBoxLayout(item);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(label(name, Typography::micro(), Colors::textTertiary(), item));
    *value = label(QString(), Typography::captionMedium(), Colors::textPrimary(), item);
    // The caller gets the value label through the out pointer to fill in later, but the item owns
    // it and the caller must not delete it.
    v->addWidget(*value);
    return item;
}

// Makes an empty page with no margins and hands its vertical layout back through the out pointer.
// The layout belongs to the page and the page to its parent.
QWidget* column(QWidget* parent, QVBoxLayout** layout) {
    auto* w = new QWidget(parent);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(Spacing::md);
    return w;
}

}  // namespace

// ---- Segmented picker ----------------------------------------------------------------------

ExportSegmented::ExportSegmented(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = makeButton(labels[i], this);
        b->setCheckable(true);
        b->setProperty("segment", true);
        b->setFont(Typography::caption());
        // A click toggles a checkable button, so pressing the current segment would uncheck it;
        // setCurrent() puts the check back. The signal is emitted for clicks and not by
        // setCurrent(), so a refresh from syncSettings() does not write back into AppState.
        connect(b, &QPushButton::clicked, this, [this, i] {
            setCurrent(i);
            emit chosen(i);
        });
        buttons_.push_back(b);
        h->addWidget(b);
    }
    setCurrent(0);
}

void ExportSegmented::setCurrent(int index) {
    // An index out of range leaves the selection as it was. This covers syncSettings() when a
    // stored value is not in its list, since the search then yields the list's size.
    if (index < 0 || index >= count()) return;
    current_ = index;
    for (int i = 0; i < count(); ++i) buttons_[size_t(i)]->setChecked(i == index);
}

QAbstractButton* ExportSegmented::button(int index) const {
    return index >= 0 && index < count() ? buttons_[size_t(index)] : nullptr;
}

// ---- Share tile ----------------------------------------------------------------------------

ShareTile::ShareTile(exporttexts::ShareDestination destination, QWidget* parent)
    : QAbstractButton(parent), destination_(std::move(destination)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(destination_.name);
}

QSize ShareTile::sizeHint() const {
    const QFontMetrics fm(Typography::captionMedium());
    // The sum is dot, gap, name, gap and arrow plus 16 of side padding: a name 40 wide gives 8 + 6
    // + 40 + 6 + 9 + 16 = 85. The height adds 18 around the text and the 6 that paintEvent()
    // leaves free above the face. Changes to the layout there must be made here too.
    return {8 + 6 + fm.horizontalAdvance(destination_.name) + 6 + 9 + 16, fm.height() + 18 + 6};
}

void ShareTile::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}
void ShareTile::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void ShareTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Every face leaves the same room above it, where YouTube's badge sticks out.
    const QRectF face = QRectF(rect()).adjusted(0, 6, 0, 0);
    QPainterPath bg;
    bg.addRoundedRect(face, Radius::sm, Radius::sm);
    p.fillPath(bg, hover_ ? Colors::controlBackgroundHover() : Colors::controlBackground());

    const QFont font = Typography::captionMedium();
    const QFontMetrics fm(font);
    const int contentWidth = 8 + 6 + fm.horizontalAdvance(destination_.name) + 6 + 9;
    // Dot, name and arrow are centred as one block, and x then moves along it from piece to piece.
    // With a name 40 wide the block is 69, so on a face 109 wide it starts at 54.5 - 34.5 = 20.
    double x = face.center().x() - contentWidth / 2.0;
    const double cy = face.center().y();
    p.setPen(Qt::NoPen);
    p.setBrush(destination_.color);
    p.drawEllipse(QRectF(x, cy - 4, 8, 8));
    x += 8 + 6;
    p.setFont(font);
    p.setPen(Colors::textPrimary());
    p.drawText(QRectF(x, face.top(), fm.horizontalAdvance(destination_.name) + 1, face.height()),
               Qt::AlignVCenter | Qt::AlignLeft, destination_.name);
    x += fm.horizontalAdvance(destination_.name) + 6;
    p.drawPixmap(QPointF(x, cy - 4.5), Icons::render(QStringLiteral("arrow.up.right"), 9, Colors::textTertiary(), devicePixelRatioF()));

    if (hasBadge()) {
        QFont bf = Typography::system(8, QFont::Bold);
        const QFontMetrics bm(bf);
        const QString text = QStringLiteral("NEW");
        // QRect::right() is left plus width minus 1, so the added 1 puts the badge flush with the
        // tile's real right edge. It starts at 0, above the face, and overlaps the face's corner.
        const QRectF badge(rect().right() + 1 - (bm.horizontalAdvance(text) + 10), 0, bm.horizontalAdvance(text) + 10,
                           bm.height() + 4);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        p.fillPath(capsule, destination_.color);
        p.setFont(bf);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, text);
    }
}

// ---- Dialog --------------------------------------------------------------------------------

ExportDialog::ExportDialog(AppState& app, QWidget* parent) : ExportDialog(app, Seams{}, parent) {}

ExportDialog::ExportDialog(AppState& app, Seams seams, QWidget* parent)
    : QDialog(parent), app_(app), seams_(std::move(seams)) {
    // Each callable left empty gets its working default here, so the code below can call reveal,
    // openUrl, now and youtubeConfigured without testing them first. A caller may replace just one
    // and keep the rest.
    if (!seams_.reveal) seams_.reveal = [](const QString& path) { FileManager::reveal(path); };
    if (!seams_.openUrl) seams_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!seams_.now) seams_.now = [] { return QDateTime::currentDateTime(); };
    if (!seams_.youtubeConfigured) seams_.youtubeConfigured = [] { return YouTubePublisher::configuredClient().has_value(); };
    if (!seams_.youtubePanel)
        seams_.youtubePanel = [](ExportDialog& d, QWidget* parent) -> QWidget* { return new YouTubePanel(d, nullptr, parent); };

    setWindowTitle(QStringLiteral("Export"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Colors::panelHeader());
    pal.setColor(QPalette::WindowText, Colors::textPrimary());
    setPalette(pal);
    setStyleSheet(buttonStyle());

    auto* outer = new QVBoxLayout(this);
    // Ties the dialog to its layout's size hint: it grows and shrinks as pages are switched, and
    // the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->setContentsMargins(Spacing::lg, Spacing::lg, Spacing::lg, Spacing::lg);
    outer->setSpacing(Spacing::lg);

    auto* header = new QWidget(this);
    auto* hrow = new QHBoxLayout(header);
    hrow->setContentsMargins(0, 0, 0, 0);
    hrow->setSpacing(Spacing::xs);
    headerIcon_ = new QLabel(header);
    headerIcon_->setFixedSize(18, 18);
    headerTitle_ = label(QString(), Typography::titleLarge(), Colors::textPrimary(), header);
    hrow->addWidget(headerIcon_);
    hrow->addWidget(headerTitle_);
    hrow->addStretch(1);
    outer->addWidget(header);

    pagesHost_ = new QWidget(this);
    // With a fixed width for the pages, switching between them changes the dialog's height and not
    // its width.
    pagesHost_->setFixedWidth(kWidth - 2 * Spacing::lg);
    auto* pages = new QVBoxLayout(pagesHost_);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(0);
    settingsPage_ = buildSettings();
    progressPage_ = buildProgress();
    sharePage_ = buildShare();
    // The pages sit in one layout. Hidden widgets take no room there, so the visible page alone
    // sets the height.
    for (QWidget* w : {settingsPage_, progressPage_, sharePage_}) pages->addWidget(w);
    outer->addWidget(pagesHost_);

    clock_ = new QTimer(this);
    // The elapsed time has to move on even when no new progress is reported, hence a tick every
    // second. sync() starts the clock on entering the rendering phase and stops it in the others.
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, &ExportDialog::refreshTime);

    connect(&app_, &AppState::exportStateChanged, this, &ExportDialog::sync);
    // These two signals refresh the fields of the settings page and leave the phase alone.
    // Choosing the page is left to the export state signal above and to setShowYouTube().
    connect(&app_, &AppState::exportSettingsChanged, this, &ExportDialog::syncSettings);
    connect(&app_, &AppState::changed, this, &ExportDialog::syncSettings);
    sync();
}

ExportDialog::~ExportDialog() = default;

QWidget* ExportDialog::buildSettings() {
    QVBoxLayout* v = nullptr;
    QWidget* page = column(pagesHost_, &v);

    // The entries follow the order of the ExportSettings lists, and both the handlers below and
    // syncSettings() translate by position. Leaving one out or sorting them here would store a
    // different choice from the one shown.
    QStringList formats, codecs;
    for (auto f : ExportSettings::allFormats()) formats << ExportSettings::text(f);
    for (auto c : ExportSettings::allCodecs()) codecs << ExportSettings::text(c);
    format_ = new ExportSegmented(formats, page);
    codec_ = new ExportSegmented(codecs, page);
    resolution_ = new QComboBox(page);
    for (auto r : ExportSettings::allResolutions()) resolution_->addItem(ExportSettings::text(r));
    resolution_->setMaximumWidth(220);
    resolution_->setFont(Typography::caption());
    v->addWidget(settingRow(QStringLiteral("Format"), format_, page));
    v->addWidget(settingRow(QStringLiteral("Codec"), codec_, page));
    v->addWidget(settingRow(QStringLiteral("Resolution"), resolution_, page));
    v->addWidget(new KorrinDivider(false, page));

    auto* info = new QWidget(page);
    auto* irow = new QHBoxLayout(info);
    irow->setContentsMargins(0, 0, 0, 0);
    irow->setSpacing(Spacing::lg);
    // A local pointer is enough, because this text is set once and no refresh touches it, unlike
    // the duration and the frame rate.
    QLabel* audio = nullptr;
    irow->addWidget(infoItem(QStringLiteral("Duration"), &duration_, info));
    irow->addWidget(infoItem(QStringLiteral("Frame Rate"), &frameRate_, info));
    irow->addWidget(infoItem(QStringLiteral("Audio"), &audio, info));
    audio->setText(QStringLiteral("AAC"));
    irow->addStretch(1);
    v->addWidget(info);

    auto* buttons = new QWidget(page);
    auto* brow = new QHBoxLayout(buttons);
    brow->setContentsMargins(0, 0, 0, 0);
    brow->addStretch(1);
    cancel_ = makeButton(QStringLiteral("Cancel"), buttons);
    export_ = makeButton(QStringLiteral("Export\u2026"), buttons);
    brow->addWidget(cancel_);
    brow->addWidget(export_);
    v->addWidget(buttons);

    connect(format_, &ExportSegmented::chosen, this, [this](int i) {
        // Takes the current settings, changes one field and stores the whole, so the choices made
        // in the other two rows are kept.
        ExportSettings s = app_.exportSettings();
        s.format = ExportSettings::allFormats()[size_t(i)];
        app_.setExportSettings(s);
    });
    connect(codec_, &ExportSegmented::chosen, this, [this](int i) {
        ExportSettings s = app_.exportSettings();
        s.codec = ExportSettings::allCodecs()[size_t(i)];
        app_.setExportSettings(s);
    });
    // The activated signal comes from a user's choice, not from setCurrentIndex(), so filling the
    // box in syncSettings() does not store the settings again.
    connect(resolution_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (i < 0) return;
        ExportSettings s = app_.exportSettings();
        s.resolution = ExportSettings::allResolutions()[size_t(i)];
        app_.setExportSettings(s);
    });
    // The dialog does not close itself. It asks AppState to hide the sheet, as the background and
    // done buttons do, so visibility is decided in one place.
    connect(cancel_, &QPushButton::clicked, this, [this] { app_.setExportSheetVisible(false); });
    connect(export_, &QPushButton::clicked, this, [this] { app_.confirmExport(); });
    return page;
}

QWidget* ExportDialog::buildProgress() {
    QVBoxLayout* v = nullptr;
    QWidget* page = column(pagesHost_, &v);
    bar_ = new QProgressBar(page);
    // A thousand steps let the bar move by a tenth of a percent; refreshTime() scales the progress
    // to this range, so the two must change together.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    v->addWidget(bar_);

    auto* status = new QWidget(page);
    auto* srow = new QHBoxLayout(status);
    srow->setContentsMargins(0, 0, 0, 0);
    percent_ = label(QString(), Typography::monoLarge(), Colors::textPrimary(), status);
    time_ = label(QString(), Typography::caption(), Colors::textSecondary(), status);
    srow->addWidget(percent_);
    srow->addStretch(1);
    srow->addWidget(time_);
    v->addWidget(status);

    auto* buttons = new QWidget(page);
    auto* brow = new QHBoxLayout(buttons);
    brow->setContentsMargins(0, 0, 0, 0);
    brow->addStretch(1);
    background_ = makeButton(QStringLiteral("Run in Background"), buttons);
    cancelExport_ = makeButton(QStringLiteral("Cancel Export"), buttons);
    cancelExport_->setProperty("destructive", true);
    brow->addWidget(background_);
    brow->addWidget(cancelExport_);
    v->addWidget(buttons);

    // Asks for the sheet to be hidden and nothing more. Stopping the export is the job of the
    // button beside it.
    connect(background_, &QPushButton::clicked, this, [this] { app_.setExportSheetVisible(false); });
    connect(cancelExport_, &QPushButton::clicked, this, [this] { app_.cancelExport(); });
    return page;
}

QWidget* ExportDialog::buildShare() {
    QVBoxLayout* v = nullptr;
    QWidget* page = column(pagesHost_, &v);

    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("fileCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background on the card. A rule without a selector would also apply
    // to the labels and the button inside it.
    card->setStyleSheet(QStringLiteral("#fileCard { background: %1; border-radius: 5px; }")
                            .arg(Colors::controlBackground().name(QColor::HexArgb)));
    auto* crow = new QHBoxLayout(card);
    crow->setContentsMargins(Spacing::sm, Spacing::sm, Spacing::sm, Spacing::sm);
    crow->setSpacing(Spacing::sm);
    auto* film = new QLabel(card);
    film->setPixmap(Icons::render(QStringLiteral("film"), 18, Colors::textSecondary(), devicePixelRatioF()));
    crow->addWidget(film);
    auto* names = new QWidget(card);
    auto* nv = new QVBoxLayout(names);
    nv->setContentsMargins(0, 0, 0, 0);
    nv->setSpacing(2);
    fileName_ = label(QString(), Typography::captionMedium(), Colors::textPrimary(), names);
    fileSize_ = label(QString(), Typography::micro(), Colors::textTertiary(), names);
    nv->addWidget(fileName_);
    nv->addWidget(fileSize_);
    crow->addWidget(names, 1);
    showInFolder_ = makeButton(QStringLiteral("Show in Folder"), card);
    showInFolder_->setFont(Typography::caption());
    crow->addWidget(showInFolder_);
    v->addWidget(card);

    auto* tiles = new QWidget(page);
    auto* trow = new QHBoxLayout(tiles);
    trow->setContentsMargins(0, 0, 0, 0);
    trow->setSpacing(Spacing::sm);
    for (const auto& d : exporttexts::destinations()) {
        auto* tile = new ShareTile(d, tiles);
        // The destination is copied into the handler, because the loop's reference is gone by the
        // time of a click.
        connect(tile, &ShareTile::clicked, this, [this, d] { openDestination(d); });
        tiles_.push_back(tile);
        trow->addWidget(tile, 1);
    }
    v->addWidget(tiles);

    QLabel* note = label(QString::fromUtf8("Opens the upload page with your video selected in your file manager \u2014 drag it in to post."),
                         Typography::micro(), Colors::textTertiary(), page);
    note->setWordWrap(true);
    v->addWidget(note);
    v->addWidget(new KorrinDivider(false, page));

    auto* bottom = new QWidget(page);
    auto* brow = new QHBoxLayout(bottom);
    brow->setContentsMargins(0, 0, 0, 0);
    copyFile_ = makeButton(QStringLiteral("Copy File"), bottom);
    copyFile_->setIcon(QIcon(Icons::render(QStringLiteral("square.and.arrow.up"), 14, Colors::textPrimary(), devicePixelRatioF())));
    done_ = makeButton(QStringLiteral("Done"), bottom);
    brow->addWidget(copyFile_);
    brow->addStretch(1);
    brow->addWidget(done_);
    v->addWidget(bottom);

    // The path is looked up at the click rather than when the page is built, so the same page
    // serves one export after another.
    connect(showInFolder_, &QPushButton::clicked, this, [this] { seams_.reveal(completedPath()); });
    connect(copyFile_, &QPushButton::clicked, this, [this] {
        const QUrl url = QUrl::fromLocalFile(completedPath());
        // The clipboard takes ownership of this object in setMimeData(), so it has no parent and
        // is not deleted here. The file is offered as a URL list, as text and in a file manager's
        // own form, and the program that pastes picks what it understands.
        auto* mime = new QMimeData;
        mime->setUrls({url});
        mime->setText(url.toString());
        // File managers paste a copied file from this form.
        mime->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArray("copy\n") + url.toEncoded());
        QApplication::clipboard()->setMimeData(mime);
    });
    connect(done_, &QPushButton::clicked, this, &ExportDialog::finishSharing);
    return page;
}

QString ExportDialog::completedPath() const {
    const auto url = app_.exportCompletedURL();
    // Empty when no export has completed, and also when the URL does not point to a local file.
    return url ? url->toLocalFile() : QString();
}

void ExportDialog::openDestination(const exporttexts::ShareDestination& d) {
    // With a configured client the upload happens on the dialog's own page. Without one, YouTube
    // is treated like the other destinations: the file is revealed and the upload page opened.
    if (d.name == QLatin1String("YouTube") && seams_.youtubeConfigured()) {
        // Title and result are reset before the switch, because setShowYouTube() runs sync() at
        // once and that may build the panel. A result from an earlier upload is dropped here.
        ytTitle = app_.projectName();
        ytResultURL.reset();
        setShowYouTube(true);
        return;
    }
    seams_.reveal(completedPath());
    seams_.openUrl(d.uploadURL);
}

void ExportDialog::finishSharing() {
    // The completed URL counts as a finished export in sync(), so one left behind would still do
    // so the next time the sheet is opened.
    app_.setExportCompletedURL(std::nullopt);
    app_.setExportSheetVisible(false);
}

void ExportDialog::setShowYouTube(bool on) {
    if (showYouTube_ == on) return;
    showYouTube_ = on;
    sync();
}

QString ExportDialog::titleText() const { return headerTitle_->text(); }

void ExportDialog::syncSettings() {
    const ExportSettings s = app_.exportSettings();
    const auto& fs = ExportSettings::allFormats();
    const auto& cs = ExportSettings::allCodecs();
    const auto& rs = ExportSettings::allResolutions();
    // Turns each stored value into its position in the list, the reverse of the handlers in
    // buildSettings().
    format_->setCurrent(int(std::find(fs.begin(), fs.end(), s.format) - fs.begin()));
    codec_->setCurrent(int(std::find(cs.begin(), cs.end(), s.codec) - cs.begin()));
    resolution_->setCurrentIndex(int(std::find(rs.begin(), rs.end(), s.resolution) - rs.begin()));
    const Timeline& tl = app_.editorModel().timeline();
    duration_->setText(TimecodeFormatter::format(tl.durationFrames(), tl.fps));
    frameRate_->setText(exporttexts::frameRateText(tl.fps));
    // An empty timeline has no frames to render, so Export stays disabled until it has a duration.
    export_->setEnabled(tl.durationFrames() > 0);
}

void ExportDialog::refreshTime() {
    const auto p = app_.exportProgress();
    // Without a progress value the bar and the texts keep what they last showed.
    if (!p) return;
    // A clamp would let NaN through, so values that are not finite are set to 0 first. A progress
    // of 0.4567 becomes lround(456.7) = 457 of the bar's 1000 steps.
    const double v = std::isfinite(*p) ? std::clamp(*p, 0.0, 1.0) : 0.0;
    bar_->setValue(int(std::lround(v * 1000)));
    percent_->setText(exporttexts::percentText(*p));
    if (const auto started = app_.exportStartedAt()) {
        // Milliseconds to seconds: a start 90500 ms ago gives 90.5. The current time comes from
        // the replaceable clock, so it can be fixed from outside.
        const double elapsed = double(started->msecsTo(seams_.now())) / 1000.0;
        time_->setText(exporttexts::elapsedText(*p, elapsed));
        time_->show();
    } else {
        time_->clear();
        // Without a start time there is nothing to count from, so the label is hidden; the branch
        // above shows it again once there is one.
        time_->hide();
    }
}

void ExportDialog::sync() {
    // Recomputes the phase from scratch and brings header, pages, default button and clock in line
    // with it. Nothing depends on the previous phase except the signal at the end, so it can run
    // as often as the export state changes.
    const bool hasFile = app_.exportCompletedURL().has_value();
    const bool hasProgress = app_.exportProgress().has_value();
    const exporttexts::Phase phase = exporttexts::phaseFor(hasFile, hasProgress, showYouTube_);

    headerTitle_->setText(exporttexts::titleFor(hasFile, hasProgress, showYouTube_));
    headerIcon_->setPixmap(hasFile ? Icons::render(QStringLiteral("checkmark.circle.fill"), 16, Colors::success(), devicePixelRatioF())
                                   : Icons::render(QStringLiteral("square.and.arrow.up"), 16, Colors::accent(), devicePixelRatioF()));

    // The panel is made on the first visit and then hidden and shown like the other pages, so
    // coming back finds the same widget.
    if (phase == exporttexts::Phase::youtube && !youtubePage_ && seams_.youtubePanel) {
        youtubePage_ = seams_.youtubePanel(*this, pagesHost_);
        if (youtubePage_) pagesHost_->layout()->addWidget(youtubePage_);
    }
    settingsPage_->setVisible(phase == exporttexts::Phase::settings);
    progressPage_->setVisible(phase == exporttexts::Phase::rendering);
    sharePage_->setVisible(phase == exporttexts::Phase::share);
    if (youtubePage_) youtubePage_->setVisible(phase == exporttexts::Phase::youtube);

    // Enter starts the export on the settings page and finishes on the share page. In the other
    // phases neither button is the default.
    export_->setDefault(phase == exporttexts::Phase::settings);
    done_->setDefault(phase == exporttexts::Phase::share);

    if (phase == exporttexts::Phase::settings) syncSettings();
    if (phase == exporttexts::Phase::rendering) {
        refreshTime();
        // Starting a running timer again would begin its second anew, and progress signals
        // arriving faster than that would keep it from ever firing.
        if (!clock_->isActive()) clock_->start();
    } else {
        clock_->stop();
    }
    if (phase == exporttexts::Phase::share) {
        const QString path = completedPath();
        const QString name = QFileInfo(path).fileName();
        fileName_->setToolTip(name);
        // Cutting in the middle keeps the start of the name and its extension readable within 260
        // pixels; the tooltip holds the full name.
        fileName_->setText(QFontMetrics(fileName_->font()).elidedText(name, Qt::ElideMiddle, 260));
        fileSize_->setText(exporttexts::fileSizeLabel(path));
    }
    // Emitted last, when the pages have already been switched, and only for a real change, so
    // repeated progress updates within the rendering phase do not notify listeners.
    if (phase != phase_) {
        phase_ = phase;
        emit phaseChanged();
    }
}

}  // namespace morvane
