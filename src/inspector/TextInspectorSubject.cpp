/*
 * Shows the behind-subject card and, inside it, the controls for what hides the text: AI
 * detection, hand-made regions and the whole-clip analysis. SubjectCardView::refresh() passes the
 * selection to SubjectOccluderControls::refresh(), and both keep it in sel_ for their click
 * handlers. A click edits the clip through editSelectedClip(), and a refresh sets the widgets from
 * the clip again, so the clip and not the widget holds the truth. Analysis progress takes a
 * separate path: SubjectAnalysisRuns::changed leads straight to showAnalysis().
 */
#include "inspector/TextInspectorSubject.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "editor/EditorViewModel.h"
#include "inspector/InspectorTab.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SubjectAnalysisRuns.h"
#include "ui/components/KorrinToggle.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

using namespace KorrinTheme;

// The widget is asked only for its device pixel ratio, so that the symbol is rendered at the
// density of the screen it is shown on.
QIcon symbolIcon(const QString& name, int size, const QColor& color, const QWidget* for_) {
    return QIcon(Icons::render(name, size, color, for_->devicePixelRatioF()));
}

// A small push button in the micro type, optionally with a symbol.
QPushButton* miniButton(const QString& text, const QString& symbol, const QString& tooltip, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setProperty("inspectorMini", true);
    b->setFont(Typography::micro());
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tooltip);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!symbol.isEmpty()) {
        b->setIcon(symbolIcon(symbol, 10, Colors::textPrimary(), b));
        b->setIconSize(QSize(10, 10));
    }
    return b;
}

// A borderless menu button showing the "plus" symbol.
QToolButton* plusMenuButton(int size, QMenu* menu, const QString& tooltip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setProperty("inspectorMenu", true);
    b->setAutoRaise(true);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setIcon(symbolIcon(QStringLiteral("plus"), size, Colors::textPrimary(), b));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tooltip);
    // The button has an icon and no text, so without a tooltip it would have no name for assistive
    // tools.
    b->setAccessibleName(tooltip.isEmpty() ? QStringLiteral("Add") : tooltip);
    // setMenu() does not take ownership; the menu needs a parent of its own, as regionsMenu_ has.
    b->setMenu(menu);
    return b;
}

QLabel* note(const QString& text, QWidget* parent) {
    QLabel* l = themedLabel(text, Typography::micro(), Colors::textTertiary(), parent);
    l->setWordWrap(true);
    return l;
}

// Indents a widget by `inset` on its leading side.
QWidget* indented(QWidget* child, int inset, QWidget* parent) {
    // The child becomes a child of the wrapper, so a caller that wants to hide the whole line
    // reaches the wrapper through parentWidget(), as SubjectCardView::refresh() does.
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(inset, 0, 0, 0);
    row->setSpacing(0);
    child->setParent(w);
    row->addWidget(child);
    return w;
}

}  // namespace

// ---- Occluder controls -------------------------------------------------------------

