/*
 * Turns template text into a browser page in one chain: templateLines splits it, fillPlaceholders
 * swaps whole lines in place, pageText joins them and pageUrl makes the result an about: URL. The
 * functions share no state beyond the vector passed along. Values are escaped as they are put in,
 * so the template's own markup reaches the page as written.
 */
#include "view/entry_page.h"

#include "platform/byte_text.h"
#include "platform/text.h"

#include <QByteArray>

namespace entry_page {

const char* const welcome_page =
    "about:<html><font face='verdana' size='2'><b>Welcome to the Penwick</b><hr>"
    "Simply choose an item to the left to view it</html>";

namespace {

// Replaces every matching line, not just the first; a line with even a blank beside the
// placeholder stays.
void replaceLines(std::vector<std::string>& lines, std::string_view placeholder, const std::string& value)
{
    for (auto& line : lines) {
        // Placeholders are plain ASCII, so ASCII case folding is the whole comparison.
        if (byte_text::equalsAsciiNoCase(line, placeholder))
            line = value;
    }
}

} // namespace

std::vector<std::string> templateLines(std::string_view content)
{
    // Without a NUL, find gives npos and substr keeps the whole text.
    content = content.substr(0, content.find('\0'));
    std::vector<std::string> lines;
    byte_text::LineReader reader(content);
    byte_text::Line line;
    while (reader.next(line))
        lines.emplace_back(content.substr(line.start, line.end - line.start));
    return lines;
}

std::string htmlEscape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string mailtoTarget(std::string_view address)
{
    const QByteArray bytes(address.data(), static_cast<qsizetype>(address.size()));
    return "mailto:" + bytes.toPercentEncoding("@").toStdString();
}

std::string mailLink(std::string_view address)
{
    // The target needs no HTML escaping: percent-encoding has left none of & < > " '.
    return " <a href='" + mailtoTarget(address) + "'>Click Here</a> ";
}

std::string shownOnPage(std::string_view utf8)
{
    const size_t shown = text::shownLength(utf8);
    if (shown == utf8.size())
        return std::string(utf8);
    return std::string(utf8.substr(0, shown)) + text::kEllipsis;
}

void fillPlaceholders(std::vector<std::string>& lines, std::string_view name, std::string_view address)
{
    // Each pass sees what the passes before it wrote: a name that reads "&email" has
    // been escaped by then, so it no longer matches.
    replaceLines(lines, "&name", htmlEscape(shownOnPage(name)));
    // Shortened before escaping: the other way round, the cut could fall inside a reference and
    // leave half of it.
    replaceLines(lines, "&email", htmlEscape(shownOnPage(address)));
    replaceLines(lines, "&clickhere", mailLink(address));
}

std::string pageText(const std::vector<std::string>& lines)
{
    std::string text;
    // Counts each line's CR LF too, so appending needs no reallocation: "ab" and "" take 4 + 2 = 6
    // bytes.
    size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string pageUrl(std::string_view pageText)
{
    return "about:" + std::string(pageText);
}

} // namespace entry_page
