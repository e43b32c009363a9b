/*
 * Converts between UTF-8 and UTF-16 and finds places where UTF-16 text can be cut without
 * splitting a character. codePointAt reads surrogate pairs, cutBefore steps off their second half,
 * and composedSequenceAt builds on both to cover a base character with its marks.
 */
#include "shell/KXTextUnits.h"

#include "platform/flint/FLTextEncoding.h"

#include <cstdint>

namespace KXTextUnits {

namespace {

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char32_t codePointAt(std::u16string_view text, std::size_t index)
{
    // The index must lie inside the text. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600; a surrogate without its partner is returned as it is and counts as one unit.
    char16_t u = text[index];
    if (isHighSurrogate(u) && index + 1 < text.size() && isLowSurrogate(text[index + 1]))
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[index + 1]) - 0xDC00);
    return u;
}

// Marks that belong to the character before them.
bool extendsSequence(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
           (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
           (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x200D;
}

} // namespace

std::u16string toUTF16(std::string_view utf8)
{
    return FLUTF8ToUTF16(utf8);
}

std::string toUTF8(std::u16string_view utf16)
{
    return FLUTF16ToUTF8(utf16);
}

std::size_t codePointLength(std::u16string_view text, std::size_t index)
{
    return codePointAt(text, index) > 0xFFFF ? 2 : 1;
}

std::size_t cutBefore(std::u16string_view text, std::size_t index)
{
    if (index >= text.size())
        return text.size();
    if (index > 0 && isLowSurrogate(text[index]) && isHighSurrogate(text[index - 1]))
        return index - 1;
    return index;
}

std::pair<std::size_t, std::size_t> composedSequenceAt(std::u16string_view text, std::size_t index)
{
    if (index >= text.size())
        return {text.size(), 0};
    // Walk back to the base character.
    std::size_t start = cutBefore(text, index);
    while (start > 0) {
        std::size_t previous = cutBefore(text, start - 1);
        char32_t c = codePointAt(text, start);
        char32_t before = codePointAt(text, previous);
        // U+200D joins both ways: it extends what precedes it and pulls in what follows. For "a",
        // "e", U+0301 and index 2, start moves back to 1, end reaches 3, and the result is {1, 2}.
        // A mark at the very start serves as its own base.
        if (!extendsSequence(c) && before != 0x200D)
            break;
        start = previous;
    }
    std::size_t end = start + codePointLength(text, start);
    while (end < text.size()) {
        char32_t c = codePointAt(text, end);
        char32_t before = codePointAt(text, cutBefore(text, end - 1));
        if (!extendsSequence(c) && before != 0x200D)
            break;
        end += codePointLength(text, end);
    }
    return {start, end - start};
}

} // namespace KXTextUnits
