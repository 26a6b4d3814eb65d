/*
 * Supplies the small drawn parts of the inspector: symbols, texts, buttons and labels in theme
 * colours. Symbols are drawn through symbolPixmap() and its cache. SymbolItem and TextItem are
 * layout spacers, not widgets: they only reserve a place, and the widget that owns the layout must
 * paint them and refit itself when a text changes size. Label colours work in two halves:
 * setLabelColor() tags a label with a tone, and the rules from labelToneStyleSheet() must be in a
 * style sheet that covers it.
 */
#include "inspector/InspectorWidgets.h"

#include <QFontMetrics>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QEvent>
#include <QPainterPath>
#include <QMenu>
#include <QPixmapCache>
#include <QVariant>
#include <QStyle>

#include <vector>

#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

QPixmap symbolPixmap(const QString& systemName, int size, const QColor& color, qreal devicePixelRatio) {
    // Whatever changes the picture must be in the key, or a wrong pixmap comes back. The symbol
    // "plus" at 12 in opaque red on a ratio of 2 gives "morvane.symbol/plus/12/ffff0000/2".
    const QString key = QStringLiteral("morvane.symbol/%1/%2/%3/%4")
                            .arg(systemName)
                            .arg(size)
                            .arg(color.rgba64().toArgb32(), 8, 16)
                            .arg(devicePixelRatio);
    QPixmap pm;
    // QPixmapCache may drop entries at any time, so a miss is normal and simply renders again. The
    // rendered pixmap is returned even if the cache does not take it.
    if (!QPixmapCache::find(key, &pm)) {
        pm = Icons::render(systemName, size, color, devicePixelRatio);
        QPixmapCache::insert(key, pm);
    }
    return pm;
}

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
    p.drawPixmap(0, 0, symbolPixmap(name_, size_, color_, devicePixelRatioF()));
}

// The menu has no parent, so it takes no style sheet from the owner, and the destroyed connection
// does the deletion a parent would have done. The menu is also the connection's context: if it is
// deleted first, the connection goes with it and nothing is deleted twice.
QMenu* ownedMenu(QWidget* owner) {
    auto* menu = new QMenu;
    QObject::connect(owner, &QObject::destroyed, menu, [menu] { delete menu; });
    return menu;
}

SymbolItem::SymbolItem(QString systemName, int size, QColor color)
    : QSpacerItem(size, size, QSizePolicy::Fixed, QSizePolicy::Fixed),
      name_(std::move(systemName)),
      size_(size),
      color_(std::move(color)) {}

void SymbolItem::paint(QPainter& painter, qreal devicePixelRatio) const {
    // Where a fixed-size widget of the same size would stand in this place.
    const QRect r = geometry();
    // Integer centring keeps the symbol on whole pixels: size 11 in a rectangle 20 high at y = 4
    // lands at 4 + 9 / 2 = 8.
    const QPoint at(r.x() + (r.width() - size_) / 2, r.y() + (r.height() - size_) / 2);
    painter.drawPixmap(at, symbolPixmap(name_, size_, color_, devicePixelRatio));
}

namespace {

// The size a QLabel of `font` asks for `text` (no margin, indent or frame):
// the text's bounding box as the label measures it. The same few titles
// come back in every row and tab.
QSize labelTextSize(const QString& text, const QFont& font) {
    // Keyed by font as well as text, since the same title measures differently in another font.
    // The hash has no lock, so this belongs to the GUI thread.
    static QHash<std::pair<QString, QString>, QSize> sizes;
    const auto key = std::make_pair(font.key(), text);
    auto it = sizes.constFind(key);
    if (it == sizes.constEnd())
        it = sizes.insert(key, QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft | Qt::TextExpandTabs, text).size());
    return *it;
}

// The vertical centring matters because a TextItem's vertical policy is Preferred: the layout may
// give it more height than its text needs.
constexpr int kLabelFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs | Qt::TextForceLeftToRight;

}  // namespace

