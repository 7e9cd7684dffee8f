#include "store/ini_format.h"
#include "store/ini_lines.h"

#include "store/text_index.h"

#include "platform/byte_text.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ini {
namespace {

bool isHeader(std::string_view content)
{
    Line line;
    classify(content, line);
    return line.kind == Kind::Header;
}

// The start of the line that holds the byte at `at`: every line starts after a CR or an
// LF. (Between the CR and the LF of one line end this finds an empty line, no header.)
size_t lineStartOf(std::string_view file, size_t floor, size_t at)
{
    while (at > floor && file[at - 1] != '\n' && file[at - 1] != '\r')
        --at;
    return at;
}

// The line that starts at `start`, without its line end.
std::string_view lineAt(std::string_view file, size_t start)
{
    return file.substr(start, std::min(file.find_first_of("\r\n", start), file.size()) - start);
}

// The start of the header line of the section that holds the byte at `at`, looking no
// higher than `floor` (a header's line).
size_t headerHolding(std::string_view file, size_t floor, size_t at)
{
    size_t start = lineStartOf(file, floor, at);
    while (start > floor && !isHeader(lineAt(file, start)))
        start = lineStartOf(file, floor, start - 1);
    return start;
}

// Passes over the sections that hold none of a needle's places (FoldedNeedle::nextPlace),
// as grep passes over lines: at each header, the reading jumps to the section holding the
// next place when that lies far ahead. Without a needle every section is read.
class SectionSkipper {
public:
    explicit SectionSkipper(const text::FoldedNeedle* needle) : needle_(needle) {}

    enum class Step {
        Read,   // the section of this header may hold a place
        Moved,  // the reading goes on at a header further on
        Done,   // no section from here on holds a place
    };
    Step at(std::string_view file, const Line& header, Lines& lines)
    {
        // A section nearer than this to the next place is read on: a jump would cost more
        // than its lines. The sections read in vain are few and hold no match.
        constexpr size_t kNearby = 512;
        if (!needle_)
            return Step::Read;
        if (hit_ < header.start)
            hit_ = needle_->nextPlace(file, header.start);
        if (hit_ == std::string_view::npos)
            return Step::Done;
        // The sections up to the one holding that place hold no such place.
        if (hit_ - header.start > kNearby) {
            if (const size_t holder = headerHolding(file, header.start, hit_); holder != header.start) {
                lines.moveTo(holder);
                return Step::Moved;
            }
        }
        return Step::Read;
    }

private:
    const text::FoldedNeedle* needle_;
    size_t hit_ = 0;  // the next place, at or after the header last read
};

} // namespace

std::optional<Section> findSection(std::string_view file, const NameRule& names, std::string_view name)
{
    // A header without a name ("[]") is no person, and its lines belong to no one, like
    // those above the first header.
    if (names.key(name).empty())
        return std::nullopt;
    const auto wanted = names.matcher(name);
    // Only the sections around the name's own bytes are read.
    const text::FoldedNeedle bytes(names.key(name));
    SectionSkipper skipper(&bytes);
    Lines lines(file);
    Line line;
    std::optional<Section> found;
    while (lines.next(line)) {
        if (found) {
            if (line.kind == Kind::Header) {
                found->end = line.start;
                return found;
            }
            found->body.push_back(line);
        } else if (line.kind == Kind::Header) {
            const SectionSkipper::Step step = skipper.at(file, line, lines);
            if (step == SectionSkipper::Step::Done)
                return std::nullopt;
            if (step == SectionSkipper::Step::Read && wanted(line.name))
                found = Section{line, file.size(), {}};
        }
    }
    return found;
}

// A new key line, with the line end the program writes.
void appendKeyLine(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key);
    out += '=';
    out.append(value);
    out += "\r\n";
}

// Whether a content of `size` bytes ending in `last` ends in a line without its line
// end; a lone byte-order mark is no line.
bool lastLineOpen(size_t size, char last, bool loneMark)
{
    return size > 0 && !loneMark && last != '\n' && last != '\r';
}

