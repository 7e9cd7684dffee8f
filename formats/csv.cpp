// CSV with a header row, as Thunderbird, Google Contacts and Outlook export an address
// book: fields parted by commas, semicolons or tabs (whichever the header holds most of
// outside quotes), a field in double quotes holding separators, tabs and line breaks, and
// "" for a quote. The columns are found by their names in the header, in any letter case
// and with blanks and punctuation aside: the name from a display-name column ("Display
// Name", "Name"), else the first, middle and last names, else the organisation, else (an
// export of addresses alone) the address itself; the address from the first non-empty
// e-mail column ("E-mail Address", "Primary Email", "E-mail 1 - Value", ...), where
// Google's several addresses in one field ("a ::: b") give the first. UTF-8 (a
// byte-order mark or none), UTF-16, or the Windows code page: each field is read as the
// book reads a name.
//
// Written as Thunderbird writes its export: its columns, UTF-8, CR LF. A value that a
// spreadsheet would take for a formula (beginning with "=", "+", "-", "@", a tab or a
// carriage return) is written behind an apostrophe, as spreadsheets themselves mark text,
// and read back without it.
#include "formats/format.h"

#include "platform/byte_text.h"
#include "platform/text.h"
#include "vcard/vcard.h"

#include <array>
#include <deque>
#include <optional>

namespace formats {
namespace {

// The separator the header row parts its fields with: the one of comma, semicolon and
// tab that it holds most of outside quotes (a comma when it holds none).
char separatorOf(std::string_view header)
{
    size_t counts[3] = {0, 0, 0};
    bool quoted = false;
    for (const char c : header) {
        if (c == '\r' || c == '\n')
            break;
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ',' || c == ';' || c == '\t'))
            ++counts[c == ',' ? 0 : c == ';' ? 1 : 2];
    }
    if (counts[1] > counts[0] && counts[1] >= counts[2])
        return ';';
    return counts[2] > counts[0] ? '\t' : ',';
}

bool recognises(std::string_view opening)
{
    const std::string_view first = firstLineOf(opening);
    return first.find_first_of(",;\t") != std::string_view::npos;
}

// A column's name for matching: its ASCII letters in lower case and its digits alone
// ("E-mail 1 - Value" is "email1value").
std::string keyOf(std::string_view column)
{
    std::string key;
    for (const char c : column) {
        const char lower = byte_text::asciiLower(c);
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
            key += lower;
    }
    return key;
}

enum class Role { None, Name, First, Middle, Last, Organization, Email };

bool isEmailKey(std::string key)
{
    for (const std::string_view lead : {"primary", "secondary"}) {
        if (key.compare(0, lead.size(), lead) == 0)
            key.erase(0, lead.size());
    }
    if (key.compare(0, 5, "email") != 0)
        return false;
    size_t rest = 5;
    while (rest < key.size() && key[rest] >= '0' && key[rest] <= '9')
        ++rest;
    const std::string_view tail = std::string_view(key).substr(rest);
    return tail.empty() || tail == "address" || tail == "value" || tail == "adresse";
}

Role roleOf(std::string_view column)
{
    const std::string key = keyOf(column);
    static const std::pair<std::string_view, Role> kRoles[] = {
        {"displayname", Role::Name}, {"name", Role::Name}, {"fullname", Role::Name}, {"anzeigename", Role::Name},
        {"firstname", Role::First}, {"givenname", Role::First}, {"vorname", Role::First},
        {"middlename", Role::Middle}, {"additionalname", Role::Middle}, {"weiterevornamen", Role::Middle},
        {"lastname", Role::Last}, {"familyname", Role::Last}, {"surname", Role::Last}, {"nachname", Role::Last},
        {"organization", Role::Organization}, {"organisation", Role::Organization}, {"company", Role::Organization},
        {"organizationname", Role::Organization}, {"organization1name", Role::Organization}, {"firma", Role::Organization}};
    for (const auto& [name, role] : kRoles) {
        if (key == name)
            return role;
    }
    return isEmailKey(key) ? Role::Email : Role::None;
}

constexpr const char* kLookedFor =
    "no header row naming an e-mail column (E-mail Address, Primary Email, E-mail 1 - Value, ...)";

// Whether a spreadsheet would take a value beginning with the character for a formula.
bool startsFormula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Whether the value is written behind an apostrophe: one a spreadsheet would take for a
// formula, and, so that reading back takes off only what writing put on, one that begins
// with apostrophes before such a character.
bool guarded(std::string_view value)
{
    const size_t start = value.find_first_not_of('\'');
    return start != std::string_view::npos && startsFormula(value[start]);
}

// Reads the fields of one row at a time. A field is a view of the input, unless it is
// quoted and holds a doubled quote (or text after its closing quote): that one is
// unescaped into the reader's own room.
class RowReader {
public:
    RowReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

