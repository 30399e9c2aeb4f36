#pragma once

#include <QByteArray>
#include <QString>

// Code page 932 (the Windows form of Shift_JIS) through iconv, and the input
// text rule that keeps every stored text within what code page 932 holds.
namespace Codec {

// Encodes to code page 932. Characters it cannot hold are reported through
// *ok = false (the result then holds '?' in their place).
QByteArray ToCp932(const QString& text, bool* ok = nullptr);
// Decodes code page 932 bytes; undecodable bytes become U+FFFD.
QString FromCp932(const QByteArray& bytes);
// Round trip through code page 932 (what a character it cannot hold becomes is
// fixed: '?').
QString ThroughCp932(const QString& text);

// Maps the characters that Linux input methods type in place of their
// code-page-932 twins (U+301C→U+FF5E, U+2016→U+2225, U+2212→U+FF0D,
// U+00A2→U+FFE0, U+00A3→U+FFE1, U+00AC→U+FFE2, U+2014→U+2015).
QString MapInputTwins(const QString& text);

// The input text rule: maps the twins, then refuses any character code page 932
// cannot hold and any control character. Returns the empty text when the text
// is acceptable (and the mapped text in *mapped), otherwise the message to show:
// "使用できない文字が含まれています：" followed by the first refused character.
// allowLineBreaks lets CR and LF (and TAB) through, for multi-line fields.
QString CheckInputText(const QString& text, QString* mapped, bool allowLineBreaks = false);

} // namespace Codec