TextItem::TextItem(const QString& text, QFont font, QColor color)
    : QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Preferred),
      text_(text),
      font_(std::move(font)),
      color_(std::move(color)) {
    // The base class is built before text_ and font_ exist, so the spacer starts at 0 by 0 and
    // gets its real size here.
    const QSize size = labelTextSize(text_, font_);
    changeSize(size.width(), size.height(), QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// Returns true if the text changed. changeSize() does not tell the layout about the new size, so
// the caller must then refit the owner, see TextItemHost::refit().
bool TextItem::setText(const QString& text) {
    if (text == text_) return false;
    text_ = text;
    const QSize size = labelTextSize(text_, font_);
    changeSize(size.width(), size.height(), QSizePolicy::Fixed, QSizePolicy::Preferred);
    return true;
}

// True means that a repaint is due; the size stays the same, so no refit is needed.
bool TextItem::setColor(const QColor& color) {
    if (color == color_) return false;
    color_ = color;
    return true;
}

void TextItem::paint(QPainter& painter) const {
    if (text_.isEmpty()) return;
    // With the hints a label's own painter has.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(font_);
    painter.setPen(color_);
    painter.drawText(geometry(), kLabelFlags, text_);
    painter.restore();
}

// Only records the item for painting. The caller must also add it to a layout, which gives it its
// geometry, and keep it alive as long as the host paints.
TextItem* TextItemHost::hold(TextItem* item) {
    items_.push_back(item);
    return item;
}

void TextItemHost::refit(QWidget* owner) {
    // Invalidating drops the layout's cached sizes, updateGeometry() passes the change on to the
    // parent's layout, and update() repaints, which a spacer item cannot ask for itself.
    if (QLayout* l = owner->layout()) l->invalidate();
    owner->updateGeometry();
    owner->update();
}

void TextItemHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (const TextItem* item : items_) item->paint(p);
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

// A disabled button is drawn in the tertiary colour while color_ stays untouched, so enabling it
// brings its own colour back.
QColor SymbolButton::drawnColor() const { return isEnabled() ? color_ : KorrinTheme::Colors::textTertiary(); }

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPointF at((width() - size_) / 2.0, (height() - size_) / 2.0);
    p.drawPixmap(at, symbolPixmap(name_, size_, drawnColor(), devicePixelRatioF()));
}

ChipButton::ChipButton(const QString& title, QString systemName, int hPad, int vPad, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(systemName)), hPad_(hPad), vPad_(vPad) {
    setText(title);
    setFont(KorrinTheme::Typography::caption());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    // Must follow setText() and setFont(), which sizeHint() measures. The size is fixed from here
    // on, and setHighlighted() changes colours only.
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

// A symbol adds its side of 9 and a gap of 3, numbers that paintEvent() repeats and that must
// change together. For a text 40 wide and 14 high, with a symbol and paddings of 6 and 3, the
// result is 40 + 12 + 12 = 64 by 14 + 6 = 20.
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
        p.drawPixmap(QPointF(x, (height() - 9) / 2.0), symbolPixmap(symbol_, 9, fg, devicePixelRatioF()));
        x += 9 + 3;
    }
    p.setPen(fg);
    p.setFont(font());
    // The text gets one pixel more than its measured width: in a chip 64 wide with a padding of 6
    // and a symbol, x is 18 and the rectangle 64 - 18 - 6 + 1 = 41 wide for a text of 40.
    p.drawText(QRect(x, 0, width() - x - hPad_ + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void setShown(QWidget* widget, bool shown) {
    // A child that was never explicitly shown or hidden appears together with its parent, so
    // showing it under a hidden parent can be skipped. Hiding is never skipped, and a widget
    // hidden earlier still gets its explicit show.
    if (shown && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->parentWidget() &&
        !widget->parentWidget()->isVisible())
        return;
    widget->setVisible(shown);
}

QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

const std::vector<std::pair<const char*, QColor>>& labelTones() {
    using namespace KorrinTheme::Colors;
    // The colours are read from the theme once, on the first call.
    static const std::vector<std::pair<const char*, QColor>> tones{
        {"primary", textPrimary()}, {"secondary", textSecondary()}, {"tertiary", textTertiary()},
        {"accent", accent()},       {"success", success()},         {"warning", warning()},
    };
    return tones;
}

namespace {

// Puts a label's exact theme colour back into its palette whenever a style
// (re)polishes it, so the palette reads what setLabelColor was given.
class LabelColorKeeper : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::PaletteChange) {
            auto* label = qobject_cast<QLabel*>(watched);
            const QVariant kept = watched->property("themedColor");
            if (label && kept.isValid()) {
                const QColor c = kept.value<QColor>();
                QPalette p = label->palette();
                // setPalette() sends a PaletteChange that comes back to this filter; the
                // comparison ends that round once the colour is right.
                if (p.color(QPalette::WindowText) != c) {
                    p.setColor(QPalette::WindowText, c);
                    label->setPalette(p);
                }
            }
        }
        // The event is only observed, and the label still handles it.
        return false;
    }
};

// One keeper serves all labels and is never deleted. Installing it again on the same label does
// not make it run twice, so setLabelColor() need not check.
LabelColorKeeper* labelColorKeeper() {
    static LabelColorKeeper* keeper = new LabelColorKeeper;
    return keeper;
}

}  // namespace

void setLabelColor(QLabel* label, const QColor& color) {
    const char* tone = nullptr;
    // If two tones share a colour the later one wins, which draws the same.
    for (const auto& [name, c] : labelTones())
        if (c == color) tone = name;
    // Both must match before the work is skipped, as a polish can change the palette while the
    // property still holds the colour.
    if (label->property("themedColor").value<QColor>() == color &&
        label->palette().color(QPalette::WindowText) == color)
        return;
    // Stored before the repolish below, during which the keeper reads it; otherwise the keeper
    // would put the previous colour back.
    label->setProperty("themedColor", color);
    label->installEventFilter(labelColorKeeper());
    // Under the panel's style sheet, polishing (again on every move into a
    // styled parent) replaces the palette: the sheet draws a label by its
    // tone, and the keeper restores the exact colour in the palette after
    // each polish. Colours outside the theme get a sheet of their own.
    if (tone) {
        label->setProperty("tone", QString::fromLatin1(tone));
        // Property selectors are evaluated when a widget is polished, so a label already polished
        // needs another round to pick up its new tone. One not yet polished finds it on its first.
        if (label->testAttribute(Qt::WA_WState_Polished)) {
            label->style()->unpolish(label);
            label->style()->polish(label);
        }
    } else {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    }
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// Built from the same table that setLabelColor() searches, so each tone it can assign has a rule
// here.
QString labelToneStyleSheet() {
    QString out;
    for (const auto& [name, c] : labelTones())
        out += QStringLiteral("QLabel[tone=\"%1\"] { color: %2; }").arg(QLatin1String(name), c.name(QColor::HexArgb));
    return out;
}

}  // namespace morvane
