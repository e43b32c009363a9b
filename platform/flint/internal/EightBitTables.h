#pragma once
// Conversion tables of the 8-bit encodings that old files use: the Unicode
// of each byte from 0x80 (bytes below are ASCII in all of them).

namespace flint::detail {

// A byte the encoding leaves undefined (U+FFFF is no character).
inline constexpr char16_t kUndefinedByte = 0xFFFF;

extern const char16_t kMacRomanHighHalf[128];
extern const char16_t kWindowsLatin1HighHalf[128];

} // namespace flint::detail