SubjectOccluderControls::SubjectOccluderControls(InspectorContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    // The widgets made here last as long as the controls; only the region rows are made and
    // dropped later, by syncRegions(). No clip is known yet, so the first refresh() must follow
    // before the controls mean anything.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::xs);

    // AI subject detection.
    auto* aiLine = new QHBoxLayout;
    aiLine->setSpacing(Spacing::xs);
    aiLine->addWidget(themedLabel(QStringLiteral("AI subject detection"), Typography::caption(), Colors::textPrimary(), this));
    aiLine->addStretch(1);
    ai_ = new KorrinToggle(this);
    ai_->setAccessibleName(QStringLiteral("AI subject detection"));
    aiLine->addWidget(ai_, 0, Qt::AlignVCenter);
    column->addLayout(aiLine);
    // Connected to clicked, which setChecked() does not emit, so setting the toggle from the clip
    // cannot start another edit. The refresh afterwards puts the toggle back to the clip's value
    // if the edit did not go through.
    connect(ai_, &QAbstractButton::clicked, this, [this](bool on) {
        editSelectedClip(context_.editor, sel_, [on](Clip& c) { c.subjectUseAI = on; });
        refresh(sel_);
    });

    // Manual regions and their menu.
    auto* regionsLine = new QHBoxLayout;
    regionsLine->setSpacing(Spacing::xs);
    regionsLine->addWidget(themedLabel(QStringLiteral("Manual regions"), Typography::caption(), Colors::textSecondary(), this));
    regionsLine->addStretch(1);
    regionsMenu_ = new QMenu(this);
    regionsButton_ = plusMenuButton(11, regionsMenu_, QStringLiteral("Add a region — drag it over the object on the preview"), this);
    regionsLine->addWidget(regionsButton_);
    column->addLayout(regionsLine);
    connect(regionsMenu_->addAction(QStringLiteral("Pen — draw freehand")), &QAction::triggered, this, [this] {
        // Only the editor's state is set here. The pen row appears when the tab hears the pen's
        // clip id change and refreshes; Cancel clears the id and hides the row by the same route.
        context_.editor.setSelectedClipIDs({sel_.clipID});
        context_.editor.setPenDrawClipID(sel_.clipID);
    });
    connect(regionsMenu_->addAction(QStringLiteral("Rectangle")), &QAction::triggered, this,
            [this] { addOccluder(QStringLiteral("rect")); });
    connect(regionsMenu_->addAction(QStringLiteral("Ellipse")), &QAction::triggered, this,
            [this] { addOccluder(QStringLiteral("ellipse")); });

    // The pen row.
    penRow_ = new QWidget(this);
    auto* pen = new QHBoxLayout(penRow_);
    pen->setContentsMargins(0, 0, 0, 0);
    pen->setSpacing(Spacing::xs);
    pen->addWidget(new SymbolLabel(QStringLiteral("pencil.and.outline"), 10, Colors::accent(), penRow_));
    pen->addWidget(themedLabel(QStringLiteral("Draw on the preview…"), Typography::micro(), Colors::textSecondary(), penRow_));
    pen->addStretch(1);
    penCancel_ = miniButton(QStringLiteral("Cancel"), QString(), QString(), penRow_);
    pen->addWidget(penCancel_);
    column->addWidget(penRow_);
    connect(penCancel_, &QPushButton::clicked, this, [this] { context_.editor.setPenDrawClipID(std::nullopt); });

    // Region rows.
    auto* regionHost = new QWidget(this);
    regionBox_ = new QVBoxLayout(regionHost);
    regionBox_->setContentsMargins(0, 0, 0, 0);
    regionBox_->setSpacing(Spacing::xs);
    column->addWidget(regionHost);

    // The analysis.
    analyze_ = miniButton(QStringLiteral("Analyze clip — multi-frame accuracy"), QStringLiteral("waveform.badge.magnifyingglass"),
                          QStringLiteral("Segments the whole clip offline and smooths the masks across frames — steadier, "
                                         "more accurate occlusion than live detection"),
                          this);
    column->addWidget(analyze_, 0, Qt::AlignLeft);
    connect(analyze_, &QPushButton::clicked, this, [this] {
        // Checks the timeline first, so no analysis is started for a clip that has gone. A
        // successful start() has already updated this view through changed().
        if (context_.subjectAnalysis && liveClip(context_.editor.timeline(), sel_))
            context_.subjectAnalysis->start(sel_.clipID);
        showAnalysis();
    });
    progressRow_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(Spacing::xs);
    progressBar_ = new QProgressBar(progressRow_);
    // Steps of a tenth of a percent, so that the bar moves smoothly on long clips; showAnalysis()
    // scales the 0 to 1 progress to match.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(4);
    progress->addWidget(progressBar_, 1, Qt::AlignVCenter);
    // Digits of equal width, so the line does not jitter as the count goes up.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font comes in the system's own size and weight; both are taken from the
    // micro type to match the labels around it.
    digits.setPixelSize(Typography::micro().pixelSize());
    digits.setWeight(Typography::micro().weight());
    progressLabel_ = themedLabel(texttab::progressText(0), digits, Colors::textSecondary(), progressRow_);
    progress->addWidget(progressLabel_);
    column->addWidget(progressRow_);
    status_ = themedLabel(QString(), Typography::micro(), Colors::success(), this);
    status_->setWordWrap(true);
    column->addWidget(status_);

    if (context_.subjectAnalysis)
        connect(context_.subjectAnalysis, &SubjectAnalysisRuns::changed, this, [this](const QUuid& id) {
            // The signal is sent for every clip's run, so those of other clips are passed over.
            if (id == sel_.clipID) showAnalysis();
        });
    // These three depend on a clip's state and stay hidden until refresh() or showAnalysis() finds
    // a reason to show them.
    penRow_->hide();
    progressRow_->hide();
    status_->hide();
}

