/*
 * Keeps what is needed to take back a sync, in numbered files beside the book, where 1 is the
 * newest. keepBackup shifts the older copies up one place and writes the new one; dropNewestBackup
 * shifts them down again. A copy passes through format on its way out, and through read and parse
 * on its way in. renewOlderBackups rewrites the ETags in older copies after cards were put back,
 * and has to run before dropNewestBackup, since it starts at place 2.
 */
#include "sync/book_backup.h"

#include "platform/files.h"
#include "platform/sysutils.h"
#include "store/book_file.h"
#include "sync/state.h"

#include <QByteArray>
#include <cstdio>
#include <unordered_map>
#include <sys/stat.h>

namespace booksync {
namespace {

// The file is lines of tab-separated fields escaped as the state's: "penwick-undo 1",
// "first 0" or "first 1", then a line a person ("p", now name, now address, back name,
// back address) and a line a card ("c", href, ETag, ETag before, "1" with a copy or "0",
// the copy, back name, back address).
constexpr std::string_view kMagic = "penwick-undo 1";

bool exists(const std::string& path)
{
    // lstat looks at a symbolic link itself, so a link whose target is gone still counts as
    // existing and is moved like a file.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Moves copy `from` to place `to` (or drops it, where `to` is past the last place).
void move(const std::string& bookPath, int from, int to)
{
    const std::string source = backupPath(bookPath, from);
    if (!exists(source))
        return;
    if (to > kBackupsKept || to < 1) {
        std::remove(source.c_str());
        return;
    }
    if (std::rename(source.c_str(), backupPath(bookPath, to).c_str()) != 0)
        throw Exception("Unable to write to " + backupPath(bookPath, to) + ".");
}

std::string format(const SyncBack& back)
{
    std::string out(kMagic);
    out += back.firstSync ? "\nfirst 1\n" : "\nfirst 0\n";
    for (const PersonBack& person : back.persons)
        out += escapedLine({"p", person.nowName, person.nowAddress, person.backName, person.backAddress});
    // A card without a copy still gets the copy's field, left empty, because parse accepts a card
    // line only with eight fields.
    for (const CardBack& card : back.cards)
        out += escapedLine({"c", card.href, card.etag, card.etagBefore, card.copy ? "1" : "0",
                            card.copy ? *card.copy : std::string(), card.backName, card.backAddress});
    return out;
}

std::optional<SyncBack> parse(std::string_view text)
{
    SyncBack back;
    std::vector<std::string> fields;
    size_t start = 0;
    for (int number = 0; start < text.size(); ++number) {
        // Without a final line end, find gives npos, which min turns into the text's size. For
        // "ab\ncd" the ends are 2 and 5, and start goes to 3 and then 6, which is past the size
        // and stops the loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (number == 0) {
            if (line != kMagic)
                return std::nullopt;
        } else if (number == 1) {
            if (line != "first 0" && line != "first 1")
                return std::nullopt;
            back.firstSync = line == "first 1";
        } else if (!fieldsOfLine(line, fields)) {
            return std::nullopt;
        } else if (fields.size() == 5 && fields[0] == "p") {
            back.persons.push_back({fields[1], fields[2], fields[3], fields[4]});
        } else if (fields.size() == 8 && fields[0] == "c" && (fields[4] == "0" || fields[4] == "1")) {
            // The flag in field 4 tells an empty copy from none: "1" with an empty field 5 gives
            // an empty string, "0" gives no value.
            std::optional<std::string> copy;
            if (fields[4] == "1")
                copy = fields[5];
            back.cards.push_back({fields[1], fields[2], fields[3], std::move(copy), fields[6], fields[7]});
        } else {
            return std::nullopt;
        }
    }
    return back;
}

void write(const std::string& path, const SyncBack& back)
{
    if (!book_file::replacePrivate(path, format(back)))
        throw Exception("Unable to write to " + path + ".");
}

// The copy at `path`, read only when it may be trusted.
std::optional<SyncBack> read(const std::string& path)
{
    QByteArray content;
    struct stat status {};
    switch (ReadRegularFile(path, content, &status)) {
    // A missing copy is an ordinary answer, told by an empty optional; a file that is there but
    // cannot be used raises an Exception instead.
    case FileRead::Missing:
        return std::nullopt;
    case FileRead::Unreadable: {
        const std::string why = book_file::whyUnreadable(path);
        throw Exception("Unable to read " + path + ": " + (why.empty() ? std::string("it cannot be read") : why)
                        + "; nothing was changed.");
    }
    case FileRead::Read:
        break;
    }
    // This comes before parse, so a file that whyUntrusted objects to is refused whatever it
    // holds.
    const std::string untrusted =
        whyUntrusted(path, status, "what it holds would go into your book and onto the server");
    if (!untrusted.empty())
        throw Exception(untrusted + "; nothing was changed.");
    std::optional<SyncBack> back = parse(std::string_view(content.constData(), size_t(content.size())));
    if (!back)
        throw Exception(path + " is not what a sync keeps for --undo (a copy of the book kept by an earlier "
                               "version is put back by hand, if at all); nothing was changed.");
    return back;
}

} // namespace

std::string backupPath(const std::string& bookPath, int n)
{
    return bookPath + ".before-sync-" + std::to_string(n);
}

void keepBackup(const std::string& bookPath, const SyncBack& back)
{
    // The oldest goes first, so that each place is free before the next copy moves in. With three
    // kept, 3 is dropped, then 2 becomes 3 and 1 becomes 2; counting upwards, 1 would replace 2. A
    // failed rename throws before the write, so the copy at place 1 is not overwritten.
    for (int n = kBackupsKept; n >= 1; --n)
        move(bookPath, n, n + 1);
    write(backupPath(bookPath, 1), back);
}

std::optional<SyncBack> newestBackup(const std::string& bookPath)
{
    return read(backupPath(bookPath, 1));
}

void renewOlderBackups(const std::string& bookPath, const std::vector<PutBack>& putBack)
{
    if (putBack.empty())
        return;
    // The map only borrows from putBack, its keys as views and its values as pointers, so putBack
    // must stay unchanged while it is used. Of two entries with one href, emplace keeps the first.
    std::unordered_map<std::string_view, const PutBack*> at;
    for (const PutBack& put : putBack)
        at.emplace(put.href, &put);
    for (int n = 2; n <= kBackupsKept; ++n) {
        const std::string path = backupPath(bookPath, n);
        std::optional<SyncBack> back;
        try {
            back = read(path);
        } catch (const Exception&) {
            continue;  // one not to be trusted is left as it is, and refused when its turn comes
        }
        if (!back)
            continue;
        bool renewed = false;
        for (CardBack& card : back->cards) {
            const auto put = at.find(card.href);
            // Only a card whose ETag is the one from before the putting back is renewed. If that
            // went from "v3" to "v7", an older copy's "v3" becomes "v7", while its "v2" stays. An
            // empty ETag is left out, as it would equal an empty etagBefore.
            if (put != at.end() && !card.etag.empty() && card.etag == put->second->etagBefore) {
                card.etag = put->second->etag;
                renewed = true;
            }
        }
        // A copy in which no ETag changed is not written again.
        if (renewed)
            write(path, *back);
    }
}

void dropNewestBackup(const std::string& bookPath)
{
    std::remove(backupPath(bookPath, 1).c_str());
    // Counting upwards, each copy moves into the place just vacated: 2 becomes 1, then 3 becomes
    // 2. A place without a copy is passed over by move.
    for (int n = 2; n <= kBackupsKept; ++n)
        move(bookPath, n, n - 1);
}

} // namespace booksync
