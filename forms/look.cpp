#include "forms/look.h"

#include "platform/forms.h"
#include "platform/stdctrls.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>

void StyleBanner(QFrame* panel, QLabel* title, TImage* emblem)
{
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(white);
    panel->setAutoFillBackground(true);
    panel->setFont(PixelFont("Verdana", 11));
    title->setFont(PixelFont("Verdana", 13, true));
    emblem->LoadTransparent(QStringLiteral(":/res/emblem.png"), false);
}
