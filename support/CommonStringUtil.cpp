#include "support/CommonStringUtil.h"

#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/LMString.h"

#include <cstring>
#include <vector>

LMRef<LMString> CommonStringUtil::stringWithCString(const char* text, const LMString* fontName) {
    if (!text)
        return LMString::string();
    // Every font, named or the system's, reads the system encoding best.
    const TextEncoding encoding = FLGetSystemTextEncoding();
    const std::size_t length = std::strlen(text);
    std::vector<char> utf8(length * 3 + 1);
    ByteCount written = 0;
    if (FLConvertTextToUTF8(encoding, text, length, utf8.data(), utf8.size(), &written) != noErr &&
        FLConvertTextToUTF8(kTextEncodingMacRoman, text, length, utf8.data(), utf8.size(), &written) != noErr)
        written = 0;
    return LMString::string(std::string_view(utf8.data(), written));
}