void SubjectOccluderControls::refresh(const ClipSelection& sel) {
    // Stored first, because showAnalysis() and the click handlers read sel_ and not the parameter.
    sel_ = sel;
    const Clip& clip = clipOrFallback(context_.editor.timeline(), sel_);
    {
        const QSignalBlocker quiet(ai_);
        // A clip that has never stored a choice counts as using AI detection, unlike subjectOnTop
        // in the card, where no choice means off.
        ai_->setChecked(clip.subjectUseAI.value_or(true));
    }
    // Outside pen mode the id is an empty optional, which equals no clip id, so the row is hidden.
    penRow_->setVisible(context_.editor.penDrawClipID() == sel_.clipID);
    syncRegions(clip);
    showAnalysis();
}

// Rows are rebuilt only when the ids or their order differ from the last time. Going from A, B to
// B, A rebuilds them; resizing or switching off B only updates its row, so a toggle is not
// replaced under the mouse by its own click.
void SubjectOccluderControls::syncRegions(const Clip& clip) {
    // Gives the reference below something lasting to bind to when the clip has no list, without
    // copying the list when it has one.
    static const std::vector<BlurRegion> none;
    const std::vector<BlurRegion>& list = clip.occluders ? *clip.occluders : none;
    bool same = list.size() == regions_.size();
    // When the sizes differ the loop is never entered, so regions_[i] stays within range.
    for (size_t i = 0; same && i < list.size(); ++i) same = list[i].id == regions_[i].id;
    if (!same) {
        for (RegionRow& r : regions_) {
            // Later: the change may come from a click on this very row.
            r.row->hide();
            r.row->deleteLater();
        }
        regions_.clear();
        for (const BlurRegion& region : list) {
            RegionRow r;
            r.id = region.id;
            r.row = new QWidget(this);
            auto* line = new QHBoxLayout(r.row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(Spacing::xs);
            r.icon = new SymbolLabel(texttab::regionIcon(region), 9, Colors::accent(), r.row);
            line->addWidget(r.icon);
            r.size = themedLabel(QString(), Typography::micro(), Colors::textSecondary(), r.row);
            line->addWidget(r.size);
            line->addStretch(1);
            r.enabled = new KorrinToggle(r.row);
            r.enabled->setAccessibleName(QStringLiteral("Region enabled"));
            line->addWidget(r.enabled);
            r.remove = new SymbolButton(QStringLiteral("xmark"), 9, Colors::textTertiary(), QStringLiteral("Remove region"), r.row);
            line->addWidget(r.remove);
            // The handlers keep the id and not the index or the region itself: each edit stores a
            // new list, which would leave a reference dangling, and removals shift positions.
            const QUuid id = region.id;
            connect(r.enabled, &QAbstractButton::clicked, this, [this, id](bool on) {
                mutateOccluders([&](std::vector<BlurRegion>& regions) {
                    const auto it = std::find_if(regions.begin(), regions.end(), [&](const BlurRegion& b) { return b.id == id; });
                    // A region that has gone in the meantime is passed over, and the list is
                    // stored unchanged.
                    if (it != regions.end()) it->enabled = on;
                });
            });
            connect(r.remove, &QAbstractButton::clicked, this, [this, id] {
                mutateOccluders([&](std::vector<BlurRegion>& regions) {
                    std::erase_if(regions, [&](const BlurRegion& b) { return b.id == id; });
                });
            });
            regionBox_->addWidget(r.row);
            r.row->show();
            regions_.push_back(r);
        }
    }
    // By now regions_ and the list agree in length and order whether or not the rows were rebuilt,
    // so one index serves both.
    for (size_t i = 0; i < regions_.size(); ++i) {
        const BlurRegion& region = list[i];
        regions_[i].icon->setSymbol(texttab::regionIcon(region));
        regions_[i].size->setText(texttab::regionSizeText(region));
        const QSignalBlocker quiet(regions_[i].enabled);
        regions_[i].enabled->setChecked(region.enabled);
    }
}

void SubjectOccluderControls::showAnalysis() {
    const SubjectAnalysisRuns::State s =
        context_.subjectAnalysis ? context_.subjectAnalysis->state(sel_.clipID) : SubjectAnalysisRuns::State{};
    analyze_->setVisible(!s.running);
    analyze_->setEnabled(context_.subjectAnalysis != nullptr);
    progressRow_->setVisible(s.running);
    if (s.running) {
        // The bar is kept within its range whatever value arrives: 0.256 sets it to 256, 1.2 to
        // 1000, and a value that is not finite to 0.
        const double p = std::isfinite(s.progress) ? std::clamp(s.progress, 0.0, 1.0) : 0.0;
        progressBar_->setValue(int(std::lround(p * 1000)));
        progressLabel_->setText(texttab::progressText(s.progress));
    }
    // An old outcome is never shown beside a running analysis; the status line and the progress
    // row exclude each other.
    status_->setVisible(!s.running && s.outcome.has_value());
    if (s.outcome) {
        status_->setText(s.outcome->text);
        setLabelColor(status_, s.outcome->failed ? Colors::warning() : Colors::success());
    }
}

// The way in for every change to the regions: adding, removing and switching. The change works on
// a copy, starting from an empty list when the clip has none, and the result is stored whole.
// Removing the last region therefore leaves an empty list rather than no list, which syncRegions()
// treats alike. The result is whatever editSelectedClip() reports.
bool SubjectOccluderControls::mutateOccluders(const std::function<void(std::vector<BlurRegion>&)>& change) {
    return editSelectedClip(context_.editor, sel_, [&](Clip& c) {
        std::vector<BlurRegion> list = c.occluders.value_or(std::vector<BlurRegion>{});
        change(list);
        c.occluders = std::move(list);
    });
}

bool SubjectOccluderControls::addOccluder(const QString& shape) {
    // The first edit may lead to a refresh() that overwrites sel_; the copy keeps the second edit
    // and the selection on the same clip.
    const ClipSelection sel = sel_;
    if (!mutateOccluders([&](std::vector<BlurRegion>& regions) { regions.push_back(texttab::newRegion(shape)); }))
        return false;
    // A hand-made region takes over from AI detection. This comes after the check above, so an add
    // that failed leaves the AI setting as it was.
    editSelectedClip(context_.editor, sel, [](Clip& c) { c.subjectUseAI = false; });
    context_.editor.setSelectedClipIDs({sel.clipID});
    return true;
}

// ---- The card ----------------------------------------------------------------------

SubjectCardView::SubjectCardView(InspectorContext& context, texttab::SubjectCard kind, QWidget* parent)
    : QWidget(parent), context_(context), kind_(kind) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::sm, Spacing::sm, Spacing::sm, Spacing::sm);
    column->setSpacing(Spacing::sm);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(Spacing::xs);
    titleRow->addWidget(new SymbolLabel(QStringLiteral("person.and.background.dotted"), 11, Colors::accent(), this));
    title_ = themedLabel(texttab::cardTitle(kind), Typography::captionMedium(), Colors::textPrimary(), this);
    titleRow->addWidget(title_);
    titleRow->addWidget(new SymbolLabel(QStringLiteral("sparkles"), 9, Colors::accent(), this));
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    // Made before the branches because every kind of card has these controls; either branch then
    // moves them into an indenting wrapper.
    controls_ = new SubjectOccluderControls(context_, this);
    // Only this kind has a switch and the button for a new occluder clip. For the others
    // subjectSwitch_ stays null, which refresh() takes to mean that the controls are always shown.
    if (kind == texttab::SubjectCard::textBehindSubject) {
        subjectSwitch_ = new KorrinToggle(this);
        subjectSwitch_->setAccessibleName(texttab::cardTitle(kind));
        subjectSwitch_->setToolTip(QStringLiteral(
            "AI-segments the clip's subject (person, mountain…) and draws it over every text layer, so titles slide "
            "behind it"));
        titleRow->addWidget(subjectSwitch_, 0, Qt::AlignVCenter);
        // The refresh does more than set the switch: it also shows or hides the controls below it,
        // which depend on the clip's new value.
        connect(subjectSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
            editSelectedClip(context_.editor, sel_, [on](Clip& c) { c.subjectOnTop = on; });
            refresh(sel_);
        });
        column->addWidget(indented(controls_, Spacing::md, this));
        newOccluder_ = miniButton(QStringLiteral("New occluder clip on timeline"), QStringLiteral("plus.rectangle.on.rectangle"),
                                  QStringLiteral("Adds a 'Behind Subject' clip at the playhead — trim/drag it to choose "
                                                 "exactly when text hides"),
                                  this);
        column->addWidget(indented(newOccluder_, Spacing::md, this), 0, Qt::AlignLeft);
        connect(newOccluder_, &QPushButton::clicked, this,
                [this] { context_.editor.addOccluderClip(context_.editor.playheadFrame()); });
    } else {
        const QString text = kind == texttab::SubjectCard::behindSubjectTextClip
                                 ? QStringLiteral("This text hides behind the footage's subject for exactly this clip's "
                                                  "span — drag/trim the clip to time it.")
                                 : QStringLiteral("Active only while this clip spans the timeline — drag or trim it to "
                                                  "choose the exact seconds.");
        column->addWidget(note(text, this));
        column->addWidget(indented(controls_, Spacing::md, this));
    }
}

