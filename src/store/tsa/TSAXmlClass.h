#pragma once

#include "store/tsa/SigningCert.h"

#include <QString>
#include <libxml/tree.h>

// "tsaInfo.xml": what was time-stamped (the document's name, size and digest),
// when the record was made, the time-stamp authority's URL and the signing
// certificate. Root element KTSA.
class TSAXmlClass {
public:
    TSAXmlClass();
    virtual ~TSAXmlClass();
    TSAXmlClass(const TSAXmlClass&) = delete;
    TSAXmlClass& operator=(const TSAXmlClass&) = delete;

    QString name; // the document's file name
    qint64 size = 0; // its length in bytes
    QString hash; // its digest tag
    QString signing_dt; // local date and time, locale display text
    QString tsaUrl; // the time-stamp authority's URL

    // Writes the tree indented (identity XSLT) to file, replacing an earlier one.
    // An empty file name writes nothing and counts as done. False when the file
    // could not be written.
    [[nodiscard]] virtual bool SaveXml(const QString& file);

    // Builds the tree from the five fields and the certificate's XML rendering
    // (the first child of its root element goes under Cert). 0, or -1 when the
    // rendering is not well-formed or its root has no child.
    virtual qint64 CreateXml(const SigningCert& cert) { return CreateXmlFromCertXml(cert.ExportCertXml()); }
    qint64 CreateXmlFromCertXml(const QString& certXml);

    xmlDocPtr Document() const { return m_doc; }

private:
    xmlDocPtr m_doc = nullptr;
};
