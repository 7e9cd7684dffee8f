/*
 * Sets the about box's look once, in the constructor; the class has no handlers of its own, so
 * showing and closing are TForm's.
 */
#include "forms/frm4.h"

#include "platform/stdctrls.h"

Tabout_book* about_book = nullptr;

Tabout_book::Tabout_book()
{
    setupUi(this);
    SetLook(TFormBorderStyle::bsToolWindow, QSize(133, 219), PixelFont("MS Sans Serif", 11));
    Image1->LoadTransparent(QStringLiteral(":/res/about/emblem.png"), true);
    Label1->setFont(PixelFont("MS Sans Serif", 24, true));
    Label2->setFont(PixelFont("MS Sans Serif", 24, true));
    Label3->setFont(PixelFont("MS Sans Serif", 32, true));
}
