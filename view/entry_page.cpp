#include "view/entry_page.h"

#include "platform/text.h"

#include <cctype>

namespace entry_page {

const char* const welcome_page =
    "about:<html><font face='verdana' size='2'><b>Welcome to the Penwick</b><hr>"
    "Simply choose an item to the left to view it</html>";

namespace {

// Placeholders are plain ASCII, so ASCII case folding is the whole comparison.
bool isPlaceholder(std::string_view line, std::string_view placeholder)
{
    if (line.size() != placeholder.size())
        return false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != placeholder[i])
            return false;
    }
    return true;
}

void replaceLines(std::vector<std::string>& lines, std::string_view placeholder, const std::string& value)
{
    for (auto& line : lines) {
        if (isPlaceholder(line, placeholder))
            line = value;
    }
}

} // namespace

std::vector<std::string> templateLines(std::string_view content)
{
    content = content.substr(0, content.find('\0'));
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(content.substr(pos));
            break;
        }
        lines.emplace_back(content.substr(pos, end - pos));
        pos = end + ((content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') ? 2 : 1);
    }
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
    static const char hex[] = "0123456789ABCDEF";
    std::string target = "mailto:";
    target.reserve(target.size() + address.size() * 3);
    for (const char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
            target += c;
        } else {
            target += '%';
            target += hex[b >> 4];
            target += hex[b & 0x0F];
        }
    }
    return target;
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
    replaceLines(lines, "&email", htmlEscape(shownOnPage(address)));
    replaceLines(lines, "&clickhere", mailLink(address));
}

std::string pageText(const std::vector<std::string>& lines)
{
    std::string text;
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
