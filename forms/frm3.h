// The Find Person dialog: selects a listed name typed in any letter case.
#pragma once

#include "platform/forms.h"
#include "ui_frm3.h"

class Tfindentry : public TForm, public Ui::Tfindentry {
public:
    Tfindentry();

    void Button1Click();
    void Button2Click();
    void FormShow() override;
    void ApplyLook() override;
};

extern Tfindentry* findentry;