// Ends the content's last line, so that a new line can follow; a lone byte-order mark
// is no line.
void endLastLine(std::string& out)
{
    if (lastLineOpen(out.size(), out.empty() ? 0 : out.back(), out == kUtf8Bom))
        out += "\r\n";
}

void appendSection(std::string& out, std::string_view name, std::string_view key, std::string_view value)
{
    // Room for the whole section at once: grown by doubling, a name of megabytes was
    // held three times over while the text moved to a larger place.
    out.reserve(out.size() + name.size() + key.size() + value.size() + 8);
    out += '[';
    out.append(name);
    out += "]\r\n";
    appendKeyLine(out, key, value);
}

std::string_view trimBlanks(std::string_view s)
{
    // Every line is trimmed, and nearly all begin and end with no blank: a byte above the
    // space, the highest blank, is told apart without a search of the blanks.
    const auto noBlank = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    if (!s.empty() && noBlank(s.front()) && noBlank(s.back()))
        return s;
    return byte_text::trimmed(s, kBlanks);
}

size_t lineEndFrom(std::string_view file, size_t from)
{
    size_t i = from;
#ifdef __SSE2__
    // A header's line is short: sixteen bytes at a time, without a call.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= file.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(file.data() + i));
        const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        if (ends != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends)));
    }
#endif
    while (i < file.size() && file[i] != '\n' && file[i] != '\r')
        ++i;
    return i;
}

void forEachSectionName(std::string_view file, const std::function<void(std::string_view name)>& visit)
{
    // A header's line begins with "[" after blanks: the file is searched for "[", and the
    // lines between are passed over unread (a book of a million persons is listed in a
    // third of the time a reading of every line takes).
    const size_t first = file.substr(0, 3) == kUtf8Bom ? 3 : 0;
    const char* const data = file.data();
    const auto blank = [](char c) { return c != '\r' && c != '\n' && kBlanks.find(c) != std::string_view::npos; };
    size_t at = first;
    while (at < file.size()) {
        const void* found = std::memchr(data + at, '[', file.size() - at);
        if (!found)
            return;
        const size_t open = static_cast<size_t>(static_cast<const char*>(found) - data);
        size_t start = open;
        while (start > first && blank(data[start - 1]))
            --start;
        if (start > first && data[start - 1] != '\n' && data[start - 1] != '\r') {
            at = open + 1;  // inside a line
            continue;
        }
        const size_t end = lineEndFrom(file, open);
        at = end;
        // The usual header, "[name]" alone on its line, is read at once; any other line as
        // every line is read.
        if (start == open && end - open >= 2 && data[end - 1] == ']') {
            if (const std::string_view name = trimBlanks(file.substr(open + 1, end - open - 2)); !name.empty())
                visit(name);
            continue;
        }
        Line line;
        classify(file.substr(start, end - start), line);
        if (line.kind == Kind::Header && !line.name.empty())
            visit(line.name);
    }
}


namespace {

// Every section, or with a needle the sections near its places.
void visitEntries(std::string_view file, std::string_view key, const text::FoldedNeedle* needle,
                  const std::function<void(std::string_view name, std::string_view value)>& visit)
{
    SectionSkipper skipper(needle);
    const text::FoldedName wantedKey(trimBlanks(key));
    Lines lines(file);
    Line line;
    std::string_view name;
    std::string_view value;
    bool inSection = false;
    bool valueSeen = false;
    while (lines.next(line)) {
        if (line.kind == Kind::Header) {
            if (inSection)
                visit(name, value);
            inSection = false;
            const SectionSkipper::Step step = skipper.at(file, line, lines);
            if (step == SectionSkipper::Step::Done)
                return;
            if (step == SectionSkipper::Step::Moved)
                continue;
            inSection = !line.name.empty();
            name = line.name;
            value = {};
            valueSeen = false;
        } else if (inSection && !valueSeen && line.kind == Kind::Key && wantedKey.matches(line.name)) {
            value = line.value;
            valueSeen = true;
        }
    }
    if (inSection)
        visit(name, value);
}

} // namespace

