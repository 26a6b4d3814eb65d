/*
 * A fixed-size button that paints itself from two flags, active and hovering. Pointer events and
 * setters change the state and request a repaint; paintEvent then asks symbolColor and
 * backgroundColor what to draw, both testing active first. Clicks run the stored action.
 */
#include "ui/components/KorrinIconButton.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

KorrinIconButton::KorrinIconButton(QString systemName, bool isActive, std::optional<QString> tooltip,
                                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), systemName_(std::move(systemName)), isActive_(isActive), action_(std::move(action)) {
    setFixedSize(28, 28);
    setCursor(Qt::ArrowCursor);
    // Neither a click nor Tab moves the keyboard focus here, so a text field being edited keeps
    // it.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tooltip.value_or(QString()));
    // Without a tooltip the symbol name is what assistive tools get. It is read from the member
    // because the parameter has already been moved from.
    setAccessibleName(tooltip.value_or(systemName_));
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The action is looked up at click time, so one replaced through setAction takes effect
        // without reconnecting; an empty one is skipped.
        if (action_) action_();
    });
}

void KorrinIconButton::setSystemName(const QString& name) {
    systemName_ = name;
    update();
}

void KorrinIconButton::setActive(bool active) {
    if (isActive_ == active) return;
    isActive_ = active;
    update();
}

QColor KorrinIconButton::symbolColor() const {
    if (isActive_) return KorrinTheme::Colors::accent();
    return isHovering_ ? KorrinTheme::Colors::textPrimary() : KorrinTheme::Colors::textSecondary();
}

QColor KorrinIconButton::backgroundColor() const {
    if (isActive_) return KorrinTheme::Colors::accentMuted();
    return isHovering_ ? KorrinTheme::Colors::controlBackgroundHover() : QColor(Qt::transparent);
}

void KorrinIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, 28, 28);
    const QColor bg = backgroundColor();
    // Zero alpha means the idle state, where the fill is skipped altogether.
    if (bg.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(r, KorrinTheme::Radius::sm, KorrinTheme::Radius::sm);
        p.fillPath(path, bg);
    }
    const int symbol = 13;
    const QPixmap pm = Icons::render(systemName_, symbol, symbolColor(), devicePixelRatioF());
    // Centres the symbol: (28 - 13) / 2 leaves 7.5 pixels on each side.
    p.drawPixmap(QPointF((28 - symbol) / 2.0, (28 - symbol) / 2.0), pm);
}

void KorrinIconButton::enterEvent(QEnterEvent* e) {
    isHovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void KorrinIconButton::leaveEvent(QEvent* e) {
    isHovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

}  // namespace morvane
