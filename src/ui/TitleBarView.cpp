/*
 * Builds the window's top bar and ties its controls to AppState. Edits and clicks write to
 * AppState, and its change signals bring the name field and the agent button up to date, so
 * changes made elsewhere show here too. Return in the name field takes a separate path that tidies
 * the name and releases the focus. The logo is loaded once and shared by the bar and the query for
 * its presence.
 */
#include "ui/TitleBarView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "model/resources/AppResources.h"
#include "ui/AppState.h"
#include "ui/components/KorrinDivider.h"
#include "ui/components/KorrinIconButton.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"
#include "ui/WindowText.h"

namespace morvane {

namespace {
// The shipped logo, looked up once per process; none when missing or unreadable.
const std::optional<QPixmap>& appLogo() {
    // A failed lookup is remembered as well, so hasLogo() and every title bar get the same answer
    // for the life of the process.
    static const std::optional<QPixmap> logo = []() -> std::optional<QPixmap> {
        const auto path = AppResources::url(QStringLiteral("AppLogo"), QStringLiteral("png"));
        if (!path) return std::nullopt;
        QPixmap pm(*path);
        if (pm.isNull()) return std::nullopt;
        return pm;
    }();
    return logo;
}

// Sets both roles because labels draw with WindowText while text entry widgets draw with Text.
// Working on a copy of the palette leaves the widget's other colours as they were.
void setTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}
}  // namespace

// ---- Project name field ----------------------------------------------------------------------

ProjectNameField::ProjectNameField(AppState& app, QWidget* parent) : QLineEdit(parent), app_(app) {
    setFrame(false);
    setPlaceholderText(QString::fromUtf8(AppState::kUntitledProject));
    setFont(KorrinTheme::Typography::bodyMedium());
    setToolTip(QStringLiteral("Click to rename — Ctrl+S to save the project"));
    const QColor c = KorrinTheme::Colors::textSecondary();
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; color: rgba(%1,%2,%3,%4); }")
                      .arg(c.red())
                      .arg(c.green())
                      .arg(c.blue())
                      .arg(c.alphaF(), 0, 'f', 3));
    // Only a click gives the field the focus; tabbing passes it by, so keystrokes do not land in
    // the project name unasked.
    setFocusPolicy(Qt::ClickFocus);
    setMaxLength(int(windowText::kMaxProjectNameChars));
    setText(app.projectName());
    // textEdited fires for the user's edits but not for setText(), so a name coming from AppState
    // is not written back to it.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { app_.setProjectName(t); });
    // textChanged fires for typed and programmatic changes alike, so the width follows both.
    connect(this, &QLineEdit::textChanged, this, [this] { fitWidth(); });
    connect(this, &QLineEdit::returnPressed, this, &ProjectNameField::commit);
    connect(&app, &AppState::projectNameChanged, this, [this] {
        // Each keystroke comes back through this signal. Skipping equal text matters because
        // setText() would move the caret to the end in the middle of an edit.
        if (text() != app_.projectName()) setText(app_.projectName());
    });
    // The first setText() ran before the width connection was made, so the starting width has to
    // be set here.
    fitWidth();
}

int ProjectNameField::fittingWidth() const {
    const QString shown = text().isEmpty() ? placeholderText() : text();
    const int w = fontMetrics().horizontalAdvance(shown) + 8;  // caret and text margins
    // Text 100 pixels wide gives 108; at 300 the field stops at 260 and the line edit scrolls its
    // content.
    return std::min(kMaxWidth, w);
}

void ProjectNameField::fitWidth() { setFixedWidth(fittingWidth()); }

QString ProjectNameField::committedName(const QString& typed) {
    // Other white space, such as a no-break space, counts as part of the name.
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The two indices close in from the ends and meet when everything is blank, so "  My Film "
    // gives "My Film" and three spaces give an empty result, which the default name replaces.
    qsizetype b = 0, e = typed.size();
    while (b < e && isBlank(typed[b])) ++b;
    while (e > b && isBlank(typed[e - 1])) --e;
    const QString trimmed = typed.mid(b, e - b);
    return trimmed.isEmpty() ? QString::fromUtf8(AppState::kUntitledProject) : trimmed;
}

