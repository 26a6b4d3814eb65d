/*
 * Builds a card from a clickable heading above a content widget, and paints the rounded background
 * behind both. The constructor creates the two parts and connects the heading's click to
 * setExpanded(), the single place where the expanded flag, the chevron and the content's
 * visibility change together. Callers put their rows into the content layout, so collapsing the
 * section hides them all through one parent.
 */
#include "inspector/InspectorSection.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "inspector/InspectorWidgets.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace {

// The heading: chevron, symbol, title and space, all one flat button.
class SectionHeading : public QAbstractButton {
public:
    SectionHeading(const QString& title, const QString& systemImage, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        chevron = new SymbolLabel(QStringLiteral("chevron.down"), 9, KorrinTheme::Colors::textTertiary(), this);
        row->addWidget(chevron);
        row->addWidget(new SymbolLabel(systemImage, 11, KorrinTheme::Colors::accent(), this));
        auto* label = themedLabel(title, KorrinTheme::Typography::captionMedium(), KorrinTheme::Colors::textPrimary(), this);
        // Lets the mouse events over the title reach the button underneath, so a click on the text
        // counts as a click on the heading.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
        row->addStretch(1);
    }
    SymbolLabel* chevron = nullptr;

protected:
    // The child widgets draw the whole heading. QAbstractButton leaves paintEvent pure virtual, so
    // an empty override is still required.
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

InspectorSection::InspectorSection(const QString& title, const QString& systemImage, QWidget* parent)
    : QWidget(parent), title_(title) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(KorrinTheme::Spacing::sm, KorrinTheme::Spacing::sm, KorrinTheme::Spacing::sm,
                               KorrinTheme::Spacing::sm);
    column->setSpacing(KorrinTheme::Spacing::sm);
    auto* heading = new SectionHeading(title, systemImage, this);
    heading_ = heading;
    column->addWidget(heading_);

    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(KorrinTheme::Spacing::md, 0, 0, 0);
    contentLayout_->setSpacing(KorrinTheme::Spacing::sm);
    column->addWidget(content_);

    connect(heading_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void InspectorSection::setExpanded(bool expanded) {
    // A repeated call with the same value emits nothing, so expandedChanged reports real changes
    // only.
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    // The cast holds because the constructor stores a SectionHeading in heading_. It also starts
    // with "chevron.down", matching expanded_ = true.
    static_cast<SectionHeading*>(heading_)->chevron->setSymbol(expanded ? QStringLiteral("chevron.down")
                                                                          : QStringLiteral("chevron.right"));
    content_->setVisible(expanded);
    // Emitted last, so a listener finds the flag, chevron and content already in the new state.
    emit expandedChanged(expanded);
}

void InspectorSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), KorrinTheme::Radius::sm, KorrinTheme::Radius::sm);
    p.fillPath(path, KorrinTheme::Colors::panelElevated());
}

}  // namespace morvane
