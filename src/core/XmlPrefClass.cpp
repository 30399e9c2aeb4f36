#include "core/XmlPrefClass.h"

XmlPrefClass::XmlPrefClass() = default;
XmlPrefClass::~XmlPrefClass() = default;
