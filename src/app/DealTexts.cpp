#include "app/DealTexts.h"

#include "core/LineBreaks.h"
#include "core/XmlPrefClass.h"

#include <algorithm>
#include <cmath>

namespace DealTexts {

QString WithoutBreaks(QString text)
{
    text.remove(LineBreaks::CRLF.toString());
    text.remove(LineBreaks::CR.toString());
    text.remove(LineBreaks::LF.toString());
    text.remove(LineBreaks::TAB.toString());
    return text;
}

QString CleanedNamePart(const QString& text) { return WithoutBreaks(QString(text).remove(QLatin1Char(' '))); }

QString CleanedAmount(const QString& text) { return WithoutBreaks(QString(text).remove(QLatin1Char(','))); }

qint64 Utf8Length(const QString& text) { return text.toUtf8().size(); }

qint64 InputLimit(XmlPrefClass* pref, const char* attribute, qint64 whenUnset)
{
    const QString text = pref
        ? pref->GetNodeAttribute(QStringLiteral("InputLimit"), QString::fromLatin1(attribute)).trimmed()
        : QString();
    if (text.isEmpty())
        return whenUnset;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return 0;
    // A number beyond what a whole number holds is as good as no limit (or
    // none allowed); the conversion itself must never overflow.
    return static_cast<qint64>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}

} // namespace DealTexts
