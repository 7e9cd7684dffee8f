// The application object: title, the program's windows, the message loop, the end of
// the program and the display of errors. It sits over the QApplication that main() made.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TForm;

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The shown name of the program: caption of the information message and of the
    // error display. Kept here, never handed to Qt (X11 would append it to every caption).
    std::string Title;
    // Set by Terminate; the loop ends once the quit it posted is taken.
    bool Terminated = false;
    // The first form created; closing it ends the program.
    TForm* MainForm = nullptr;

    void Initialize();

    // Builds a form, keeps it until the program ends, and sets `ref` to it.
    template <class Form>
    void CreateForm(Form*& ref)
    {
        auto form = std::make_unique<Form>();
        ref = form.get();
        Adopt(std::move(form));
    }

    // Shows the main form and handles messages until the quit.
    void Run();
    // Posts the quit and returns at once: the running handler goes on to its end.
    void Terminate();

    // The error display: caption the title, error icon, the message with its full stop.
    void ShowException(const std::exception& error);
    // What happens to an exception that escapes an event handler.
    void HandleException(const std::exception& error);

    // The start-up block: runs `steps`; an exception that escapes them is shown with the
    // error display. Leaves no window on screen and answers the exit code, always 0.
    int Start(const std::function<void()>& steps) noexcept;

    static std::string ExeName();

private:
    void Adopt(std::unique_ptr<TForm> form);
    void HideForms();

    std::vector<std::unique_ptr<TForm>> forms_;
    // Receives the posted quit; a quit still waiting when the object goes is dropped.
    QObject quitReceiver_;
};

extern TApplication* Application;

namespace application_detail {
void handleEscaped(const std::exception& error) noexcept;
void handleUnknown() noexcept;
} // namespace application_detail

// Runs an event handler so that no exception reaches Qt's event loop: every exception
// goes to Application->HandleException.
template <class Handler>
void Guarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        application_detail::handleEscaped(error);
    } catch (...) {
        application_detail::handleUnknown();
    }
}
