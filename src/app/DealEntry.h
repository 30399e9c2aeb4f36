#pragma once

#include "dealdb/DealFields.h"
#include "store/DocumentSnapshot.h"

#include <QString>

class DocumentStore;

// What the user typed into a deal form, as the window shows it.
struct DealInput {
    QString period; // the chosen period; empty when none is chosen
    QString dealType; // the chosen document type; empty when none
    QString dealDate; // "yyyy-MM-dd"; empty when not set
    QString nameText;
    QString partnerText;
    QString priceText;
    QString remarkText;
    QString document; // the document as shown (a folder ends with "/"); empty when none
};

// A text for the user, and whether it goes in a message box rather than the
// window's status line.
struct EntryNotice {
    QString text;
    bool inMessageBox = false;
};

// The input checked: a refusal, or the cleaned deal to store.
struct CheckedDeal {
    EntryNotice refusal; // empty text when the input is accepted
    DealFields deal; // the cleaned values; document is the path the store takes
    bool ok() const { return refusal.text.isEmpty(); }
};

// The duplicate check of a registration. The document is read here, once: it
// is copied into the period folder with its digest, and that copy is what the
// store writer later places. The copy is removed when this value ends, unless
// it was stored.
struct RegistrationCheck {
    EntryNotice refusal; // empty text when the document can be registered
    bool isFolder = false;
    // Current, not deleted deals of the period hold the same digest; records
    // are their record numbers joined by ",".
    bool registered = false;
    QString records;
    DealFields deal; // the deal with its snapshot, for StoreNewDeal
    SnapshotKeeper keeper;
    bool ok() const { return refusal.text.isEmpty(); }
};

// What storing gave: on success the data layer's "OK:" text and the new
// record number, else the failure to show.
struct StoredDeal {
    EntryNotice outcome;
    QString recordNo;
    bool ok() const { return !recordNo.isEmpty(); }
};

// Entering a deal, without any window: the checks of a deal form against the
// input limits and the period's date bounds of the preferences, and storing a
// deal in a transaction of its own, whose failed commit takes back the item the
// store writer placed. Owned by the application object; the registration and
// correction windows share it.
class DealEntry {
public:
    explicit DealEntry(DocumentStore& store);

    // Checks the input in the order the registration window reports it: the
    // required inputs, the byte lengths, the name characters, the texts the
    // period database can hold, the amount, the period, the date bounds, and the
    // parts of the document's name that its stored item carries.
    [[nodiscard]] CheckedDeal CheckInput(const DealInput& input) const;

    // Copies the checked deal's document into the period folder and looks its
    // digest up among the period's current deals. A document that cannot be
    // copied (gone, a link, a FIFO or device, a folder that cannot be zipped) is
    // refused with the store writer's text; a period database that cannot be
    // opened with its reason, in a message box. A period database that a crash
    // left without its schema is made here, as storing does.
    [[nodiscard]] RegistrationCheck CheckRegistered(const QString& period, const DealFields& deal);

    // Stores a new deal in the period (begin, insert, commit; roll back and
    // take back what was placed on any failure). A deal from CheckRegistered
    // stores the copy that check made.
    [[nodiscard]] StoredDeal StoreNewDeal(const QString& period, const DealFields& deal);
    // Stores a correction of recordNo, made in oldPeriod, into newPeriod, in a
    // transaction on newPeriod's database.
    [[nodiscard]] StoredDeal StoreCorrection(const QString& changedItems, const QString& oldPeriod,
        const QString& newPeriod, const QString& recordNo, const DealFields& deal);

    // The document path as the store takes it: a folder without its final "/".
    static QString DocumentPath(const QString& shown);

private:
    template <typename Write> StoredDeal inTransaction(const QString& period, Write write);

    DocumentStore& m_store;
};
