#pragma once

#include <QString>

// The names that go into a stored item's name and its FilePath: the deal's
// stem and, as the store form needs, the document's name or its extension.
// They pass the input text rule (code-page-932 twins mapped, so that the item
// on disk and the row's FilePath agree), and they fit the file system.
namespace StoredNames {

// Empty when part may stand in a stored item's name, with the text rule's
// mapping in *mapped; otherwise the rule's message ("使用できない文字が含まれています："
// and the character): a control character, a character that code page 932
// cannot hold, or a path separator ("/" or "\").
[[nodiscard]] QString CheckPart(const QString& part, QString* mapped);

// The check of the deal entry, before anything is written: the parts of the
// document's name that its stored item carries (its whole name with time
// stamping, else a file's extension only) pass CheckPart. Empty, or the message.
[[nodiscard]] QString CheckDocumentName(const QString& document, bool timeStamping);

// Empty when an item named name fits in folder's file system; otherwise
// "File name too long: " + name.
[[nodiscard]] QString CheckLength(const QString& name, const QString& folder);

} // namespace StoredNames
