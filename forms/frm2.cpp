/*
 * Takes a name and an address, adds them to the book as one person, and passes the write's stamps
 * to the main window so that its list can follow.
 */
#include "forms/frm2.h"

#include "platform/dialogs.h"
#include "forms/frm1.h"
#include "store/book.h"
#include "forms/look.h"
#include "platform/text.h"

Taddentry* addentry = nullptr;

Taddentry::Taddentry()
{
    setupUi(this);
    SetLook(TFormBorderStyle::bsDialog, QSize(316, 183), PixelFont("Verdana", 11));
    StyleBanner(Panel1, Label1, Image1);
    RefreshLook();
    SetCancelButton(Button2);

    Connect(Button1, &QPushButton::clicked, &Taddentry::Button1Click);
    Connect(Button2, &QPushButton::clicked, &Taddentry::Button2Click);
}

void Taddentry::Button1Click()
{
    const std::string name = text::encode(h_sec->text());
    const std::string address = text::encode(h_eml->text());
    book_file::Stamps stamps;
    const book::Outcome added = book::Book(dbase_path).add(name, address, &stamps);
    // A refused add leaves the dialog open with the typed text in place, to be corrected and tried
    // again.
    if (added != book::Outcome::Done) {
        ShowMessage(book::messageOf(added));
        return;
    }
    // Gives the watcher the new stamp; without it, Changed() would hold once ShowModal returns,
    // and the list would be read again.
    the_form->follow_own_write(stamps, [&](PackedLines& names) { book::listAdded(names, name); });
    Close();
}

void Taddentry::Button2Click()
{
    Close();
}

void Taddentry::ApplyLook()
{
    StyleSelection(this);
}

void Taddentry::FormShow()
{
    h_sec->setText(QString());
    h_eml->setText(QString());
    h_sec->setFocus();
}
