#include "forms/frm3.h"

#include "platform/dialogs.h"
#include "forms/frm1.h"
#include "store/book.h"
#include "forms/look.h"
#include "platform/text.h"

Tfindentry* findentry = nullptr;

Tfindentry::Tfindentry()
{
    setupUi(this);
    SetLook(TFormBorderStyle::bsDialog, QSize(296, 132), PixelFont("Verdana", 11));
    StyleBanner(Panel1, Label1, Image1);
    RefreshLook();
    SetCancelButton(Button2);

    Connect(Button1, &QPushButton::clicked, &Tfindentry::Button1Click);
    Connect(Button2, &QPushButton::clicked, &Tfindentry::Button2Click);
}

void Tfindentry::Button1Click()
{
    TListBox* list = the_form->thelist;
    // The names as the list shows them, not as the file holds them now.
    const int index = book::indexOf(list->Items.Lines(), text::encode(search->text()));
    if (index == -1) {
        ShowMessage(book::messageOf(book::Outcome::NotFound));
        return;
    }
    // Selected by the program, so the page stays as it was until the user picks the name.
    if (index != list->ItemIndex())
        list->SetItemIndex(index);
    Close();
}

void Tfindentry::Button2Click()
{
    Close();
}

void Tfindentry::ApplyLook()
{
    StyleSelection(this);
}

void Tfindentry::FormShow()
{
    search->setText(QString());
    search->setFocus();
}
