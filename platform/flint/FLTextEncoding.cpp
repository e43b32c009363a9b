#include "platform/flint/FLTextEncoding.h"

#include <cstring>
#include <iconv.h>

namespace {

// A byte the encoding does not define.
constexpr char16_t kUndefinedByte = 0xFFFF;

// The Unicode of the bytes 0x80 to 0xFF of an 8-bit encoding, as glibc's
// iconv converts them; bytes it refuses are kUndefinedByte.
struct HighHalf {
    char16_t unicode[128];

    explicit HighHalf(const char* iconvName)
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
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && outLeft == 2)
                unicode[i] = static_cast<char16_t>(utf16[0] | utf16[1] << 8);
        }
        if (converter != reinterpret_cast<iconv_t>(-1))
            iconv_close(converter);
    }
};

const HighHalf& MacRoman()
{
    static const HighHalf table = [] {
        // Mac Roman as revised, with the euro sign at 0xDB.
        HighHalf t("MACINTOSH");
        // Two bytes where glibc keeps an older reading than the maker's
        // published table, which old files follow: 0xC6 is the increment
        // sign U+2206 (glibc: Greek capital delta), and 0xF0, the maker's
        // logo, is the private-use U+F8FF (glibc: U+E01E).
        t.unicode[0xC6 - 0x80] = 0x2206;
        t.unicode[0xF0 - 0x80] = 0xF8FF;
        return t;
    }();
    return table;
}

const HighHalf& WindowsLatin1()
{
    // The five bytes Windows Latin 1 leaves undefined (0x81, 0x8D, 0x8F,
    // 0x90, 0x9D) stay undefined.
    static const HighHalf table("CP1252");
    return table;
}

// The high half of an 8-bit encoding; NULL for ISO Latin 1 (its bytes are
// their own code points) and for ASCII (no high half).
bool HighHalfOf(TextEncoding encoding, const char16_t** table)
{
    switch (encoding) {
    case kTextEncodingMacRoman:
        *table = MacRoman().unicode;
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
    const unsigned char lead = text[at];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    std::size_t count = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + count > length)
        return 0;
    for (std::size_t i = 1; i < count; ++i) {
        if ((text[at + i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (text[at + i] & 0x3F);
    }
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
    if (outLength)
        *outLength = 0;
    if ((length > 0 && !text) || (capacity > 0 && !out) || !outLength)
        return paramErr;
    const auto* bytes = static_cast<const unsigned char*>(text);
    ByteCount written = 0;
    if (encoding == kTextEncodingUTF8) {
        for (std::size_t at = 0; at < length;) {
            char32_t c = 0;
            const std::size_t n = DecodeUTF8(bytes, length, at, &c);
            if (n == 0)
                return kTextMalformedInputErr;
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
        char32_t c = b;
        if (b >= 0x80) {
            if (encoding == kTextEncodingUS_ASCII)
                return kTextMalformedInputErr;
            if (highHalf)
                c = highHalf[b - 0x80];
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
        int byte = -1;
        if (c < 0x80) {
            byte = static_cast<int>(c);
        } else if (encoding == kTextEncodingISOLatin1) {
            if (c <= 0xFF)
                byte = static_cast<int>(c);
        } else if (highHalf) {
            for (int i = 0; i < 128; ++i) {
                if (highHalf[i] == c && c != kUndefinedByte) {
                    byte = 0x80 + i;
                    break;
                }
            }
        }
        if (byte < 0) {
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
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = kReplacement;
        const std::size_t used = DecodeUTF8(bytes, utf8.size(), at, &c);
        at += used ? used : 1;
        if (!used)
            c = kReplacement;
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
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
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
    // Mac Roman takes at most three UTF-8 bytes a character.
    std::string utf8(text.size() * 3, '\0');
    ByteCount written = 0;
    if (FLConvertTextToUTF8(encoding, text.data(), text.size(), utf8.data(), utf8.size(), &written) != noErr &&
        FLConvertTextToUTF8(kTextEncodingMacRoman, text.data(), text.size(), utf8.data(), utf8.size(), &written) !=
            noErr)
        written = 0;
    utf8.resize(written);
    return utf8;
}
