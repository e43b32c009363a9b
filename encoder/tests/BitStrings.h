#pragma once
// Bits of coded output as '0'/'1' strings, so expected codes read like the
// standard's tables.

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/coding/CodingTransfers.h"

namespace EncoderTest {

inline std::string Bits(const char* spaced) {
    std::string s;
    for (const char* p = spaced; *p; ++p)
        if (*p == '0' || *p == '1') s.push_back(*p);
    return s;
}

// Runs a coding step through a fresh output window over an aligned stream
// buffer and returns every bit it produced, the partial word included.
template <typename Code>
std::string CodedBits(Code&& code) {
    alignas(16) static uint8_t stream[8192 + M2V::kStreamBufferSlack];
    M2V::OutputWindow window;
    M2V::CodingBitWriterBE writer;
    M2V::OpenOutputWindow(window, writer, {stream, 32, 0});
    code(writer);
    const int32_t bits = M2V::BitPosition(writer);
    M2V::CodingStreamEnd end;
    M2V::CloseOutputWindow(writer, end);
    std::string s;
    for (int32_t i = 0; i < bits; ++i) {
        const int byte = i / 8;
        const int whole = static_cast<int>(end.bytes);
        const uint8_t value = byte < whole ? stream[byte]
                                           : static_cast<uint8_t>(end.accumulator >> (24 - 8 * (byte - whole)));
        s.push_back((value >> (7 - i % 8)) & 1 ? '1' : '0');
    }
    return s;
}

}  // namespace EncoderTest
