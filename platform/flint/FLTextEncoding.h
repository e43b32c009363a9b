#pragma once
// Text encodings. The system text encoding is UTF-8: names, paths and the
// toolbox's text are UTF-8 throughout. Old files (text projects, resources,
// names written by older versions) hold 8-bit text in Halcyon Roman, or in ISO
// or Windows Latin 1; these calls convert them to UTF-8 and back.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/flint/FLTypes.h"

using TextEncoding = std::uint32_t;

inline constexpr TextEncoding kTextEncodingHalcyonRoman = 0x00000000;
inline constexpr TextEncoding kTextEncodingISOLatin1 = 0x00000201;
inline constexpr TextEncoding kTextEncodingWindowsLatin1 = 0x00000500;
inline constexpr TextEncoding kTextEncodingUS_ASCII = 0x00000600;
inline constexpr TextEncoding kTextEncodingUTF8 = 0x08000100;

// UTF-8 on this system.
TextEncoding FLGetSystemTextEncoding();
TextEncoding GetApplicationTextEncoding();

// Converts length bytes of text in encoding to UTF-8 into out (capacity
// bytes, not terminated); outLength gets the bytes written.
//   kTextUnsupportedEncodingErr  an encoding not listed above
//   kTextMalformedInputErr       a byte that the encoding does not define
//                                (ASCII above 0x7F, broken UTF-8)
//   kTECOutputBufferFullStatus   out is too small: outLength tells what was
//                                converted, whole characters only
OSStatus FLConvertTextToUTF8(TextEncoding encoding, const void* text, ByteCount length, char* out,
                             ByteCount capacity, ByteCount* outLength);

// Text in encoding as UTF-8, for showing it: where the text is not valid in
// that encoding (a file name that is not UTF-8, say) it is read as
// Halcyon Roman, which gives every byte a character, so that nothing shows as an
// error. Empty only for an unsupported encoding.
std::string FLTextToUTF8ForDisplay(TextEncoding encoding, std::string_view text);

// Converts UTF-8 to encoding. A character the encoding cannot hold answers
// kTextUndefinedElementErr, unless lossy is set: it then becomes '?'.
OSStatus FLConvertUTF8ToText(TextEncoding encoding, const char* utf8, ByteCount length, void* out,
                             ByteCount capacity, ByteCount* outLength, Boolean lossy);

// UTF-8 and UTF-16, for code that counts characters in UTF-16 units as the
// framework's strings do. Bytes that are no well-formed UTF-8 (overlong
// forms, surrogates, values past U+10FFFF) and unpaired surrogates become
// U+FFFD, one for each bad byte or unit.
void FLAppendUTF8(std::string& out, char32_t codePoint);
std::u16string FLUTF8ToUTF16(std::string_view utf8);
std::string FLUTF16ToUTF8(std::u16string_view utf16);
