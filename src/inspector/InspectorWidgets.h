#pragma once
// Small painted pieces shared by the inspector's tabs and rows: a symbol
// label, the fold chevron, plain symbol buttons, the rounded chips and text
// lines painted by their rows. Each paints from its own state only.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QSpacerItem>
#include <QWidget>

#include <vector>

class QMenu;

namespace morvane {

// The symbol picture Icons::render draws, kept in QPixmapCache: rows repaint
// the same few symbols in the same colours, and parsing the SVG is the bulk
// of painting one.
QPixmap symbolPixmap(const QString& systemName, int size, const QColor& color, qreal devicePixelRatio);

// A symbol (Icons) drawn at `size` in `color`.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(QString systemName, int size, QColor color, QWidget* parent = nullptr);
    void setSymbol(const QString& systemName);
    void setColor(const QColor& color);
    const QString& symbol() const { return name_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    int size_;
    QColor color_;
};

// A symbol drawn by the widget that holds it rather than by a widget of its
// own: a fixed `size` square in the layout, spaced as a SymbolLabel is, that
// the owner paints in its paintEvent. Rows with many symbols stay cheaper to
// build and style.
class SymbolItem : public QSpacerItem {
public:
    SymbolItem(QString systemName, int size, QColor color);
    bool isEmpty() const override { return false; }
    // Draws the symbol centred in the place the layout gave it.
    void paint(QPainter& painter, qreal devicePixelRatio) const;

private:
    QString name_;
    int size_;
    QColor color_;
};

// A line of text drawn by the widget that holds it rather than by a label:
// a layout place the size a QLabel of that font and text asks for, and the
// text drawn there as the label draws it (left, vertically centred, in the
// item's colour). The place keeps the text's width, as a label beside a
// stretch does. Rows built by the dozen hold their titles this way: a label
// widget per line was a large share of building a tab.
class TextItem : public QSpacerItem {
public:
    TextItem(const QString& text, QFont font, QColor color);
    bool isEmpty() const override { return false; }
    QSizePolicy::ControlTypes controlTypes() const override { return QSizePolicy::Label; }

    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    // Each tells whether anything changed: the owner repaints, and for a new
    // text lays out again (TextItemHost::refit).
    bool setText(const QString& text);
    bool setColor(const QColor& color);
    void paint(QPainter& painter) const;

private:
    QString text_;
    QFont font_;
    QColor color_;
};

// A plain container that paints the text items placed in its layouts.
class TextItemHost : public QWidget {
public:
    using QWidget::QWidget;
    // `item` stands in one of this widget's layouts, which own it.
    TextItem* hold(TextItem* item);
    // After a text changed: its place is measured again.
    static void refit(QWidget* owner);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<TextItem*> items_;
};

// A popup menu for `owner` (a menu button) that is not its child widget: the
// menu is styled when it first opens instead of with every row that builds
// one, and is deleted with `owner`. Windows take neither font nor palette
// from their parent, so it looks the same either way.
QMenu* ownedMenu(QWidget* owner);

// A flat symbol button: the symbol in `color`, or in the tertiary colour
// while disabled. No background.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(QString systemName, int size, QColor color, const QString& tooltip, QWidget* parent = nullptr);
    void setSymbol(const QString& systemName);
    void setColor(const QColor& color);
    const QString& symbol() const { return name_; }
    // The colour drawn in the current state.
    QColor drawnColor() const;
    QSize sizeHint() const override { return {size_ + 6, size_ + 6}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    int size_;
    QColor color_;
};

// A rounded chip: an optional symbol and a caption title; accent on muted
// accent while highlighted, else secondary text on the control fill.
class ChipButton : public QAbstractButton {
    Q_OBJECT
public:
    ChipButton(const QString& title, QString systemName, int hPad, int vPad, QWidget* parent = nullptr);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    QColor foreground() const;
    QColor background() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    int hPad_;
    int vPad_;
    bool highlighted_ = false;
};

// Shows or hides `widget`. A child that was never shown or hidden on its own
// and whose parent is not visible yet is left alone when asked to show: it
// appears with its parent, and showing it now would polish it and lay it out
// ahead of time (the bulk of building a tab).
void setShown(QWidget* widget, bool shown);

// A caption-sized text line in a theme colour (placeholders, headings).
QLabel* themedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Sets a label's text colour (a theme colour becomes the label's "tone",
// which the panel's style sheet draws; see labelToneStyleSheet()).
void setLabelColor(QLabel* label, const QColor& color);
// The style-sheet rules that colour labels by tone.
QString labelToneStyleSheet();

}  // namespace morvane
