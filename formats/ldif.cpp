// LDIF (RFC 2849) as Thunderbird and other mail programs export an address book: one
// entry a record, records parted by empty lines; "attr: value", "attr:: base64" and
// "attr:< URL" lines, a line that a blank begins continuing the one before, "#" comments,
// an optional "version: 1" first. Of each entry the name is cn, else givenName and sn,
// else the address itself (as a mail program names a sender it knows by address alone);
// the address the first non-empty mail (mozillaSecondEmail and the rest are passed over). A
// mailing list (objectclass groupOfNames) is left out as "a list", and so is a change
// record other than an add. Plain values are UTF-8, else read as the book reads a name
// (Windows-1252); base64 values must be UTF-8. A value the entry does not need is not
// judged.
//
// Written as Thunderbird writes it: dn "cn=NAME,mail=ADDRESS", its object classes,
// givenName and sn where the name splits, cn and mail; a value that is no safe string
// (beyond ASCII, or beginning with a blank, ":" or "<") in base64.
#include "formats/format.h"

#include "platform/byte_text.h"
#include "platform/text.h"
#include "vcard/vcard.h"

#include <QByteArray>

namespace formats {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view start)
{
    return byte_text::equalsAsciiNoCase(text.substr(0, start.size()), start);
}

bool recognises(std::string_view opening)
{
    const std::string_view first = firstLineOf(opening);
    return startsWithNoCase(first, "version:") || startsWithNoCase(first, "dn:");
}

// A value as read, its judging put off until the entry is known to need it.
struct Value {
    size_t line = 0;
    std::string text;    // UTF-8 when `problem` is empty
    std::string problem;
};

// Decodes an attribute's value: "attr: text", "attr:: base64" or "attr:< URL".
Value valueOf(std::string_view attribute, std::string_view rest, size_t line)
{
    Value value{line, {}, {}};
    if (!rest.empty() && rest[0] == ':') {
        const QByteArray packed = QByteArray::fromRawData(rest.data() + 1, qsizetype(rest.size() - 1)).trimmed();
        const auto decoded = QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            value.problem = "invalid base64 value in " + std::string(attribute);
        else if (!text::isValidUtf8(std::string_view(decoded.decoded.constData(), size_t(decoded.decoded.size()))))
            value.problem = "invalid UTF-8 sequence in " + std::string(attribute);
        else
            value.text.assign(decoded.decoded.constData(), size_t(decoded.decoded.size()));
    } else if (!rest.empty() && rest[0] == '<') {
        value.problem = "the value of " + std::string(attribute) + " is given by URL";
    } else {
        value.text = text::asUtf8(byte_text::trimmed(rest, " "));
    }
    return value;
}

// One record as it is read.
class Entry {
public:
    void begin(size_t line)
    {
        line_ = line;
        open_ = true;
        list_ = false;
        change_.clear();
        cn_.reset();
        givenName_.reset();
        sn_.reset();
        mails_.clear();
    }
    bool open() const { return open_; }

    void take(std::string_view attribute, std::string_view rest, size_t line)
    {
        const auto is = [&](std::string_view name) { return byte_text::equalsAsciiNoCase(attribute, name); };
        if (is("objectclass")) {
            const std::string_view kind = byte_text::trimmed(rest, " ");
            list_ = list_ || byte_text::equalsAsciiNoCase(kind, "groupOfNames")
                || byte_text::equalsAsciiNoCase(kind, "groupOfUniqueNames");
        } else if (is("changetype")) {
            change_ = byte_text::trimmed(rest, " ");
        } else if (is("cn") && !cn_) {
            cn_ = valueOf(attribute, rest, line);
        } else if (is("givenName") && !givenName_) {
            givenName_ = valueOf(attribute, rest, line);
        } else if (is("sn") && !sn_) {
            sn_ = valueOf(attribute, rest, line);
        } else if (is("mail")) {
            mails_.push_back(valueOf(attribute, rest, line));
        }
    }

