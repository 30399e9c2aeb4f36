#pragma once

#include <QString>

// The release's version data. The short text is the only form the program
// itself shows or stores.
namespace KestrovanVersion {

inline constexpr int Major = 1;
inline constexpr int Minor = 2;
inline constexpr int Bug = 0;
inline constexpr int NonRelease = 0;

inline QString ShortVersion() { return QStringLiteral("1-2-0"); }

inline QString LongVersion() { return QStringLiteral("Quenvallis K.K."); }

} // namespace KestrovanVersion
