/*
 * Keeps an image's pixels in a 32-bit offscreen world and serialises them as a TIFF built in
 * memory. The file is written strictly front to back into one byte vector, so every offset in the
 * directory is computed beforehand and has to agree with the order of the later writes: header,
 * directory, bits per sample, resolutions, pixels. The small helpers put the high byte first
 * whatever the host's byte order, matching the MM mark at the start.
 */
#include "platform/gfx/LMImage.h"

#include <cmath>

namespace {

void LMPutBE16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void LMPutBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    LMPutBE16(out, static_cast<std::uint16_t>(v >> 16));
    LMPutBE16(out, static_cast<std::uint16_t>(v));
}

// One directory entry: tag, type (3 SHORT, 4 LONG, 5 RATIONAL), count, value
// or offset.
void LMPutEntry(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                std::uint32_t value)
{
    LMPutBE16(out, tag);
    LMPutBE16(out, type);
    LMPutBE32(out, count);
    // A single SHORT fills the first two bytes of the four-byte value field and zeros pad the
    // rest: the value 2 becomes 00 02 00 00. Written as a 32-bit number it would be 00 00 00 02,
    // which a big-endian reader takes as 0.
    if (type == 3 && count == 1) {
        LMPutBE16(out, static_cast<std::uint16_t>(value));
        LMPutBE16(out, 0);
    } else {
        LMPutBE32(out, value);
    }
}

} // namespace

LMRef<LMImage> LMImage::imageWithSize(LMSize size)
{
    const double width = std::floor(size.width), height = std::floor(size.height);
    // Written as a negated test so that a NaN size is refused too. The upper bound keeps the casts
    // to the 16-bit Rect fields in range.
    if (!(width >= 1 && height >= 1 && width <= 0x7FFF && height <= 0x7FFF))
        return nullptr;
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || !world)
        return nullptr;
    return LMMake<LMImage>(LMSize{width, height}, UniqueGWorld(world));
}

LMRef<LMData> LMImage::TIFFRepresentation() const
{
    PixMapHandle pixels = GetGWorldPixMap(mWorld.get());
    const auto width = static_cast<std::uint32_t>(mSize.width);
    const auto height = static_cast<std::uint32_t>(mSize.height);
    // Fits 32 bits even at the largest size imageWithSize allows: 32767 * 32767 * 4 is 4294705156,
    // just under 2^32.
    const std::uint32_t stripBytes = width * height * 4;
    constexpr std::uint16_t kEntries = 12;
    constexpr std::uint32_t kDirectory = 8;
    // With 12 entries this is 8 + 2 + 144 + 4 = 158, which puts the resolutions at 166 and the
    // pixels at 182. Adding an entry means raising kEntries, or every offset after the directory
    // is wrong.
    const std::uint32_t extras = kDirectory + 2 + kEntries * 12 + 4; // bits per sample, then resolutions
    const std::uint32_t resolution = extras + 8;
    const std::uint32_t strip = resolution + 16;
    std::vector<std::uint8_t> out;
    out.reserve(strip + stripBytes);
    out.push_back('M');
    out.push_back('M');
    LMPutBE16(out, 42);
    LMPutBE32(out, kDirectory);
    LMPutBE16(out, kEntries);
    // TIFF wants the entries in ascending tag order, so a new one goes in its sorted place.
    LMPutEntry(out, 256, 4, 1, width);          // image width
    LMPutEntry(out, 257, 4, 1, height);         // image length
    LMPutEntry(out, 258, 3, 4, extras);         // bits per sample: 8, 8, 8, 8
    LMPutEntry(out, 259, 3, 1, 1);              // no compression
    LMPutEntry(out, 262, 3, 1, 2);              // RGB
    LMPutEntry(out, 273, 4, 1, strip);          // strip offset
    LMPutEntry(out, 277, 3, 1, 4);              // samples per pixel
    LMPutEntry(out, 278, 4, 1, height);         // rows per strip
    LMPutEntry(out, 279, 4, 1, stripBytes);     // strip byte count
    LMPutEntry(out, 282, 5, 1, resolution);     // x resolution
    LMPutEntry(out, 283, 5, 1, resolution + 8); // y resolution
    LMPutEntry(out, 338, 3, 1, 2);              // extra sample: unassociated alpha
    LMPutBE32(out, 0);                          // no further directory
    for (int i = 0; i < 4; ++i)
        LMPutBE16(out, 8);
    for (int i = 0; i < 2; ++i) { // 72 points per inch
        LMPutBE32(out, 72);
        LMPutBE32(out, 1);
    }
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetPixBaseAddr(pixels));
    const std::int32_t rowBytes = GetPixRowBytes(pixels);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Steps by the world's own line length, as the strip holds width * 4 bytes a line with no
        // padding.
        const auto* row = reinterpret_cast<const std::uint32_t*>(base + static_cast<std::size_t>(y) * rowBytes);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            // Shifts turn the word 0xAARRGGBB into red, green, blue, alpha: 0x80FF2010 is written
            // as FF 20 10 80.
            out.push_back(static_cast<std::uint8_t>(p >> 16));
            out.push_back(static_cast<std::uint8_t>(p >> 8));
            out.push_back(static_cast<std::uint8_t>(p));
            out.push_back(static_cast<std::uint8_t>(p >> 24));
        }
    }
    return LMMake<LMData>(std::move(out));
}
