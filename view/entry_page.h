// The entry page: a person's name and address put into the lines of the page template,
// and the fixed welcome page. Plain bytes in and out; nothing here touches a widget or a
// file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace entry_page {

// The page shown when no person is: one line, no line end.
extern const char* const welcome_page;

// The template's lines. CR LF, a lone LF and a lone CR each end a line (so LF then CR
// ends a line and then an empty one); a line end at the very end adds no empty line; a
// last line without one still counts; the text ends at its first NUL byte.
std::vector<std::string> templateLines(std::string_view content);

// & < > " ' as HTML references, & first.
std::string htmlEscape(std::string_view raw);

// The link's target that starts a mail to exactly this address (UTF-8): "mailto:" and
// the address percent-encoded by RFC 6068, every byte but letters, digits, "-._~" and
// "@". So the mail program gets one recipient, the whole address, and no header field
// ("?cc=", "&body=", "#"), and the target holds nothing that HTML would read otherwise.
std::string mailtoTarget(std::string_view address);

// The line that stands for "&clickhere": a link that starts a mail to the address.
std::string mailLink(std::string_view address);

// The text as the page shows it: cut, with an ellipsis, past text::kLongestShown
// characters, so that no name or address of any length holds up the view.
std::string shownOnPage(std::string_view utf8);

// Replaces the placeholder lines "&name", "&email" and "&clickhere" (whole lines, any
// letter case), in three passes in that order, each from the top. The name and the
// address are UTF-8; the page shows them shortened, the link's target holds all of the
// address.
void fillPlaceholders(std::vector<std::string>& lines, std::string_view name, std::string_view address);

// Every line followed by CR LF.
std::string pageText(const std::vector<std::string>& lines);

// The URL that shows a page's text in the browser view.
std::string pageUrl(std::string_view pageText);

} // namespace entry_page
