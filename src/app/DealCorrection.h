#pragma once

#include "app/DealEntry.h"

#include <QString>
#include <QStringList>

class DocumentStore;

// What the correction window shows when its update button is pressed, as
// the window shows it, with what it was opened for.
struct CorrectionForm {
    QString baseFolderPath; // the base folder path label, ending with "/"
    QString oldPeriod; // the period the shown version belongs to (the opening ledger's)
    QString recordNo; // the record number of the shown version
    QString targetPeriod; // the period menu's selected row; empty when none is selected
    QString dealDate; // the date label
    QString priceText; // the amount field as typed
    QString partnerText;
    QString nameText;
    QString remarkText;
    QString dealType; // the type menu's selected row
    QString document; // the document path label (a folder without a final "/")
    // The opener's selected row before the correction: date, partner, amount,
    // type, name (the ledger's five normal-view cells).
    QStringList before;
};

// The duplicate check of a correction: the document read once, copied into
// the target period with its digest; the copy goes when this value ends,
// unless it was stored.
struct CorrectionDuplicate {
    EntryNotice refusal; // empty text when the check could be made
    // Another current deal of the target period holds the same document.
    bool otherDeals = false;
    QString warning; // "ドロップしたフォルダは既に登録されています" or "ドロップした画像は既に登録されています"
    // The matching record numbers without the shown version, comma-joined.
    QString others;
    DealFields deal; // the cleaned deal with its snapshot, for Save
    SnapshotKeeper keeper;
    bool ok() const { return refusal.text.isEmpty(); }
};

// The outcome of the digest check of a stored document.
struct StoredDigestCheck {
    // The stored item exists and its digest differs from the recorded one
    // (a recorded digest that is empty, or a store folder without its
    // document, counts as differing).
    bool mismatch = false;
    // The check could not be made: the reason for the status line.
    QString status;
};

// The correction of a deal without its window: the input checks, the list of
// changed items, the date bounds of the target period, the duplicate check
// (one read of the document), the cleaning of the texts, the save in one
// transaction on the target period (a move included) and the digest check of
// the stored document. Everything it reads and writes lies under the form's
// base folder (the one the opening ledger shows), even when the preferences
// have since been pointed at another; when that folder is gone, the
// correction is refused with a text that asks for the window to be opened
// again. Messages are returned for the window to show; where a step shows a
// message box itself, it goes through the App's Ui services.
class DealCorrection {
public:
    explicit DealCorrection(DocumentStore& store);

    // Required inputs, lengths and the amount, in the window's order: the
    // first refusal text for the status line, or empty.
    [[nodiscard]] QString CheckInputs(const CorrectionForm& form) const;

    // The changed items, comma-joined in the window's order ("" when nothing
    // changed); "NG" after its message box was shown (the opener's period
    // database cannot be read). The stored item's path is built with the
    // stored-path rule, as the window's document label was.
    [[nodiscard]] QString ContentItemsUpdated(const CorrectionForm& form);

    // The shown version can still be read, the preferences have a BaseFolder
    // node, and the date lies within the target period's bounds. False when
    // the correction ends here: *refusal holds a status text, or is empty
    // after a message box was shown.
    [[nodiscard]] bool CheckRecordAndBounds(const CorrectionForm& form, QString* refusal);

    // Copies the document into the target period (once) and looks its digest
    // up among the period's current deals; also gives the cleaned deal.
    [[nodiscard]] CorrectionDuplicate CheckDuplicate(const CorrectionForm& form);

    // The deal as it is stored: the normalised amount, the name and partner
    // without ASCII blanks and line breaks, the remark without ASCII blanks.
    [[nodiscard]] DealFields CleanedDeal(const CorrectionForm& form) const;
    // The amount with "," and line breaks removed, as checked and shown.
    [[nodiscard]] QString NormalisedAmount(const QString& priceText) const;

    // Stores the correction: the reason annotation set in the remark, one
    // transaction on the target period, committed or rolled back; a move
    // leaves the deal current in exactly one period. outcome.text is the
    // failure to show in a message box; recordNo the new version's number.
    [[nodiscard]] StoredDeal Save(
        const CorrectionForm& form, const QString& changedItems, const DealFields& deal, const QString& reason);

    // The stored document of the version against its recorded digest.
    [[nodiscard]] StoredDigestCheck CheckStoredDigest(
        const QString& baseFolderPath, const QString& period, const QString& recordNo);

    // The record-number lists of the duplicate check.
    static bool CheckHaveOtherDealNO(const QString& no, const QString& list);
    static QString RemoveThisNOfrom(const QString& no, const QString& list);

private:
    // A limit of the preference node InputLimit; fallback (the first run's
    // value) while the node or the attribute is missing.
    qint64 limit(const char* attribute, qint64 fallback) const;

    DocumentStore& m_store;
};
