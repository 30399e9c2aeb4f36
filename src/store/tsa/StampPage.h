#pragma once

#include <QString>
#include <QStringList>

class UiServices;

// The two PDF-kit stages of the time-stamped PDF. Each makes its own PdfKit, so
// "Ignore warnings" holds for one stage only. Messages go through ui.

// Copies the template's pages into outFile and writes the five stamp lines on
// page 1: the document's name, its size, the digest, the certificate issuer's
// organisation and the authority's URL. False when the template cannot be opened
// or the new PDF was not completely written.
[[nodiscard]] bool CreateStampPagePdf(UiServices* ui, const QString& templateFile, const QString& issuerO,
    const QString& document, const QString& hash, const QString& tsaUrl, const QString& outFile);

// Copies the pages of srcFile into outFile and embeds the files, in order, as
// attachments under their own names. False when srcFile cannot be opened, a file
// is refused, or the new PDF was not completely written.
[[nodiscard]] bool AttachFilesToPdf(
    UiServices* ui, const QString& srcFile, const QStringList& files, const QString& outFile);

// Positions of the stamp lines: x and the top of each box, in points from the
// upper-left corner of page 1; each box is kStampBoxWidth x kStampBoxHeight.
inline constexpr double kStampX = 125.0;
inline constexpr double kStampBoxWidth = 400.0;
inline constexpr double kStampBoxHeight = 40.0;
inline constexpr double kStampNameY = 350.0;
inline constexpr double kStampSizeY = 380.0;
inline constexpr double kStampHashY = 410.0;
inline constexpr double kStampIssuerY = 600.0;
inline constexpr double kStampUrlY = 630.0;

// The template's page 1 also keeps free the area of the visible signature that
// SignPdfWithTSA asks for: its lower-left corner at x 125, y 179 points from the
// bottom of the page, 250 x 60 points. The template is a JIS B4 page so that this
// area lies below the last stamp line (which ends about 645 points from the top).
