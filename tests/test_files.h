// Reading and writing whole files in tests, and books of many persons.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A book of `persons` persons "Existing N", large enough that each write takes a while.
inline QByteArray bookOf(int persons)
{
    QByteArray book;
    for (int i = 0; i < persons; ++i)
        book += "[Existing " + QByteArray::number(i) + "]\r\nemail=e" + QByteArray::number(i) + "@x\r\n";
    return book;
}
