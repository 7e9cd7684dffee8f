// Values that a stranger's mail, file or card may hold, as each way in to the book hands
// them over, and what the book holds of each afterwards: one table for every way in
// (tst_cli: the verbs, add-email, each import format; tst_sync: a server's card).
#pragma once

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

struct HostileValue {
    const char* what;
    bool inName;        // the name holds it (else the address)
    QByteArray raw;     // as the way in hands it over
    QByteArray stored;  // as the book holds it (empty when refused)
    QByteArray why;     // why it is refused (empty when let in)
};

inline QList<HostileValue> hostileValues()
{
    const QByteArray fffd = "\xEF\xBF\xBD";
    const QByteArray lineBreak = "A name or an e-mail address cannot hold a line break";
    const QByteArray blank = "A name cannot be empty or made of blanks alone";
    return {
        {"escape sequences", true, "\x1B[31mRed\x1B[0m", fffd + "[31mRed" + fffd + "[0m", {}},
        {"a window title and a bell", true, "\x1B]0;owned\x07" "Ann", fffd + "]0;owned" + fffd + "Ann", {}},
        {"DEL", true, "Ann\x7F" "Bell", "Ann" + fffd + "Bell", {}},
        {"C1 CSI", true, "Ann\xC2\x9B" "2JBell", "Ann" + fffd + "2JBell", {}},
        {"Windows-1252 bytes read as C1", true, "Jos\xE9\x81\x8D\x8F\x90\x9D",
         "Jos\xC3\xA9" + fffd + fffd + fffd + fffd + fffd, {}},
        {"a bidirectional override", true, "Ann\xE2\x80\xAE" "lleB", "Ann" + fffd + "lleB", {}},
        {"bidirectional isolates", true, "Ann\xE2\x81\xA6" "Bell\xE2\x81\xA9", "Ann" + fffd + "Bell" + fffd, {}},
        {"a tab kept", true, "Ann\tBell", "Ann\tBell", {}},
        {"blanks around dropped", true, "  Ann Bell  ", "Ann Bell", {}},
        {"a line feed", true, "Ann\nBell", {}, lineBreak},
        {"a carriage return", true, "Ann\rBell", {}, lineBreak},
        {"a NUL", true, QByteArray("Ann\0Bell", 8), {}, "A name or an e-mail address cannot hold a NUL character"},
        {"invisible characters alone", true, "\xE2\x80\x8B\xEF\xBB\xBF", {}, blank},
        {"a no-break space alone", true, "\xC2\xA0", {}, blank},
        {"an escape in the address", false, "ann\x1B[2J@x.org", "ann" + fffd + "[2J@x.org", {}},
        {"C1 in the address", false, "ann\xC2\x9B@x.org", "ann" + fffd + "@x.org", {}},
        {"an override in the address", false, "ann\xE2\x80\xAE@x.org", "ann" + fffd + "@x.org", {}},
        {"a line break in the address", false, "ann@x.org\n[Evil]", {}, lineBreak},
    };
}

// Whether the bytes hold what would drive a terminal: a C0 control but tab and the line
// ends, DEL, a C1 control (U+0080 to U+009F) or a bidirectional override or isolate.
inline bool drivesTerminal(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return true;
    }
    static const QRegularExpression c1OrBidi("[\\x{80}-\\x{9F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]");
    return QString::fromUtf8(bytes).contains(c1OrBidi);
}
