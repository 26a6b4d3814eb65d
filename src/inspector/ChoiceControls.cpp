/*
 * Provides small input widgets that report a choice by signal or callback and leave storing it to
 * their owner. The menu button creates its QMenu on the first press or key and refills it on every
 * aboutToShow, so the items reflect the state at opening time. The colour well keeps at most one
 * chooser and forwards only an accepted colour.
 */
#include "inspector/ChoiceControls.h"

#include <QColorDialog>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(KorrinTheme::Typography::caption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The panel's style sheet draws it: no bezel, accent text.
    setProperty("inspectorPlain", true);
}

ChoiceMenuButton::ChoiceMenuButton(Builder builder, QWidget* parent) : QToolButton(parent), builder_(std::move(builder)) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAutoRaise(true);
    setProperty("inspectorMenu", true);
    setFont(KorrinTheme::Typography::caption());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Because menu_ stays set, the menu is attached and aboutToShow connected just once. The button is
// the menu's parent and so deletes it.
QMenu* ChoiceMenuButton::choices() {
    if (!menu_) {
        menu_ = new QMenu(this);
        setMenu(menu_);
        connect(menu_, &QMenu::aboutToShow, this, &ChoiceMenuButton::rebuild);
    }
    return menu_;
}

bool ChoiceMenuButton::isMenuOpen() const { return menu_ && menu_->isVisible(); }

void ChoiceMenuButton::mousePressEvent(QMouseEvent* e) {
    // The menu must be attached before the base class handles the press, since InstantPopup opens
    // the menu the button has at that moment; otherwise the first press would show nothing.
    choices();
    QToolButton::mousePressEvent(e);
}

void ChoiceMenuButton::keyPressEvent(QKeyEvent* e) {
    choices();
    QToolButton::keyPressEvent(e);
}

void ChoiceMenuButton::setCaption(const QString& caption) {
    if (text() != caption) setText(caption);
}

void ChoiceMenuButton::rebuild() {
    QMenu* menu = choices();
    // clear() deletes the actions the menu owns, so a pointer returned by addChoice for this menu
    // must not be kept past the next rebuild.
    menu->clear();
    if (builder_) builder_(*menu);
}

QAction* ChoiceMenuButton::addChoice(QMenu& menu, const QString& text, bool checked, std::function<void()> chosen) {
    QAction* a = menu.addAction(text);
    a->setCheckable(true);
    a->setChecked(checked);
    // Triggering a checkable item also flips its own mark, but the handler ignores that state: the
    // next rebuild sets the marks again from what the owner passes as checked.
    QObject::connect(a, &QAction::triggered, &menu, [chosen = std::move(chosen)] {
        if (chosen) chosen();
    });
    return a;
}

ColorWell::ColorWell(const QString& title, QWidget* parent) : QAbstractButton(parent), title_(title) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openDialog);
}

// Emits nothing, so an owner can push the stored colour in without causing a write back.
void ColorWell::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ColorWell::openDialog() {
    // A second click while the chooser is open brings it forward and keeps the user's unfinished
    // choice.
    if (dialog_) return dialog_->raise();
    dialog_ = new QColorDialog(color_, this);
    dialog_->setWindowTitle(title_);
    dialog_->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QColorDialog::colorSelected, this, [this](const QColor& c) {
        QColor opaque = c;
        opaque.setAlphaF(1.0);
        emit colorChosen(opaque);
    });
    // Closing deletes the dialog, and this handler then clears the pointer, so the next click
    // builds a new chooser starting from the current colour.
    connect(dialog_, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
    dialog_->open();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-wide outline is centred on its path; the half-pixel inset keeps it inside the widget,
    // from 0.5 to 39.5 across a width of 40.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
    QColor fill = color_;
    fill.setAlphaF(1.0);
    p.fillPath(path, fill);
    p.setPen(QPen(isDown() ? KorrinTheme::Colors::accent() : KorrinTheme::Colors::divider(), 1));
    p.drawPath(path);
}

}  // namespace morvane
