#pragma once
// UTF-8 text cut at whole characters, for names the core makes.
#include <cstddef>
#include <string>

inline bool RKIsUTF8ContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The longest start of the text that fits the bytes, cut at a character boundary.
inline std::string RKFitUTF8Bytes(const std::string& utf8, size_t bytes)
{
    if (utf8.size() <= bytes)
        return utf8;
    size_t length = bytes;
    while (length > 0 && RKIsUTF8ContinuationByte(static_cast<unsigned char>(utf8[length])))
        --length;
    return utf8.substr(0, length);
}

// The text less its last characters, counted as the framework counts them
// (UTF-16 units).
inline std::string RKDropLastCharacters(const std::string& utf8, size_t count)
{
    std::string text = utf8;
    while (count > 0 && !text.empty()) {
        size_t start = text.size() - 1;
        while (start > 0 && RKIsUTF8ContinuationByte(static_cast<unsigned char>(text[start])))
            --start;
        const size_t units = static_cast<unsigned char>(text[start]) >= 0xF0 ? 2 : 1;
        text.erase(start);
        count = count > units ? count - units : 0;
    }
    return text;
}

// The start of the text from its last characters on.
inline size_t RKStartOfLastCharacters(const std::string& utf8, size_t count)
{
    size_t start = utf8.size();
    for (size_t characters = 0; characters < count && start > 0; ++characters) {
        --start;
        while (start > 0 && RKIsUTF8ContinuationByte(static_cast<unsigned char>(utf8[start])))
            --start;
    }
    return start;
}
