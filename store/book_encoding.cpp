#include "store/book_encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace book_encoding {
namespace {

constexpr std::string_view kLittleEndianBom = "\xFF\xFE";
constexpr std::string_view kBigEndianBom = "\xFE\xFF";

QStringConverter::Encoding qtEncoding(Encoding encoding)
{
    return encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
}

// Qt turns a lone surrogate into "?" on the way to UTF-8; here it becomes U+FFFD, the
// mark of a character that could not be read, as an odd last byte does.
void replaceLoneSurrogates(QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
}

Text fromUtf16(QByteArrayView bytes, Encoding encoding)
{
    // A byte-order mark after the book's own is a character of the text, kept as such.
    QStringDecoder decoder(qtEncoding(encoding), QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes.first(bytes.size() & ~qsizetype(1)));
    bool exact = bytes.size() % 2 == 0;
    if (!exact)
        text += QChar::ReplacementCharacter;
    if (!text.isValidUtf16()) {
        replaceLoneSurrogates(text);
        exact = false;
    }
    return Text{encoding, text.toUtf8(), exact};
}

} // namespace

Text decode(QByteArray bytes)
{
    const QByteArrayView view(bytes);
    if (view.startsWith(QByteArrayView(kLittleEndianBom.data(), 2)))
        return fromUtf16(view.sliced(2), Encoding::Utf16LE);
    if (view.startsWith(QByteArrayView(kBigEndianBom.data(), 2)))
        return fromUtf16(view.sliced(2), Encoding::Utf16BE);
    return Text{Encoding::Bytes, std::move(bytes), true};
}

std::string encode(Encoding encoding, std::string text)
{
    if (encoding == Encoding::Bytes)
        return text;
    // QString::fromUtf8 would drop a byte-order mark at the start of the text, which is a
    // character of the book here.
    QStringDecoder fromUtf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QStringEncoder toUtf16(qtEncoding(encoding));
    const QString decoded = fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    const QByteArray units = toUtf16(decoded);
    std::string out(encoding == Encoding::Utf16LE ? kLittleEndianBom : kBigEndianBom);
    out.append(units.constData(), static_cast<size_t>(units.size()));
    return out;
}

} // namespace book_encoding
