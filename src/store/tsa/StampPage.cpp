#include "store/tsa/StampPage.h"

#include "core/UiServices.h"
#include "store/tsa/PdfKit.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString notFoundMessage(const QString& file)
{
    return QStringLiteral("Input file \"") + QFileInfo(file).fileName() + QStringLiteral("\" not found!");
}

// Steps shared by both stages: a new kit, its character maps, a fresh output
// and the input's pages imported. False (after the message) when the input
// cannot be opened.
bool openStage(PdfKit& kit, UiServices* ui, const QString& input, const QString& outFile)
{
    const QString cmap = FindFolderUpward(QStringLiteral("CMap"));
    if (!cmap.isEmpty())
        kit.SetCMapDir(cmap, 1);
    QFile::remove(outFile); // an earlier output, or a link of that name
    kit.CreateNewPDF(outFile);
    kit.SetImportFlags(PdfKit::kImportAllAsPages);
    if (kit.OpenImportFile(input, 0, QString()) != 0) {
        if (ui)
            ui->MessageBox(notFoundMessage(input));
        return false;
    }
    kit.ImportPDFFile(1, 1.0, 1.0);
    kit.CloseImportFile();
    return true;
}

} // namespace

bool CreateStampPagePdf(UiServices* ui, const QString& templateFile, const QString& issuerO, const QString& document,
    const QString& hash, const QString& tsaUrl, const QString& outFile)
{
    PdfKit kit(ui);
    if (!openStage(kit, ui, templateFile, outFile))
        return false;

    const QFileInfo info(document);
    const struct {
        double y;
        QString text;
    } lines[] = {
        { kStampNameY, info.fileName() },
        { kStampSizeY, QString::number(static_cast<quint64>(info.size())) + QStringLiteral(" bytes") },
        { kStampHashY, hash },
        { kStampIssuerY, issuerO },
        { kStampUrlY, tsaUrl },
    };

    kit.SetPageCoords(1);
    kit.EditPage(1);
    kit.SetFont(QStringLiteral("IPA Gothic"), 0, 11.0, true, 0x27);
    kit.SetFillColor(PdfKit::RGB(1, 1, 1));
    for (const auto& line : lines)
        kit.WriteFTextEx(kStampX, line.y, kStampBoxWidth, kStampBoxHeight, 0, line.text);
    kit.EndPage();
    const bool written = kit.CloseFile();
    // An error that the user let pass still leaves the stamp page incomplete.
    return written && !kit.HadError();
}

bool AttachFilesToPdf(UiServices* ui, const QString& srcFile, const QStringList& files, const QString& outFile)
{
    PdfKit kit(ui);
    if (!openStage(kit, ui, srcFile, outFile))
        return false;
    kit.EditPage(1);
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        if (kit.AttachFile(file, name, false) < 0) {
            kit.EndPage();
            kit.CloseFile();
            if (ui)
                ui->MessageBox(QStringLiteral("failed to attach a file(") + name + QLatin1Char(')'));
            return false;
        }
    }
    kit.EndPage();
    const bool written = kit.CloseFile();
    return written && !kit.HadError();
}