void ProjectNameField::commit() {
    // Starts from the app's name, which holds every keystroke, rather than from the field's text,
    // which setMaxLength() may have cut.
    const QString name = committedName(app_.projectName());
    app_.setProjectName(name);
    // Needed when the stored name was already tidy or the change signal has not refreshed the
    // field; otherwise it does nothing.
    if (text() != name) setText(name);
    // Give the keyboard back to the editor.
    if (QWidget* w = QApplication::activeWindow()) {
        // Clears whichever widget holds the active window's focus, normally this field.
        if (QWidget* f = w->focusWidget()) f->clearFocus();
    } else {
        // With no active window there is no focus widget to ask for, so the field drops its own
        // focus.
        clearFocus();
    }
}

// ---- Title bar ----------------------------------------------------------------------------------

bool TitleBarView::hasLogo() { return appLogo().has_value(); }

// Lays out one row: brand, divider and project name on the left, the action buttons on the right.
// The child widgets take the bar as parent, which deletes them with it.
TitleBarView::TitleBarView(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
    using namespace KorrinTheme;
    setFixedHeight(Metrics::titleBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(Spacing::md);
    // The desktop draws the window's own buttons in its title bar, so the
    // brand starts at the normal margin.
    row->setContentsMargins(Spacing::md, 0, Spacing::md, 0);

    // Brand.
    auto* brand = new QHBoxLayout;
    brand->setSpacing(Spacing::xs);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    const qreal dpr = devicePixelRatioF();
    if (const auto& pm = appLogo()) {
        logo->setFixedSize(20, 20);
        // Scaled to device pixels and then tagged with the ratio, so at a ratio of 2 a 40-pixel
        // image fills the 20-pixel label sharply. Without the tag it would be drawn at twice the
        // size.
        QPixmap scaled = pm->scaled(QSize(20, 20) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        logo->setPixmap(scaled);
        logo->setAlignment(Qt::AlignCenter);
    } else {
        // The gradient runs over the symbol's 15-pixel height, so both end colours show.
        QLinearGradient g(0, 0, 0, 15);
        g.setColorAt(0, Colors::accent());
        g.setColorAt(1, Colors::systemPurple());
        logo->setPixmap(Icons::render(QStringLiteral("square.stack.3d.up.fill"), 15, QBrush(g), dpr));
        logo->setFixedSize(15, 15);
    }
    brand->addWidget(logo, 0, Qt::AlignVCenter);
    auto* name = new QLabel(QStringLiteral("Morvane"), this);
    name->setObjectName(QStringLiteral("productName"));
    name->setFont(Typography::titleLarge());
    setTextColor(name, Colors::textPrimary());
    brand->addWidget(name, 0, Qt::AlignVCenter);
    row->addLayout(brand);

    auto* divider = new KorrinDivider(true, this);
    divider->setFixedHeight(18);
    row->addWidget(divider, 0, Qt::AlignVCenter);

    // Project.
    auto* project = new QHBoxLayout;
    project->setSpacing(Spacing::xxs);
    auto* folder = new QLabel(this);
    folder->setPixmap(Icons::render(QStringLiteral("folder"), 11, Colors::textTertiary(), dpr));
    folder->setFixedSize(11, 11);
    project->addWidget(folder, 0, Qt::AlignVCenter);
    nameField_ = new ProjectNameField(app, this);
    project->addWidget(nameField_, 0, Qt::AlignVCenter);
    row->addLayout(project);

    // Takes up all the spare width, which keeps the buttons at the right edge as the name field
    // grows and shrinks.
    row->addStretch(1);

    // Actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(Spacing::xs);
    // The click changes only AppState; the button's lit state follows from the signal connected
    // below, and the value passed here covers the time before the first change.
    agentButton_ = new KorrinIconButton(QStringLiteral("sparkles"), app.agentPanelVisible(), QStringLiteral("Toggle Agent"),
                                        [this] { app_.setAgentPanelVisible(!app_.agentPanelVisible()); }, this);
    exportButton_ = new KorrinIconButton(QStringLiteral("square.and.arrow.up"), false, QStringLiteral("Export"),
                                         [this] { app_.exportMovie(); }, this);
    actions->addWidget(agentButton_);
    actions->addWidget(exportButton_);
    row->addLayout(actions);

    connect(&app, &AppState::agentPanelVisibleChanged, this, [this] { agentButton_->setActive(app_.agentPanelVisible()); });
}

void TitleBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The base QWidget paints no panel colour of its own for this subclass, so the background is
    // filled here, beneath the children.
    p.fillRect(rect(), KorrinTheme::Colors::panelHeader());
}

}  // namespace morvane
