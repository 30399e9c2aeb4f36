/*
 * Locates the period-change record through PreferenceRecords under one fixed name, so writing,
 * reading and removing it all reach the same file, each call passing its error text through.
 */
#include "app/PeriodChangeRecord.h"

#include "core/PreferenceRecords.h"

namespace PeriodChangeRecord {

QString Path() { return PreferenceRecords::Path(QStringLiteral("Kestrovan.period-change")); }

bool Write(const QJsonObject& record, QString* error) { return PreferenceRecords::Write(Path(), record, error); }

std::optional<QJsonObject> Read(QString* error, bool* malformed)
{
    return PreferenceRecords::Read(Path(), QStringLiteral("a change of the periods"), error, malformed);
}

bool Remove(QString* error) { return PreferenceRecords::Remove(Path(), error); }

} // namespace PeriodChangeRecord
