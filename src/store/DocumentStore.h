#pragma once

#include "core/TextHelpers.h"
#include "dealdb/DealDatabase.h"

#include <QString>

#include <memory>

class SigningCert;

// The document store: stored item names, the four store writers, ZIP
// archives of folders and the time-stamped PDF (the duplicate check is
// DealEntry's, on the document copy of DocumentSnapshots; OCR is OCRClass's).
// Part of the application object (App derives from it); it is the StoreWriter
// that the application object hands to the deal database.
class DocumentStore : public DealDatabase, public StoreWriter {
public:
    DocumentStore();
    ~DocumentStore() override;

    // The positional store writers, each a thin entry point over WriteDeal.
    QString InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo, const QString& baseFolderPath,
        const QString& period, const QString& dealType, const QString& dealDate, const QString& dealName,
        const QString& dealPartner, const QString& dealRemark, qint64 dealPrice, const QString& document,
        const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate);
    QString InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& recordNo, const QString& baseFolderPath,
        const QString& period, const QString& dealType, const QString& dealDate, const QString& dealName,
        const QString& dealPartner, const QString& dealRemark, qint64 dealPrice, const QString& document,
        const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate);
    QString InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& recordNo,
        const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate,
        bool isUpdate);
    QString InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& recordNo,
        const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate,
        bool isUpdate);

    // StoreWriter. A deal whose snapshot the duplicate check prepared in the
    // target period folder is stored from that copy, by renames only; any other
    // deal's document is copied (once, its digest formed on the way) first.
    [[nodiscard]] StoreResult WriteDeal(StoreWriterKind kind, const StoreTarget& target, const DealFields& deal,
        bool previouslyTimeStamped, bool isUpdate) override;
    bool CheckPreviouslyTimeStampedFile(const QString& document) override;

    // Store-folder lookups: the document of a deal folder (the file beside which
    // its stamp PDF lies, "ts_" + its name without extension + ".pdf", or for a
    // folder's archive "ts_" + the folder's name + ".pdf"; when no file pairs so,
    // the first whose name does not begin with "ts_", case ignored), or the empty
    // text; and its digest tag.
    QString GetFileInStoreFolder(const QString& folder);
    QString GetSHA256inStoreFolder(const QString& folder);

    // The stored item of a version (its FilePath, unescaped, under the base
    // folder and period) and the document whose digest stands for it: the
    // item itself, or a deal folder's document. Nothing is followed through a
    // link and nothing is read; the caller digests the document with
    // GetFileSHA256(document, false).
    struct StoredItem {
        enum Outcome {
            Refused, // the stored-path rule refuses the path: path is what the row names
            Missing, // nothing at the path
            Unlistable, // the path cannot be looked at: error says why
            NotRegular, // a link, a FIFO or another special file in its place
            NoDocument, // a deal folder without its document
            Found, // document is the file to digest
        };
        Outcome outcome = Refused;
        QString path; // the item on disk ("/" between its parts)
        QString document;
        QString error;
    };
    StoredItem FindStoredItem(const QString& baseFolderPath, const QString& period, const QString& filePath);

    // Removes the item a store writer placed for recordNo after a failed
    // commit, but only when the row is really absent from the period database.
    void RemoveUncommittedItem(const DbConnection& db, const QString& recordNo, const QString& item);

    // Helpers shared by all four store writers.
    // The text after the last "." of a file name; empty when it has none.
    static QString NameExtension(const QString& fileName);
    // True when a name begins with "ts_", letter case ignored.
    static bool IsTimeStampedPdfName(const QString& fileName);

    // Signing certificate with its private key from a PKCS#12 file; null when
    // pfxFile is empty or the file cannot be loaded (reason to the debug output).
    std::unique_ptr<SigningCert> LoadPfxCertificate(const QString& pfxFile, const QString& password);
    // Signs srcFile with cert, a signing time, a visible signature on page 1 and an
    // RFC 3161 time stamp from tsaUrl; true when the signed PDF was written to outFile.
    // A failed signing also shows "SignPdf error".
    bool SignPdfWithTSA(const SigningCert& cert, const QString& srcFile, const QString& tsaUrl, const QString& user,
        const QString& password, const QString& outFile);

private:
    StoreResult writeFileTsaOff(
        const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate);
    StoreResult writeFolderTsaOff(const StoreTarget& target, const DealFields& deal, bool isUpdate);
    StoreResult writeFileTsaOn(
        const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate);
    StoreResult writeFolderTsaOn(const StoreTarget& target, const DealFields& deal, bool isUpdate);
    StoreResult writeWithoutStamp(
        const StoreTarget& target, const DealFields& deal, bool ofFolder, const QString& extension, bool isUpdate);
    StoreResult writeTimeStamped(const StoreTarget& target, const DealFields& deal, bool ofFolder,
        const QString& documentName, const QString& pdfName, bool isUpdate);
    StoreResult carryOverTimeStampedFolder(const StoreTarget& target, const DealFields& deal, bool isUpdate);
};
