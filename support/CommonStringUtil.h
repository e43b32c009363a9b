#pragma once
// Strings made from bytes in the encoding of a font.

#include "platform/loom/foundation/LMObject.h"
#include "support/TorvelSupportExport.h"

class LMString;

class TORVEL_SUPPORT_EXPORT CommonStringUtil : public LMObject {
public:
    // The string the bytes spell in the encoding the font reads best (the
    // system font's when the name gives no font). Every font here reads
    // UTF-8, the system encoding; bytes that are not UTF-8 are read as Mac
    // Roman. A null string gives the empty string.
    static LMRef<LMString> stringWithCString(const char* text, const LMString* fontName);
};
