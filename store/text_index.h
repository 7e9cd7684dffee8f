// Numbers by a text of theirs: each text once, with the number first given it, by a rule
// of when two texts are one (the book's rule for names, ASCII letter case for addresses,
// the bytes for hrefs). One table of open addressing: 100,000 names are indexed without
// an allocation a name, in a table small enough to stay in the processor's cache. The
// texts are not copied but asked of `textOf` when a hash matches: what they are read from
// must outlive the index.
//
// A rule gives key(text), the part compared (empty for a text that is none, which the
// index never holds), hash(key), equal for keys that are one, and same(a, b) on two keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace store {

// Texts byte for byte; an empty one is none.
struct ByBytes {
    std::string_view key(std::string_view text) const { return text; }
    std::uint64_t hash(std::string_view key) const { return std::hash<std::string_view>()(key); }
    bool same(std::string_view a, std::string_view b) const { return a == b; }
};

template <typename Rule, typename TextOf>
class TextIndex {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Room for `most` texts; `textOf(number)` gives the text of a number.
    TextIndex(size_t most, TextOf textOf, Rule rule = Rule()) : textOf_(std::move(textOf)), rule_(std::move(rule))
    {
        while ((size_t(1) << bits_) < 2 * most + 2)
            ++bits_;
        slots_.resize(size_t(1) << bits_);
    }

    // Gives the number's text that number unless the text has one: answers the number the
    // text has now, kNone for a text that is none.
    size_t add(size_t number)
    {
        const std::string_view key = rule_.key(textOf_(number));
        if (key.empty())
            return kNone;
        const std::uint64_t hash = rule_.hash(key);
        Slot& slot = slots_[slotOf(key, hash)];
        if (slot.number == kEmpty)
            slot = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(number)};
        return slot.number;
    }

    // Gives the number's text, which has a number, this one.
    void replace(size_t number)
    {
        const std::string_view key = rule_.key(textOf_(number));
        slots_[slotOf(key, rule_.hash(key))].number = static_cast<std::uint32_t>(number);
    }

    // The number of the text, or kNone.
    size_t find(std::string_view text) const
    {
        const std::string_view key = rule_.key(text);
        return key.empty() ? kNone : findKey(key, rule_.hash(key));
    }

    // The same for a key and its hash, found once for several indexes.
    size_t findKey(std::string_view key, std::uint64_t hash) const
    {
        const std::uint32_t number = slots_[slotOf(key, hash)].number;
        return number == kEmpty ? kNone : number;
    }

    const Rule& rule() const { return rule_; }

private:
    static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);

    struct Slot {
        std::uint32_t hash = 0;  // the low half of the key's
        std::uint32_t number = kEmpty;
    };

    // The hash with every bit of it spread over the high ones, which choose the slot:
    // names that differ in their last letters alone fall far apart.
    static std::uint64_t mixed(std::uint64_t hash)
    {
        hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ULL;
        hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBULL;
        return hash ^ (hash >> 31);
    }

    // The slot that holds the key, or the empty one where it would go.
    size_t slotOf(std::string_view key, std::uint64_t hash) const
    {
        const size_t mask = slots_.size() - 1;
        const auto low = static_cast<std::uint32_t>(hash);
        for (size_t at = static_cast<size_t>(mixed(hash) >> (64 - bits_));; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.number == kEmpty || (slot.hash == low && rule_.same(rule_.key(textOf_(slot.number)), key)))
                return at;
        }
    }

    TextOf textOf_;
    Rule rule_;
    unsigned bits_ = 1;
    std::vector<Slot> slots_;
};

// An index of the texts `textOf` gives, with its type found from the arguments.
template <typename Rule, typename TextOf>
TextIndex<Rule, TextOf> indexOf(size_t most, TextOf textOf, Rule rule = Rule())
{
    return TextIndex<Rule, TextOf>(most, std::move(textOf), std::move(rule));
}

} // namespace store
