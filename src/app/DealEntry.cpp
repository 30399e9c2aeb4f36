/*
 * Checks a deal form and stores deals through the DocumentStore, with no window involved.
 * CheckInput runs its refusals in a fixed order and returns at the first one, handing back a
 * cleaned DealFields. CheckRegistered opens the period database, copies the document into the
 * period folder once and looks its digest up. StoreNewDeal and StoreCorrection run their store
 * writer inside inTransaction, which closes the connection on every path it takes.
 */
#include "app/DealEntry.h"

#include "app/DealTexts.h"

#include "core/Codec.h"
#include "core/FaultPoints.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealRows.h"
#include "store/DocumentStore.h"
#include "store/StoredNames.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// A period bound equal to this text is open, so the deal date is not compared on that side.
const QString kUnset = QStringLiteral("未設定");

using DealTexts::Utf8Length;

// A refusal carries an empty deal; inMessageBox sends the text to a message box instead of the
// status line.
CheckedDeal refused(const QString& text, bool inMessageBox = false) { return { { text, inMessageBox }, {} }; }

} // namespace

DealEntry::DealEntry(DocumentStore& store)
    : m_store(store)
{
}

QString DealEntry::DocumentPath(const QString& shown)
{
    QString path = shown;
    // A lone "/" is kept, so the root never becomes empty; "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

CheckedDeal DealEntry::CheckInput(const DealInput& input) const
{
    // Required inputs
    if (input.dealDate.isEmpty())
        return refused(QStringLiteral("取引日が設定されていません"));
    if (input.priceText.isEmpty())
        return refused(QStringLiteral("取引金額が設定されていません"));
    if (input.partnerText.isEmpty())
        return refused(QStringLiteral("取引先が設定されていません"));
    if (input.document.isEmpty())
        return refused(QStringLiteral("電子ファイルが設定されていません"));

    // Byte lengths of the texts as typed
    XmlPrefClass* pref = m_store.XmlPref.get();
    // A missing limit is 0: nothing but an empty text passes it.
    const auto limit = [pref](const char* attr) { return DealTexts::InputLimit(pref, attr, 0); };
    if (Utf8Length(input.nameText) > limit("namebytes"))
        return refused(QStringLiteral("取引名の長さが規定を超えています"));
    if (Utf8Length(input.partnerText) > limit("partnerbytes"))
        return refused(QStringLiteral("取引先の長さが規定を超えています"));
    if (Utf8Length(input.remarkText) > limit("remarkbytes"))
        return refused(QStringLiteral("備考の長さが規定を超えています"));

    // Name and partner become parts of the stored item's name; pasted text
    // and input-method commits never passed the key filter.
    if (!IsValidNameText(input.nameText) || !IsValidNameText(input.partnerText))
        return refused(QStringLiteral("名前に不適切な文字があります"));

    // Cleaned texts (the form keeps what was typed)
    DealFields deal;
    // Only the cleaned copies go into the deal; the input keeps what was typed.
    deal.dealType = input.dealType;
    deal.dealDate = input.dealDate;
    deal.dealName = DealTexts::CleanedNamePart(input.nameText);
    deal.dealPartner = DealTexts::CleanedNamePart(input.partnerText);
    // Only the space character is removed from the remark; its line breaks stay, unlike in the
    // name and partner.
    deal.dealRemark = QString(input.remarkText).remove(QLatin1Char(' '));
    // Cleaned here but checked only after the text loop, so a text the database cannot hold is
    // reported before a malformed amount.
    const QString cleanedPrice = DealTexts::CleanedAmount(input.priceText);

    // Every text within what the period database can hold
    for (auto [text, breaks] : { std::pair<QString*, bool> { &deal.dealName, false }, { &deal.dealPartner, false },
             { &deal.dealRemark, true } }) {
        QString mapped;
        // The codec may map characters: the mapped text replaces the field. Line breaks are
        // allowed only for the remark.
        const QString refusal = Codec::CheckInputText(*text, &mapped, breaks);
        if (!refusal.isEmpty())
            return refused(refusal);
        *text = mapped;
    }

    // Amount
    if (!IsValidPriceText(cleanedPrice))
        return refused(QStringLiteral("金額の入力記述が間違っています"));
    // The byte limit applies to the cleaned amount, with "," and line breaks already gone, not to
    // the typed text.
    if (Utf8Length(cleanedPrice) > limit("pricebytes"))
        return refused(QStringLiteral("金額の長さが規定を超えています"));
    bool priceOk = false;
    // A digit string beyond the qint64 range fails here even after IsValidPriceText, and gets the
    // same refusal.
    deal.dealPrice = cleanedPrice.toLongLong(&priceOk);
    if (!priceOk)
        return refused(QStringLiteral("金額の入力記述が間違っています"));

    // Period and its date bounds
    if (input.period.isEmpty())
        return refused(QStringLiteral("取引期間が選択されていません"));
    // Both lookup errors go to a message box; with no period entry and no error status, the date
    // bounds are skipped.
    const DealDatabase::PeriodEntryLookup entry = m_store.FindPeriodEntry(input.period);
    if (entry.status == DealDatabase::PeriodEntryLookup::NoBaseFolder)
        return refused(QStringLiteral("can't find basefolder"), true);
    if (entry.status == DealDatabase::PeriodEntryLookup::EntryWithoutText)
        return refused(QStringLiteral("can't find period name node"), true);
    if (entry.period) {
        const QString& from = entry.period->FromDate;
        const QString& to = entry.period->ToDate;
        // The dates are "yyyy-MM-dd" strings, whose text order matches calendar order.
        if ((from != kUnset && deal.dealDate < from) || (to != kUnset && deal.dealDate > to))
            return refused(QStringLiteral("取引日が範囲内ではありません"));
    }

    // The trailing "/" goes first, so the name check sees the path the store will take.
    deal.document = DocumentPath(input.document);
    const QString unnamable = StoredNames::CheckDocumentName(deal.document, m_store.tsaEnable);
    if (!unnamable.isEmpty())
        return refused(unnamable);
    return { {}, deal };
}

RegistrationCheck DealEntry::CheckRegistered(const QString& period, const DealFields& deal)
{
    RegistrationCheck check;
    QString error;
    const QString base = m_store.GetBaseFolderPath();
    // An empty folder path ends the check in the status line with the "NG:CopyTo Error: " prefix.
    const QString periodFolder = DocumentSnapshots::PeriodFolder(base, period, &error);
    if (periodFolder.isEmpty()) {
        check.refusal = { QStringLiteral("NG:CopyTo Error: ") + error, false };
        return check;
    }
    // The period database first: nothing is copied for a period that cannot take the deal.
    const DbConnection db = m_store.ConnectDBMade(period);
    if (!db) {
        // The store's own failure text is shown in a message box.
        check.refusal = { m_store.FunctionError, true };
        return check;
    }
    struct stat st { };
    // lstat does not follow a link, so a link to a folder counts as a file here.
    check.isFolder = ::lstat(QFile::encodeName(deal.document).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    check.deal = deal;
    // The copy is the first thing a write puts into the period folder.
    if (const QString unrecorded = m_store.RecordWriteFolder(base); !unrecorded.isEmpty()) {
        db->Close();
        check.refusal = { QStringLiteral("NG:CopyTo Error: ") + unrecorded, false };
        return check;
    }
    if (!DocumentSnapshots::Take(deal.document, check.isFolder, periodFolder, &check.deal.snapshot, &error)) {
        db->Close();
        // The copy failed, so the folder recorded just above is forgotten again.
        m_store.ForgetSettledFolder(base);
        check.refusal = { error, false };
        return check;
    }
    // The keeper's callback captures the store by reference: the DocumentStore must outlive the
    // returned check.
    check.keeper = SnapshotKeeper(check.deal.snapshot, [&store = m_store, base] { store.ForgetSettledFolder(base); });

    // A failed lookup counts as not registered; the store reports its own failures.
    const auto records = DealRows::CurrentRecordsWithHash(db, check.deal.snapshot.digest, &error);
    // The connection is closed before the result is read; nothing after this needs it.
    db->Close();
    // A null result means the lookup failed and counts as not registered, as does an empty list.
    if (records && !records->isEmpty()) {
        check.registered = true;
        check.records = records->join(QLatin1Char(','));
    }
    FaultPoints::Reach("registration.checked");
    return check;
}

// Each path closes the connection exactly once; every failure returns an empty record number, so
// StoredDeal::ok is false.
template <typename Write> StoredDeal DealEntry::inTransaction(const QString& period, Write write)
{
    const DbConnection db = m_store.ConnectDBMade(period);
    if (!db)
        return { { m_store.FunctionError, true }, QString() };
    if (!db->Begin()) {
        const QString error = db->ErrorMessage();
        db->Close();
        return { { QStringLiteral("NG:begin transaction Error: ") + error, false }, QString() };
    }
    const DealDatabase::WriteResult written = write(db);
    if (!written.ok()) {
        (void)db->Rollback();
        db->Close();
        return { { written.text, false }, QString() };
    }
    if (!db->Commit()) {
        const QString error = db->ErrorMessage();
        (void)db->Rollback();
        // Nothing half-stored: the item goes with the row that was not committed.
        m_store.RemoveUncommittedItem(db, written.recordNo, written.placedItem);
        db->Close();
        return { { QStringLiteral("NG:commit Error: ") + error, false }, QString() };
    }
    db->Close();
    // On success the writer's text comes back together with the new record number.
    return { { written.text, false }, written.recordNo };
}

StoredDeal DealEntry::StoreNewDeal(const QString& period, const DealFields& deal)
{
    // The base folder is read from the preferences at the moment of storing.
    const QString base = m_store.GetBaseFolderPath();
    return inTransaction(period, [&](const DbConnection& db) { return m_store.StoreNewDeal(db, base, period, deal); });
}

StoredDeal DealEntry::StoreCorrection(const QString& changedItems, const QString& oldPeriod, const QString& newPeriod,
    const QString& recordNo, const DealFields& deal)
{
    const QString base = m_store.GetBaseFolderPath();
    // The transaction runs on the target period; oldPeriod only tells the writer where the shown
    // version lies.
    return inTransaction(newPeriod, [&](const DbConnection& db) {
        return m_store.StoreCorrection(db, changedItems, base, oldPeriod, newPeriod, recordNo, deal);
    });
}
