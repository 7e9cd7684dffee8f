// The main window: the list of persons, the selected person's page and the commands.
#pragma once

#include "platform/forms.h"
#include "store/book_file.h"
#include "ui_frm1.h"

#include <functional>
#include <string>

// Where the address file and the page template live, as store/book_location.h decides.
extern std::string dbase_path;
extern std::string template_path;
// Builds both paths from the program's full file name.
void build_file_paths(const std::string& exe_name);

class Tthe_form : public TForm, public Ui::Tthe_form {
public:
    Tthe_form();

    void FormShow() override;
    void ApplyLook() override;
    void thelistClick();
    void RxSpeedButton4Click();
    void RxSpeedButton1Click();
    void RxSpeedButton3Click();
    void RxSpeedButton2Click();
    void Label5Click();

    // Refills the list from the address file; a failure ends the program. A book that is
    // there but cannot be read fills it with no one, and the user is told why, once while
    // it stays so.
    void reload_list();
    // The book was changed by another program: the list follows it, and the person
    // selected stays selected, with their page, while still in the book.
    void follow_book();
    // The window's own write changed the book as `change` changes its names: the list
    // follows by that change alone when it showed the book that the write found, and is
    // filled again from the book when another program had changed it.
    void follow_own_write(const book_file::Stamps& stamps, const std::function<void(PackedLines& names)>& change);
    // Shows the selected person's page, built from the template.
    void show_entry();
    // The main window's modal box: caption "Penwick.", the error icon, the buttons that
    // `flags` choose; answers the button pressed (0 when none).
    int msg_box(const std::string& text, unsigned flags);

private:
    // What the user was last told of an unreadable book; empty while it can be read.
    std::string told_unreadable;
};

extern Tthe_form* the_form;
