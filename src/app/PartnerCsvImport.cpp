#include "app/PartnerCsvImport.h"

#include "app/CsvText.h"
#include "core/Codec.h"
#include "core/FileAccess.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxByteLimit = 100000;
constexpr qint64 kPassIntervalMs = 10;

const QString kReadFailed = QStringLiteral("CSVファイルを読み込めませんでした：");
// The working copy could not take the names; what the list shows is read again from it.
const QString kInsertFailed = QStringLiteral("取引先を取り込めませんでした：");
const QString kWriteFailed = QStringLiteral("エラーファイルを書き込めませんでした：");

// What the parser's callbacks fill: the values and the line each one starts on.
struct SplitState {
    QList<PartnerCsvImport::Value>* values = nullptr;
    int fieldLine = 0; // the line the field being read started on
    int currentLine = 0;
};

void onField(void* field, size_t length, void* data)
{
    auto* state = static_cast<SplitState*>(data);
    if (length > 0)
        state->values->append(
            { QString::fromUtf8(static_cast<const char*>(field), qsizetype(length)), state->fieldLine });
    // The next field starts where the parser is now.
    state->fieldLine = state->currentLine;
}

// Nothing counts as a blank around an unquoted field: blanks are the value's
// own, and tabs must reach the name check.
int noSpace(unsigned char) { return 0; }

// The values of the text with the line each starts on; false, with *error,
// when the parser fails.
bool splitValues(const QString& text, QList<PartnerCsvImport::Value>* values, QString* error)
{
    values->clear();
    csv_parser parser {};
    if (csv_init(&parser, 0) != 0) {
        *error = QStringLiteral("the CSV parser cannot be set up");
        return false;
    }
    csv_set_space_func(&parser, noSpace);
    SplitState state;
    state.values = values;

    bool ok = true;
    const qsizetype size = text.size();
    qsizetype pos = 0;
    int line = 0;
    bool joined = false;
    QByteArray chunk;
    while (ok && pos < size) {
        ++line;
        qsizetype end = pos;
        while (end < size && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
            ++end;
        const QStringView current = QStringView(text).mid(pos, end - pos);
        pos = end;
        if (pos < size && text.at(pos) == QLatin1Char('\r')) {
            ++pos;
            if (pos < size && text.at(pos) == QLatin1Char('\n'))
                ++pos;
        } else if (pos < size) {
            ++pos; // LF
        }
        if (current.trimmed().isEmpty())
            continue;

        // Kept lines are joined by a line break, none after the last one: an
        // unclosed quote at the end keeps no line break of its own.
        if (joined && csv_parse(&parser, "\r\n", 2, onField, nullptr, &state) != 2) {
            *error = QString::fromUtf8(csv_strerror(csv_error(&parser)));
            ok = false;
            break;
        }
        joined = true;
        state.currentLine = line;
        // A field still open (inside quotes) keeps the line it started on.
        if (!parser.quoted)
            state.fieldLine = line;
        chunk = current.toUtf8();
        if (csv_parse(&parser, chunk.constData(), size_t(chunk.size()), onField, nullptr, &state)
            != size_t(chunk.size())) {
            *error = QString::fromUtf8(csv_strerror(csv_error(&parser)));
            ok = false;
        }
    }
    if (ok && csv_fini(&parser, onField, nullptr, &state) != 0) {
        *error = QString::fromUtf8(csv_strerror(csv_error(&parser)));
        ok = false;
    }
    csv_free(&parser);
    return ok;
}

// The value as the error file shows it (before quoting): control characters
// as [0xNN].
QString shownValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("[0x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'))
                + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

// The error file, made at the first refused value and closed at the end.
class ErrorFile {
public:
    explicit ErrorFile(QString path)
        : m_path(std::move(path))
    {
    }
    ~ErrorFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ErrorFile(const ErrorFile&) = delete;
    ErrorFile& operator=(const ErrorFile&) = delete;

    // Writes one line (code page 932, CR LF); false with *error on failure.
    bool WriteLine(const QString& line, QString* error)
    {
        if (m_fd < 0) {
            // Never an existing file, nor through a link: one there now appeared
            // after the check and is left alone.
            m_fd = ::open(
                QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                *error = FileAccess::ErrnoText(errno);
                return false;
            }
        }
        QByteArray bytes = Codec::ToCp932(line);
        bytes.append("\r\n");
        if (const int err = FileAccess::WriteAll(m_fd, bytes.constData(), size_t(bytes.size()))) {
            *error = FileAccess::ErrnoText(err);
            return false;
        }
        return true;
    }

    // Closes the file if it was made; false with *error when the close fails.
    bool Close(QString* error)
    {
        if (m_fd < 0)
            return true;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            *error = FileAccess::ErrnoText(errno);
            return false;
        }
        return true;
    }

private:
    QString m_path;
    int m_fd = -1;
};

QString writeFailure(const QString& path, const QString& reason)
{
    return kWriteFailed + path + QLatin1Char('\n') + reason + QLatin1Char('\n')
        + QStringLiteral("取引先の一覧はまだ保存されていないため、保存済みの内容は失われていません。");
}

} // namespace

PartnerCsvImport::PartnerCsvImport(DealDatabase& db)
    : m_db(db)
{
}

