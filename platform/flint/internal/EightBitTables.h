#pragma once
// Conversion tables of the 8-bit encodings that old files use: the Unicode
// of each byte from 0x80 (bytes below are ASCII in all of them).

namespace flint::detail {

extern const char16_t kMacRomanHighHalf[128];
extern const char16_t kWindowsLatin1HighHalf[128];

} // namespace flint::detail
