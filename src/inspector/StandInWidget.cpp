#include "inspector/StandInWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QSet>
#include <QStyle>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace morvane {

namespace {

// Until its control is made, a stand-in reads as that control to assistive
// tools: its role, name and value.
class StandInAccessible : public QAccessibleWidget {
public:
    explicit StandInAccessible(QWidget* w) : QAccessibleWidget(w) {}
    QAccessible::Role role() const override {
        auto* s = static_cast<StandInWidget*>(widget());
        return s->isMade() ? QAccessible::Client : s->accessibleRole();
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<StandInWidget*>(widget())->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* standInAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(StandInWidget::staticMetaObject.className()) && object->isWidgetType())
        return new StandInAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

StandInWidget::StandInWidget(int wakes, QWidget* parent) : QWidget(parent), wakes_(wakes) {
    static const bool accessible = (QAccessible::installFactory(standInAccessible), true);
    (void)accessible;
    if (wakes_ & onDragEnter) setAcceptDrops(true);
}

QWidget* StandInWidget::real() {
    if (!real_) {
        adopt(makeReal());
        setFocusProxy(real_);
    }
    return real_;
}

void StandInWidget::adopt(QWidget* control) {
    control->setGeometry(rect());
    // Right after the stand-in in the focus chain, where the control stood.
    QWidget::setTabOrder(this, control);
    real_ = control;
    control->setVisible(true);
    // A control settles what it draws from (a line edit's scroll) when it
    // paints; an event handed on before then would meet it unsettled.
    if (control->isVisible()) control->repaint();
}

void StandInWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    const bool fresh = !real_;
    if (fresh) adopt(makeReal());
    real_->setFocus(event->reason());
    // Set once the control holds the focus: a proxy set while the stand-in
    // holds it would move the focus on with another reason.
    if (fresh) setFocusProxy(real_);
}

bool StandInWidget::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            real();
            [[fallthrough]];
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            // The press that made the control, and the rest of its gesture,
            // reach the stand-in; the control lies on it at the same place.
            if (!real_) break;
            const std::unique_ptr<QEvent> copy(event->clone());
            QCoreApplication::sendEvent(real_, copy.get());
            event->setAccepted(copy->isAccepted());
            return true;
        }
        case QEvent::Enter:
            if (wakes_ & onHover) real();
            break;
        case QEvent::DragEnter:
            if (wakes_ & onDragEnter) {
                // The next move over the stand-in finds the control and enters it.
                real();
                event->ignore();
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void StandInWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (real_) real_->setGeometry(rect());
}

const StandInHints& standInHints(const QWidget* standIn, const char* kind,
                                 const std::function<StandInHints(QWidget*)>& measure) {
    struct Entry {
        QString appSheet;
        StandInHints hints;
    };
    static std::map<std::pair<const QStyle*, std::string>, Entry> cache;
    static QSet<const QStyle*> watched;
    const QStyle* style = standIn->style();
    const QString sheet = qApp->styleSheet();
    const auto key = std::make_pair(style, std::string(kind));
    auto it = cache.find(key);
    if (it != cache.end() && it->second.appSheet == sheet) return it->second.hints;
    if (!watched.contains(style)) {
        watched.insert(style);
        QObject::connect(style, &QObject::destroyed, [style] {
            watched.remove(style);
            std::erase_if(cache, [style](const auto& e) { return e.first.first == style; });
        });
    }
    const StandInHints hints = measure(const_cast<QWidget*>(standIn));
    return cache.insert_or_assign(key, Entry{sheet, hints}).first->second.hints;
}

}  // namespace morvane
