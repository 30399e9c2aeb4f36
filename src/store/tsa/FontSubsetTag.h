#pragma once

namespace PoDoFo {
class PdfFont;
}

// A font subset's name starts with a tag of six capital letters and "+", and
// no two subsets in one PDF may share a tag. PoDoFo counts its tags per
// document from "AAAAAA", so a subset made in a document that already holds
// imported subsets (the template's font, an earlier stage's text) can repeat
// one of their tags. This gives font, a subset just made, the first tag in
// PoDoFo's order that no other font of its document uses, in the font, its
// descendant fonts and their descriptors. A font whose name carries no tag is
// left as it is.
void MakeSubsetTagUnique(PoDoFo::PdfFont* font);
