#pragma once
// Big-endian storage for records that the media framework keeps in the byte
// order of the movie file (sample descriptions). A field is a byte array, so
// a record of such fields has no padding and its size is its layout's size;
// reading or writing a field converts to and from the native value.
#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename T>
struct KSBE {
    static_assert(std::is_integral_v<T>);
    std::uint8_t bytes[sizeof(T)];

    operator T() const
    {
        std::make_unsigned_t<T> value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
        return static_cast<T>(value);
    }
    KSBE& operator=(T value)
    {
        auto u = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = sizeof(T); i-- > 0;) {
            bytes[i] = static_cast<std::uint8_t>(u & 0xFF);
            u = static_cast<std::make_unsigned_t<T>>(u >> 8);
        }
        return *this;
    }
};

inline std::uint16_t KSReadBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t KSReadBE32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t KSReadBE64(const std::uint8_t* p)
{
    return (std::uint64_t{KSReadBE32(p)} << 32) | KSReadBE32(p + 4);
}
inline void KSWriteBE16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void KSWriteBE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
