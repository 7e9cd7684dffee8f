#include "template_file.h"

#include "sysutils.h"

#include <QFile>

std::string load_template(const std::string& path)
{
    QFile file(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("Unable to open " + path);
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception("Unable to read " + path);
    return content.toStdString();
}
