#pragma once
// Four-character codes: file types, creators, Gestalt selectors, resource
// types. A code is a native 32-bit word whose first character sits in the
// most significant byte, so 'dvc!' is 0x64766321 and codes compare and sort
// as the big-endian bytes they are written as in files.

#include <cstdint>

using OSType = std::uint32_t;
using FourCharCode = std::uint32_t;
using ResType = std::uint32_t;

// FourCC("dvc!") == 0x64766321. Exactly four characters; a shorter string
// does not compile (the array must hold four characters and the terminator).
constexpr FourCharCode FourCC(const char (&code)[5])
{
    return (static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

// Writes the four characters of code into text[0..3] and a terminator into text[4].
constexpr void FourCCToText(FourCharCode code, char (&text)[5])
{
    text[0] = static_cast<char>((code >> 24) & 0xFF);
    text[1] = static_cast<char>((code >> 16) & 0xFF);
    text[2] = static_cast<char>((code >> 8) & 0xFF);
    text[3] = static_cast<char>(code & 0xFF);
    text[4] = '\0';
}

// The "unknown" type and creator ('????').
inline constexpr OSType kUnknownType = FourCC("????");
