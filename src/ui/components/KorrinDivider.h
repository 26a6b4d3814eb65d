#pragma once
// KorrinDivider: the 1-pixel separator between panels and sections, filled
// with the divider colour; vertical ones take the full height offered,
// horizontal ones the full width.

#include <QWidget>

namespace morvane {

class KorrinDivider : public QWidget {
    Q_OBJECT
public:
    explicit KorrinDivider(bool vertical, QWidget* parent = nullptr);
    bool isVertical() const { return vertical_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool vertical_;
};

}  // namespace morvane
