/*
 * Gives a newly made font subset a six-letter tag that no other font in its document uses.
 * MakeSubsetTagUnique collects the font's own objects with fontObjects: its dictionary, its
 * descendant fonts and their descriptors. It then walks every other object of the document's
 * object list with collectTags to gather the tags already in use. If the font's current tag is
 * among them, it steps through nextTag from "AAAAAA" to the first free tag and writes it into each
 * own object with rename. The skip set keeps the font's own names out of the used set, so its tag
 * counts only if another object holds it.
 */
#include "store/tsa/FontSubsetTag.h"

#include <podofo/podofo.h>

#include <set>
#include <string>
#include <vector>

using namespace PoDoFo;

namespace {

// The tag must be followed by '+' at this index: "ABCDEF+IPAGothic" yields "ABCDEF", while
// "ABCDE+X" and "abcdef+X" yield nothing.
constexpr std::size_t kTagLength = 6;

// The tag of a subset font name ("ABCDEF+Name"), or empty.
std::string tagOf(const std::string& name)
{
    if (name.size() <= kTagLength || name[kTagLength] != '+')
        return {};
    for (std::size_t i = 0; i < kTagLength; ++i) {
        if (name[i] < 'A' || name[i] > 'Z')
            return {};
    }
    return name.substr(0, kTagLength);
}

// The objects that name font: its own dictionary, its descendant fonts and
// the font descriptors of both.
std::vector<PdfObject*> fontObjects(PdfFont* font)
{
    std::vector<PdfObject*> objects;
    PdfObject* dict = font->GetObject();
    PdfVecObjects* owner = dict->GetOwner();
    // Indirect references are looked up in the owning object list. Direct objects pass through as
    // they are, and null stays null.
    auto resolve = [owner](PdfObject* o) -> PdfObject* {
        return o && o->IsReference() && owner ? owner->GetObject(o->GetReference()) : o;
    };
    auto addWithDescriptor = [&](PdfObject* o) {
        if (!o || !o->IsDictionary())
            return;
        objects.push_back(o);
        // A descriptor is kept only when it resolves to a dictionary.
        if (PdfObject* d = resolve(o->GetDictionary().GetKey(PdfName("FontDescriptor"))); d && d->IsDictionary())
            objects.push_back(d);
    };
    addWithDescriptor(dict);
    if (PdfObject* descendants = resolve(dict->GetDictionary().GetKey(PdfName("DescendantFonts")));
        descendants && descendants->IsArray()) {
        for (PdfObject& d : descendants->GetArray())
            addWithDescriptor(resolve(&d));
    }
    return objects;
}

// Collects the tags of every font name below object, not entering the font's own objects.
void collectTags(
    const PdfObject* object, const std::set<const PdfObject*>& skip, std::set<std::string>& tags, int depth = 0)
{
    // Reference values are neither dictionaries nor arrays, so recursion follows only direct
    // nesting, and the depth cap bounds it. Skipping works on the document's top-level objects,
    // which is where fontObjects' pointers come from.
    if (!object || depth > 32 || skip.count(object))
        return;
    if (object->IsDictionary()) {
        for (const auto& [key, value] : object->GetDictionary().GetKeys()) {
            // Only name values count. A string under these keys is ignored.
            if ((key == PdfName("BaseFont") || key == PdfName("FontName")) && value->IsName()) {
                const std::string tag = tagOf(value->GetName().GetName());
                if (!tag.empty())
                    tags.insert(tag);
            } else if (value->IsDictionary() || value->IsArray()) {
                collectTags(value, skip, tags, depth + 1);
            }
        }
    } else if (object->IsArray()) {
        for (const PdfObject& item : object->GetArray())
            collectTags(&item, skip, tags, depth + 1);
    }
}

// The tags in PoDoFo's order: the first letter counts fastest.
std::string nextTag(std::string tag)
{
    // The first letter increments fastest: "AAAAAA" becomes "BAAAAA", and "ZAAAAA" becomes
    // "ABAAAA".
    for (std::size_t i = 0; i < kTagLength; ++i) {
        if (tag[i] < 'Z') {
            ++tag[i];
            return tag;
        }
        tag[i] = 'A';
    }
    return tag;
}

void rename(PdfObject* object, const char* key, const std::string& tag)
{
    PdfObject* value = object->GetDictionary().GetKey(PdfName(key));
    if (!value || !value->IsName())
        return;
    const std::string name = value->GetName().GetName();
    // Only a name that already carries a tag is rewritten, and everything from '+' on is kept.
    // With tag "BAAAAA", "AAAAAA+IPAGothic" becomes "BAAAAA+IPAGothic"; AddKey replaces the old
    // value.
    if (!tagOf(name).empty())
        object->GetDictionary().AddKey(PdfName(key), PdfName(tag + name.substr(kTagLength)));
}

} // namespace

void MakeSubsetTagUnique(PdfFont* font)
{
    // The owner list is needed both to resolve references and to scan the other fonts.
    if (!font || !font->GetObject() || !font->GetObject()->GetOwner())
        return;
    const PdfObject* baseFont = font->GetObject()->GetDictionary().GetKey(PdfName("BaseFont"));
    const std::string current = baseFont && baseFont->IsName() ? tagOf(baseFont->GetName().GetName()) : std::string();
    if (current.empty())
        return;
    const std::vector<PdfObject*> own = fontObjects(font);
    const std::set<const PdfObject*> skip(own.cbegin(), own.cend());
    std::set<std::string> used;
    for (const PdfObject* object : *font->GetObject()->GetOwner())
        collectTags(object, skip, used);
    if (!used.count(current))
        return;
    // The search restarts at "AAAAAA" instead of continuing from the current tag, so the result is
    // the first free tag in nextTag's order.
    std::string tag(kTagLength, 'A');
    while (used.count(tag))
        tag = nextTag(tag);
    for (PdfObject* object : own) {
        rename(object, "BaseFont", tag);
        rename(object, "FontName", tag);
    }
}
