// The about box: the emblem and the product's name.
#pragma once

#include "platform/forms.h"
#include "ui_frm4.h"

class Tabout_book : public TForm, public Ui::Tabout_book {
public:
    Tabout_book();
};

extern Tabout_book* about_book;