    // The fields of the next row; false at the end. `line` is the line it begins on.
    // Sets `unclosed` (and answers false) for a quoted field that runs to the end.
    bool next(std::vector<std::string_view>& fields, size_t& line, bool& unclosed)
    {
        fields.clear();
        unclosed = false;
        if (pos_ >= text_.size())
            return false;
        line = number_;
        size_t spans = 0;  // how many fields of room_ are used
        for (;;) {
            if (pos_ < text_.size() && text_[pos_] == '"') {
                const size_t quoteLine = number_;
                if (const std::optional<std::string_view> field = quotedAsItStands()) {
                    fields.push_back(*field);
                } else {
                    std::string& room = roomFor(spans++);
                    if (!readQuoted(room)) {
                        line = quoteLine;
                        unclosed = true;
                        return false;
                    }
                    fields.push_back(room);
                }
            } else {
                size_t end = pos_;
                while (end < text_.size() && text_[end] != separator_ && text_[end] != '\n' && text_[end] != '\r')
                    ++end;
                fields.push_back(text_.substr(pos_, end - pos_));
                pos_ = end;
            }
            if (pos_ < text_.size() && text_[pos_] == separator_) {
                ++pos_;
                continue;
            }
            endLine();
            return true;
        }
    }

    size_t position() const { return pos_; }

private:
    std::string& roomFor(size_t index)
    {
        if (room_.size() <= index)
            room_.resize(index + 1);
        room_[index].clear();
        return room_[index];
    }

    // The quoted field at pos_ as a view of the input, taken when it holds no doubled
    // quote and its closing quote ends it: a field of megabytes is not copied.
    std::optional<std::string_view> quotedAsItStands()
    {
        const size_t quote = text_.find('"', pos_ + 1);
        if (quote == std::string_view::npos)
            return std::nullopt;
        const size_t after = quote + 1;
        if (after < text_.size() && text_[after] != separator_ && text_[after] != '\n' && text_[after] != '\r')
            return std::nullopt;
        const std::string_view field = text_.substr(pos_ + 1, quote - pos_ - 1);
        for (size_t at = field.find('\n'); at != std::string_view::npos; at = field.find('\n', at + 1))
            ++number_;
        pos_ = after;
        return field;
    }

    // The quoted field at pos_, and what follows its closing quote up to the separator or
    // the line end (taken as it stands, as spreadsheets take it).
    bool readQuoted(std::string& field)
    {
        ++pos_;
        for (;;) {
            const size_t quote = text_.find('"', pos_);
            if (quote == std::string_view::npos)
                return false;
            const std::string_view run = text_.substr(pos_, quote - pos_);
            for (size_t at = run.find('\n'); at != std::string_view::npos; at = run.find('\n', at + 1))
                ++number_;
            field.append(run);
            pos_ = quote + 1;
            if (pos_ < text_.size() && text_[pos_] == '"') {
                field += '"';
                ++pos_;
                continue;
            }
            break;
        }
        while (pos_ < text_.size() && text_[pos_] != separator_ && text_[pos_] != '\n' && text_[pos_] != '\r')
            field += text_[pos_++];
        return true;
    }

    void endLine()
    {
        if (pos_ < text_.size() && text_[pos_] == '\r')
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n')
            ++pos_;
        ++number_;
    }

    std::string_view text_;
    char separator_;
    size_t pos_ = 0;
    size_t number_ = 1;
    std::deque<std::string> room_;  // grows without moving the fields it holds
};

struct Columns {
    std::vector<size_t> names, first, middle, last, organizations, emails;
};

// The first of the columns that holds text, read as the book reads a name. The columns
// are in the header's order: those past the row's end are not looked at, so that a short
// row under a header of many e-mail columns costs its own length.
std::string firstFilled(const std::vector<std::string_view>& fields, const std::vector<size_t>& columns)
{
    for (const size_t column : columns) {
        if (column >= fields.size())
            break;
        std::string_view field = byte_text::trimmed(fields[column], " \t");
        if (field.size() > 1 && field[0] == '\'' && guarded(field.substr(1)))
            field.remove_prefix(1);
        if (!field.empty())
            return text::asUtf8(field);
    }
    return {};
}

std::string nameOf(const std::vector<std::string_view>& fields, const Columns& columns)
{
    std::string name = firstFilled(fields, columns.names);
    if (!name.empty())
        return name;
    for (const std::vector<size_t>* part : {&columns.first, &columns.middle, &columns.last}) {
        const std::string piece = firstFilled(fields, *part);
        if (!piece.empty() && !name.empty())
            name += ' ';
        name += piece;
    }
    return name.empty() ? firstFilled(fields, columns.organizations) : name;
}

// Google parts several addresses with " ::: "; an address may hold ":::" itself.
std::string addressOf(const std::vector<std::string_view>& fields, const Columns& columns)
{
    std::string address = firstFilled(fields, columns.emails);
    const size_t more = address.find_first_of(" \t");
    if (more != std::string::npos && address.compare(more + 1, 3, ":::") == 0)
        address = std::string(byte_text::trimmed(std::string_view(address).substr(0, more), " \t"));
    return address;
}

