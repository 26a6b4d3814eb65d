/*
 * Styles a row as a panel header by setting its size and padding and attaching an event filter
 * that paints the background. KorrinPanelHeader builds its title, stretch and optional accessory
 * in a layout, then applies that same function to itself.
 */
#include "ui/components/KorrinPanelHeader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {
// Paints the header fill and the bottom hairline under the row's own drawing.
class PanelHeaderPainter : public QObject {
public:
    using QObject::QObject;
    // Runs before the widget handles its own paint event. Returning false lets that event
    // continue, so the row's drawing lands on top, and the painter is gone by then because it
    // lives only inside the if block.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            auto* w = static_cast<QWidget*>(o);
            QPainter p(w);
            p.fillRect(w->rect(), KorrinTheme::Colors::panelHeader());
            p.fillRect(QRect(0, w->height() - 1, w->width(), 1), KorrinTheme::Colors::hairline());
        }
        return false;
    }
};
}  // namespace

// Install the row's layout before calling this: otherwise the padding goes on the widget itself,
// and a layout added later would put its own margins inside it.
void korrinPanelHeader(QWidget* row) {
    row->setFixedHeight(32);
    if (row->layout())
        row->layout()->setContentsMargins(KorrinTheme::Spacing::md, 0, KorrinTheme::Spacing::md, 0);
    else
        row->setContentsMargins(KorrinTheme::Spacing::md, 0, KorrinTheme::Spacing::md, 0);
    row->setAttribute(Qt::WA_StyledBackground, false);
    // The filter is a child of the row and is destroyed with it. Each call adds another one, so
    // style a row once.
    row->installEventFilter(new PanelHeaderPainter(row));
}

KorrinPanelHeader::KorrinPanelHeader(const QString& title, QWidget* accessory, QWidget* parent)
    : QWidget(parent), accessory_(accessory) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(KorrinTheme::Spacing::sm);
    title_ = new QLabel(title.toUpper(), this);
    QFont f = KorrinTheme::Typography::micro();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title_->setFont(f);
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, KorrinTheme::Colors::textSecondary());
    title_->setPalette(pal);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    if (accessory_) {
        accessory_->setParent(this);
        row->addWidget(accessory_, 0, Qt::AlignVCenter);
    }
    korrinPanelHeader(this);
}

}  // namespace morvane