QString SubjectCardView::title() const { return title_->text(); }

// Asks about visibility relative to the card, so the answer holds even while the card is off
// screen, and it takes in a wrapper hidden by refresh().
bool SubjectCardView::showsControls() const { return controls_->isVisibleTo(this); }

void SubjectCardView::refresh(const ClipSelection& sel) {
    sel_ = sel;
    if (subjectSwitch_) {
        const bool on = clipOrFallback(context_.editor.timeline(), sel_).subjectOnTop.value_or(false);
        {
            const QSignalBlocker quiet(subjectSwitch_);
            subjectSwitch_->setChecked(on);
        }
        // The wrappers are hidden, not just their contents; an empty wrapper would still take up
        // the column's spacing.
        controls_->parentWidget()->setVisible(on);
        newOccluder_->parentWidget()->setVisible(on);
        // Hidden controls are not refreshed and keep their earlier selection. Turning the switch
        // on comes back through here and brings them up to date before they are used.
        if (!on) return;
    }
    controls_->refresh(sel_);
}

// Paints only the rounded background, and the child widgets draw on top of it. The colour is asked
// for at each paint instead of being stored.
void SubjectCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), Radius::sm, Radius::sm);
    p.fillPath(card, Colors::panelElevated());
}

}  // namespace morvane
