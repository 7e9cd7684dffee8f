// What adding a person comes to: one table, run through the book unit and through
// penwick-book, so that both are held to the same rules and messages.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

// The book each add starts from.
inline QByteArray addStartBook()
{
    return "[Ann]\r\nemail=a@x\r\n[Bare]\r\n";
}

// Columns: the name and the address added; the outcome ("Done", "FieldEmpty",
// "AlreadyThere", or "refused" when the book refuses the texts with an error); the message
// the user reads (none when the person was added); the book afterwards.
inline void addCases()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("after");

    const QByteArray before = addStartBook();
    const QString fill = "You must fill in both fields.";
    const QString exists = "This entry aleady exists.";
    QTest::newRow("new person") << QByteArray("Bob") << QByteArray("b@x") << "Done" << QString()
                                << before + "[Bob]\r\nemail=b@x\r\n";
    QTest::newRow("blanks around a new name are dropped, the address kept whole")
        << QByteArray("  Bob ") << QByteArray(" b@x ") << "Done" << QString() << before + "[Bob]\r\nemail= b@x \r\n";
    QTest::newRow("a header without a key takes the address")
        << QByteArray("bare") << QByteArray("c@x") << "Done" << QString()
        << QByteArray("[Ann]\r\nemail=a@x\r\n[Bare]\r\nemail=c@x\r\n");
    QTest::newRow("name empty") << QByteArray() << QByteArray("b@x") << "FieldEmpty" << fill << before;
    QTest::newRow("address empty") << QByteArray("Bob") << QByteArray() << "FieldEmpty" << fill << before;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << "FieldEmpty" << fill << before;
    QTest::newRow("name in other letter case") << QByteArray("ANN") << QByteArray("x@x") << "AlreadyThere" << exists
                                               << before;
    QTest::newRow("blanks around an existing name") << QByteArray(" Ann  ") << QByteArray("x@x") << "AlreadyThere"
                                                    << exists << before;
    QTest::newRow("blanks alone fill the field, the book refuses them")
        << QByteArray("   ") << QByteArray("x@x") << "refused" << "A name cannot be empty or made of blanks alone."
        << before;
    QTest::newRow("line break") << QByteArray("Bob") << QByteArray("b@x\n[Evil]") << "refused"
                                << "A name or an e-mail address cannot hold a line break." << before;
}
