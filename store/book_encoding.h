// How a book's bytes hold its text. Books are 8-bit text (UTF-8 or the Windows code
// page), taken byte for byte; a book saved as "Unicode" by a Windows editor is UTF-16,
// marked by its byte-order mark, and is read and written back as UTF-16 so that it never
// holds two encodings. Plain values in and out.
#pragma once

#include <QByteArray>
#include <string>
#include <string_view>

namespace book_encoding {

enum class Encoding { Bytes, Utf16LE, Utf16BE };

struct Text {
    Encoding encoding = Encoding::Bytes;
    QByteArray text;    // 8-bit text; UTF-8 for a UTF-16 book, without its byte-order mark
    bool exact = true;  // false when the UTF-16 was broken (an odd byte, a lone surrogate):
                        // encoding the text back would not give the same bytes
};

// The book's text: the bytes themselves (shared, not copied) for an 8-bit book.
Text decode(QByteArray bytes);

// The bytes of `text` in `encoding`, with the byte-order mark of a UTF-16 book; the text
// itself for an 8-bit book.
std::string encode(Encoding encoding, std::string text);

} // namespace book_encoding
