/*
 * Loads the page template whole, turning any read result but FileRead::Read into an Exception.
 */
#include "view/template_file.h"

#include "platform/files.h"
#include "platform/sysutils.h"

std::string load_template(const std::string& path)
{
    QByteArray content;
    if (ReadRegularFile(path, content) != FileRead::Read)
        throw Exception("Unable to read " + path);
    return content.toStdString();
}
