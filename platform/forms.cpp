#include "platform/forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <utility>

TForm::TForm()
{
    // A new palette for the whole program is told to the application object only, where
    // a window whose palette was set (the look's) would not hear of it.
    QCoreApplication::instance()->installEventFilter(this);
}

int TForm::ShowModal()
{
    exec();
    return mrCancel;
}

void TForm::Close()
{
    close();
}

void TForm::SetLook(TFormBorderStyle border, QSize client, const QFont& font)
{
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    flags |= border == TFormBorderStyle::bsToolWindow ? Qt::Tool : Qt::Dialog;
    setWindowFlags(flags);
    setFixedSize(client);
    setFont(font);
}

void TForm::SetCancelButton(QAbstractButton* button)
{
    cancelButton_ = button;
}

// Labels take the size of their text, and name the control they label (their buddy) for
// screen readers. Done at the first showing, so that a form that is never shown loads
// none of its fonts.
void TForm::PrepareLabels()
{
    for (auto* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            label->adjustSize();
        if (QWidget* control = label->buddy(); control && control->accessibleName().isEmpty())
            control->setAccessibleName(label->text().trimmed());
    }
}

void TForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    SetOwnerWindow(this);
    if (!labelsPrepared_) {
        PrepareLabels();
        labelsPrepared_ = true;
    }
    CentreOnScreen(this);
    Guarded([this] { FormShow(); });
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    // Esc presses the cancel button, where the form has one; a form without one keeps
    // its window open (the dialog default would close it).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (cancelButton_)
            cancelButton_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    if (event->isAccepted() && Application && Application->MainForm == this)
        Application->Terminate();
}

void TForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange || type == QEvent::StyleChange)
        RefreshLook();
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        NoteOwnPalettes();
        RefreshLook();
    }
    // After the exposure has been handled, and the window drawn.
    if (watched == windowHandle() && event->type() == QEvent::Expose && !waitingForScreen_.empty())
        QMetaObject::invokeMethod(this, [this] { RunWhatWaitsForScreen(); }, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void TForm::NoteOwnPalettes()
{
    if (!ownPalettes_.empty())
        return;  // the change under way noted them already
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.prepend(this);
    for (QWidget* widget : widgets) {
        ownPalettes_.emplace_back(widget, widget->testAttribute(Qt::WA_SetPalette) ? std::optional(widget->palette())
                                                                                    : std::nullopt);
    }
    // Run once the platform theme has done all it does for the change.
    QMetaObject::invokeMethod(this, [this] { RestoreOwnPalettes(); }, Qt::QueuedConnection);
}

void TForm::RestoreOwnPalettes()
{
    for (const auto& [widget, own] : std::exchange(ownPalettes_, {})) {
        if (!widget)
            continue;
        if (own)
            widget->setPalette(*own);  // its own roles; the others follow the new theme
        else if (widget->testAttribute(Qt::WA_SetPalette))
            widget->setPalette(QPalette());
    }
    RefreshLook();
}

bool TForm::OnScreen() const
{
    return isVisible() && windowHandle() && windowHandle()->isExposed();
}

void TForm::WhenOnScreen(std::function<void()> act)
{
    if (OnScreen()) {
        Guarded(act);
        return;
    }
    waitingForScreen_.push_back(std::move(act));
    winId();  // the platform window, whose exposure is awaited
    windowHandle()->installEventFilter(this);
}

void TForm::RunWhatWaitsForScreen()
{
    if (!OnScreen())
        return;
    windowHandle()->removeEventFilter(this);
    for (const auto& act : std::exchange(waitingForScreen_, {}))
        Guarded(act);
}

void TForm::RefreshLook()
{
    // The look's own palettes raise palette changes too, which need nothing.
    if (applyingLook_)
        return;
    applyingLook_ = true;
    Guarded([this] { ApplyLook(); });
    applyingLook_ = false;
}

void CentreOnScreen(QWidget* window)
{
    const QScreen* where = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    const QRect area = where->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void SetOwnerWindow(QWidget* window)
{
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner || owner == window || !owner->isVisible())
        owner = Application ? Application->MainForm : nullptr;
    if (!owner || owner == window || !owner->isVisible() || !owner->windowHandle())
        return;
    window->winId();  // the window's platform window, which carries the owner
    window->windowHandle()->setTransientParent(owner->windowHandle());
}

QFont PixelFont(const char* family, int pixels, bool bold, bool underline)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}
