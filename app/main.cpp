// Penwick: start-up and shutdown.
#include "application.h"
#include "frm1.h"
#include "frm2.h"
#include "frm3.h"
#include "frm4.h"
#include "stdctrls.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

int main(int argc, char* argv[])
{
    QApplication qt(argc, argv);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(LoadPicture(QStringLiteral(":/res/icon.png")))));
    TApplication app;

    return Application->Start([] {
        build_file_paths(TApplication::ExeName());
        Application->Initialize();
        Application->Title = "Penwick 2";
        Application->CreateForm(the_form);
        Application->CreateForm(addentry);
        Application->CreateForm(findentry);
        Application->CreateForm(about_book);
        Application->Run();
    });
}
