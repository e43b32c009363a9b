/*
 * Copies raw memory into byte objects and prints them as grouped hexadecimal.
 */
#include "platform/loom/foundation/LMData.h"

LMRef<LMData> LMData::dataWithBytes(const void* bytes, size_t length) {
    // With length 0 the pointer is not used, so it may be nil.
    auto* first = static_cast<const uint8_t*>(bytes);
    return LMMake<LMData>(length ? std::vector<uint8_t>(first, first + length) : std::vector<uint8_t>());
}

std::string LMData::description() const {
    static const char digits[] = "0123456789abcdef";
    std::string text = "<";
    for (size_t i = 0; i < mBytes.size(); ++i) {
        // Five bytes print as "<0a1b2c3d 4e>", none as "<>".
        if (i && i % 4 == 0)
            text += ' ';
        text += digits[mBytes[i] >> 4];
        text += digits[mBytes[i] & 15];
    }
    return text + ">";
}
