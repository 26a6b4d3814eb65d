#pragma once
// Small pieces the panels build their rows from: a label that shows its text
// as plain text (never rich text) in a given font and colour, and a colour
// written the way style sheets take it, "rgba(r,g,b,a)" with the alpha as 0..1.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace morvane {

QString styleSheetRgba(const QColor& c);

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

}  // namespace morvane
