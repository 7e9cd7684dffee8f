// The look that the main window and the two dialogs share.
#pragma once

class QColor;
class QFrame;
class QLabel;
class QWidget;
class TImage;

// The white banner across the top: a bold title and the emblem at its right edge.
void StyleBanner(QFrame* panel, QLabel* title, TImage* emblem);

// A link drawn as a label: blue, or where blue would be hard to read on the window's
// background (a dark theme), the palette's link colour, made readable.
void StyleLink(QLabel* link);

// The selection's colours kept readable in `window`: where the theme's selected text is
// hard to read on its ground, the ground is darkened (or lightened) until it is not.
void StyleSelection(QWidget* window);

// The contrast ratio of two colours as WCAG 2 defines it: 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The least contrast of text that is to stay readable (WCAG 2, level AA).
constexpr double kReadableContrast = 4.5;
