#include "inifiles.h"

#include "ini_format.h"
#include "sysutils.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QString>
#include <optional>

namespace {

// How long a writer waits for another copy of the program to finish its own write.
constexpr int kLockWaitMs = 10000;

QString qtPath(const std::string& path)
{
    return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<QByteArray> readWhole(const std::string& path)
{
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Reading never fails on the file's account: a file that cannot be read has no sections.
QByteArray contentForReading(const std::string& path)
{
    auto content = readWhole(path);
    return content ? std::move(*content) : QByteArray();
}

[[noreturn]] void failWrite(const std::string& path)
{
    throw Exception("Unable to write to " + path);
}

// Runs one read-modify-write of the file under the writers' lock. `change` gets the
// current content and answers the new one, or nothing to leave the file as it is.
// The new content replaces the old in one step, so the file is never seen half written.
template <class Change>
void rewrite(const std::string& path, Change change)
{
    QLockFile lock(qtPath(path + ".lock"));
    if (!lock.tryLock(kLockWaitMs))
        failWrite(path);

    QByteArray current;
    if (QFileInfo::exists(qtPath(path))) {
        // A file that exists but cannot be read whole must not be replaced by a part of it.
        auto content = readWhole(path);
        if (!content)
            failWrite(path);
        current = std::move(*content);
    }

    const std::optional<std::string> updated = change(viewOf(current));
    if (!updated)
        return;

    // Unbuffered, so that a short write (disk full, file-size limit) shows in the count
    // written: a buffered QSaveFile can lose it when flushing at commit.
    QSaveFile file(qtPath(path));
    const auto size = static_cast<qint64>(updated->size());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(updated->data(), size) != size) {
        file.cancelWriting();
        failWrite(path);
    }
    if (!file.commit())
        failWrite(path);
}

} // namespace

void TIniFile::ReadSections(TStrings& names) const
{
    names.Assign(ini::sectionNames(viewOf(contentForReading(fileName_))));
}

void TIniFile::ReadSection(const std::string& section, TStrings& keys) const
{
    keys.Assign(ini::keyNames(viewOf(contentForReading(fileName_)), section));
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    auto value = ini::readValue(viewOf(contentForReading(fileName_)), section, key);
    return value ? std::move(*value) : defaultValue;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    TStringList keys;
    ReadSection(section, keys);
    return keys.Count() > 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string problem = ini::whyNotWritable(section, key, value);
    if (!problem.empty())
        throw Exception(problem);
    rewrite(fileName_, [&](std::string_view current) -> std::optional<std::string> {
        return ini::withValue(current, section, key, value);
    });
}

void TIniFile::EraseSection(const std::string& section)
{
    rewrite(fileName_, [&](std::string_view current) { return ini::withoutSection(current, section); });
}
