#pragma once
// UTF-8 ↔ UTF-16 for the text-texture code, which counts characters in
// UTF-16 units as the framework's strings do. Internal to the library.

#include <string>
#include <string_view>

namespace support_text {

// Malformed bytes become U+FFFD.
std::u16string utf16FromUTF8(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf8FromUTF16(std::u16string_view utf16);

} // namespace support_text
