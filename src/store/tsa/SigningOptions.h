#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Signing options as a JSON object with dotted paths ("timestampToken.tsaUrl",
// "appearance.text[15]"); enclosing objects and arrays are made as needed.
class SigningOptions {
public:
    void UpdateInt(const QString& path, int value);
    void UpdateBool(const QString& path, bool value);
    void UpdateString(const QString& path, const QString& value);

    bool Has(const QString& path) const;
    QJsonValue Value(const QString& path) const;
    // Numbers and numeric texts both read as numbers; absent or unusable gives the default.
    int IntOf(const QString& path, int defaultValue = 0) const;
    double DoubleOf(const QString& path, double defaultValue = 0.0) const;
    bool BoolOf(const QString& path, bool defaultValue = false) const;
    QString StringOf(const QString& path, const QString& defaultValue = QString()) const;

    const QJsonObject& Json() const { return m_root; }

private:
    void update(const QString& path, const QJsonValue& value);
    QJsonObject m_root;
};
