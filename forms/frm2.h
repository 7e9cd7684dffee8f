// The Add Entry dialog: a name and an address, checked and written as a new person.
#pragma once

#include "platform/forms.h"
#include "ui_frm2.h"

class Taddentry : public TForm, public Ui::Taddentry {
public:
    Taddentry();

    void Button1Click();
    void Button2Click();
    void FormShow() override;
    void ApplyLook() override;
};

extern Taddentry* addentry;
