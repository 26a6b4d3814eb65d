#include "inspector/InspectorWidgets.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <vector>

#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

SymbolLabel::SymbolLabel(QString systemName, int size, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(systemName)), size_(size), color_(std::move(color)) {
    setFixedSize(size_, size_);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolLabel::setSymbol(const QString& systemName) {
    if (name_ == systemName) return;
    name_ = systemName;
    update();
}

void SymbolLabel::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, Icons::render(name_, size_, color_, devicePixelRatioF()));
}

SymbolButton::SymbolButton(QString systemName, int size, QColor color, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), name_(std::move(systemName)), size_(size), color_(std::move(color)) {
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
    setAccessibleName(tooltip.isEmpty() ? name_ : tooltip);
}

void SymbolButton::setSymbol(const QString& systemName) {
    if (name_ == systemName) return;
    name_ = systemName;
    update();
}

void SymbolButton::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

QColor SymbolButton::drawnColor() const { return isEnabled() ? color_ : KorrinTheme::Colors::textTertiary(); }

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPointF at((width() - size_) / 2.0, (height() - size_) / 2.0);
    p.drawPixmap(at, Icons::render(name_, size_, drawnColor(), devicePixelRatioF()));
}

ChipButton::ChipButton(const QString& title, QString systemName, int hPad, int vPad, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(systemName)), hPad_(hPad), vPad_(vPad) {
    setText(title);
    setFont(KorrinTheme::Typography::caption());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setFixedSize(sizeHint());
}

void ChipButton::setHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

QColor ChipButton::foreground() const {
    return highlighted_ ? KorrinTheme::Colors::accent() : KorrinTheme::Colors::textSecondary();
}

QColor ChipButton::background() const {
    return highlighted_ ? KorrinTheme::Colors::accentMuted() : KorrinTheme::Colors::controlBackground();
}

QSize ChipButton::sizeHint() const {
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text());
    if (!symbol_.isEmpty()) w += 9 + 3;
    return {w + 2 * hPad_, fm.height() + 2 * vPad_};
}

void ChipButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
    p.fillPath(path, background());
    const QColor fg = foreground();
    int x = hPad_;
    if (!symbol_.isEmpty()) {
        p.drawPixmap(QPointF(x, (height() - 9) / 2.0), Icons::render(symbol_, 9, fg, devicePixelRatioF()));
        x += 9 + 3;
    }
    p.setPen(fg);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x - hPad_ + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

const std::vector<std::pair<const char*, QColor>>& labelTones() {
    using namespace KorrinTheme::Colors;
    static const std::vector<std::pair<const char*, QColor>> tones{
        {"primary", textPrimary()}, {"secondary", textSecondary()}, {"tertiary", textTertiary()},
        {"accent", accent()},       {"success", success()},         {"warning", warning()},
    };
    return tones;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    const char* tone = nullptr;
    for (const auto& [name, c] : labelTones())
        if (c == color) tone = name;
    if (p.color(QPalette::WindowText) == color && label->property("tone").toString() == QLatin1String(tone ? tone : "")) return;
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    // Under the panel's style sheet, polishing (again on every move into a
    // styled parent) replaces a palette set earlier: the sheet colours labels
    // by their tone instead; colours outside the theme get a sheet of their own.
    if (tone) {
        label->setProperty("tone", QString::fromLatin1(tone));
        if (label->testAttribute(Qt::WA_WState_Polished)) {
            label->style()->unpolish(label);
            label->style()->polish(label);
        }
    } else {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    }
}

QString labelToneStyleSheet() {
    QString out;
    for (const auto& [name, c] : labelTones())
        out += QStringLiteral("QLabel[tone=\"%1\"] { color: %2; }").arg(QLatin1String(name), c.name(QColor::HexArgb));
    return out;
}

}  // namespace morvane
