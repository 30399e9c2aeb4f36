#pragma once

#include <QString>

class DocumentStore;

// The template of the stamp page, "TSForm.pdf" in the program's resources
// folder (core/Resources.h); when it is missing there, the stage that opens it
// reports it by its name.
QString StampTemplatePath();

// Turns one document into a signed, time-stamped PDF: "tsaInfo.xml", the stamp
// page, the attachments and the signature, each written in the run's private
// temporary folder. Settings come from the preference node TimeStamp. Answers
// the path of "TSA.pdf" there, or the empty text when no stamp was made.
[[nodiscard]] QString CreateTimeStampedPdf(
    DocumentStore& store, const QString& document, const QString& templateFile = StampTemplatePath());
