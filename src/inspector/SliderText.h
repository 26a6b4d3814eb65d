#pragma once
// The text rules of the slider row, free of widgets.
//
// Numbers are read and written in the C locale whatever LC_NUMERIC says, so
// the decimal separator is always a point on screen and in typed input; a
// decimal comma is accepted when typing.

#include <QString>

#include <optional>

namespace morvane::slidertext {

struct Range {
    double lower = 0;
    double upper = 1;
};

// A typed text as a number: every "," becomes ".", then the whole text must
// be one C-library floating number (optional sign, digits with an optional
// point, optional exponent; strtod's words for infinity count) with nothing
// before or after it: no blanks, no unit sign. "nan" in any form is refused.
std::optional<double> parseTyped(const QString& text);

// The value a typed number writes: raised to the lower bound, then lowered
// to the upper bound (so infinities land on the bounds).
double clampTyped(double value, Range limits);

// `value` through the printf-style `format` (C locale). The format must hold
// exactly one floating conversion ("%.2f", "%.1f°", "%g×"; "%%" allowed);
// any other format is replaced by "%g" rather than handed to printf.
QString format(const QString& format, double value);

// Whether `format` is a format format() uses as given.
bool isSingleDoubleFormat(const QString& format);

}  // namespace morvane::slidertext
