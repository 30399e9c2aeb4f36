/*
 * Keeps options in one JSON object addressed by dotted paths whose segments may carry an array
 * index, as in "text[3]". parsePath turns a path into key/index segments. Writes rebuild the
 * objects along the path in setAt, because QJsonObject hands out copies; reads walk the path in
 * Value. The typed getters all read through Value, convert between numbers, numeric strings and
 * booleans, and otherwise return the caller's default.
 */
#include "store/tsa/SigningOptions.h"

#include <QJsonArray>
#include <QList>

namespace {

struct PathSegment {
    QString key;
    // -1 marks a plain key; 0 or more is an index into the array stored under key.
    int index = -1;
};

// Splits on every dot, so keys cannot contain dots. "text[15]" gives key "text" with index 15,
// while "text[x]", "text[-1]" or "a[1][2]" stay whole literal keys without an index.
QList<PathSegment> parsePath(const QString& path)
{
    QList<PathSegment> segments;
    for (const QString& part : path.split(QLatin1Char('.'))) {
        PathSegment seg;
        const qsizetype open = part.indexOf(QLatin1Char('['));
        if (open >= 0 && part.endsWith(QLatin1Char(']'))) {
            bool ok = false;
            const int idx = part.mid(open + 1, part.size() - open - 2).toInt(&ok);
            seg.key = part.left(open);
            seg.index = (ok && idx >= 0) ? idx : -1;
            if (!ok || idx < 0)
                seg.key = part;
        } else {
            seg.key = part;
        }
        segments << seg;
    }
    return segments;
}

// Returns a changed copy of node. A node that is not an object is replaced by an empty object, so
// writing "a.b" over a string at "a" drops the string. A key that holds no array starts from an
// empty one. Writing "text[3]" into an empty array pads it to four entries, leaving indexes 0 to 2
// null.
QJsonValue setAt(const QJsonValue& node, const QList<PathSegment>& segs, int i, const QJsonValue& value)
{
    QJsonObject obj = node.isObject() ? node.toObject() : QJsonObject();
    const PathSegment& seg = segs.at(i);
    const bool last = (i == segs.size() - 1);
    if (seg.index < 0) {
        obj.insert(seg.key, last ? value : setAt(obj.value(seg.key), segs, i + 1, value));
    } else {
        QJsonArray arr = obj.value(seg.key).toArray();
        while (arr.size() <= seg.index)
            arr.append(QJsonValue());
        arr[seg.index] = last ? value : setAt(arr.at(seg.index), segs, i + 1, value);
        obj.insert(seg.key, arr);
    }
    return obj;
}

} // namespace

void SigningOptions::update(const QString& path, const QJsonValue& value)
{
    if (path.isEmpty())
        return;
    m_root = setAt(m_root, parsePath(path), 0, value).toObject();
}

void SigningOptions::UpdateInt(const QString& path, int value) { update(path, value); }

void SigningOptions::UpdateBool(const QString& path, bool value) { update(path, value); }

void SigningOptions::UpdateString(const QString& path, const QString& value) { update(path, value); }

QJsonValue SigningOptions::Value(const QString& path) const
{
    // Undefined when the path passes through a non-object, names a missing key, or indexes past
    // the array's end or into a non-array.
    QJsonValue node = m_root;
    for (const PathSegment& seg : parsePath(path)) {
        if (!node.isObject())
            return QJsonValue(QJsonValue::Undefined);
        node = node.toObject().value(seg.key);
        if (seg.index >= 0) {
            if (!node.isArray() || seg.index >= node.toArray().size())
                return QJsonValue(QJsonValue::Undefined);
            node = node.toArray().at(seg.index);
        }
    }
    return node;
}

bool SigningOptions::Has(const QString& path) const
{
    const QJsonValue v = Value(path);
    // Null counts as absent, so the null padding that setAt leaves in arrays reads as not set.
    return !v.isUndefined() && !v.isNull();
}

double SigningOptions::DoubleOf(const QString& path, double defaultValue) const
{
    const QJsonValue v = Value(path);
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        // Text is trimmed before conversion, so " 12.5 " reads as 12.5.
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    return defaultValue;
}

int SigningOptions::IntOf(const QString& path, int defaultValue) const
{
    const QJsonValue v = Value(path);
    if (v.isDouble() || v.isString() || v.isBool()) {
        const double d = DoubleOf(path, static_cast<double>(defaultValue));
        // The cast truncates toward zero: 2.9 gives 2 and "-1.7" gives -1.
        return static_cast<int>(d);
    }
    return defaultValue;
}

bool SigningOptions::BoolOf(const QString& path, bool defaultValue) const
{
    const QJsonValue v = Value(path);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    if (v.isString()) {
        // Only "true", "1", "false" and "0" are recognised, case-insensitively; "yes" returns the
        // default. Any nonzero number reads as true.
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("0"))
            return false;
    }
    return defaultValue;
}

QString SigningOptions::StringOf(const QString& path, const QString& defaultValue) const
{
    const QJsonValue v = Value(path);
    if (v.isString())
        return v.toString();
    // QString::number uses six significant digits, so 1234567 reads as "1.23457e+06".
    if (v.isDouble())
        return QString::number(v.toDouble());
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return defaultValue;
}
