#pragma once

#include <QString>
#include <memory>

// One accounting period with its date bounds ("未設定" marks an unset bound).
class DealPeriodClass {
public:
    QString Name;
    QString FromDate;
    QString ToDate;
};
using DealPeriodRef = std::shared_ptr<DealPeriodClass>;

// One period folder as a period list holds it.
class FolderItemClass {
public:
    DealPeriodRef DealPeriod;
    bool IsWriteable = false;
};
using FolderItemRef = std::shared_ptr<FolderItemClass>;

// The tag of one row of a deal result list.
class RecordListRowPropertiesClass {
public:
    QString NO;
    QString DealPeriod;
    QString FilePath; // the stored item on disk, made from the row's FilePath with StoredItemPath
    QString RecStatus;
};
using RecordListRowRef = std::shared_ptr<RecordListRowPropertiesClass>;