    void finish(Reading& reading, const Take& take)
    {
        open_ = false;
        if (list_)
            return reading.skipped.push_back({line_, "a list"});
        if (!change_.empty() && !byte_text::equalsAsciiNoCase(change_, "add"))
            return reading.skipped.push_back({line_, "a change record (changetype: " + change_ + "), not an entry"});
        std::optional<Problem> problem;
        std::string name = nameOf(problem);
        if (problem)
            return reading.skipped.push_back(std::move(*problem));
        std::string address;
        for (Value& mail : mails_) {
            if (!mail.problem.empty())
                return reading.skipped.push_back({mail.line, mail.problem});
            address = byte_text::trimmed(mail.text, " \t");
            if (!address.empty())
                break;
        }
        if (address.empty())
            return reading.skipped.push_back({line_, "no e-mail address"});
        if (name.empty())
            name = address;
        Person person{std::move(name), std::move(address), line_};
        take(person);
    }

private:
    // cn, else givenName and sn; `problem` says why a value it needs cannot be read.
    std::string nameOf(std::optional<Problem>& problem) const
    {
        if (cn_) {
            if (!cn_->problem.empty()) {
                problem = Problem{cn_->line, cn_->problem};
                return {};
            }
            const std::string_view cn = byte_text::trimmed(cn_->text, " \t");
            if (!cn.empty())
                return std::string(cn);
        }
        std::string name;
        for (const std::optional<Value>* part : {&givenName_, &sn_}) {
            if (!*part)
                continue;
            if (!(*part)->problem.empty()) {
                problem = Problem{(*part)->line, (*part)->problem};
                return {};
            }
            const std::string_view text = byte_text::trimmed((*part)->text, " \t");
            if (!text.empty() && !name.empty())
                name += ' ';
            name.append(text);
        }
        return name;
    }

    size_t line_ = 0;
    bool open_ = false;
    bool list_ = false;
    std::string change_;
    std::optional<Value> cn_, givenName_, sn_;
    std::vector<Value> mails_;
};

Reading readUtf8(std::string_view text, const Passed& passed, const Take& take)
{
    Reading reading;
    Entry entry;
    byte_text::LineReader reader(text);
    byte_text::Line physical;
    size_t number = 0;
    // The logical line being gathered, its continuations joined: a view into the text
    // while it has none.
    std::string joined;
    std::string_view logical;
    size_t logicalLine = 0;
    bool comment = false;
    bool first = true;

    // Takes the logical line gathered so far; false when the structure cannot be read.
    const auto takeLogical = [&]() -> bool {
        if (logicalLine == 0 || comment)
            return true;
        const std::string_view line = joined.empty() ? logical : std::string_view(joined);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            reading.error = Problem{logicalLine, "a line without \":\" in an entry"};
            return false;
        }
        std::string_view attribute = line.substr(0, colon);
        attribute = attribute.substr(0, attribute.find(';'));  // attribute options ("cn;lang-de")
        attribute = byte_text::trimmed(attribute, " ");
        if (first && byte_text::equalsAsciiNoCase(attribute, "version") && !entry.open()) {
            first = false;
            return true;
        }
        first = false;
        // A dn begins an entry, also where the empty line before it holds blanks.
        if (entry.open() && byte_text::equalsAsciiNoCase(attribute, "dn"))
            entry.finish(reading, take);
        if (!entry.open())
            entry.begin(logicalLine);
        entry.take(attribute, line.substr(colon + 1), logicalLine);
        return true;
    };

    while (reader.next(physical)) {
        ++number;
        const std::string_view line = text.substr(physical.start, physical.end - physical.start);
        if (!line.empty() && line[0] == ' ') {
            if (logicalLine == 0) {
                reading.error = Problem{number, "a continued line that continues no line"};
                return reading;
            }
            if (joined.empty())
                joined.assign(logical);
            joined.append(line.substr(1));
            continue;
        }
        if (!takeLogical())
            return reading;
        joined.clear();
        logicalLine = 0;
        if (line.empty()) {
            if (entry.open()) {
                entry.finish(reading, take);
                if (passed)
                    passed(physical.next);
            }
            continue;
        }
        logical = line;
        logicalLine = number;
        comment = line[0] == '#';
    }
    if (!takeLogical())
        return reading;
    if (entry.open())
        entry.finish(reading, take);
    return reading;
}

Reading read(std::string_view bytes, const Passed& passed, const Take& take)
{
    return readAsUtf8(bytes, passed, take, readUtf8);
}

