#pragma once
// Small controls of the colour and text tabs:
//
//   - LinkButton: a text-only button ("Reset Wheels") in the caption type and
//     accent colour, no bezel.
//   - ChoiceMenuButton: a borderless menu button at its natural size whose
//     caption is the current choice; its menu is filled by the owner's
//     builder each time it opens (sections with addSection, checkable items
//     with a check mark on the current one), so a long list (the fonts) costs
//     nothing until it is shown.
//   - ColorWell: a 40-pixel swatch of the current colour; a click opens a
//     colour chooser without an alpha channel and colorChosen() reports the
//     accepted colour.
//
// Each paints or shows only its own state; the owner writes the document.
// GUI thread only.

#include <QColor>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QToolButton>

#include <functional>

class QColorDialog;

namespace morvane {

class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
};

class ChoiceMenuButton : public QToolButton {
    Q_OBJECT
public:
    // Fills the (emptied) menu just before it opens.
    using Builder = std::function<void(QMenu& menu)>;

    explicit ChoiceMenuButton(Builder builder, QWidget* parent = nullptr);
    // The caption shown on the button.
    void setCaption(const QString& caption);
    QString caption() const { return text(); }
    // The menu, made on first use (a tab shows many menu buttons and opens few).
    QMenu* choices();
    // Fills the menu now, as opening it does (tests and keyboard use).
    void rebuild();
    bool isMenuOpen() const;

    // Adds an item that shows a check mark when `checked` and runs `chosen`.
    static QAction* addChoice(QMenu& menu, const QString& text, bool checked, std::function<void()> chosen);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    Builder builder_;
    QMenu* menu_ = nullptr;
};

class ColorWell : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorWell(const QString& title, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // The chooser while it is open, else null.
    QColorDialog* dialog() const { return dialog_; }
    QSize sizeHint() const override { return {40, 20}; }

signals:
    void colorChosen(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void openDialog();

    QString title_;
    QColor color_ = Qt::white;
    QColorDialog* dialog_ = nullptr;
};

}  // namespace morvane
