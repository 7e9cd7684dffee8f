// What screen readers see of the page view: a document named by its label, whose text
// is the page's plain text (none of the layout's internal marks), with each link a child
// of role link, named by its text and described by its target.
#pragma once

// Registers the page view's accessible interface with Qt; once is enough.
void InstallPageAccessible();
