#include "testsupport/OrientedJPEG.h"

#include "testsupport/FileBytes.h"

#include <cstdint>
#include <vector>

namespace torvel::testsupport {

bool WriteOrientationTag(const std::string& jpegPath, int orientation)
{
    std::vector<uint8_t> bytes = ReadFileBytes(jpegPath);
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || orientation < 1 || orientation > 8)
        return false;
    // After the first application segment when there is one (a JFIF header).
    std::size_t at = 2;
    if (bytes[2] == 0xFF && bytes[3] == 0xE0 && bytes.size() >= 6)
        at = 4 + (std::size_t(bytes[4]) << 8 | bytes[5]);
    if (at > bytes.size())
        return false;
    const auto o = static_cast<uint8_t>(orientation);
    const std::vector<uint8_t> segment = {
        0xFF, 0xE1, 0x00, 0x22,                   // the segment and its length (34)
        'E', 'x', 'i', 'f', 0, 0,                 // its kind
        'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0,      // little-endian, first directory at 8
        0x01, 0x00,                               // one entry:
        0x12, 0x01, 0x03, 0x00, 0x01, 0, 0, 0,    // orientation, one short,
        o, 0, 0, 0,                               // its value
        0, 0, 0, 0};                              // no next directory
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
    return WriteFileBytes(jpegPath, bytes);
}

} // namespace torvel::testsupport