void forEachEntry(std::string_view file, std::string_view key,
                  const std::function<void(std::string_view name, std::string_view value)>& visit)
{
    visitEntries(file, key, nullptr, visit);
}

void forEachEntryHolding(std::string_view file, std::string_view key, const text::FoldedNeedle& needle,
                         const std::function<void(std::string_view name, std::string_view value)>& visit)
{
    visitEntries(file, key, &needle, visit);
}

std::vector<Entry> entries(std::string_view file, std::string_view key)
{
    std::vector<Entry> found;
    forEachEntry(file, key, [&](std::string_view name, std::string_view value) {
        found.push_back({std::string(name), std::string(value)});
    });
    return found;
}




namespace {

// The caller's name rule, as the index takes a rule.
struct ByRule {
    const NameRule* rule;
    std::string_view key(std::string_view name) const { return rule->key(name); }
    std::uint64_t hash(std::string_view key) const { return rule->hash(key); }
    bool same(std::string_view a, std::string_view b) const { return rule->same(a, b); }
};

// Names, numbered in the order first given, each once by the caller's rule (the book's:
// any letter case). The names are not copied: each stays where it is given, and must
// outlive the table. No folded copies either: for an import of 100,000 persons they took
// more memory than the persons themselves.
class NameTable {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    NameTable(const NameRule& rule, size_t most) : index_(most, NameOf{&names_}, ByRule{&rule})
    {
        names_.reserve(most);
    }

    // The number of the name, given it when it is new.
    size_t add(std::string_view name)
    {
        names_.push_back(name);
        const size_t number = index_.add(names_.size() - 1);
        if (number != names_.size() - 1)
            names_.pop_back();
        return number;
    }

    // The number of the name, or kNone; `hash` is its hash by the rule.
    size_t find(std::string_view name, std::uint64_t hash) const { return index_.findKey(name, hash); }

    size_t size() const { return names_.size(); }

private:
    struct NameOf {
        const std::vector<std::string_view>* names;
        std::string_view operator()(size_t number) const { return (*names)[number]; }
    };

    std::vector<std::string_view> names_;
    store::TextIndex<ByRule, NameOf> index_;
};

} // namespace

namespace {

// Hands a text made in one pass to `out` in pieces of about kPiece bytes: new lines are
// gathered, and long runs of the old text handed on as they lie, without a copy.
class PieceWriter {
public:
    explicit PieceWriter(const std::function<void(std::string_view piece)>& out) : out_(out) { piece_.reserve(2 * kPiece); }

    // Where new text is appended; sendWhenFull() then, from time to time.
    std::string& text() { return piece_; }
    void sendWhenFull()
    {
        if (piece_.size() >= kPiece)
            send();
    }
    void copy(std::string_view bytes)
    {
        if (bytes.size() < kPiece) {
            piece_.append(bytes);
            sendWhenFull();
            return;
        }
        send();
        out_(bytes);
        sent_ += bytes.size();
        last_ = bytes.back();
    }
    void send()
    {
        if (piece_.empty())
            return;
        out_(piece_);
        sent_ += piece_.size();
        last_ = piece_.back();
        piece_.clear();
    }
    // The bytes of the text so far, and its last one (of a text not empty).
    size_t size() const { return sent_ + piece_.size(); }
    char back() const { return piece_.empty() ? last_ : piece_.back(); }
    // Whether the text so far is `whole`, a text shorter than a piece.
    bool is(std::string_view whole) const { return sent_ == 0 && piece_ == whole; }

private:
    static constexpr size_t kPiece = size_t(64) << 10;
    const std::function<void(std::string_view piece)>& out_;
    std::string piece_;
    size_t sent_ = 0;
    char last_ = 0;
};

// Replacements of the file's bytes, their texts kept in one buffer: a change of 10,000
// persons makes no 10,000 strings.
class Patches {
public:
    // Replaces the bytes from `start` to `end` (none, to insert) by the text appended to
    // the answer until the next replacement.
    std::string& add(size_t start, size_t end)
    {
        endText();
        patches_.push_back({start, end, texts_.size(), 0});
        return texts_;
    }

