// The look that the main window and the two dialogs share.
#pragma once

#include "platform/contrast.h"

class QFrame;
class QLabel;
class QWidget;
class TImage;

// The white banner across the top: a bold title and the emblem at its right edge.
void StyleBanner(QFrame* panel, QLabel* title, TImage* emblem);

// A link drawn as a label: blue, or where blue would be hard to read on the window's
// background (a dark theme), the palette's link colour, made readable. Made anew from the
// theme's colours at each call, so that it follows a change of theme.
void StyleLink(QLabel* link);

// The selection's colours kept readable in `window`: where the theme's selected text is
// hard to read on its ground, the ground is darkened (or lightened) until it is not. Made
// anew from the theme's colours at each call, as StyleLink.
void StyleSelection(QWidget* window);
