// Message boxes: the Windows-style MessageBoxA, the information message and the seam
// through which tests answer a box in advance.
#pragma once

#include <QMessageBox>
#include <QString>
#include <string>
#include <vector>

class QWidget;

// Style flags (the buttons and the icon) and results, with their Windows numbers.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal box owned by `owner`; the flags choose the buttons (Yes and No for
// MB_YESNO, Yes the default; OK otherwise) and the icon. Returns IDOK, IDYES or IDNO,
// or 0 when no button was pressed.
int MessageBoxA(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags);

// The standard information message: caption the application title, no icon, one OK.
void ShowMessage(const std::string& text);

// A message box of the application rather than of one window (the information message,
// the error display): centred on the screen.
class TScreenMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace message_boxes {

// What a box showed, recorded when a test answered it in advance.
struct Shown {
    QWidget* owner = nullptr;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
};

// Test seam: the next box is not shown but recorded, and answered with `button`
// (QMessageBox::NoButton stands for a box that could not be shown).
void answerNext(QMessageBox::StandardButton button);
// The boxes recorded since the last call, oldest first.
std::vector<Shown> takeShown();
// Answers still waiting for a box.
int pendingAnswers();

// Shows `box` modally, or takes the answer given in advance. A box without an owner
// widget is owned by the window on top all the same (SetOwnerWindow).
QMessageBox::StandardButton exec(QMessageBox& box);

} // namespace message_boxes