QList<PartnerCsvImport::Value> PartnerCsvImport::SplitValues(const QString& text)
{
    QList<Value> values;
    QString error;
    splitValues(text, &values, &error);
    return values;
}

QString PartnerCsvImport::ErrorFilePath(const QString& csvPath)
{
    const QFileInfo info(csvPath);
    QString stem = info.fileName();
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        stem.truncate(dot);
    return info.absolutePath() + QLatin1Char('/') + stem + QStringLiteral(".error.csv");
}

int PartnerCsvImport::ByteLimit() const
{
    if (!m_db.XmlPref)
        return 0;
    const QString text = m_db.XmlPref->GetNodeAttribute(QStringLiteral("InputLimit"), QStringLiteral("partnerbytes"));
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || std::isnan(value))
        return 0;
    const double cut = std::trunc(value);
    if (cut <= 0)
        return 0;
    if (cut >= kMaxByteLimit)
        return kMaxByteLimit;
    return int(cut);
}

PartnerCsvImport::Result PartnerCsvImport::Run(const QString& csvPath, const Pass& pass)
{
    Result result;
    result.errorFile = ErrorFilePath(csvPath);

    QFile file;
    QString error;
    if (!FileAccess::OpenRegularFile(&file, csvPath, false, &error)) {
        result.message = kReadFailed + csvPath + QLatin1Char('\n') + error;
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.message = kReadFailed + csvPath + QLatin1Char('\n') + file.errorString();
        return result;
    }
    file.close();

    QList<Value> values;
    if (!splitValues(Codec::FromCp932(bytes), &values, &error)) {
        result.message = kReadFailed + csvPath + QLatin1Char('\n') + error;
        return result;
    }

    if (FileAccess::ItemExists(result.errorFile)) {
        result.outcome = Result::ErrorFileExists;
        result.message
            = QFileInfo(result.errorFile).fileName() + QStringLiteral("が存在しているため、エラー出力ができません");
        return result;
    }
    if (!m_db.InMDB || !m_db.InMDB->IsOpen()) {
        result.message = QStringLiteral("取引先データベースが開かれていません");
        return result;
    }

    const int limit = ByteLimit();
    const QString limitRefusal
        = QStringLiteral("行目:不適切な文字含まれているか、社名の長さが%1bytesを超えています").arg(limit);
    const QString insert = QStringLiteral("INSERT INTO TempTable(name) VALUES(?)");
    ErrorFile errorFile(result.errorFile);

    QStringList pending;
    QString lastName;
    QElapsedTimer sincePass;
    sincePass.start();
    const auto handOver = [&] {
        if (pass)
            pass(pending, lastName);
        pending.clear();
        sincePass.restart();
    };
    const auto refuse = [&](const Value& value, const QString& reason) {
        ++result.refused;
        return errorFile.WriteLine(
            QString::number(value.line) + reason + QLatin1Char(',') + CsvQuoted(shownValue(value.text)), &error);
    };

    // The inserts share one transaction: committing each one alone walks the
    // whole in-memory database every time. A refused insert undoes only
    // itself; nothing else uses the working copy while the import runs.
    SqlDatabase& db = *m_db.InMDB;
    if (!db.Begin()) {
        result.message = kInsertFailed + db.ErrorMessage();
        return result;
    }
    // What was added stays added (the window has listed it): the transaction
    // is committed on every way out once it was begun.
    const auto commit = [&]() -> bool {
        if (!db.InTransaction() || db.Commit())
            return true;
        result.added = 0;
        result.message = kInsertFailed + db.ErrorMessage();
        result.outcome = Result::Failed;
        return false;
    };

    for (const Value& value : values) {
        QString name = value.text;
        name.remove(QLatin1Char(' '));
        if (!name.isEmpty()) {
            QString mapped;
            const bool fits = Codec::CheckInputText(name, &mapped).isEmpty() && IsValidNameText(mapped)
                && Codec::ToCp932(mapped).size() <= limit;
            bool written = true;
            if (!fits) {
                written = refuse(value, limitRefusal);
            } else {
                lastName = mapped;
                if (db.Exec(insert, { EscapeText(mapped) })) {
                    ++result.added;
                    pending << mapped;
                } else if (!db.InTransaction()) {
                    // The database gave up the whole transaction (not a refused
                    // row): what this import added is gone, so it stops here.
                    handOver();
                    result.added = 0;
                    result.message = kInsertFailed + db.ErrorMessage();
                    (void)errorFile.Close(&error);
                    return result;
                } else {
                    written = refuse(value, QStringLiteral("行目:") + db.ErrorMessage());
                }
            }
            if (!written) {
                handOver();
                QString ignored;
                errorFile.Close(&ignored);
                if (commit())
                    result.message = writeFailure(result.errorFile, error);
                return result;
            }
        }
        if (pass && sincePass.elapsed() >= kPassIntervalMs)
            handOver();
    }
    handOver();
    if (!commit()) {
        (void)errorFile.Close(&error);
        return result;
    }

    if (!errorFile.Close(&error)) {
        result.message = writeFailure(result.errorFile, error);
        return result;
    }
    if (result.refused > 0) {
        result.outcome = Result::ImportedWithRefusals;
        result.message = QStringLiteral("一部の値をインポートできませんでした。エラーファイル：") + result.errorFile;
    } else {
        result.outcome = Result::Imported;
    }
    return result;
}
