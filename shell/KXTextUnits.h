#pragma once
// Text positions as the framework counts them: UTF-16 units over the UTF-8
// text of LMString. Used where the design cuts, searches or indexes text by
// character.
#include <cstddef>
#include <string>
#include <string_view>

namespace KXTextUnits {

// Bytes that are not UTF-8 become U+FFFD.
std::u16string toUTF16(std::string_view utf8);
// A surrogate without its partner becomes U+FFFD.
std::string toUTF8(std::u16string_view utf16);

// The length of the character (code point) that starts at index: 2 for a
// surrogate pair, else 1.
std::size_t codePointLength(std::u16string_view text, std::size_t index);
// The largest cut at or below index that does not split a surrogate pair.
std::size_t cutBefore(std::u16string_view text, std::size_t index);
// The start and length of the composed character sequence (a character with
// the combining marks, variation selectors and joined characters that
// follow it) that holds index.
std::pair<std::size_t, std::size_t> composedSequenceAt(std::u16string_view text, std::size_t index);

} // namespace KXTextUnits
