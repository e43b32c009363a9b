/*
 * Converts text between UTF-8, UTF-16 and a few 8-bit encodings. The 8-bit paths share one design:
 * bytes below 0x80 are ASCII, and HighHalfOf supplies a 128-entry table for the rest, which is
 * indexed when decoding and searched when encoding. EncodeUTF8 and DecodeUTF8 do the work on
 * single characters for both the strict converters, which stop with a status at the first bad
 * input, and the UTF-16 helpers, which put U+FFFD in its place. The tables are built on first use
 * and only read afterwards.
 */
#include "platform/flint/FLTextEncoding.h"

#include <cstring>
#include <iconv.h>

namespace {

// A byte the encoding does not define.
constexpr char16_t kUndefinedByte = 0xFFFF;

// The Unicode of the bytes 0x80 to 0xFF of an 8-bit encoding; bytes it
// leaves undefined are kUndefinedByte.
struct HighHalf {
    // Indexed by byte minus 0x80, so byte 0xDB is entry 0x5B.
    char16_t unicode[128];

    // As glibc's iconv converts them.
    static HighHalf FromIconv(const char* iconvName)
    {
        HighHalf half;
        half.fill(iconvName);
        return half;
    }

    // Converts each high byte on its own. If iconv does not know the name, the whole table is left
    // undefined, so that every high byte is later refused as malformed.
    void fill(const char* iconvName)
    {
        iconv_t converter = iconv_open("UTF-16LE", iconvName);
        for (int i = 0; i < 128; ++i) {
            unicode[i] = kUndefinedByte;
            if (converter == reinterpret_cast<iconv_t>(-1))
                continue;
            char byte = static_cast<char>(0x80 + i);
            unsigned char utf16[4] = {};
            char* in = &byte;
            char* out = reinterpret_cast<char*>(utf16);
            size_t inLeft = 1, outLeft = sizeof utf16;
            // Returns the converter to its initial state, so a byte that failed cannot affect the
            // next one.
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            // Two of the four output bytes left means exactly one UTF-16 unit was written. The
            // unit is put together low byte first: in CP1252, 0x80 gives AC 20, which becomes
            // 0x20AC.
            if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && outLeft == 2)
                unicode[i] = static_cast<char16_t>(utf16[0] | utf16[1] << 8);
        }
        if (converter != reinterpret_cast<iconv_t>(-1))
            iconv_close(converter);
    }
};

// Halcyon Roman as revised, with the euro sign at 0xDB, as the maker's
// published table has it (which old files follow): 0xC6 is the increment
// sign U+2206 and 0xF0, the maker's logo, the private-use U+F8FF. The
// table is ours, not a character set of the C library, whose reading of
// those two bytes is an older one.
const HighHalf& HalcyonRoman()
{
    static const HighHalf table{{
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
    }};
    return table;
}

const HighHalf& WindowsLatin1()
{
    // The five bytes Windows Latin 1 leaves undefined (0x81, 0x8D, 0x8F,
    // 0x90, 0x9D) stay undefined.
    static const HighHalf table = HighHalf::FromIconv("CP1252");
    return table;
}

// The high half of an 8-bit encoding; NULL for ISO Latin 1 (its bytes are
// their own code points) and for ASCII (no high half).
bool HighHalfOf(TextEncoding encoding, const char16_t** table)
{
    // A null table still counts as success, so callers must tell ISO Latin 1 and ASCII apart
    // themselves. UTF-8 has no table and falls to the default; both converters handle it before
    // calling here.
    switch (encoding) {
    case kTextEncodingHalcyonRoman:
        *table = HalcyonRoman().unicode;
        return true;
    case kTextEncodingWindowsLatin1:
        *table = WindowsLatin1().unicode;
        return true;
    case kTextEncodingISOLatin1:
    case kTextEncodingUS_ASCII:
        *table = nullptr;
        return true;
    default:
        return false;
    }
}

