#include "platform/application.h"

#include "platform/accessible.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <QApplication>
#include <QMetaObject>
#include <new>

TApplication* Application = nullptr;

TApplication::TApplication()
{
    Application = this;
    // The main form's close ends the program through Terminate; one way only.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallAccessibles();
}

TApplication::~TApplication()
{
    // Forms go in reverse order of creation, the main form last.
    while (!forms_.empty())
        forms_.pop_back();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // Qt is set up by the QApplication that main() builds; nothing more is needed here.
}

void TApplication::Adopt(std::unique_ptr<TForm> form)
{
    if (!MainForm)
        MainForm = form.get();
    form->hide();
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (!MainForm)
        return;
    MainForm->show();
    // A quit posted during the main form's show may already have been taken by a nested
    // loop (a message box); then the main loop must not start at all.
    if (!Terminated)
        QApplication::exec();
    HideForms();
}

void TApplication::Terminate()
{
    Terminated = true;
    // Posted, so that the running handler and the messages already waiting come first.
    // exit() leaves every running loop, a modal dialog's included.
    QMetaObject::invokeMethod(
        &quitReceiver_, [this] { if (Terminated) QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::ShowException(const std::exception& error)
{
    std::string message;
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        message = own->Message();
    else if (dynamic_cast<const std::bad_alloc*>(&error))
        message = "Out of memory";
    else
        message = error.what();

    TScreenMessageBox box(QMessageBox::Critical, text::decode(Title), text::decode(WithFullStop(message)),
                    QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    message_boxes::exec(box);
}

void TApplication::HandleException(const std::exception& error)
{
    if (dynamic_cast<const EAbort*>(&error))
        return;
    ShowException(error);
}

int TApplication::Start(const std::function<void()>& steps) noexcept
{
    try {
        steps();
    } catch (const std::exception& error) {
        Guarded([&] { ShowException(error); });
    } catch (...) {
        Guarded([&] { ShowException(Exception("Unknown error")); });
    }
    HideForms();
    return 0;
}

std::string TApplication::ExeName()
{
    return GetModuleFileName();
}

void TApplication::HideForms()
{
    for (const auto& form : forms_)
        form->hide();
}

namespace application_detail {

void handleEscaped(const std::exception& error) noexcept
{
    try {
        if (Application)
            Application->HandleException(error);
    } catch (...) {
        // Showing the error failed too; there is nothing left to tell the user with.
    }
}

void handleUnknown() noexcept
{
    handleEscaped(Exception("Unknown error"));
}

} // namespace application_detail
