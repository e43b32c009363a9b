#include "shell/KXTextUnits.h"

#include <cstdint>

namespace KXTextUnits {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char32_t codePointAt(std::u16string_view text, std::size_t index)
{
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

void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void appendUTF16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

std::u16string toUTF16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<uint8_t>(utf8[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool valid = extra >= 0 && i + extra < utf8.size();
        for (int k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (next & 0x3F);
        }
        if (valid && ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000) ||
                      c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += char16_t(kReplacement);
            ++i;
            continue;
        }
        appendUTF16(out, c);
        i += extra + 1;
    }
    return out;
}

std::string toUTF8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size();) {
        char16_t u = utf16[i];
        if (isHighSurrogate(u) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            appendUTF8(out, codePointAt(utf16, i));
            i += 2;
        } else {
            appendUTF8(out, (isHighSurrogate(u) || isLowSurrogate(u)) ? kReplacement : char32_t(u));
            ++i;
        }
    }
    return out;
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
