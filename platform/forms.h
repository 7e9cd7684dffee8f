// The base of every window: a dialog of fixed size, centred on the screen, whose show
// event runs FormShow and whose handlers run guarded. Every window but the main one is
// owned by a window on screen (its transient parent), so that no desktop shows it apart.
#pragma once

#include "platform/application.h"

#include <QDialog>
#include <QPalette>
#include <QPointer>
#include <QSize>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QFont;

enum class TFormBorderStyle {
    bsDialog,      // fixed size, caption bar with the close box only
    bsToolWindow,  // the same with a small caption bar
};

constexpr int mrCancel = 2;

class TForm : public QDialog {
public:
    TForm();

    // Shows the form modally; returns when it has closed, always with mrCancel.
    int ShowModal();
    // Closes the form; on a modal form this ends its loop. Closing the main form ends
    // the program.
    void Close();

protected:
    // The show event, run before the window is on screen.
    virtual void FormShow() {}
    // The colours the form makes from the theme's, run by RefreshLook.
    virtual void ApplyLook() {}
    // Runs ApplyLook: called by the form when it is made, and again whenever the desktop's
    // palette or style changes while the program runs.
    void RefreshLook();

    // Border, client size and the form's font (family at a pixel height).
    void SetLook(TFormBorderStyle border, QSize client, const QFont& font);
    // The button that Esc presses; without one, Esc does nothing.
    void SetCancelButton(QAbstractButton* button);
    // Runs `act` (guarded) once the window is on screen: at once where it is, else when
    // the desktop has mapped and drawn it. What the show event has to say waits for it, so
    // that a box it opens stands over the window instead of alone on an empty screen.
    void WhenOnScreen(std::function<void()> act);

    // Connects a control's signal to an event handler of the form, run guarded.
    template <class Sender, class Signal, class Form>
    void Connect(Sender* sender, Signal signal, void (Form::*handler)())
    {
        auto* form = static_cast<Form*>(this);
        QObject::connect(sender, signal, this, [form, handler] { Guarded([&] { (form->*handler)(); }); });
    }

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PrepareLabels();
    bool OnScreen() const;
    void RunWhatWaitsForScreen();
    // A desktop's platform theme may, as it switches the theme, give every widget the new
    // palette as its own (qt6ct does): the colours the program set on a widget would be
    // lost, and a widget that had none would keep the theme's palette instead of its
    // parent's (the page's white would go). So the palettes the form's widgets hold as
    // their own are noted when the theme starts to change, and given back once it has.
    void NoteOwnPalettes();
    void RestoreOwnPalettes();

    QAbstractButton* cancelButton_ = nullptr;
    bool labelsPrepared_ = false;
    bool applyingLook_ = false;
    std::vector<std::function<void()>> waitingForScreen_;
    // Each widget's own palette, none where it takes its parent's; empty unless a change of
    // theme is under way.
    std::vector<std::pair<QPointer<QWidget>, std::optional<QPalette>>> ownPalettes_;
};

// Moves a window, about to be shown, to the middle of its screen.
void CentreOnScreen(QWidget* window);

// Gives `window`, about to be shown, its owner (transient parent): the modal dialog that
// is open, or else the program's main window while it is on screen. The desktop then
// keeps it above its owner and never minimises it alone. Nothing for the main window.
void SetOwnerWindow(QWidget* window);

// A font of the given family at a height in pixels.
QFont PixelFont(const char* family, int pixels, bool bold = false, bool underline = false);
