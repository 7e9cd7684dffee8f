#include "store/person_gate.h"

#include "platform/text.h"
#include "store/ini_format.h"

#include <algorithm>
#include <iterator>

namespace book {
namespace {

// Characters that show nothing: a name of them and blanks is no name, as one of blanks
// alone is none.
constexpr std::string_view kInvisibles[] = {"\xE2\x80\x8B" /* zero width space */, "\xEF\xBB\xBF" /* BOM */};

bool isBlankName(std::string_view name)
{
    const auto holdsInvisible = [&] {
        return std::any_of(std::begin(kInvisibles), std::end(kInvisibles),
                           [&](std::string_view invisible) { return name.find(invisible) != std::string_view::npos; });
    };
    // Nearly every name holds none: it is judged without a copy.
    if (!holdsInvisible())
        return text::isBlankText(name);
    std::string shown(name);
    for (const std::string_view invisible : kInvisibles) {
        for (size_t at = shown.find(invisible); at != std::string::npos; at = shown.find(invisible, at))
            shown.erase(at, invisible.size());
    }
    return text::isBlankText(shown);
}

// The text decoded, each control written as U+FFFD; a name without the blanks around it,
// as the book writes a name (the blanks around an address are the file's, which reading
// drops). The blanks are ASCII, the same bytes in either encoding.
std::string cleaned(std::string&& raw, bool trimmed)
{
    const std::string_view kept = trimmed ? ini::trimBlanks(raw) : std::string_view(raw);
    if (text::isDisarmed(kept))
        return kept.size() == raw.size() ? std::move(raw) : std::string(kept);
    std::string out;
    out.reserve(kept.size());
    text::appendDisarmed(out, kept);
    return out;
}

// What becomes of one text: refused for what no person's text holds, else cleaned.
// `blank` tells whether the cleaned text is none.
template<typename IsBlank>
std::string admittedText(std::string&& raw, bool trimmed, IsBlank blank, const char* blankRefusal, std::string& why)
{
    if (raw.empty()) {
        why = messageOf(Outcome::FieldEmpty);
        return {};
    }
    why = ini::whyNotWritable(raw, {}, {});
    if (!why.empty())
        return {};
    std::string text = cleaned(std::move(raw), trimmed);
    if (blank(ini::trimBlanks(text)))
        why = blankRefusal;
    return text;
}

std::string admittedNameText(std::string&& raw, std::string& why)
{
    return admittedText(std::move(raw), true, isBlankName, kNoNameRefusal, why);
}

std::string admittedAddressText(std::string&& raw, std::string& why)
{
    return admittedText(std::move(raw), false, text::isBlankText, "An e-mail address cannot be empty or made of blanks alone", why);
}

} // namespace

Admission admitted(std::string name, std::string address)
{
    Admission admission;
    admission.person.name = admittedNameText(std::move(name), admission.why);
    if (admission.why.empty())
        admission.person.address = admittedAddressText(std::move(address), admission.why);
    return admission;
}

Admission admittedName(std::string_view name)
{
    Admission admission;
    admission.person.name = admittedNameText(std::string(name), admission.why);
    return admission;
}

Admission admittedAddress(std::string_view address)
{
    Admission admission;
    admission.person.address = admittedAddressText(std::string(address), admission.why);
    return admission;
}

} // namespace book
