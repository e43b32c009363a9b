/*
 * Builds text objects from raw bytes, C strings or formats, and derives length, equality and hash
 * from the stored UTF-8. Only the C string factory validates its bytes; the other two store what
 * they are given or what formatting yields. Equality and hash both work on the exact bytes, so
 * equal texts hash alike.
 */
#include "platform/loom/foundation/LMString.h"

#include <functional>

LMRef<LMString> LMString::string(std::string_view utf8) {
    return LMMake<LMString>(std::string(utf8));
}

LMRef<LMString> LMString::stringWithUTF8String(const char* utf8) {
    if (!utf8)
        return nullptr;
    std::string_view text(utf8);
    if (!isValidUTF8(text))
        return nullptr;
    return string(text);
}

LMRef<LMString> LMString::stringWithFormatList(const char* format, va_list args) {
    return LMMake<LMString>(formatTextList(format, args));
}

size_t LMString::length() const noexcept {
    // Continuation bytes add nothing and a four-byte lead adds two: "aé😀" is 1 + 2 + 4 bytes and
    // gives 1 + 1 + 2 = 4 units.
    size_t units = 0;
    for (unsigned char c : mText) {
        if ((c & 0xC0) != 0x80)
            ++units;
        // Characters beyond the basic plane take two UTF-16 units.
        if ((c & 0xF8) == 0xF0)
            ++units;
    }
    return units;
}

bool LMString::isEqual(const LMObject* other) const {
    auto* text = dynamic_cast<const LMString*>(other);
    return text && text->mText == mText;
}

size_t LMString::hash() const {
    return std::hash<std::string>()(mText);
}

bool LMString::isValidUTF8(std::string_view bytes) noexcept {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The remainder includes the lead byte, so a final 0xE2 has 1 <= 2 and fails before the
        // loop reads past the end.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by extra, this rejects overlong forms: C0 80 decodes to 0, below 0x80.
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
