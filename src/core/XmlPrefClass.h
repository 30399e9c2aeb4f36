#pragma once

#include "core/Version.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <libxml/tree.h>
#include <memory>

class AppState;

// The date bounds of one period as stored in the preferences ("未設定" when
// no entry holds the period).
class FromDateToDateClass {
public:
    QString FromDate;
    QString ToDate;
};
using FromDateToDateRef = std::shared_ptr<FromDateToDateClass>;

// The preferences document: the whole file "Kestrovan.pref" held as one
// libxml2 document for the run. Nodes handed out by GetNode are live elements
// of the document (owned by it); callers read and change them in place, with
// the libxml2 node API or the small helpers below, and save with SavePreference.
class XmlPrefClass {
public:
    // app receives firstBoot and tsaEnable from LoadPreference and supplies the
    // Ui services of the first run; shortVersion is the program's short version text.
    explicit XmlPrefClass(AppState* app = nullptr, const QString& shortVersion = KestrovanVersion::ShortVersion());
    virtual ~XmlPrefClass();
    XmlPrefClass(const XmlPrefClass&) = delete;
    XmlPrefClass& operator=(const XmlPrefClass&) = delete;

    // Loads the file, or on the first run writes the defaults. 0 when the
    // document is ready, negative otherwise (the file is then left as it was).
    virtual qint64 LoadPreference();
    // Writes the whole document, indented UTF-8, atomically (mode 0600).
    // false and *error on failure (also when LoadPreference did not succeed,
    // so a document that failed to load never replaces the file, and when a
    // name or text holds a character XML 1.0 cannot hold, which the next load
    // would refuse); the file and the document then stay as they were. The
    // caller shows the failure.
    [[nodiscard]] virtual bool SavePreference(QString* error = nullptr);
    // The attribute attrName of GetNode(nodeName); empty when either is missing.
    virtual QString GetNodeAttribute(const QString& nodeName, const QString& attrName);
    // Appends the default tree under the root (first run). 0, or -1 when no initial folder.
    virtual qint64 InitializeByDefaultSetting();
    // The first direct child element of the root with this name (case ignored), or null.
    virtual xmlNodePtr GetNode(const QString& name);
    // The bounds of the period's entry under BaseFolder; null when BaseFolder is
    // missing or an entry without text comes before the match.
    virtual FromDateToDateRef GetPeiodFromDateToDate(const QString& periodName);
    // Adds the OCR and TimeStamp nodes (appended without docType; inserted
    // before docType, when missing, with it). Always 0.
    virtual qint64 InitializeUpdatedItemsByDefaults(xmlNodePtr root, xmlNodePtr docType);

    // The document types: the text of each element child of DocType, in
    // document order, whatever its name; a child without text is no type.
    // *found (when given) tells whether there is a DocType node at all.
    QStringList DocTypes(bool* found = nullptr);

    // Full path of the preferences file (GenericConfigLocation + "/Kestrovan.pref").
    static QString PreferenceFilePath();
    // The reason of the last failed LoadPreference / SavePreference.
    QString LastError() const { return m_lastError; }

    xmlDocPtr Document() const { return m_doc; }
    // The document's root element, or null.
    xmlNodePtr Root() const;

    // Element helpers for the windows and the data layer. All names and values are
    // QString (UTF-8 in the document); a null node gives empty/false/none.
    static QString NodeName(xmlNodePtr node);
    static bool NameEquals(xmlNodePtr node, const QString& name); // element, case ignored
    static bool HasAttribute(xmlNodePtr node, const QString& name);
    static QString Attribute(xmlNodePtr node, const QString& name); // empty when absent
    // Sets an attribute; an existing one changes in place, a new one goes last.
    static void SetAttribute(xmlNodePtr node, const QString& name, const QString& value);
    // The value of the node's first child node (its text); empty when it has none.
    static QString NodeText(xmlNodePtr node);
    static bool HasChildNode(xmlNodePtr node);
    // Element children in document order.
    static QList<xmlNodePtr> ChildElements(xmlNodePtr node);
    // First element child with this name (case ignored), or null.
    static xmlNodePtr FirstChildElement(xmlNodePtr node, const QString& name);
    // Unlinks and frees every child of the node.
    static void RemoveAllChildren(xmlNodePtr node);
    // Unlinks and frees one node (and its subtree).
    static void RemoveNode(xmlNodePtr node);

    // A new element belonging to this document, not yet in the tree.
    xmlNodePtr CreateElement(const QString& name);
    // A new element appended as the parent's last child.
    xmlNodePtr AppendElement(xmlNodePtr parent, const QString& name);
    // A new element with one text child, appended as the parent's last child.
    xmlNodePtr AppendTextElement(xmlNodePtr parent, const QString& name, const QString& text);

private:
    // The folder written as BaseFolder's path on the first run; empty when none.
    QString chooseInitialFolder();
    xmlNodePtr buildOcrNode();
    xmlNodePtr buildTimeStampNode();
    void resetDocument();

    AppState* m_app = nullptr;
    QString m_shortVersion;
    xmlDocPtr m_doc = nullptr;
    bool m_ready = false; // LoadPreference succeeded: only then may the file be replaced
    QString m_lastError;
};
