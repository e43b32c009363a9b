/*
 * Converts short byte strings to and from UTF-8 and checks both the text and the status. Two
 * helpers wrap the library calls with a fixed buffer and return whatever was converted, also after
 * an error, which lets the tests compare the part before a bad character. The cases separate three
 * kinds of failure: characters the target encoding lacks, input that is broken in itself, and an
 * unknown encoding.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/flint/FLTextEncoding.h"

namespace {

// The string is built from the reported length, so zero bytes survive. The buffer has room for the
// longest input used here: 256 bytes at up to three UTF-8 bytes each make 768.
std::string ToUTF8(TextEncoding encoding, const std::string& bytes, OSStatus* status = nullptr)
{
    char out[1024];
    ByteCount length = 0;
    const OSStatus err = FLConvertTextToUTF8(encoding, bytes.data(), bytes.size(), out, sizeof out, &length);
    if (status)
        *status = err;
    return std::string(out, length);
}

std::string FromUTF8(TextEncoding encoding, const std::string& text, OSStatus* status = nullptr, bool lossy = false)
{
    char out[1024];
    ByteCount length = 0;
    const OSStatus err = FLConvertUTF8ToText(encoding, text.data(), text.size(), out, sizeof out, &length, lossy);
    if (status)
        *status = err;
    return std::string(out, length);
}

TEST(FlintTextEncoding, SystemEncodingIsUTF8)
{
    EXPECT_EQ(FLGetSystemTextEncoding(), kTextEncodingUTF8);
    EXPECT_EQ(GetApplicationTextEncoding(), kTextEncodingUTF8);
}

TEST(FlintTextEncoding, HalcyonRomanRoundTripsEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Starts as a value other than noErr, so the check proves that the status was written.
    OSStatus err = 1;
    const std::string utf8 = ToUTF8(kTextEncodingHalcyonRoman, all, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(FromUTF8(kTextEncodingHalcyonRoman, utf8, &err), all);
    EXPECT_EQ(err, noErr);

    // Characters checked against the published table.
    const struct {
        unsigned char byte;
        const char* utf8;
    } known[] = {{0x80, "Ä"}, {0x8E, "é"}, {0xA5, "•"}, {0xAA, "™"}, {0xC9, "…"},
                 {0xC6, "∆"}, {0xD2, "“"}, {0xDB, "€"}, {0xDE, "ﬁ"}, {0xF0, "\xEF\xA3\xBF"}, {0xFF, "ˇ"}};
    for (const auto& k : known) {
        SCOPED_TRACE(static_cast<int>(k.byte));
        EXPECT_EQ(ToUTF8(kTextEncodingHalcyonRoman, std::string(1, static_cast<char>(k.byte))), k.utf8);
    }
}

TEST(FlintTextEncoding, UnmappableAndMalformedTextAnswerStatuses)
{
    OSStatus err = noErr;
    // C3 A9 is é, which becomes 8E; the three bytes after the space are U+4E2D, which has no byte
    // in this encoding. Conversion stops there and keeps what came before.
    EXPECT_EQ(FromUTF8(kTextEncodingHalcyonRoman, "Caf\xC3\xA9 \xE4\xB8\xAD", &err), "Caf\x8E ");
    EXPECT_EQ(err, kTextUndefinedElementErr);
    // Lossy conversion puts one question mark for the whole character. The literal is split
    // because the b would otherwise be read as part of the hex escape.
    EXPECT_EQ(FromUTF8(kTextEncodingHalcyonRoman, "a\xE4\xB8\xAD" "b", &err, true), "a?b");
    EXPECT_EQ(err, noErr);

    // In order: a sequence cut short, an overlong slash, the surrogate U+D800, U+110000 beyond the
    // last code point, and a byte that UTF-8 does not use.
    const std::string malformed[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
    for (const std::string& bytes : malformed) {
        SCOPED_TRACE(bytes.size());
        ToUTF8(kTextEncodingUTF8, bytes, &err);
        EXPECT_EQ(err, kTextMalformedInputErr);
        FromUTF8(kTextEncodingHalcyonRoman, bytes, &err);
        EXPECT_EQ(err, kTextMalformedInputErr);
    }
    ToUTF8(kTextEncodingUS_ASCII, "\x80", &err);
    EXPECT_EQ(err, kTextMalformedInputErr);
    ToUTF8(0x1234, "a", &err);
    EXPECT_EQ(err, kTextUnsupportedEncodingErr);

    // Too small a buffer converts whole characters only.
    char out[3];
    ByteCount length = 0;
    EXPECT_EQ(FLConvertTextToUTF8(kTextEncodingHalcyonRoman, "a\x80\x80", 3, out, sizeof out, &length),
              kTECOutputBufferFullStatus);
    // The a takes one byte and the first Ä two, which fills the buffer; the second Ä is left out.
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(out, length), "aÄ");
}

TEST(FlintTextEncoding, LatinEncodings)
{
    // Byte 80 is the control character U+0080 in ISO Latin 1 but the euro sign in Windows Latin 1.
    EXPECT_EQ(ToUTF8(kTextEncodingISOLatin1, "\xE9\x80"), "é\xC2\x80");
    EXPECT_EQ(ToUTF8(kTextEncodingWindowsLatin1, "\x80\x93\xE9"), "€“é");
    EXPECT_EQ(FromUTF8(kTextEncodingWindowsLatin1, "€“é"), "\x80\x93\xE9");
    OSStatus err = noErr;
    FromUTF8(kTextEncodingISOLatin1, "€", &err);
    EXPECT_EQ(err, kTextUndefinedElementErr);
    // The five bytes Windows Latin 1 leaves undefined are malformed input,
    // and the control characters of their numbers have no byte there.
    for (const char* undefined : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
        SCOPED_TRACE(static_cast<unsigned char>(undefined[0]));
        err = noErr;
        EXPECT_EQ(ToUTF8(kTextEncodingWindowsLatin1, std::string("ab") + undefined, &err), "ab");
        EXPECT_EQ(err, kTextMalformedInputErr);
        std::string control;
        // C2 followed by a byte from 80 to BF encodes the code point of that same number, so C2 81
        // is U+0081.
        control += static_cast<char>(0xC2);
        control += undefined[0];
        err = noErr;
        FromUTF8(kTextEncodingWindowsLatin1, control, &err);
        EXPECT_EQ(err, kTextUndefinedElementErr);
    }
    err = noErr;
    // The sequence is well formed, so the status must say unmappable and not malformed.
    FromUTF8(kTextEncodingWindowsLatin1, "\xEF\xBF\xBF", &err); // U+FFFF
    EXPECT_EQ(err, kTextUndefinedElementErr);
}

} // namespace
