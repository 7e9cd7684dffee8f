// Exceptions and path helpers the program's code is written against.
#pragma once

#include <stdexcept>
#include <string>

// The program's base exception: carries a message in 8-bit text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// The silent exception: it ends the current handler and shows nothing.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// The folder part of a file name: everything up to and including the last "/".
// A colon is an ordinary character here; a name without "/" has no folder.
std::string ExtractFilePath(const std::string& fileName);

// The full file name of the running program, read from /proc/self/exe; no length cap.
std::string GetModuleFileName();

// The error display's text: the message with a "." added when it is not empty and its
// last character sorts after ".".
std::string WithFullStop(const std::string& message);
