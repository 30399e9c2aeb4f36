#pragma once

#include <QStringView>

// The line-break and tab texts of the application object (kCR, kCRLF, kTAB,
// kLF), as constants that every layer can use without reaching the object.
namespace LineBreaks {

inline constexpr QStringView CR = u"\r";
inline constexpr QStringView CRLF = u"\r\n";
inline constexpr QStringView TAB = u"\t";
inline constexpr QStringView LF = u"\n";

} // namespace LineBreaks
