#pragma once

#include <QString>

// The preferences document (one XML document for the whole program).
class XmlPrefClass
{
public:
    XmlPrefClass();
    ~XmlPrefClass();
};
