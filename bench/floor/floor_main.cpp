// The floor for the start-up benchmark: a minimal Qt 6 program, built the same way as
// Penwick, that shows the same kinds of widgets: a 456 x 296 window with a list of three
// names, a text browser showing a short HTML page, a few labels and flat buttons, and
// three hidden dialogs. Penwick's start-up is measured against this one's.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTextBrowser>
#include <QToolButton>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    QDialog window;
    window.setWindowTitle("Floor");
    window.setFixedSize(456, 296);
    auto* title = new QLabel("Floor", &window);
    title->move(4, 4);
    auto* heading = new QLabel("In the book:", &window);
    heading->move(52, 44);
    auto* list = new QListWidget(&window);
    list->setGeometry(50, 62, 157, 205);
    list->addItems({"Ann", "Bob", "Carol"});
    auto* page = new QTextBrowser(&window);
    page->setGeometry(218, 62, 233, 205);
    page->setHtml("<html><b>Welcome</b><hr>Simply choose an item to the left to view it</html>");
    const char* const commands[] = {"Add", "Remove", "Find", "Exit"};
    int left = 56;
    for (const char* command : commands) {
        auto* button = new QToolButton(&window);
        button->setText(command);
        button->setAutoRaise(true);
        button->move(left, 272);
        left += 60;
    }
    QDialog dialogs[3];
    for (auto& dialog : dialogs)
        new QLabel("Hidden", &dialog);

    window.show();
    return app.exec();
}
