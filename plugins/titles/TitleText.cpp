/*
 * Builds, measures and cuts the length-prefixed UTF-8 strings that the title styles draw. The
 * routines walk the text from lead byte to lead byte, taking each character's byte length and its
 * UTF-16 units from the lead byte alone. Positions and lengths are therefore bytes inside the
 * routines, while the counts and indices that callers pass are UTF-16 units. Output buffers need
 * room for 256 bytes, the length byte included.
 */
#include "plugins/titles/TitleText.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// The UTF-16 units of the sequence at text (4-byte sequences take two).
int Units(unsigned char lead) { return SequenceLength(lead) == 4 ? 2 : 1; }

// How many of the first count bytes form whole characters.
std::size_t WholeBytes(const unsigned char* text, std::size_t count)
{
    std::size_t at = 0;
    while (at < count) {
        const std::size_t n = SequenceLength(text[at]);
        // A character that would cross the limit is dropped whole: with a limit of 255, a 3-byte
        // character starting at offset 253 would end at 256, so 253 bytes are kept.
        if (at + n > count)
            break;
        at += n;
    }
    return at;
}

} // namespace

void TitlePStringFromBytes(unsigned char* out, const char* text, std::size_t count)
{
    if (!text) {
        out[0] = 0;
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t kept = WholeBytes(bytes, count > 255 ? 255 : count);
    // memmove allows text to lie inside out. The length byte is written last because it could
    // otherwise overwrite the first source byte.
    std::memmove(out + 1, bytes, kept);
    out[0] = static_cast<unsigned char>(kept);
}

void TitlePStringFromC(unsigned char* out, const char* text)
{
    TitlePStringFromBytes(out, text, text ? std::strlen(text) : 0);
}

void TitlePStringCopy(unsigned char* out, const unsigned char* in) { std::memmove(out, in, in[0] + 1u); }

int TitleCharCount(const unsigned char* text)
{
    int count = 0;
    for (std::size_t at = 0; at < text[0]; at += SequenceLength(text[1 + at]))
        count += Units(text[1 + at]);
    return count;
}

int TitleCharCount(const char* text)
{
    if (!text)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int count = 0;
    for (std::size_t at = 0; bytes[at] != 0;) {
        count += Units(bytes[at]);
        const std::size_t n = SequenceLength(bytes[at]);
        std::size_t step = 1;
        // The step is taken byte by byte so that a sequence cut short by the terminator cannot
        // carry the walk past the end of the string.
        while (step < n && bytes[at + step] != 0)
            ++step;
        at += step;
    }
    return count;
}

void TitlePStringPrefix(unsigned char* out, const unsigned char* in, int count)
{
    std::size_t at = 0;
    int units = 0;
    while (at < in[0]) {
        const int u = Units(in[1 + at]);
        // A two-unit character with only one unit left is left out, so a count of 1 on such a
        // character gives an empty string, as does a count of 0.
        if (units + u > count)
            break;
        units += u;
        at += SequenceLength(in[1 + at]);
    }
    // A lead byte can promise more bytes than the string still holds; the copy must stop at the
    // stored length.
    if (at > in[0])
        at = in[0];
    std::memmove(out + 1, in + 1, at);
    out[0] = static_cast<unsigned char>(at);
}

void TitlePStringCharAt(unsigned char* out, const unsigned char* in, int index)
{
    std::size_t at = 0;
    int units = 0;
    while (at < in[0] && units < index) {
        units += Units(in[1 + at]);
        at += SequenceLength(in[1 + at]);
    }
    if (at >= in[0]) {
        out[0] = 0;
        return;
    }
    std::size_t n = SequenceLength(in[1 + at]);
    if (at + n > in[0])
        n = in[0] - at;
    std::memmove(out + 1, in + 1 + at, n);
    out[0] = static_cast<unsigned char>(n);
}

void TitlePStringReplaceLast(unsigned char* text, const char* with)
{
    // last ends as the byte offset where the final character starts, so cutting the length there
    // removes it whole. An empty string has nothing to cut and simply gains the new text.
    std::size_t last = 0;
    for (std::size_t at = 0; at < text[0]; at += SequenceLength(text[1 + at]))
        last = at;
    if (text[0] != 0)
        text[0] = static_cast<unsigned char>(last);
    TitlePStringAppend(text, with);
}

void TitlePStringAppend(unsigned char* text, const char* with)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(with);
    // The length byte can count no further than 255. With 254 bytes in place there is room for 1,
    // so a 2-byte character is not appended at all.
    const std::size_t room = 255u - text[0];
    const std::size_t kept = WholeBytes(bytes, std::min<std::size_t>(std::strlen(with), room));
    std::memcpy(text + 1 + text[0], bytes, kept);
    text[0] = static_cast<unsigned char>(text[0] + kept);
}
