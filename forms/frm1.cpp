#include "forms/frm1.h"

#include "forms/book_watcher.h"
#include "platform/dialogs.h"
#include "view/entry_page.h"
#include "forms/frm2.h"
#include "forms/frm3.h"
#include "forms/frm4.h"
#include "store/book.h"
#include "store/book_location.h"
#include "forms/look.h"
#include "platform/sysutils.h"
#include "view/template_file.h"
#include "platform/text.h"

#include <QKeySequence>

std::string dbase_path;
std::string template_path;
Tthe_form* the_form = nullptr;

void build_file_paths(const std::string& exe_name)
{
    const book_location::Location location = book_location::locate(exe_name);
    book_location::makeUserFolder(location);
    dbase_path = location.book;
    template_path = location.pageTemplate;
}

namespace {

void navigate(TWebBrowser* view, const std::string& url)
{
    view->Navigate(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
}

} // namespace

Tthe_form::Tthe_form()
{
    setupUi(this);
    SetLook(TFormBorderStyle::bsDialog, QSize(456, 296), PixelFont("Verdana", 11));
    StyleBanner(Panel1, Label1, Image1);
    Image2->LoadStretched(QStringLiteral(":/res/strip.png"));
    thelist->SetItemHeight(13);
    the_tmp->SetItemHeight(13);
    for (auto* button : {RxSpeedButton1, RxSpeedButton2, RxSpeedButton3, RxSpeedButton4})
        button->setFont(PixelFont("Verdana", 11, true));
    Label5->setFont(PixelFont("Verdana", 11, true, true));
    RefreshLook();
    setTabOrder(thelist, the_wb);
    // The desktop's standard keys for the commands; Delete only where it means the list.
    RxSpeedButton1->SetShortcuts(StandardKeys(QKeySequence::New, Qt::CTRL | Qt::Key_N) << Qt::Key_Insert);
    RxSpeedButton2->SetShortcuts(StandardKeys(QKeySequence::Delete, Qt::Key_Delete), thelist);
    RxSpeedButton3->SetShortcuts(StandardKeys(QKeySequence::Find, Qt::CTRL | Qt::Key_F));
    RxSpeedButton4->SetShortcuts(StandardKeys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    Label5->SetShortcuts(StandardKeys(QKeySequence::HelpContents, Qt::Key_F1));
    // The template's lines are a buffer, not part of the window: a window of its own that
    // is never shown, so that screen readers do not list them.
    the_tmp->setWindowFlag(Qt::Window);
    // The template's relative pictures and style sheets lie beside it.
    the_wb->SetResourceFolder(ExtractFilePath(template_path));

    Connect(thelist, &TListBox::Click, &Tthe_form::thelistClick);
    Connect(RxSpeedButton4, &QToolButton::clicked, &Tthe_form::RxSpeedButton4Click);
    Connect(RxSpeedButton1, &QToolButton::clicked, &Tthe_form::RxSpeedButton1Click);
    Connect(RxSpeedButton3, &QToolButton::clicked, &Tthe_form::RxSpeedButton3Click);
    Connect(RxSpeedButton2, &QToolButton::clicked, &Tthe_form::RxSpeedButton2Click);
    Connect(Label5, &TLabel::Click, &Tthe_form::Label5Click);
    Connect(new BookWatcher(dbase_path, this), &BookWatcher::BookChanged, &Tthe_form::follow_book);
}

void Tthe_form::FormShow()
{
    navigate(the_wb, entry_page::welcome_page);
    reload_list();
}

void Tthe_form::ApplyLook()
{
    StyleSelection(this);
    StyleLink(Label5);
}

void Tthe_form::thelistClick()
{
    // A list older than the book may name someone no longer in it.
    if (BookWatcher::of(this)->Changed()) {
        BookWatcher::of(this)->CheckSoon();
        return;
    }
    show_entry();
}

void Tthe_form::RxSpeedButton4Click()
{
    Close();
}

void Tthe_form::RxSpeedButton1Click()
{
    addentry->ShowModal();
    // Whatever happened, the list is as a reload leaves it, nothing selected; it is read
    // again only when another program changed the book (the dialog's add is in it already).
    if (BookWatcher::of(this)->Changed())
        reload_list();
    else
        thelist->Items.Edit([](PackedLines&) {});
}

void Tthe_form::RxSpeedButton3Click()
{
    findentry->ShowModal();
}

void Tthe_form::RxSpeedButton2Click()
{
    const int index = thelist->ItemIndex();
    if (index == -1) {
        ShowMessage("You must select a person.");
        return;
    }
    // Asked about a person already gone from the book, the user would see nothing happen:
    // the list follows the book first, and without that person there is nothing to remove.
    if (BookWatcher::of(this)->Changed()) {
        follow_book();
        if (thelist->ItemIndex() == -1)
            return;
    }
    const std::string name(thelist->Items.Strings(thelist->ItemIndex()));
    if (msg_box("Are you sure you want to delete this person from your penwick?", MB_YESNO) != IDYES)
        return;
    book_file::Stamps stamps;
    if (book::Book(dbase_path).remove(name, &stamps) == book::Outcome::Done)
        follow_own_write(stamps, [&](PackedLines& names) { book::listRemoved(names, name); });
    else
        reload_list();
    navigate(the_wb, entry_page::welcome_page);
}

void Tthe_form::Label5Click()
{
    about_book->ShowModal();
}

void Tthe_form::reload_list()
{
    BookWatcher::of(this)->Reading();
    const std::string unreadable = book::unreadableMessage(dbase_path);
    try {
        thelist->Items.Assign(unreadable.empty() ? book::Book(dbase_path).names() : PackedLines());
    } catch (...) {
        msg_box("The user list could not be loaded.", MB_OK);
        Application->Terminate();
        return;
    }
    const bool untold = unreadable != told_unreadable;
    told_unreadable = unreadable;
    if (untold && !unreadable.empty())
        WhenOnScreen([this, unreadable] {
            MessageBoxA(this, WithFullStop(unreadable), Application->Title, MB_OK | MB_ICONERROR);
        });
}

void Tthe_form::follow_book()
{
    const int index = thelist->ItemIndex();
    const std::string selected = index == -1 ? std::string() : std::string(thelist->Items.Strings(index));
    reload_list();
    if (Application->Terminated)
        return;
    const int still = index == -1 ? -1 : book::indexOf(thelist->Items.Lines(), selected);
    if (still == -1) {
        navigate(the_wb, entry_page::welcome_page);
        return;
    }
    thelist->SetItemIndex(still);
    show_entry();
}

void Tthe_form::follow_own_write(const book_file::Stamps& stamps, const std::function<void(PackedLines& names)>& change)
{
    BookWatcher* const watcher = BookWatcher::of(this);
    if (!watcher->Shows(stamps.before)) {
        reload_list();
        return;
    }
    thelist->Items.Edit(change);
    watcher->Showing(stamps.after);
}

void Tthe_form::show_entry()
{
    const int index = thelist->ItemIndex();
    if (index == -1)
        return;
    std::vector<std::string> lines;
    try {
        lines = entry_page::templateLines(text::asUtf8(load_template(template_path)));
    } catch (...) {
        msg_box("Error loading the default.htp file.", MB_OK);
        Application->Terminate();
        return;
    }

    const std::string name(thelist->Items.Strings(index));
    const std::string address = book::Book(dbase_path).addressOf(name).value_or("");

    // Pages are shown as UTF-8: names and addresses kept in the Windows code page are
    // re-encoded, so they read the same on the page as in the list.
    entry_page::fillPlaceholders(lines, text::asUtf8(name), text::asUtf8(address));
    const std::string url = entry_page::pageUrl(entry_page::pageText(lines));
    the_tmp->Items.Assign(std::move(lines));
    navigate(the_wb, url);
}

int Tthe_form::msg_box(const std::string& text, unsigned flags)
{
    return MessageBoxA(this, text, "Penwick.", flags | MB_ICONERROR);
}