// out must have room for four bytes, and c must already be a valid code point, as nothing is
// checked here. U+20AC takes the three-byte branch and gives E2 82 AC.
std::size_t EncodeUTF8(char32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Decodes one character at text[at]; answers its length in bytes, 0 when
// the bytes are no well-formed UTF-8 (overlong forms and surrogates too).
std::size_t DecodeUTF8(const unsigned char* text, std::size_t length, std::size_t at, char32_t* c)
{
    // The caller must keep at below length, because the lead byte is read before any bounds check.
    const unsigned char lead = text[at];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    std::size_t count = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes. C0 80 decodes to 0, which is below 0x80, so
    // this overlong form is refused.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte in lead position, or a lead of 0xF8 and above, starts no character.
        return 0;
    }
    // A character cut off by the end of the text is malformed, not a request for more input.
    if (at + count > length)
        return 0;
    for (std::size_t i = 1; i < count; ++i) {
        if ((text[at + i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (text[at + i] & 0x3F);
    }
    // Four bytes can carry values up to 0x1FFFFF, hence the explicit upper limit.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *c = value;
    return count;
}

} // namespace

TextEncoding FLGetSystemTextEncoding()
{
    return kTextEncodingUTF8;
}

TextEncoding GetApplicationTextEncoding()
{
    return kTextEncodingUTF8;
}

OSStatus FLConvertTextToUTF8(TextEncoding encoding, const void* text, ByteCount length, char* out,
                             ByteCount capacity, ByteCount* outLength)
{
    // Cleared before the arguments are checked, so a caller that ignores the status still sees
    // zero bytes after paramErr.
    if (outLength)
        *outLength = 0;
    if ((length > 0 && !text) || (capacity > 0 && !out) || !outLength)
        return paramErr;
    const auto* bytes = static_cast<const unsigned char*>(text);
    ByteCount written = 0;
    // UTF-8 to UTF-8 is a checked copy: the bytes go through unchanged, but only as far as they
    // are well formed.
    if (encoding == kTextEncodingUTF8) {
        for (std::size_t at = 0; at < length;) {
            char32_t c = 0;
            const std::size_t n = DecodeUTF8(bytes, length, at, &c);
            if (n == 0)
                return kTextMalformedInputErr;
            // Characters are written whole or not at all. As *outLength advances after each one,
            // an error leaves the caller a valid prefix and its length.
            if (written + n > capacity)
                return kTECOutputBufferFullStatus;
            std::memcpy(out + written, bytes + at, n);
            written += n;
            *outLength = written;
            at += n;
        }
        return noErr;
    }
    const char16_t* highHalf = nullptr;
    if (!HighHalfOf(encoding, &highHalf))
        return kTextUnsupportedEncodingErr;
    for (std::size_t at = 0; at < length; ++at) {
        const unsigned char b = bytes[at];
        // ASCII bytes, and the high bytes of ISO Latin 1, keep this value because they are their
        // own code points.
        char32_t c = b;
        if (b >= 0x80) {
            if (encoding == kTextEncodingUS_ASCII)
                return kTextMalformedInputErr;
            if (highHalf)
                c = highHalf[b - 0x80];
            // ISO Latin 1 cannot trip this test, as its values end at 0xFF; only a table entry can
            // hold the marker.
            if (c == kUndefinedByte)
                return kTextMalformedInputErr;
        }
        char buffer[4];
        const std::size_t n = EncodeUTF8(c, buffer);
        if (written + n > capacity)
            return kTECOutputBufferFullStatus;
        std::memcpy(out + written, buffer, n);
        written += n;
        *outLength = written;
    }
    return noErr;
}

OSStatus FLConvertUTF8ToText(TextEncoding encoding, const char* utf8, ByteCount length, void* out,
                             ByteCount capacity, ByteCount* outLength, Boolean lossy)
{
    if (outLength)
        *outLength = 0;
    if ((length > 0 && !utf8) || (capacity > 0 && !out) || !outLength)
        return paramErr;
    // Here lossy has no effect: malformed UTF-8 is an error whether it is set or not, as it is for
    // the 8-bit targets below.
    if (encoding == kTextEncodingUTF8)
        return FLConvertTextToUTF8(encoding, utf8, length, static_cast<char*>(out), capacity, outLength);
    const char16_t* highHalf = nullptr;
    if (!HighHalfOf(encoding, &highHalf))
        return kTextUnsupportedEncodingErr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    auto* target = static_cast<unsigned char*>(out);
    ByteCount written = 0;
    for (std::size_t at = 0; at < length;) {
        char32_t c = 0;
        const std::size_t n = DecodeUTF8(bytes, length, at, &c);
        if (n == 0)
            return kTextMalformedInputErr;
        at += n;
        // Stays -1 when the target has no byte for the character. For ASCII that is everything
        // from 0x80 up, since it has neither a table nor a Latin 1 range.
        int byte = -1;
        if (c < 0x80) {
            byte = static_cast<int>(c);
        } else if (encoding == kTextEncodingISOLatin1) {
            if (c <= 0xFF)
                byte = static_cast<int>(c);
        } else if (highHalf) {
            for (int i = 0; i < 128; ++i) {
                // U+FFFF is well-formed UTF-8 (EF BF BF) and equals the marker, so without the
                // second test it would match an undefined slot and come out as that byte.
                if (highHalf[i] == c && c != kUndefinedByte) {
                    byte = 0x80 + i;
                    break;
                }
            }
        }
        if (byte < 0) {
            // lossy covers only characters the target cannot express; each of them becomes a
            // single "?".
            if (!lossy)
                return kTextUndefinedElementErr;
            byte = '?';
        }
        if (written + 1 > capacity)
            return kTECOutputBufferFullStatus;
        target[written++] = static_cast<unsigned char>(byte);
        *outLength = written;
    }
    return noErr;
}

void FLAppendUTF8(std::string& out, char32_t codePoint)
{
    char bytes[4];
    out.append(bytes, EncodeUTF8(codePoint, bytes));
}

std::u16string FLUTF8ToUTF16(std::string_view utf8)
{
    constexpr char32_t kReplacement = 0xFFFD;
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, and four bytes give two.
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = kReplacement;
        const std::size_t used = DecodeUTF8(bytes, utf8.size(), at, &c);
        // A malformed sequence is skipped one byte at a time, each giving a replacement. The
        // cut-off E2 82 therefore becomes two U+FFFD, and a good character after a bad byte is
        // still found.
        at += used ? used : 1;
        if (!used)
            c = kReplacement;
        // Beyond the 16-bit range the value is split into a surrogate pair: U+1F600 less 0x10000
        // is 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string FLUTF16ToUTF8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the end
        // of the text falls through to the replacement below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            // Undoes the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            // The low half is then skipped so it is not taken for a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        FLAppendUTF8(out, c);
    }
    return out;
}

std::string FLTextToUTF8ForDisplay(TextEncoding encoding, std::string_view text)
{
    // Halcyon Roman takes at most three UTF-8 bytes a character.
    std::string utf8(text.size() * 3, '\0');
    ByteCount written = 0;
    // When the named encoding is unsupported or does not fit the bytes, the whole text is read
    // again as Halcyon Roman, whose table defines every high byte. The second call resets written
    // and starts at the front of the buffer, so nothing of the failed attempt remains in the
    // result.
    if (FLConvertTextToUTF8(encoding, text.data(), text.size(), utf8.data(), utf8.size(), &written) != noErr &&
        FLConvertTextToUTF8(kTextEncodingHalcyonRoman, text.data(), text.size(), utf8.data(), utf8.size(), &written) !=
            noErr)
        written = 0;
    utf8.resize(written);
    return utf8;
}
