/*
 * Builds the KTSA record tree in a libxml2 document that the object owns, and writes it to a file.
 * CreateXmlFromCertXml fills an empty document once from the public fields and a certificate's XML
 * text, so those fields must be set before that call. SaveXml then runs the tree through an
 * identity XSLT so the written text comes out indented UTF-8, and writes it through QSaveFile.
 */
#include "store/tsa/TSAXmlClass.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

namespace {

// Copies the whole input unchanged; its xsl:output element sets indentation and encoding, because
// xsltSaveResultToString formats by the stylesheet's output settings.
const char kIdentityStylesheet[] = "<?xml version=\"1.0\"?>"
                                   "<xsl:stylesheet version=\"1.0\" "
                                   "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                   "<xsl:output method=\"xml\" indent=\"yes\" encoding=\"UTF-8\"/>"
                                   "<xsl:template match=\"/\"><xsl:copy-of select=\"/\"/></xsl:template>"
                                   "</xsl:stylesheet>";

const xmlChar* xc(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

void setAttribute(xmlNodePtr node, const char* name, const QString& value)
{
    // xmlNewProp copies the value, so the temporary UTF-8 buffer only has to live through this
    // call.
    xmlNewProp(node, xc(name), xc(value.toUtf8().constData()));
}

// True for a text node holding only whitespace, such as the line breaks and indentation between
// elements.
bool isBlankText(xmlNodePtr node) { return node->type == XML_TEXT_NODE && xmlIsBlankNode(node); }

} // namespace

TSAXmlClass::TSAXmlClass()
    : m_doc(xmlNewDoc(xc("1.0")))
{
}

TSAXmlClass::~TSAXmlClass()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
}

qint64 TSAXmlClass::CreateXmlFromCertXml(const QString& certXml)
{
    // A document that already has a root was built before; a second call changes nothing and
    // answers -1.
    if (!m_doc || xmlDocGetRootElement(m_doc))
        return -1;

    const QByteArray certUtf8 = certXml.toUtf8();
    xmlDocPtr certDoc = xmlReadMemory(certUtf8.constData(), static_cast<int>(certUtf8.size()), "cert.xml", "UTF-8",
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!certDoc)
        return -1;
    xmlNodePtr certRoot = xmlDocGetRootElement(certDoc);
    xmlNodePtr first = certRoot ? certRoot->children : nullptr;
    // Indentation of the rendering is not part of the certificate.
    while (first && isBlankText(first))
        first = first->next;
    if (!first) {
        xmlFreeDoc(certDoc);
        return -1;
    }

    xmlNodePtr root = xmlNewDocNode(m_doc, nullptr, xc("KTSA"), nullptr);
    xmlDocSetRootElement(m_doc, root);

    xmlNodePtr file = xmlNewChild(root, nullptr, xc("File"), nullptr);
    setAttribute(file, "name", name);
    // A negative size is recorded as 0, e.g. -1 gives size="0".
    setAttribute(file, "size", QString::number(static_cast<quint64>(size < 0 ? 0 : size)));
    setAttribute(file, "hash", hash);

    xmlNodePtr signingTime = xmlNewChild(root, nullptr, xc("SigningTime"), nullptr);
    setAttribute(signingTime, "dt", signing_dt);

    xmlNodePtr tsa = xmlNewChild(root, nullptr, xc("Tsa"), nullptr);
    setAttribute(tsa, "url", tsaUrl);

    // A deep copy into m_doc, so the parsed certificate document can be freed at once.
    xmlNodePtr imported = xmlDocCopyNode(first, m_doc, 1);
    xmlFreeDoc(certDoc);
    if (!imported)
        return -1;
    xmlNodePtr cert = xmlNewChild(root, nullptr, xc("Cert"), nullptr);
    // A copy that could not be attached has no owner, so it is freed here.
    if (!xmlAddChild(cert, imported)) {
        xmlFreeNode(imported);
        return -1;
    }
    return 0;
}

bool TSAXmlClass::SaveXml(const QString& file)
{
    if (file.isEmpty())
        return true;
    if (!m_doc)
        return false;
    // exists() follows links and misses a dangling one, so isSymLink also catches it; the link
    // itself is removed and the new file is made at this path.
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        if (!QFile::remove(file))
            return false;
    }

    xmlDocPtr styleDoc
        = xmlReadMemory(kIdentityStylesheet, sizeof kIdentityStylesheet - 1, "identity.xsl", nullptr, XML_PARSE_NONET);
    if (!styleDoc)
        return false;
    xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc); // owns styleDoc from here
    if (!style) {
        xmlFreeDoc(styleDoc);
        return false;
    }
    xmlDocPtr result = xsltApplyStylesheet(style, m_doc, nullptr);
    xmlChar* text = nullptr;
    int length = 0;
    const bool transformed = result && xsltSaveResultToString(&text, &length, result, style) == 0 && text;
    const QByteArray bytes = transformed ? QByteArray(reinterpret_cast<const char*>(text), length) : QByteArray();
    if (text)
        xmlFree(text);
    if (result)
        xmlFreeDoc(result);
    xsltFreeStylesheet(style);
    if (!transformed)
        return false;

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
