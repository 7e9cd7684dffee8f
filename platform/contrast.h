// Colour contrast as WCAG 2 measures it, and colours made to reach it: for text, and for
// the marks (focus frames and lines) that the controls draw over the theme's colours.
#pragma once

#include <QColor>
#include <initializer_list>

// The contrast ratio of two colours as WCAG 2 defines it: 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast of text that is to stay readable (WCAG 2, level AA).
constexpr double kReadableContrast = 4.5;
// The least contrast of a mark that is not text, a focus indicator, against what
// surrounds it (WCAG 2.1, non-text contrast).
constexpr double kMarkContrast = 3.0;

// `colour`, or where it is hard to read on `ground`, the least blend of it with `towards`
// that reaches the `least` contrast.
QColor ReadableOn(const QColor& colour, const QColor& ground, const QColor& towards, double least);

// The colour of a focus mark drawn between `grounds`: `preferred` where it stands out from
// each of them by kMarkContrast, else the least blend of it towards black or white (the
// one farther from the grounds) that does.
QColor MarkColour(const QColor& preferred, std::initializer_list<QColor> grounds);
