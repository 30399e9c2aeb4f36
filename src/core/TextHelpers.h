#pragma once

#include <QString>
#include <optional>

// The system's equality test on texts: letter case ignored.
inline bool EqualsNoCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Storage form of free text written to and read from period databases.
QString EscapeText(const QString& text);
QString UnescapeText(const QString& text);

// A name part (deal name, partner name) holds none of \ / : * ? " < > | _
bool IsValidNameText(const QString& text);
// An amount text: "0", or digits not starting with 0 with optional ",ddd" groups;
// the whole text must match.
bool IsValidPriceText(const QString& text);

// Where the first character of text stands that XML 1.0 cannot hold (a
// control character other than tab, line feed and carriage return, U+FFFE,
// U+FFFF, half of a surrogate pair); -1 when every one can be written.
qsizetype FirstNonXmlCharacter(const QString& text);

// The digest tag of a file's bytes: "SHA256=" + 64 lowercase hex digits.
// Streams the file; on a file that cannot be opened or read gives no tag and
// sets *error to the system's message. A link at the path's last part is
// followed only with followLinks; anything but a regular file is refused.
struct DigestResult {
    QString tag; // empty on failure
    QString error; // the reason when tag is empty
    bool ok() const { return !tag.isEmpty(); }
};
[[nodiscard]] DigestResult GetFileSHA256(const QString& path, bool followLinks = true);
// Whether two digest tags name the same digest: the digits after "SHA256="
// compared with letter case ignored; an empty one never matches.
bool SameDigest(const QString& recorded, const QString& computed);

// The day after / before a date text "yyyy-MM-dd"; the empty text for a text
// that is not a valid date.
QString NextDayString(const QString& date);
QString PrevDayString(const QString& date);

// The name without its last "."-separated part; inner dots become blanks.
QString RemoveExtension(const QString& name);

// Overwrites a secret held in a text, then empties it.
void WipeText(QString& secret);
