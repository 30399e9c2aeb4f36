/*
 * Turns a line of search terms into a SQL condition with its bound values, and writes a labelled
 * note into a remark, replacing an earlier note with the same label.
 */
#include "dealdb/DealDatabase.h"

#include "core/TextHelpers.h"

#include <QRegularExpression>
#include <QStringList>

SqlCondition DealDatabase::CreateSqlCondition(const QString& keywords)
{
    // Matches a plain amount with optional thousands commas: "1,500", "1500" and "0" match, while
    // "01", "1,50" and "1,5000" do not.
    static const QRegularExpression amountPattern(QStringLiteral("^((([1-9]\\d*)(,\\d{3})*)|0)$"));

    QStringList names;
    QStringList partners;
    QStringList prices;
    QStringList types;
    QStringList numbers;
    QVariantList wordValues;
    QVariantList priceValues;
    QVariantList typeValues;
    QVariantList numberValues;

    QString line = keywords;
    // Full-width spaces (U+3000) separate terms just as ASCII spaces do, and the empty parts from
    // runs of spaces are dropped.
    line.replace(QChar(0x3000), QLatin1Char(' '));
    const QStringList terms = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& term : terms) {
        QString op = QStringLiteral("=");
        qsizetype opLength = 0;
        // The two-character operators are tested first so that "<=" is not read as "<". The
        // operator is used only by price terms; every other kind of term keeps its whole text.
        if (term.startsWith(QLatin1String("<=")) || term.startsWith(QLatin1String(">="))) {
            op = term.left(2);
            opLength = 2;
        } else if (term.startsWith(QLatin1Char('<')) || term.startsWith(QLatin1Char('>'))
            || term.startsWith(QLatin1Char('='))) {
            op = term.left(1);
            opLength = 1;
        }
        const QString value = term.mid(opLength);

        // Only the first two amounts become price conditions, and a third is searched as a word.
        // Example: ">=1,500" gives op ">=", digits "1500" and "DealPrice >= ?" bound to 1500.
        if (prices.size() < 2 && amountPattern.match(value).hasMatch()) {
            const QString digits = QString(value).remove(QLatin1Char(','));
            bool ok = false;
            const qint64 amount = digits.toLongLong(&ok);
            prices << QStringLiteral("DealPrice ") + op + QStringLiteral(" ?");
            // Beyond 64 bits the comparison is still numeric, as a real.
            priceValues << (ok ? QVariant(amount) : QVariant(digits.toDouble()));
        } else if (term.startsWith(QLatin1Char('#'))) {
            types << QStringLiteral("DealType = ?");
            typeValues << QVariant(EscapeText(term.mid(1)));
        } else if (term.startsWith(QLatin1Char('^'))) {
            numbers << QStringLiteral("NO = ?");
            numberValues << QVariant(EscapeText(term.mid(1)));
        } else {
            // The storage form holds no LIKE wildcard of its own; "%" and "_"
            // typed by the user keep their meaning.
            names << QStringLiteral("DealName LIKE ?");
            partners << QStringLiteral("DealPartner LIKE ?");
            wordValues << QVariant(QStringLiteral("%") + EscapeText(term) + QStringLiteral("%"));
        }
    }

    SqlCondition condition;
    QStringList parts;
    if (!names.isEmpty()) {
        // Any word matching either the name or the partner is enough. The placeholders list every
        // name first, then every partner, so the word values are appended twice in that order.
        parts << QStringLiteral("((") + names.join(QStringLiteral(" OR ")) + QStringLiteral(") OR (")
                + partners.join(QStringLiteral(" OR ")) + QStringLiteral("))");
        condition.values << wordValues << wordValues;
    }
    if (!prices.isEmpty()) {
        parts << QStringLiteral("(") + prices.join(QStringLiteral(" AND ")) + QStringLiteral(")");
        condition.values << priceValues;
    }
    if (!types.isEmpty()) {
        parts << QStringLiteral("(") + types.join(QStringLiteral(" OR ")) + QStringLiteral(")");
        condition.values << typeValues;
    }
    if (!numbers.isEmpty()) {
        parts << QStringLiteral("(") + numbers.join(QStringLiteral(" OR ")) + QStringLiteral(")");
        condition.values << numberValues;
    }
    // Prices are ANDed, which lets ">=1000 <2000" form a range. Types and numbers are ORed, and
    // the groups are ANDed together. Input with no terms gives an empty condition and no values.
    condition.sql = parts.join(QStringLiteral(" AND "));
    return condition;
}

QString DealDatabase::UpdateRemarkByReason(const QString& remark, const QString& label, const QString& reason)
{
    // Example: label "Cancel" and reason "late" give "(Cancel：late)" with the full-width colon. A
    // remark that already holds "(Cancel：…)" has that match replaced; any other remark has the
    // note appended.
    const QString annotation = QLatin1Char('(') + label + QChar(0xFF1A) + reason + QLatin1Char(')');
    const QRegularExpression pattern(
        QStringLiteral("\\(") + QRegularExpression::escape(label) + QStringLiteral("\uFF1A.*\\)"));
    const QRegularExpressionMatch match = pattern.match(remark);
    if (!match.hasMatch())
        return remark + annotation;
    QString result = remark;
    result.replace(match.capturedStart(), match.capturedLength(), annotation);
    return result;
}
