#pragma once
// The toolbox's basic types. Sizes and counts are pointer-sized here where
// the old toolbox had 32 bits; the meaning is the same.

#include <cstddef>
#include <cstdint>

#include "platform/flint/FLErrors.h"
#include "platform/flint/FourCharCode.h"

using Boolean = unsigned char;
using Ptr = char*;
using Handle = char**;
using Size = long;               // a block size in bytes (signed: negative sizes are refused)
using ByteCount = unsigned long; // a transfer size in bytes

// Length-prefixed strings: the first byte holds the length, the text follows.
using Str255 = unsigned char[256];
using Str63 = unsigned char[64];
using Str31 = unsigned char[32];
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;

// A 64-bit unsigned value as two 32-bit halves (the microsecond clock).
struct UnsignedWide {
    std::uint32_t hi;
    std::uint32_t lo;
};

inline std::uint64_t UnsignedWideToUInt64(UnsignedWide w)
{
    return (static_cast<std::uint64_t>(w.hi) << 32) | w.lo;
}

inline UnsignedWide UInt64ToUnsignedWide(std::uint64_t v)
{
    return UnsignedWide{static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v)};
}
