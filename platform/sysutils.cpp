/*
 * Stateless helpers that split a path, ask Linux for the running program's path and punctuate
 * messages.
 */
#include "platform/sysutils.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

std::string ExtractFilePath(const std::string& fileName)
{
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string GetModuleFileName()
{
    // readlink does not say whether the name was cut, so grow the buffer until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            throw Exception("Unable to find the program's own file name");
        // A full buffer may hold a cut name, so a 256-byte path is read again into 512.
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string WithFullStop(const std::string& message)
{
    // Compared unsigned, so a last byte from 0x80 up also gains a stop; "Done!" gains none, as '!'
    // sorts below '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}