bool isEmptyRow(const std::vector<std::string_view>& fields)
{
    for (const std::string_view field : fields) {
        if (!byte_text::trimmed(field, " \t").empty())
            return false;
    }
    return true;
}

Reading readUtf8(std::string_view text, const Passed& passed, const Take& take)
{
    Reading reading;
    RowReader rows(text, separatorOf(text));
    std::vector<std::string_view> fields;
    size_t line = 0;
    bool unclosed = false;
    Columns columns;
    if (rows.next(fields, line, unclosed)) {
        for (size_t i = 0; i < fields.size(); ++i) {
            switch (roleOf(fields[i])) {
            case Role::Name: columns.names.push_back(i); break;
            case Role::First: columns.first.push_back(i); break;
            case Role::Middle: columns.middle.push_back(i); break;
            case Role::Last: columns.last.push_back(i); break;
            case Role::Organization: columns.organizations.push_back(i); break;
            case Role::Email: columns.emails.push_back(i); break;
            case Role::None: break;
            }
        }
    }
    if (unclosed || columns.emails.empty()) {
        reading.error = Problem{1, unclosed ? "a quoted field is not closed" : kLookedFor};
        return reading;
    }
    size_t passedAt = 0;
    while (rows.next(fields, line, unclosed)) {
        if (isEmptyRow(fields))
            continue;
        std::string address = addressOf(fields, columns);
        std::string name = nameOf(fields, columns);
        // The person holds copies: the row's input may go back before the person is taken.
        if (passed && rows.position() - passedAt >= (size_t(1) << 16))
            passed(passedAt = rows.position());
        if (address.empty()) {
            reading.skipped.push_back({line, "no e-mail address"});
        } else {
            if (name.empty())
                name = address;
            Person person{std::move(name), std::move(address), line};
            take(person);
        }
    }
    if (unclosed)
        reading.error = Problem{line, "a quoted field is not closed"};
    return reading;
}

Reading read(std::string_view bytes, const Passed& passed, const Take& take)
{
    return readAsUtf8(bytes, passed, take, readUtf8);
}

// Thunderbird's columns, in its order.
constexpr std::array<const char*, 37> kColumns = {
    "First Name", "Last Name", "Display Name", "Nickname", "Primary Email", "Secondary Email", "Screen Name",
    "Work Phone", "Home Phone", "Fax Number", "Pager Number", "Mobile Number", "Home Address", "Home Address 2",
    "Home City", "Home State", "Home ZipCode", "Home Country", "Work Address", "Work Address 2", "Work City",
    "Work State", "Work ZipCode", "Work Country", "Job Title", "Department", "Organization", "Web Page 1",
    "Web Page 2", "Birth Year", "Birth Month", "Birth Day", "Custom 1", "Custom 2", "Custom 3", "Custom 4", "Notes"};

class CsvWriter : public Writer {
public:
    void begin(std::string& out) override
    {
        for (size_t i = 0; i < kColumns.size(); ++i) {
            if (i > 0)
                out += ',';
            out += kColumns[i];
        }
        out += "\r\n";
    }

    void append(std::string& out, std::string_view name, std::string_view address) override
    {
        const vcard::NameParts parts = vcard::partsOfName(name);
        appendField(out, parts.given);
        out += ',';
        appendField(out, parts.given.empty() ? std::string_view() : parts.family);
        out += ',';
        appendField(out, name);
        out += ",,";
        appendField(out, address);
        out.append(kColumns.size() - 5, ',');
        out += "\r\n";
    }

private:
    // The field in double quotes when it holds what would part it or blanks at its ends,
    // behind an apostrophe when a spreadsheet would take it for a formula; written a
    // slice at a time, each slice handed to `spill`.
    void appendField(std::string& out, std::string_view field)
    {
        const bool quoted = field.find_first_of(",;\"\t\r\n") != std::string_view::npos
            || (!field.empty() && (field.front() == ' ' || field.back() == ' '));
        if (quoted)
            out += '"';
        if (guarded(field))
            out += '\'';
        constexpr size_t kSlice = size_t(64) << 10;
        for (size_t at = 0; at < field.size(); at += kSlice) {
            std::string_view slice = field.substr(at, kSlice);
            if (quoted) {
                for (size_t quote; (quote = slice.find('"')) != std::string_view::npos; slice.remove_prefix(quote + 1)) {
                    out.append(slice.substr(0, quote + 1));
                    out += '"';
                }
            }
            out.append(slice);
            if (spill)
                spill(out);
        }
        if (quoted)
            out += '"';
    }
};

std::unique_ptr<Writer> writer()
{
    return std::make_unique<CsvWriter>();
}

} // namespace

extern const Format csvFormat{"csv", recognises, read, writer};

} // namespace formats
