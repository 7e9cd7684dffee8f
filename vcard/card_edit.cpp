#include "vcard/card_edit.h"

#include "vcard/content_line.h"
#include "vcard/vcard.h"

#include <algorithm>
#include <vector>

namespace vcard {
namespace {

// One content line set anew: the one beginning at `line`, or a new one before END:VCARD
// when `line` is 0. `value` is written as it is (escaped already).
struct LineChange {
    size_t line = 0;
    std::string_view name;  // the property of a new line
    std::string value;
};

// The card's line end, as its lines are read: LF or CR LF after the first line, or CR in
// a card without any LF.
std::string_view lineEndOf(std::string_view card)
{
    const size_t lf = card.find('\n');
    if (lf == std::string_view::npos)
        return card.find('\r') == std::string_view::npos ? "\r\n" : "\r";
    return lf > 0 && card[lf - 1] == '\r' ? "\r\n" : "\n";
}

void appendLine(std::string& out, std::string_view head, std::string_view value, std::string_view lineEnd)
{
    std::string line(head);
    line += ':';
    line.append(value);
    appendFolded(out, line, lineEnd);
}

// The card with the changes made; every byte of the lines not changed is kept.
std::string withLines(std::string_view card, const std::vector<LineChange>& changes, size_t end)
{
    const std::string_view lineEnd = lineEndOf(card);
    std::string out;
    out.reserve(card.size() + 256);
    size_t copied = 0;
    const auto appendNewLines = [&] {
        for (const LineChange& change : changes) {
            if (change.line == 0)
                appendLine(out, change.name, change.value, lineEnd);
        }
    };
    ContentLineReader reader(card);
    ContentLine line;
    for (;;) {
        const ContentLineReader::Result result = reader.next(line);
        if (result == ContentLineReader::Result::End)
            break;
        if (result != ContentLineReader::Result::Line)
            continue;
        if (line.line == end) {
            out.append(card.substr(copied, reader.lineStart() - copied));
            copied = reader.lineStart();
            appendNewLines();
            break;
        }
        for (const LineChange& change : changes) {
            if (change.line != line.line)
                continue;
            out.append(card.substr(copied, reader.lineStart() - copied));
            appendLine(out, plainTextHead(line), change.value, lineEnd);
            copied = reader.taken();
        }
    }
    out.append(card.substr(copied));
    if (end == 0) {
        // No END:VCARD: the new lines go at the end.
        if (!out.empty() && out.back() != '\n' && out.back() != '\r')
            out.append(lineEnd);
        appendNewLines();
    }
    return out;
}

// The card as UTF-8, its text alone: a card in UTF-16 (as Windows programs write them)
// is made UTF-8, as CardDAV wants every card; a broken one stays as it is.
std::string utf8Of(std::string_view card)
{
    std::string utf8;
    size_t badLine = 0;
    if (isUtf16(card) && asUtf8FromUtf16(card, utf8, badLine))
        return utf8;
    return std::string(card);
}

// N's honorific prefixes and suffixes that a new name keeps, as the card writes them,
// and the rest of the name, which N is made from as for a new card.
struct Honorifics {
    std::string_view prefixes;
    std::string_view suffixes;
    std::string_view rest;
};

Honorifics honorificsKept(std::string_view card, size_t nLine, std::string_view name, std::string& value)
{
    Honorifics kept{{}, {}, name};
    if (nLine == 0)
        return kept;
    ContentLineReader reader(card);
    ContentLine line;
    ContentLineReader::Result result;
    while ((result = reader.next(line)) != ContentLineReader::Result::End) {
        if (result == ContentLineReader::Result::Line && line.line == nLine)
            break;
    }
    if (result == ContentLineReader::Result::End || decodeValue(line, Unlabelled::Utf8OrWindows1252, value) != Decoded::Ok)
        return kept;
    const std::vector<std::string_view> parts = structuredParts(value);
    const std::string prefix = parts.size() > 3 ? shownPartOfN(parts[3]) : std::string();
    const std::string suffix = parts.size() > 4 ? shownPartOfN(parts[4]) : std::string();
    if (!prefix.empty() && kept.rest.size() > prefix.size() && kept.rest.substr(0, prefix.size()) == prefix
        && kept.rest[prefix.size()] == ' ') {
        kept.prefixes = parts[3];
        kept.rest.remove_prefix(prefix.size() + 1);
        while (!kept.rest.empty() && kept.rest.front() == ' ')
            kept.rest.remove_prefix(1);
    }
    const size_t before = kept.rest.size() - std::min(kept.rest.size(), suffix.size() + 1);
    if (!suffix.empty() && kept.rest.size() > suffix.size() && kept.rest.substr(before + 1) == suffix
        && kept.rest[before] == ' ') {
        kept.suffixes = parts[4];
        kept.rest.remove_suffix(suffix.size() + 1);
        // "Ann Jones, PhD" as well
        while (!kept.rest.empty() && (kept.rest.back() == ' ' || kept.rest.back() == ','))
            kept.rest.remove_suffix(1);
    }
    return kept;
}

} // namespace

std::string withAddress(std::string_view card, std::string_view address)
{
    const std::string text = utf8Of(card);
    const CardLines lines = linesOf(text);
    LineChange change{lines.email, "EMAIL", {}};
    appendEscaped(change.value, address);
    return withLines(text, {change}, lines.end);
}

std::string withName(std::string_view card, std::string_view name)
{
    const std::string text = utf8Of(card);
    const CardLines lines = linesOf(text);
    LineChange fn{lines.fn, "FN", {}};
    appendEscaped(fn.value, name);
    std::string nValue;
    const Honorifics kept = honorificsKept(text, lines.n, name, nValue);
    LineChange n{lines.n, "N", {}};
    appendStructuredName(n.value, kept.rest, kept.prefixes, kept.suffixes);
    return withLines(text, {fn, n}, lines.end);
}

std::string uidOf(std::string_view name)
{
    std::string uid;
    CardWriter().appendUid(uid, name);
    return uid;
}

} // namespace vcard
