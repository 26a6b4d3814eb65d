#pragma once
// KorrinIconButton: the square symbol button of toolbars and the title bar.
// A 28 x 28 square with a 13-pixel medium symbol: accent on muted accent when
// active; otherwise primary text colour on the hover fill while the pointer is
// over it, and secondary text colour on nothing (the panel shows through)
// when it is not. Active wins over hover. Corners of radius Radius::sm.

#include <QAbstractButton>
#include <QString>

#include <functional>
#include <optional>

namespace morvane {

class KorrinIconButton : public QAbstractButton {
    Q_OBJECT
public:
    KorrinIconButton(QString systemName, bool isActive, std::optional<QString> tooltip, std::function<void()> action,
                     QWidget* parent = nullptr);

    const QString& systemName() const { return systemName_; }
    void setSystemName(const QString& name);
    bool isActive() const { return isActive_; }
    void setActive(bool active);
    bool isHovering() const { return isHovering_; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    // The colours drawn in the current state.
    QColor symbolColor() const;
    QColor backgroundColor() const;  // transparent when nothing is drawn

    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString systemName_;
    bool isActive_ = false;
    bool isHovering_ = false;
    std::function<void()> action_;
};

}  // namespace morvane
