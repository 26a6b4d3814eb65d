#pragma once
// InspectorSection: the collapsible card that groups a tab's rows.
//
//   v [icon] Title
//       row
//       row
//
// The heading is one flat button (chevron, accent symbol, title); a click
// flips `expanded`, which starts true for every new section and is never
// saved. The rows go into contentLayout(), indented by Spacing::md; while
// collapsed they are hidden. The section reads and writes nothing else.

#include <QString>
#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace morvane {

class InspectorSection : public QWidget {
    Q_OBJECT
public:
    InspectorSection(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    QString title() const { return title_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Where the section's rows go (leading-aligned, spacing Spacing::sm).
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    QWidget* content() const { return content_; }
    QAbstractButton* heading() const { return heading_; }

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    bool expanded_ = true;
    QAbstractButton* heading_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};


}  // namespace morvane
