/*
 * Builds message boxes and sends them through message_boxes::exec, which either runs the box
 * modally or, when an answer is queued, records what the box would have shown and returns that
 * answer at once. Captions and texts arrive as byte strings and are decoded for Qt. The queue and
 * the record live as long as the process, so what one test leaves in them meets the next.
 */
#include "platform/dialogs.h"

#include "platform/application.h"
#include "platform/forms.h"
#include "platform/text.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QShowEvent>
#include <deque>

namespace message_boxes {
namespace {

std::deque<QMessageBox::StandardButton>& answers()
{
    static std::deque<QMessageBox::StandardButton> queue;
    return queue;
}

std::vector<Shown>& shown()
{
    static std::vector<Shown> boxes;
    return boxes;
}

Shown describe(QMessageBox& box)
{
    Shown s;
    s.owner = box.parentWidget();
    s.caption = box.windowTitle();
    s.text = box.text();
    s.icon = box.icon();
    s.buttons = box.standardButtons();
    if (box.defaultButton())
        s.defaultButton = box.standardButton(box.defaultButton());
    if (box.escapeButton())
        s.escapeButton = box.standardButton(box.escapeButton());
    return s;
}

} // namespace

void answerNext(QMessageBox::StandardButton button)
{
    answers().push_back(button);
}

std::vector<Shown> takeShown()
{
    std::vector<Shown> result;
    // The swap leaves the record empty, so each box is handed out once.
    result.swap(shown());
    return result;
}

int pendingAnswers()
{
    return static_cast<int>(answers().size());
}

QMessageBox::StandardButton exec(QMessageBox& box)
{
    // Answers are used up oldest first, one for each box, and are not checked against the buttons
    // the box offers.
    if (!answers().empty()) {
        shown().push_back(describe(box));
        const auto answer = answers().front();
        answers().pop_front();
        return answer;
    }
    if (!box.parentWidget())
        SetOwnerWindow(&box);
    box.exec();
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::NoButton;
}

} // namespace message_boxes

int MessageBoxA(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags)
{
    // The low four bits choose the buttons and the next four the icon: 0x14 gives Yes and No with
    // the error icon.
    const bool yesNo = (flags & 0xF) == MB_YESNO;
    QMessageBox box(owner);
    box.setWindowTitle(text::decode(caption));
    box.setText(text::decode(text));
    box.setIcon((flags & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    switch (message_boxes::exec(box)) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return 0;
    }
}

// Spontaneous show events come from the window system, as when a minimised window is restored; the
// box then keeps the place the user gave it.
void TScreenMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    // Its owner would have it centred over the main window.
    if (!event->spontaneous())
        CentreOnScreen(this);
}

void ShowMessage(const std::string& text)
{
    TScreenMessageBox box(QMessageBox::NoIcon, text::decode(Application->Title), text::decode(text),
                    QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    message_boxes::exec(box);
}
