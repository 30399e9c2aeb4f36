#include "app/DealCorrection.h"

#include "app/DealTexts.h"
#include "app/PeriodLedger.h"

#include "core/Codec.h"
#include "core/PeriodFolders.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"

#include <optional>

namespace {

const QString kUnset = QStringLiteral("未設定");
const QString kNoPeriod = QStringLiteral("取引期間が選択されていません。締められた期間の取引は変更できません");
const QString kClosedPeriod = QStringLiteral("締められた取引期間の取引は変更できません");

// The limits the first run writes, used while the preferences hold none.
constexpr qint64 kDefaultNameBytes = 80;
constexpr qint64 kDefaultPartnerBytes = 80;
constexpr qint64 kDefaultPriceBytes = 13;

using DealTexts::CleanedNamePart;
using DealTexts::Utf8Length;

// True when the text holds nothing but white space (the ideographic blank included).
bool onlyBlanks(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The mapped text when it passes the text rule, else the text unchanged.
QString mappedOrAsIs(const QString& text, bool allowLineBreaks)
{
    QString mapped;
    return Codec::CheckInputText(text, &mapped, allowLineBreaks).isEmpty() ? mapped : text;
}

// One row of Deals by record number, its columns as texts; nothing after a
// failure, with *error set (empty when there is no such row).
std::optional<QStringList> readRow(const DbConnection& db, const QString& sql, const QString& recordNo, QString* error)
{
    auto q = db->Query(sql, { recordNo });
    const bool found = q && q->Next();
    if (!q || q->HasError()) {
        *error = db->ErrorMessage();
        if (error->isEmpty())
            *error = QStringLiteral("query failed");
        return std::nullopt;
    }
    if (!found) {
        error->clear();
        return std::nullopt;
    }
    QStringList values;
    for (int i = 0; i < q->ColumnCount(); ++i)
        values << q->Value(i).toString();
    return values;
}

} // namespace

DealCorrection::DealCorrection(DocumentStore& store)
    : m_store(store)
{
}

qint64 DealCorrection::limit(const char* attribute, qint64 fallback) const
{
    // Read as the registration reads a limit, but for the fallback.
    return DealTexts::InputLimit(m_store.XmlPref.get(), attribute, fallback);
}

QString DealCorrection::CheckInputs(const CorrectionForm& form) const
{
    if (form.dealDate.isEmpty())
        return QStringLiteral("取引日が設定されていません");
    if (form.priceText.isEmpty())
        return QStringLiteral("取引金額が設定されていません");
    // A partner of blanks alone would be stored empty.
    if (onlyBlanks(form.partnerText))
        return QStringLiteral("取引先が設定されていません");
    if (form.document.isEmpty())
        return QStringLiteral("電子ファイルが設定されていません");

    // Byte lengths of the texts as typed: blanks and line breaks count.
    if (Utf8Length(form.nameText) > limit("namebytes", kDefaultNameBytes))
        return QStringLiteral("取引名の長さが規定を超えています");
    if (Utf8Length(form.partnerText) > limit("partnerbytes", kDefaultPartnerBytes))
        return QStringLiteral("取引先の長さが規定を超えています");

    // Name and partner are parts of the stored item's name; pasted text never
    // passed the fields' key filter.
    if (!IsValidNameText(form.nameText) || !IsValidNameText(form.partnerText))
        return QStringLiteral("名前に不適切な文字があります");
    QString mapped;
    for (const auto& [text, breaks] :
        { std::pair { CleanedNamePart(form.nameText), false }, std::pair { CleanedNamePart(form.partnerText), false },
            std::pair { QString(form.remarkText).remove(QLatin1Char(' ')), true } }) {
        const QString refusal = Codec::CheckInputText(text, &mapped, breaks);
        if (!refusal.isEmpty())
            return refusal;
    }

    const QString amount = NormalisedAmount(form.priceText);
    if (!IsValidPriceText(amount))
        return QStringLiteral("金額の入力記述が間違っています");
    if (Utf8Length(amount) > limit("pricebytes", kDefaultPriceBytes))
        return QStringLiteral("金額の長さが規定を超えています");
    bool fits = false;
    (void)amount.toLongLong(&fits);
    if (!fits)
        return QStringLiteral("金額の入力記述が間違っています");
    return {};
}

QString DealCorrection::ContentItemsUpdated(const CorrectionForm& form)
{
    UiServices* ui = m_store.Ui();
    const QString gone = PeriodLedger::BaseFolderRefusal(form.baseFolderPath);
    if (!gone.isEmpty()) {
        ui->MessageBox(gone);
        return QStringLiteral("NG");
    }
    const DbConnection db = m_store.ConnectDB(form.baseFolderPath, form.oldPeriod);
    if (!db) {
        ui->MessageBox(QStringLiteral("failed to connect DB Error"));
        return QStringLiteral("NG");
    }
    QString error;
    const auto row
        = readRow(db, QStringLiteral("select DealRemark, FilePath from Deals where NO = ?"), form.recordNo, &error);
    db->Close();
    if (!row) {
        ui->MessageBox(error.isEmpty() ? QStringLiteral("select DealRemark Error: No Such Deal NO=") + form.recordNo
                                       : QStringLiteral("select DealRemark Error: ") + error);
        return QStringLiteral("NG");
    }
    const QString oldRemark = UnescapeText(row->at(0));
    // The same rule that made the document label of the stored item; a
    // stored path it refuses names no item, so any document differs from it.
    const QString storedPath = StoredItemPath(form.baseFolderPath, form.oldPeriod, UnescapeText(row->at(1))).path;

    // Letter case counts: a name corrected only in case is a correction.
    const QStringList& before = form.before;
    const std::pair<const char*, bool> items[] = {
        { "DealDate", form.dealDate != before.value(0) },
        { "DealName", form.nameText != before.value(4) },
        { "DealPartner", form.partnerText != before.value(1) },
        { "DealPrice", form.priceText != before.value(2) },
        { "DealType", form.dealType != before.value(3) },
        { "DropFilePath", DealEntry::DocumentPath(form.document) != storedPath },
        { "DealPeriod", form.targetPeriod != form.oldPeriod },
        { "DealRemark", form.remarkText != oldRemark },
    };
    QStringList changed;
    for (const auto& [name, differs] : items) {
        if (differs)
            changed << QString::fromLatin1(name);
    }
    return changed.join(QLatin1Char(','));
}

namespace {

// The folder of a period under the form's base folder.
QString periodFolder(const CorrectionForm& form, const QString& period)
{
    return PeriodFolders::WithSlash(form.baseFolderPath) + period;
}

// Why the deal cannot be corrected between these periods, or empty. A deal of
// a closed period opens with no period selected; neither the period the deal
// leaves nor the one it goes to may be closed (the menu offers open periods
// only, but a period may be closed while the window is open).
QString periodRefusal(const CorrectionForm& form)
{
    if (form.targetPeriod.isEmpty())
        return kNoPeriod;
    if (!PeriodFolders::IsOpen(periodFolder(form, form.oldPeriod))
        || !PeriodFolders::IsOpen(periodFolder(form, form.targetPeriod)))
        return kClosedPeriod;
    return QString();
}

} // namespace

bool DealCorrection::CheckRecordAndBounds(const CorrectionForm& form, QString* refusal)
{
    *refusal = PeriodLedger::BaseFolderRefusal(form.baseFolderPath);
    if (!refusal->isEmpty())
        return false;
    const DealDatabase::BaseFolderHold hold(m_store, form.baseFolderPath);
    // A deal of a closed period is shown with no period selected: moving it
    // out would change the closed period.
    *refusal = periodRefusal(form);
    if (!refusal->isEmpty())
        return false;
    if (!m_store.GetRegDateAndHash(form.oldPeriod, form.recordNo))
        return false; // its message box was shown

    const DealDatabase::PeriodEntryLookup entry = m_store.FindPeriodEntry(form.targetPeriod);
    if (entry.status == DealDatabase::PeriodEntryLookup::NoBaseFolder) {
        m_store.Ui()->MessageBox(QStringLiteral("can't find basefolder"));
        return false;
    }
    // A period without a readable entry has no bounds.
    if (!entry.period)
        return true;
    const QString& from = entry.period->FromDate;
    const QString& to = entry.period->ToDate;
    const bool fromSet = !from.isEmpty() && from != kUnset;
    const bool toSet = !to.isEmpty() && to != kUnset;
    if ((fromSet && form.dealDate < from) || (toSet && form.dealDate > to)) {
        *refusal = QStringLiteral("取引日が範囲内ではありません");
        return false;
    }
    return true;
}

CorrectionDuplicate DealCorrection::CheckDuplicate(const CorrectionForm& form)
{
    CorrectionDuplicate duplicate;
    // The document is copied into the target period of the window's base folder.
    const DealDatabase::BaseFolderHold hold(m_store, form.baseFolderPath);
    DealEntry entry(m_store);
    RegistrationCheck check = entry.CheckRegistered(form.targetPeriod, CleanedDeal(form));
    if (!check.ok()) {
        duplicate.refusal = check.refusal;
        return duplicate;
    }
    duplicate.deal = check.deal;
    duplicate.keeper = std::move(check.keeper);
    // The shown version itself holds the stored document: only others count.
    if (check.registered && CheckHaveOtherDealNO(form.recordNo, check.records)) {
        duplicate.otherDeals = true;
        duplicate.warning = check.isFolder ? QStringLiteral("ドロップしたフォルダは既に登録されています")
                                           : QStringLiteral("ドロップした画像は既に登録されています");
        duplicate.others = RemoveThisNOfrom(form.recordNo, check.records);
    }
    return duplicate;
}

QString DealCorrection::NormalisedAmount(const QString& priceText) const { return DealTexts::CleanedAmount(priceText); }

DealFields DealCorrection::CleanedDeal(const CorrectionForm& form) const
{
    DealFields deal;
    deal.dealType = form.dealType;
    deal.dealDate = form.dealDate;
    deal.dealName = mappedOrAsIs(CleanedNamePart(form.nameText), false);
    deal.dealPartner = mappedOrAsIs(CleanedNamePart(form.partnerText), false);
    deal.dealRemark = mappedOrAsIs(QString(form.remarkText).remove(QLatin1Char(' ')), true);
    deal.dealPrice = NormalisedAmount(form.priceText).toLongLong();
    deal.document = DealEntry::DocumentPath(form.document);
    return deal;
}

StoredDeal DealCorrection::Save(
    const CorrectionForm& form, const QString& changedItems, const DealFields& deal, const QString& reason)
{
    const QString gone = PeriodLedger::BaseFolderRefusal(form.baseFolderPath);
    if (!gone.isEmpty())
        return { { gone, true }, QString() };
    const QString periods = periodRefusal(form);
    if (!periods.isEmpty())
        return { { periods, true }, QString() };
    // The recorded version, the new one and a move's both periods: all in the
    // base folder the window shows.
    const DealDatabase::BaseFolderHold hold(m_store, form.baseFolderPath);
    DealFields corrected = deal;
    corrected.dealRemark = m_store.UpdateRemarkByReason(deal.dealRemark, QStringLiteral("更新理由"), reason);
    // The reason joins the remark: it too must be a text the period database holds.
    QString mapped;
    const QString refusal = Codec::CheckInputText(corrected.dealRemark, &mapped, true);
    if (!refusal.isEmpty())
        return { { refusal, true }, QString() };
    corrected.dealRemark = mapped;
    DealEntry entry(m_store);
    StoredDeal stored
        = entry.StoreCorrection(changedItems, form.oldPeriod, form.targetPeriod, form.recordNo, corrected);
    // Every failure goes to a message box; the window stays open.
    if (!stored.ok())
        stored.outcome.inMessageBox = true;
    return stored;
}

StoredDigestCheck DealCorrection::CheckStoredDigest(
    const QString& baseFolderPath, const QString& period, const QString& recordNo)
{
    StoredDigestCheck check;
    check.status = PeriodLedger::BaseFolderRefusal(baseFolderPath);
    if (!check.status.isEmpty())
        return check;
    const DbConnection db = m_store.ConnectDB(baseFolderPath, period);
    if (!db) {
        check.status = m_store.FunctionError;
        return check;
    }
    QString error;
    const auto row = readRow(db, QStringLiteral("select FilePath, Hash from Deals where NO = ?"), recordNo, &error);
    // The digest is computed with the database closed.
    db->Close();
    if (!row) {
        check.status = error.isEmpty()
            ? QStringLiteral("NO='") + recordNo + QStringLiteral("' のレコードが見つかりません")
            : error;
        return check;
    }
    const QString recorded = row->at(1);

    const DocumentStore::StoredItem item = m_store.FindStoredItem(baseFolderPath, period, UnescapeText(row->at(0)));
    switch (item.outcome) {
    case DocumentStore::StoredItem::Refused:
        check.status = item.path + QStringLiteral(" is nil");
        return check;
    case DocumentStore::StoredItem::Missing:
    case DocumentStore::StoredItem::Unlistable:
        // The stored document is gone: the record no longer matches anything.
        check.mismatch = true;
        check.status = item.path + QStringLiteral(" not exists");
        return check;
    case DocumentStore::StoredItem::NotRegular:
        // Something else (a link, a pipe) took the stored file's place; it is never read.
        check.mismatch = true;
        check.status = item.path + QStringLiteral(" is not a regular file");
        return check;
    case DocumentStore::StoredItem::NoDocument:
        check.mismatch = true; // a store folder without its document
        return check;
    case DocumentStore::StoredItem::Found:
        break;
    }
    const DigestResult current = GetFileSHA256(item.document, false);
    if (!current.ok()) {
        check.status = current.error;
        return check;
    }
    check.mismatch = !SameDigest(recorded, current.tag);
    return check;
}

bool DealCorrection::CheckHaveOtherDealNO(const QString& no, const QString& list)
{
    const QStringList fields = list.split(QLatin1Char(','));
    for (const QString& field : fields) {
        if (field.compare(no, Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

QString DealCorrection::RemoveThisNOfrom(const QString& no, const QString& list)
{
    QString result;
    for (const QString& field : list.split(QLatin1Char(','))) {
        if (field.compare(no, Qt::CaseInsensitive) == 0)
            continue;
        result = result.isEmpty() ? field : result + QLatin1Char(',') + field;
    }
    return result;
}
