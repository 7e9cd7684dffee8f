// The files penwick-book reads and writes besides the book: the input of an import or of
// a mail, and the file an export goes to.
#pragma once

#include "platform/files.h"

#include <QByteArray>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Files to import larger than this are refused: a book of a million persons takes a
// small part of it.
constexpr size_t kLargestImport = size_t(256) << 20;

// The whole of a stream: the program's input, a FIFO, or a command's output given as
// `<(command)`. `tooLarge` and `unreadable` are what the user is told when the stream
// holds more than kLargestImport bytes or cannot be read.
QByteArray readStream(FILE* in, const std::string& tooLarge, const std::string& unreadable);

// The whole input of one import file: a stream's bytes as read, a regular file's mapped
// (not copied). "-" is the program's input. A FIFO is read as a stream, waiting for its
// writer as any reader of one does; other files that are not regular (devices, folders)
// are refused.
class ImportInput {
public:
    explicit ImportInput(const std::string& path);

    std::string_view bytes() const;
    // Gives back the memory of the first `count` bytes, read for good.
    void release(size_t count);
    // Whether another program cut the file short while it was read: what was read of it
    // then holds zeros in place of its end.
    bool cutShort() const { return mapped_ && mapped_->cutShort(); }

private:
    QByteArray read_;
    std::optional<MappedFile> mapped_;
};

// Takes a text a piece at a time; fails the command when a piece cannot be written.
using Sink = std::function<void(std::string_view text)>;

// Writes what `produce` hands its sink to the file at `path` as the book is written:
// beside it, then renamed over it in one step, so that a write cut short leaves the file
// as it was. A FIFO or a device (a pipe to another program, say) takes the text as it
// comes. The book itself is refused.
void writeFile(const std::string& path, const std::string& bookPath, const std::function<void(const Sink&)>& produce);

} // namespace cli
