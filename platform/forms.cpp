#include "platform/forms.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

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

// Labels take the size of their text. Done at the first showing, so that a form that is
// never shown loads none of its fonts.
void TForm::AutoSizeLabels()
{
    for (auto* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            label->adjustSize();
    }
}

void TForm::CentreOnScreen()
{
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    const QRect area = where->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (!labelsSized_) {
        AutoSizeLabels();
        labelsSized_ = true;
    }
    CentreOnScreen();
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

QFont PixelFont(const char* family, int pixels, bool bold, bool underline)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}
