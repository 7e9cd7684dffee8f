// What screen readers see of the controls that Qt describes poorly. The page view: a
// document named by its label, whose text is the page's plain text (none of the layout's
// internal marks), with each link a child of role link, named by its text and described
// by its target. A label that takes the focus and clicks (the about link): a link that
// can be pressed. A list box: a list whose children are the items on screen, each of
// which tells its place in the whole list (AT-SPI's "posinset" and "setsize"); as a table
// of one column, the list tells its whole length and reaches any item by its row. The main
// window: the program's frame; the other windows: dialogs.
#pragma once

// Registers these descriptions with Qt; once is enough.
void InstallAccessibles();