// Whether the bytes may stand in a SAFE-STRING of RFC 2849: ASCII without NUL, CR and LF.
bool safeBytes(std::string_view value)
{
    for (const char c : value) {
        if (c == '\0' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// A SAFE-STRING of RFC 2849: safe bytes, not beginning with a blank, ":" or "<", and (so
// that it reads back whole) not ending with a blank.
bool isSafe(std::string_view value)
{
    if (value.empty())
        return true;
    if (value[0] == ' ' || value[0] == ':' || value[0] == '<' || value.back() == ' ')
        return false;
    return safeBytes(value);
}

// One attribute line, its value given in slices: as it stands when the whole value is a
// safe string, else in base64, gathered in `pending` (the writer's, kept from line to
// line) and encoded once it holds a slice's worth, three bytes at a time. What is written
// goes to `spill`, so that a value of megabytes is not held whole again, neither as it
// stands nor in base64.
class Attribute {
public:
    Attribute(std::string& out, std::string_view attribute, bool safe, std::string& pending, Writer& writer)
        : out_(out), safe_(safe), pending_(pending), writer_(writer)
    {
        out_.append(attribute);
        out_ += safe ? ": " : ":: ";
        pending_.clear();
    }

    void add(std::string_view bytes)
    {
        constexpr size_t kSlice = size_t(48) << 10;  // a multiple of three
        for (size_t at = 0; at < bytes.size(); at += kSlice) {
            const std::string_view slice = bytes.substr(at, kSlice);
            if (safe_) {
                out_.append(slice);
                spilled();
                continue;
            }
            pending_.append(slice);
            if (pending_.size() >= kSlice) {
                const size_t whole = pending_.size() - pending_.size() % 3;
                appendBase64(std::string_view(pending_).substr(0, whole));
                pending_.erase(0, whole);
                spilled();
            }
        }
    }

    void end()
    {
        appendBase64(pending_);
        out_ += '\n';
    }

private:
    void spilled()
    {
        if (writer_.spill)
            writer_.spill(out_);
    }

    void appendBase64(std::string_view bytes)
    {
        const QByteArray encoded = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toBase64();
        out_.append(encoded.constData(), size_t(encoded.size()));
    }

    std::string& out_;
    bool safe_;
    std::string& pending_;
    Writer& writer_;
};

// An attribute value in a distinguished name (RFC 4514): the separators and the
// characters special at its ends escaped with a backslash; a slice at a time, escaped in
// `escaped`.
void addDnValue(Attribute& dn, std::string_view value, std::string& escaped)
{
    constexpr size_t kSlice = size_t(64) << 10;
    for (size_t at = 0; at < value.size(); at += kSlice) {
        const std::string_view slice = value.substr(at, kSlice);
        escaped.clear();
        for (size_t i = 0; i < slice.size(); ++i) {
            const char c = slice[i];
            const bool first = at + i == 0;
            const bool last = at + i + 1 == value.size();
            const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';'
                || c == '=' || (c == '#' && first) || (c == ' ' && (first || last));
            if (special)
                escaped += '\\';
            escaped += c;
        }
        dn.add(escaped);
    }
}

class LdifWriter : public Writer {
public:
    void append(std::string& out, std::string_view name, std::string_view address) override
    {
        // The dn, "cn=NAME,mail=ADDRESS", is a safe string when both are safe bytes and it
        // does not end in a blank: escaping adds backslashes alone.
        const bool safe = safeBytes(name) && safeBytes(address) && (address.empty() || address.back() != ' ');
        Attribute dn(out, "dn", safe, pending_, *this);
        dn.add("cn=");
        addDnValue(dn, name, escaped_);
        dn.add(",mail=");
        addDnValue(dn, address, escaped_);
        dn.end();
        out += "objectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
               "objectclass: inetOrgPerson\nobjectclass: mozillaAbPersonAlpha\n";
        const vcard::NameParts parts = vcard::partsOfName(name);
        if (!parts.given.empty()) {
            appendAttribute(out, "givenName", parts.given);
            appendAttribute(out, "sn", parts.family);
        }
        appendAttribute(out, "cn", name);
        appendAttribute(out, "mail", address);
        out += '\n';
    }

private:
    void appendAttribute(std::string& out, std::string_view attribute, std::string_view value)
    {
        Attribute line(out, attribute, isSafe(value), pending_, *this);
        line.add(value);
        line.end();
    }

    std::string pending_;
    std::string escaped_;
};

std::unique_ptr<Writer> writer()
{
    return std::make_unique<LdifWriter>();
}

} // namespace

extern const Format ldifFormat{"ldif", recognises, read, writer};

} // namespace formats
