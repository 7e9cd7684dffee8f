/*
 * Compares and hashes names by their key, the name without the blanks around it, and bundles these
 * functions into the rule that the INI functions take.
 */
#include "store/person_name.h"

namespace book {

std::string_view nameKey(std::string_view name)
{
    return ini::trimBlanks(name);
}

bool isNoName(std::string_view name)
{
    return nameKey(name).empty();
}

bool sameName(std::string_view a, std::string_view b)
{
    return NameMatcher(a).matches(b);
}

bool sameSpelling(std::string_view a, std::string_view b)
{
    const std::string_view keyA = nameKey(a);
    const std::string_view keyB = nameKey(b);
    // Equal bytes settle it, so most work of composing is spared for names written identically.
    return keyA == keyB || text::composedText(keyA) == text::composedText(keyB);
}

std::uint64_t nameHash(std::string_view name)
{
    return text::foldedHash(nameKey(name));
}

// folded_ is built from key_, which must therefore stay declared first. key_ is a view: the name's
// text must outlive the matcher.
NameMatcher::NameMatcher(std::string_view name) : key_(nameKey(name)), folded_(key_) {}

bool NameMatcher::matches(std::string_view candidate) const
{
    // An empty key matches nothing, not even another empty one.
    return !key_.empty() && folded_.matches(nameKey(candidate));
}

const ini::NameRule& nameRule()
{
    static const ini::NameRule rule{nameKey, nameHash, sameName, [](std::string_view name) {
                                        // The returned function holds a matcher that views the
                                        // name, so it too depends on the name's text staying
                                        // alive.
                                        return std::function<bool(std::string_view)>(
                                            [matcher = NameMatcher(name)](std::string_view candidate) {
                                                return matcher.matches(candidate);
                                            });
                                    }};
    return rule;
}

} // namespace book
