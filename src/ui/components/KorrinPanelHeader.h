#pragma once
// KorrinPanelHeader: the header strip at the top of a side panel: the title
// in upper case (10-pixel medium, 0.6 pixels of tracking, secondary text
// colour), a flexible space and an optional accessory at the trailing end.
//
// korrinPanelHeader() gives any row the same styling: 32 pixels tall,
// 12 pixels of horizontal padding, the panel-header fill and a 1-pixel
// hairline along the bottom edge.

#include <QLabel>
#include <QString>
#include <QWidget>

namespace morvane {

// Styles `row` as a panel header (height, padding, fill, bottom hairline).
void korrinPanelHeader(QWidget* row);

class KorrinPanelHeader : public QWidget {
    Q_OBJECT
public:
    // `accessory` (optional) is re-parented into the header.
    explicit KorrinPanelHeader(const QString& title, QWidget* accessory = nullptr, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QWidget* accessory() const { return accessory_; }

private:
    QLabel* title_;
    QWidget* accessory_;
};

}  // namespace morvane
