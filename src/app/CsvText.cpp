#include "app/CsvText.h"

#include <QByteArray>

#include <csv.h>

QString CsvQuoted(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // Two quotes around, and each byte at most doubled.
    QByteArray out(2 * utf8.size() + 2, Qt::Uninitialized);
    const size_t written = csv_write(out.data(), size_t(out.size()), utf8.constData(), size_t(utf8.size()));
    out.truncate(qsizetype(written));
    return QString::fromUtf8(out);
}