    bool empty() const { return patches_.empty(); }

    // Writes the file with the replacements made. They must not overlap.
    void applyTo(std::string_view file, PieceWriter& result)
    {
        endText();
        // An insertion goes before a replacement that starts where it is.
        std::sort(patches_.begin(), patches_.end(),
                  [](const Patch& a, const Patch& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
        size_t copied = 0;
        for (const Patch& patch : patches_) {
            result.copy(file.substr(copied, patch.start - copied));
            result.copy(std::string_view(texts_).substr(patch.text, patch.size));
            copied = patch.end;
        }
        result.copy(file.substr(copied));
    }

private:
    struct Patch {
        size_t start;
        size_t end;
        size_t text;  // where its text lies in texts_
        size_t size;
    };

    void endText()
    {
        if (!patches_.empty())
            patches_.back().size = texts_.size() - patches_.back().text;
    }

    std::vector<Patch> patches_;
    std::string texts_;
};

// The texts are the same: equal bytes, or the file's read as UTF-8 (a Windows-1252 name)
// equal to the new ones. A text written as it stands keeps its bytes.
bool sameText(std::string_view inFile, std::string_view wanted)
{
    return inFile == wanted || text::asUtf8(inFile) == wanted;
}

// Where the key goes into a section: into the first line that is the key or only its
// name (as withValue puts it), or else after the section's last line that is not blank.
struct KeyPlace {
    bool found = false;
    Line line;                  // the key's line, when found
    size_t after = 0;           // else where a new key line goes
    bool endLineFirst = false;  // and whether the line before it lacks its line end

    explicit KeyPlace(const Line& header) : after(header.next), endLineFirst(header.next == header.contentEnd) {}

    // Takes in the section's next line; `bareOnly` looks for a line of the key's name alone.
    void see(const Line& line, const text::FoldedName& key, bool bareOnly)
    {
        if (!found && (line.kind == Kind::Bare || (!bareOnly && line.kind == Kind::Key)) && key.matches(line.name)) {
            found = true;
            this->line = line;
        }
        if (line.kind != Kind::Blank) {
            after = line.next;
            endLineFirst = line.next == line.contentEnd;
        }
    }

    // Sets the key to `value` there.
    void set(Patches& patches, std::string_view key, std::string_view value) const
    {
        if (found) {
            // The key keeps its spelling.
            std::string& text = patches.add(line.start, line.contentEnd);
            text.append(line.name);
            text += '=';
            text.append(value);
            return;
        }
        std::string& text = patches.add(after, after);
        if (endLineFirst)
            text += "\r\n";
        appendKeyLine(text, key, value);
    }
};

// The content after the changes and the additions, made in one pass over the file and
// handed to `out` in pieces (nothing, and false, when no byte changes). Each change is made to the first section of its name; of two
// changes of one name the first counts. The additions go into the book as the changes
// leave it: a name removed or renamed is free, a section renamed or given its key holds
// one. `added` answers, for each addition, whether it went in.
bool edited(std::string_view file, const NameRule& rule, std::string_view key, const std::vector<SectionChange>& changes,
            const std::vector<EntryView>& additions, std::vector<bool>& added,
            const std::function<void(std::string_view piece)>& out)
{
    const std::string_view newKey = trimBlanks(key);
    const text::FoldedName wantedKey(newKey);

    // The names of the sections to change.
    NameTable changed(rule, changes.size());
    std::vector<size_t> changeOf;  // by the name's number, the first change of that name
    for (size_t i = 0; i < changes.size(); ++i) {
        const std::string_view name = trimBlanks(changes[i].section);
        if (!rule.key(name).empty() && changed.add(name) == changeOf.size())
            changeOf.push_back(i);
    }
    std::vector<bool> reached(changeOf.size(), false);

    // The names to add; only file sections of those names are looked at for them.
    NameTable names(rule, additions.size());
    // Four bytes for each: the table numbers names as its slots do.
    constexpr std::uint32_t kNoName = static_cast<std::uint32_t>(-1);
    std::vector<std::uint32_t> numberOf(additions.size(), kNoName);
    for (size_t i = 0; i < additions.size(); ++i) {
        const std::string_view name = trimBlanks(additions[i].name);
        if (!rule.key(name).empty())
            numberOf[i] = static_cast<std::uint32_t>(names.add(name));
    }
    // The first section of each name to add, once the changes are made: none, one that
    // holds a key (or whose name an earlier addition took), or one without a key, whose
    // number in `places` says where the key goes. An import into a book that holds its
    // persons already keeps four bytes for each, not where a key would go.
    constexpr std::uint32_t kNotInFile = static_cast<std::uint32_t>(-1);
    constexpr std::uint32_t kHoldsKey = static_cast<std::uint32_t>(-2);
    constexpr std::uint32_t kBeingRead = static_cast<std::uint32_t>(-3);
    std::vector<std::uint32_t> wantedOf(names.size(), kNotInFile);
    std::vector<KeyPlace> places;
    // The section of a name to add being read, until its end is found.
    struct Reading {
        size_t number;
        bool holdsKey;
        KeyPlace place;
    };
    std::optional<Reading> current;
    const auto endReading = [&] {
        if (!current)
            return;
        wantedOf[current->number] = current->holdsKey ? kHoldsKey : static_cast<std::uint32_t>(places.size());
        if (!current->holdsKey)
            places.push_back(current->place);
        current.reset();
    };

    // A change or an addition of one person, as the windows make them, reads only the
    // sections around that name's bytes: a book of a million persons is not read line by
    // line for one name.
    std::optional<text::FoldedNeedle> onlyName;
    if (changes.size() + additions.size() == 1)
        onlyName.emplace(rule.key(changes.empty() ? additions.front().name : changes.front().section));
    SectionSkipper skipper(onlyName ? &*onlyName : nullptr);

    Patches patches;
    // The section being changed, until its end is found.
    struct Changing {
        const SectionChange* change;
        Line header;
        KeyPlace place;
    };
    std::optional<Changing> changing;
    const auto endChange = [&](size_t end) {
        if (!changing)
            return;
        const SectionChange& change = *changing->change;
        const Line& header = changing->header;
        if (change.remove) {
            patches.add(header.start, end);
        } else {
            const std::string_view name = trimBlanks(change.name);
            if (!sameText(header.name, name)) {
                const size_t at = static_cast<size_t>(header.name.data() - file.data());
                patches.add(at, at + header.name.size()).append(name);
            }
            const KeyPlace& place = changing->place;
            const std::string_view value = place.found && place.line.kind == Kind::Key ? place.line.value : std::string_view();
            if (!sameText(value, change.value))
                place.set(patches, newKey, change.value);
        }
        changing.reset();
    };

    Lines lines(file);
    Line line;
    while (lines.next(line)) {
        if (line.kind != Kind::Header) {
            if (changing)
                changing->place.see(line, wantedKey, false);
            else if (current) {
                current->holdsKey = current->holdsKey || line.kind == Kind::Key;
                current->place.see(line, wantedKey, true);
            }
            continue;
        }
        endChange(line.start);
        endReading();
        const SectionSkipper::Step step = skipper.at(file, line, lines);
        if (step == SectionSkipper::Step::Done)
            break;
        if (step == SectionSkipper::Step::Moved || line.name.empty())
            continue;
        // The section's name once the changes are made.
        std::string_view name = line.name;
        std::uint64_t hash = rule.hash(name);
        if (!changeOf.empty()) {
            const size_t number = changed.find(name, hash);
            if (number != NameTable::kNone && !reached[number]) {
                reached[number] = true;
                changing = Changing{&changes[changeOf[number]], line, KeyPlace(line)};
                if (changing->change->remove)
                    continue;
                name = trimBlanks(changing->change->name);
                hash = rule.hash(name);
            }
        }
        if (names.size() == 0 || rule.key(name).empty())
            continue;
        const size_t number = names.find(name, hash);
        if (number == NameTable::kNone || wantedOf[number] != kNotInFile)
            continue;
        // A section changed holds its key afterwards.
        if (changing) {
            wantedOf[number] = kHoldsKey;
        } else {
            wantedOf[number] = kBeingRead;
            current = Reading{number, false, KeyPlace(line)};
        }
    }
    endChange(file.size());
    endReading();

    // Each name not there yet goes in: into its section without keys, or as a new
    // section at the end of the file.
    std::vector<size_t> appended;
    added.assign(additions.size(), false);
    for (size_t i = 0; i < additions.size(); ++i) {
        const std::uint32_t number = numberOf[i];
        if (number == kNoName || wantedOf[number] == kHoldsKey)
            continue;
        added[i] = true;
        if (wantedOf[number] == kNotInFile)
            appended.push_back(i);
        else
            places[wantedOf[number]].set(patches, newKey, additions[i].value);
        wantedOf[number] = kHoldsKey;
    }
    if (patches.empty() && appended.empty())
        return false;

    PieceWriter result(out);
    patches.applyTo(file, result);
    // Ends the content's last line, as endLastLine does.
    if (!appended.empty() && lastLineOpen(result.size(), result.back(), result.is(kUtf8Bom)))
        result.text() += "\r\n";
    for (const size_t i : appended) {
        appendSection(result.text(), trimBlanks(additions[i].name), newKey, additions[i].value);
        result.sendWhenFull();
    }
    result.send();
    return true;
}

} // namespace

void withNewSections(std::string_view file, const NameRule& names, std::string_view key, const std::vector<EntryView>& sections,
                     std::vector<bool>& added, const std::function<void(std::string_view piece)>& out)
{
    edited(file, names, key, {}, sections, added, out);
}

std::optional<std::string> withEdits(std::string_view file, const NameRule& names, std::string_view key,
                                     const std::vector<SectionChange>& changes, const std::vector<EntryView>& additions)
{
    std::vector<bool> added;
    std::string result;
    result.reserve(file.size());
    if (!edited(file, names, key, changes, additions, added, [&](std::string_view piece) { result.append(piece); }))
        return std::nullopt;
    return result;
}

std::optional<std::string> withoutSection(std::string_view file, const NameRule& names, std::string_view section)
{
    std::string result;
    result.reserve(file.size());
    if (!withoutSection(file, names, section, [&](std::string_view piece) { result.append(piece); }))
        return std::nullopt;
    return result;
}

bool withoutSection(std::string_view file, const NameRule& names, std::string_view section,
                    const std::function<void(std::string_view piece)>& out)
{
    const auto found = findSection(file, names, section);
    if (!found)
        return false;
    out(file.substr(0, found->header.start));
    out(file.substr(found->end));
    return true;
}

std::string whyNotWritable(std::string_view section, std::string_view key, std::string_view value)
{
    for (const std::string_view s : {section, key, value}) {
        // memchr, not find_first_of, which searches its set once for each byte: an import
        // asks this of every person.
        // An empty text may have no bytes at all to point to: memchr must not be given it.
        const auto holds = [s](char c) { return !s.empty() && std::memchr(s.data(), c, s.size()) != nullptr; };
        if (holds('\r') || holds('\n'))
            return "A name or an e-mail address cannot hold a line break";
        if (holds('\0'))
            return "A name or an e-mail address cannot hold a NUL character";
    }
    return {};
}

} // namespace ini
