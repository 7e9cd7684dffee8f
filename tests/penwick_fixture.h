// The program's four windows over a book and a template in a temporary folder, as
// start-up makes them, for tests that drive the real widgets.
#pragma once

#include "platform/application.h"
#include "platform/dialogs.h"
#include "forms/frm1.h"
#include "forms/frm2.h"
#include "forms/frm3.h"
#include "forms/frm4.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

class PenwickFixture {
public:
    PenwickFixture()
    {
        app = std::make_unique<TApplication>();
        app->Title = "Penwick 2";
        build_file_paths(dir.filePath("penwick").toStdString());
        writeTemplate("<p>\r\n&name\r\n&email\r\n&clickhere\r\n</p>\r\n");
        app->CreateForm(the_form);
        app->CreateForm(addentry);
        app->CreateForm(findentry);
        app->CreateForm(about_book);
    }

    ~PenwickFixture()
    {
        app.reset();
        message_boxes::takeShown();
    }

    QString bookPath() const { return QString::fromStdString(dbase_path); }
    QString templatePath() const { return QString::fromStdString(template_path); }

    void writeBook(const QByteArray& content) const { write(bookPath(), content); }
    void writeTemplate(const QByteArray& content) const { write(templatePath(), content); }
    QByteArray book() const
    {
        QFile file(bookPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Shows the main window as Run does, and makes it the active window.
    void showMain() const
    {
        the_form->show();
        the_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(the_form));
    }

    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < the_form->thelist->count(); ++i)
            names << the_form->thelist->model()->index(i, 0).data().toString();
        return names;
    }

    QString page() const { return the_form->the_wb->LocationURL(); }

    // Clicks a list item with the mouse, as the user does.
    void clickName(int row) const
    {
        auto* list = the_form->thelist;
        const QRect where = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where.center());
    }

    QTemporaryDir dir;
    std::unique_ptr<TApplication> app;

private:
    static void write(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }
};

// Runs `act` inside the modal loop of `dialog` once it is shown; a dialog still open
// afterwards is closed, so that a fault fails the test instead of hanging it.
inline void whenShown(TForm* dialog, std::function<void()> act)
{
    QTimer::singleShot(0, dialog, [dialog, act] {
        if (dialog->isVisible())
            act();
        if (dialog->isVisible())
            dialog->Close();
    });
}

// The texts of the message boxes recorded, in order.
inline QStringList textsOf(const std::vector<message_boxes::Shown>& boxes)
{
    QStringList texts;
    for (const auto& box : boxes)
        texts << box.text;
    return texts;
}

// The page that the standard test template gives for a person.
inline QString pageFor(const QString& name, const QString& address)
{
    const QString target = "mailto:" + QString::fromLatin1(QUrl::toPercentEncoding(address, "@"));
    return "about:<p>\r\n" + name + "\r\n" + address + "\r\n <a href='" + target + "'>Click Here</a> \r\n</p>\r\n";
}
