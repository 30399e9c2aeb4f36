#pragma once

// PoDoFo's errors as text, shared by PdfKit.cpp and PdfSigner.cpp; private to store/tsa.

#include <QString>

#include <podofo/podofo.h>

// The library's message for the error (its name when it has none), then the
// first information its call stack carries, in parentheses.
inline QString pdfErrorText(const PoDoFo::PdfError& e)
{
    QString message;
    if (const char* m = PoDoFo::PdfError::ErrorMessage(e.GetError()))
        message = QString::fromUtf8(m);
    if (message.isEmpty()) {
        if (const char* n = PoDoFo::PdfError::ErrorName(e.GetError()))
            message = QString::fromUtf8(n);
    }
    for (const PoDoFo::PdfErrorInfo& info : e.GetCallstack()) {
        if (!info.GetInformation().empty()) {
            message += QStringLiteral(" (") + QString::fromStdString(info.GetInformation()) + QLatin1Char(')');
            break;
        }
    }
    return message;
}
