/*
 * Builds the panel that shows one inspector tab at a time, and owns the run objects and the
 * context that tab works with. The constructor makes the runs, then the context that points to
 * them, then the buttons and the scroll area, and calls showTab() last because it needs all of
 * these. A button click goes to setTab(), which either restores the current button's check mark or
 * has showTab() replace the page and then emits tabChanged.
 */
#include "inspector/InspectorView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "editor/EditorViewModel.h"
#include "inspector/EffectsInspector.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/TransformInspector.h"
#include "preview/PlaybackEngine.h"
#include "tools/MCPToolExecutor.h"
#include "ui/AppState.h"
#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinPanelHeader.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

// One tab button: the tab's symbol at 12, stretched to its share of the row.
class TabButton : public QAbstractButton {
public:
    TabButton(const InspectorTabInfo& info, QWidget* parent) : QAbstractButton(parent), symbol_(info.systemImage) {
        setCheckable(true);
        // Qt does not keep the buttons exclusive; showTab() sets the check mark of each one from
        // tab_.
        setAutoExclusive(false);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QString::fromLatin1(info.tooltip));
        setAccessibleName(QString::fromLatin1(info.tooltip));
        setFixedHeight(30);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {40, 30}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
            p.fillPath(path, KorrinTheme::Colors::accentMuted());
        }
        const QColor c = isChecked() ? KorrinTheme::Colors::accent() : KorrinTheme::Colors::textSecondary();
        const int s = 12;
        // Centres the symbol: in a button 40 wide and 30 high it is drawn at (40 - 12) / 2 = 14
        // and (30 - 12) / 2 = 9.
        p.drawPixmap(QPointF((width() - s) / 2.0, (height() - s) / 2.0), symbolPixmap(symbol_, s, c, devicePixelRatioF()));
    }

private:
    QString symbol_;
};

}  // namespace

InspectorView::InspectorView(AppState& app, QWidget* parent) : InspectorView(app, Options{}, parent) {}

