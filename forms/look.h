// The look that the main window and the two dialogs share.
#pragma once

class QFrame;
class QLabel;
class TImage;

// The white banner across the top: a bold title and the emblem at its right edge.
void StyleBanner(QFrame* panel, QLabel* title, TImage* emblem);
