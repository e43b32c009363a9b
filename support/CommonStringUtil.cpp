#include "support/CommonStringUtil.h"

#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMString.h"

LMRef<LMString> CommonStringUtil::stringWithCString(const char* text, const LMString* fontName) {
    if (!text)
        return LMString::string();
    // Every font, named or the system's, reads the system encoding best.
    return LMString::string(FLTextToUTF8ForDisplay(FLGetSystemTextEncoding(), text));
}