InspectorView::InspectorView(AppState& app, Options options, QWidget* parent)
    : QWidget(parent), app_(app), factories_(std::move(options.tabs)) {
    setObjectName(QStringLiteral("inspectorView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, KorrinTheme::Colors::panelBackground());
    setPalette(pal);
    setStyleSheet(styleSheet());

    TrackingRuns::RunnerFactory runner = std::move(options.runnerFactory);
    if (!runner) runner = [&app]() -> std::unique_ptr<ToolRunner> { return std::make_unique<MCPToolExecutor>(&app); };
    // The factory is needed twice, so it is passed on unmoved here and moved only on the next
    // line. Swapping the two would hand this object a moved-from function.
    subjectAnalysis_ = std::make_unique<SubjectAnalysisRuns>(runner);
    tracking_ = std::make_unique<TrackingRuns>(std::move(runner));
    // The editor pointer is dereferenced here, so the AppState must already have an editor when
    // the panel is built. holdLiveEdit is left empty by this list and filled in next.
    context_ = std::make_unique<InspectorContext>(
        InspectorContext{app, *app.editor(), app.library(), tracking_.get(), subjectAnalysis_.get()});

    // Looks the playback object up on each call, and gives a null token when it is not a
    // PlaybackEngine. The shared_ptr<void> still destroys the LiveEditHold properly when its last
    // copy goes, because the deleter is fixed by make_shared.
    context_->holdLiveEdit = [&app]() -> std::shared_ptr<void> {
        auto* engine = dynamic_cast<PlaybackEngine*>(&app.playback());
        if (!engine) return nullptr;
        return std::make_shared<PlaybackEngine::LiveEditHold>(engine->holdLiveEdit());
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new KorrinPanelHeader(QStringLiteral("Inspector"), nullptr, this));

    auto* tabRow = new QWidget(this);
    auto* tabs = new QHBoxLayout(tabRow);
    tabs->setContentsMargins(KorrinTheme::Spacing::xs, KorrinTheme::Spacing::xs, KorrinTheme::Spacing::xs,
                             KorrinTheme::Spacing::xs);
    tabs->setSpacing(2);
    for (const auto& info : inspectorTabs()) {
        auto* button = new TabButton(info, tabRow);
        // Stored by enum value, the same index that tabButton(), setTab() and showTab() use.
        buttons_[static_cast<size_t>(info.tab)] = button;
        tabs->addWidget(button, 1);
        const InspectorTab tab = info.tab;
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setTab(tab); });
    }
    column->addWidget(tabRow);
    column->addWidget(new KorrinDivider(false, this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("inspectorScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without a fill of its own the viewport lets the panel's background show through.
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    showTab();
}

// Members are destroyed before the QWidget base deletes its child widgets. Left to that, the tab
// would outlive context_, tracking_ and subjectAnalysis_.
InspectorView::~InspectorView() {
    // The tab refers to the context and the runs; it goes first.
    delete scroll_->widget();
    tabWidget_ = nullptr;
}

void InspectorView::setTab(InspectorTab tab) {
    // A click on a checkable button toggles it before clicked arrives, so clicking the current tab
    // has just unchecked it. The check mark is put back and the tab is not rebuilt.
    if (tab == tab_) {
        buttons_[static_cast<size_t>(tab)]->setChecked(true);
        return;
    }
    // Set before showTab(), which reads tab_ to choose the button and the factory. The signal
    // follows last, so a listener already gets the new widget from tabWidget().
    tab_ = tab;
    showTab();
    emit tabChanged(tab);
}

void InspectorView::showTab() {
    for (const auto& info : inspectorTabs()) buttons_[static_cast<size_t>(info.tab)]->setChecked(info.tab == tab_);

    // Deleted where it stands: taking it out of the scroll area first would
    // restyle every widget of the old tab once more on its way out.
    delete scroll_->widget();
    // The old tab was a descendant of the deleted page, so the pointer is cleared before the
    // factory runs and could ask for tabWidget().
    tabWidget_ = nullptr;

    // The page is made inside the scroll area, hidden, so every widget of the
    // tab is styled once, under the panel's style sheet, and shown and laid
    // out once when the whole tab stands. (Built apart and moved in, each
    // widget was styled twice.)
    auto* page = new QWidget(scroll_->viewport());
    page->setObjectName(QStringLiteral("inspectorPage"));
    page->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(KorrinTheme::Spacing::md, KorrinTheme::Spacing::md, KorrinTheme::Spacing::md,
                              KorrinTheme::Spacing::md);
    stack->setSpacing(KorrinTheme::Spacing::md);
    const InspectorTabFactory& make = factories_[tab_];
    // An empty factory is allowed: the page then holds only the stretch and tabWidget() returns
    // null.
    tabWidget_ = make ? make(*context_, page) : nullptr;
    if (tabWidget_) stack->addWidget(tabWidget_);
    // Takes up the spare height, so a short tab stays at the top of the page.
    stack->addStretch(1);
    // Comes last because QScrollArea expects the page's layout to be in place already. The scroll
    // area now owns the page, and deleting scroll_->widget() removes the whole tab with it.
    scroll_->setWidget(page);
}

QString InspectorView::styleSheet() {
    using namespace KorrinTheme::Colors;
    // The #AARRGGBB form keeps the alpha of translucent theme colours.
    auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
    // One arg() call fills the places in order, and a place may be used more than once: %3, the
    // primary text colour, serves the slider handle, the menu text and the mini buttons. The label
    // rules are appended after the substitution.
    return QStringLiteral(
               "QWidget#inspectorPage { background: transparent; }"
               "QScrollArea#inspectorScroll { background: transparent; }"
               "QSlider#sliderRowSlider::groove:horizontal { height: 3px; background: %1; border-radius: 1px; }"
               "QSlider#sliderRowSlider::sub-page:horizontal { background: %2; border-radius: 1px; }"
               "QSlider#sliderRowSlider::handle:horizontal { background: %3; width: 10px; height: 10px;"
               " margin: -4px 0; border-radius: 5px; }"
               "QLineEdit#sliderRowField { background: transparent; border: none; }"
               "QToolButton[inspectorMenu=\"true\"] { background: transparent; border: none; color: %3; padding: 1px 2px; }"
               "QToolButton[inspectorMenu=\"true\"]::menu-indicator { image: none; width: 0; }"
               "QPushButton[inspectorMini=\"true\"] { background: %4; color: %3; border: none; border-radius: 3px;"
               " padding: 1px 8px; font-size: 10px; }"
               "QPushButton[inspectorMini=\"true\"]:hover { background: %5; }"
               "QPushButton[inspectorPlain=\"true\"] { background: transparent; border: none; color: %2; padding: 0;"
               " text-align: left; }")
        .arg(css(controlBackgroundHover()), css(accent()), css(textPrimary()), css(controlBackground()),
             css(controlBackgroundHover())) +
           labelToneStyleSheet();
}

}  // namespace morvane

namespace morvane {

// Runs for each Options built with its default tabs, so a caller can replace single entries in its
// own copy without touching another panel's.
InspectorTabFactories defaultInspectorTabFactories() {
    InspectorTabFactories f;
    f.transform = [](InspectorContext& c, QWidget* parent) -> QWidget* { return new TransformInspector(c, parent); };
    f.effects = [](InspectorContext& c, QWidget* parent) -> QWidget* { return new EffectsInspector(c, parent); };
    f.color = colorTabFactory();
    f.audio = audioTabFactory();
    f.text = textTabFactory();
    return f;
}

}  // namespace morvane
