/*
 * Supplies the dark look as colour and font functions, a palette and a style sheet, and separately
 * parses hexadecimal colours. The palette and the sheet both draw on the Colors functions, so a
 * shade changed there reaches every place that uses it. The sheet gets its colours as text through
 * css() and its check mark from Icons. applyToApplication sets the palette first and then the
 * sheet, and needs the QApplication to exist by then.
 */
#include "ui/theme/KorrinTheme.h"

#include "ui/theme/Icons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

#include <cctype>
#include <cmath>

namespace morvane::KorrinTheme {

namespace {
// Components are fractions from 0 to 1: canvasBackground's red of 0.055 is about 14 of 255.
QColor rgb(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
// Translucent white takes its final shade from whatever lies beneath, so one text or control
// colour works on panels of different darkness.
QColor white(double opacity) { return QColor::fromRgbF(1.f, 1.f, 1.f, float(opacity)); }
}  // namespace

namespace Colors {
QColor canvasBackground() { return rgb(0.055, 0.058, 0.067); }
QColor panelBackground() { return rgb(0.078, 0.082, 0.094); }
QColor panelElevated() { return rgb(0.098, 0.106, 0.122); }
QColor panelHeader() { return rgb(0.063, 0.067, 0.078); }
QColor divider() { return rgb(0.157, 0.169, 0.196); }
QColor hairline() { return white(0.06); }
QColor timelineBackground() { return rgb(0.043, 0.047, 0.055); }
QColor trackBackground() { return rgb(0.074, 0.078, 0.09); }
QColor trackHeader() { return rgb(0.09, 0.098, 0.114); }
QColor rulerBackground() { return rgb(0.067, 0.071, 0.082); }
QColor playhead() { return rgb(1, 0.325, 0.286); }
QColor playheadShadow() { return rgb(1, 0.325, 0.286, 0.35); }
QColor clipVideo() { return rgb(0.235, 0.478, 0.902); }
QColor clipVideoAccent() { return rgb(0.416, 0.639, 1); }
QColor clipAudio() { return rgb(0.298, 0.796, 0.463); }
QColor clipAudioAccent() { return rgb(0.463, 0.902, 0.635); }
QColor clipText() { return rgb(0.996, 0.749, 0.286); }
QColor clipAdjustment() { return rgb(0.706, 0.478, 0.902); }
QColor textPrimary() { return white(0.94); }
QColor textSecondary() { return white(0.62); }
QColor textTertiary() { return white(0.38); }
QColor textDisabled() { return white(0.22); }
QColor accent() { return rgb(0.396, 0.749, 0.996); }
// Repeats the components of accent() at 15 percent opacity; the two are not linked, so change them
// together. playheadShadow() repeats playhead() in the same way.
QColor accentMuted() { return rgb(0.396, 0.749, 0.996, 0.15); }
QColor warning() { return rgb(0.996, 0.667, 0.286); }
QColor success() { return rgb(0.322, 0.816, 0.482); }
QColor controlBackground() { return white(0.06); }
QColor controlBackgroundHover() { return white(0.1); }
QColor systemPurple() { return QColor(0xBF, 0x5A, 0xF2); }
}  // namespace Colors

namespace Typography {
QFont system(int pixelSize, QFont::Weight weight) {
    // Starts from the application's font, so family and other traits carry over and only size and
    // weight are replaced.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}
QFont titleLarge() { return system(15, QFont::DemiBold); }
QFont body() { return system(12, QFont::Normal); }
QFont bodyMedium() { return system(12, QFont::Medium); }
QFont caption() { return system(11, QFont::Normal); }
QFont captionMedium() { return system(11, QFont::Medium); }
QFont micro() { return system(10, QFont::Medium); }
QFont monoLarge() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    return f;
}
}  // namespace Typography

namespace Shadow {
Style clip() { return Style{QColor::fromRgbF(0, 0, 0, 0.28f), 3.0, 1.0}; }
}  // namespace Shadow

static QString css(const QColor& c) {
    // Style sheets take colours as text. The alpha is written with three decimals, so hairline()
    // becomes rgba(255,255,255,0.060).
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QString applicationStyleSheet() {
    using namespace Colors;
    // The first arg call has nine strings and fills %1 to %9; the second then fills the remaining
    // %10 and %11. Arguments match places by number, not by position in the text, so a new place
    // must keep both lists in step.
    return QStringLiteral(
               "QMenuBar { background: %1; color: %2; }"
               "QMenuBar::item:selected { background: %3; }"
               "QMenu { background: %4; color: %2; border: 1px solid %5; }"
               "QMenu::item:selected { background: %6; }"
               "QMenu::item:disabled { color: %7; }"
               "QToolTip { background: %4; color: %2; border: 1px solid %5; }"
               "QScrollBar:vertical { background: transparent; width: 8px; }"
               "QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
               // The platform style draws a check box's square in the window's
               // own dark colours: give it an edge that shows on the dark theme.
               "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid %8; border-radius: 3px; background: %9; }"
               "QCheckBox::indicator:hover { border-color: %2; }"
               "QCheckBox::indicator:checked { border-color: %10; background: %10; image: url(%11); }"
               "QCheckBox::indicator:disabled { border-color: %7; }")
        .arg(css(panelHeader()), css(textPrimary()), css(controlBackgroundHover()), css(panelElevated()), css(divider()),
             css(accentMuted()), css(textDisabled()), css(textSecondary()), css(controlBackground()))
        .arg(css(accent()), Icons::path(QStringLiteral("checkmark")));
}

void applyToApplication() {
    using namespace Colors;
    QPalette p;
    p.setColor(QPalette::Window, canvasBackground());
    p.setColor(QPalette::WindowText, textPrimary());
    p.setColor(QPalette::Base, panelBackground());
    p.setColor(QPalette::AlternateBase, panelElevated());
    p.setColor(QPalette::Text, textPrimary());
    p.setColor(QPalette::PlaceholderText, textTertiary());
    p.setColor(QPalette::Button, panelElevated());
    p.setColor(QPalette::ButtonText, textPrimary());
    p.setColor(QPalette::Highlight, accent());
    // The accent is a light blue, so selected text takes the near-black canvas colour to stay
    // readable.
    p.setColor(QPalette::HighlightedText, canvasBackground());
    p.setColor(QPalette::ToolTipBase, panelElevated());
    p.setColor(QPalette::ToolTipText, textPrimary());
    p.setColor(QPalette::Link, accent());
    // setColor without a group writes the role for all groups, including Disabled. These three
    // must therefore follow the calls above, or the dimmed shade would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, textDisabled());
    p.setColor(QPalette::Disabled, QPalette::WindowText, textDisabled());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, textDisabled());
    QApplication::setPalette(p);
    // The cast gives null when the running application is not a QApplication, and the sheet is
    // then skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(applicationStyleSheet());
}

}  // namespace morvane::KorrinTheme

namespace morvane {

std::optional<QColor> colorFromHexRGB(QStringView text) {
    // Only '#' and the plain space are stripped, in any mix and number. A tab stays and counts
    // towards the six characters.
    auto strip = [](QChar c) { return c == QLatin1Char('#') || c == QLatin1Char(' '); };
    qsizetype b = 0, e = text.size();
    while (b < e && strip(text[b])) ++b;
    while (e > b && strip(text[e - 1])) --e;
    const QStringView s = text.mid(b, e - b);
    // The length is checked before any digit is read, so short forms such as "#F80" give no
    // colour.
    if (s.size() != 6) return std::nullopt;

    // Scanner rules: skip white space, accept an optional 0x, read hex digits
    // up to the first non-digit, at least one digit.
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    // A prefix uses up two of the six characters: "0xFF80" leaves FF80, which is red 0, green 255,
    // blue 128. In "0xzzzz" the 0 is read as the only digit and the result is black.
    if (i + 1 < s.size() && s[i] == QLatin1Char('0') && (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        // "0x" not followed by a digit: the 0 alone is the number.
        if (i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 2].toLatin1()))) i += 2;
    }
    quint32 value = 0;
    int digits = 0;
    for (; i < s.size(); ++i) {
        // toLatin1 gives 0 for a character outside Latin-1, which ends the number like any other
        // non-digit.
        const char c = s[i].toLatin1();
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // Six characters hold at most six digits, or 24 bits, so the shift cannot overflow. Fewer
        // digits fill the low end: "12zzzz" is 0x12, giving blue 18 and no red or green.
        value = (value << 4) | quint32(d);
        ++digits;
    }
    // Tells text without a number, such as "zzzzzz", from a true black "000000", since value is 0
    // in both.
    if (digits == 0) return std::nullopt;
    const int r = int((value >> 16) & 0xFF), g = int((value >> 8) & 0xFF), bl = int(value & 0xFF);
    return QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(bl / 255.0), 1.f);
}

}  // namespace morvane
