#pragma once

#include <QString>

class XmlPrefClass;

// The texts of a deal's form as the registration and the correction clean
// and measure them.
namespace DealTexts {

// The text without line breaks (CR LF, CR, LF) and tabs.
QString WithoutBreaks(QString text);
// A name or partner as stored: no ASCII blanks, no line breaks or tabs.
QString CleanedNamePart(const QString& text);
// An amount as typed without its commas, line breaks and tabs.
QString CleanedAmount(const QString& text);
// The length of the text in UTF-8 bytes, as the input limits count it.
qint64 Utf8Length(const QString& text);
// The attribute of the preference node InputLimit as a number, any fraction
// dropped and 0 for no number; whenUnset without preferences and while the
// attribute is missing or blank.
qint64 InputLimit(XmlPrefClass* pref, const char* attribute, qint64 whenUnset);

} // namespace DealTexts
