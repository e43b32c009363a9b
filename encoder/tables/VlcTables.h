#pragma once
// Constant code tables of MPEG-1/MPEG-2 video used by the coders, written as
// bit strings so they can be read against the standard's printed tables.

#include <cstdint>
#include <span>

namespace M2V {

struct VlcCode {
    uint16_t code = 0;   // right-aligned
    uint8_t length = 0;  // 0: no code
};

struct RunLevelBits {
    uint8_t run;
    uint8_t level;
    const char* bits;  // without the sign bit
};

struct IndexedBits {
    uint8_t index;
    const char* bits;
};

// "0000 01" -> {1, 6}; spaces are ignored.
VlcCode ParseVlcBits(const char* bits);

// DCT coefficient codes (sign bit not included), the first table used for all
// non-intra blocks and for intra blocks with intra_vlc_format 0.
std::span<const RunLevelBits> DctCoefficientCodesTableZero();
// The alternative intra table (intra_vlc_format 1).
std::span<const RunLevelBits> DctCoefficientCodesTableOne();

std::span<const IndexedBits> DcSizeLuminanceCodes();     // sizes 0..11
std::span<const IndexedBits> DcSizeChrominanceCodes();   // sizes 0..11
std::span<const IndexedBits> AddressIncrementCodes();    // increments 1..33
std::span<const IndexedBits> MotionCodeMagnitudes();     // |motion_code| 0..16, no sign
std::span<const IndexedBits> MacroblockTypeCodesI();     // indexed by the flag value
std::span<const IndexedBits> MacroblockTypeCodesP();
std::span<const IndexedBits> MacroblockTypeCodesB();
std::span<const IndexedBits> CodedBlockPatternCodes();   // patterns 0..63

// The default intra quantiser matrix, raster order (row by row).
extern const uint8_t kDefaultIntraMatrix[64];
// The non-linear quantiser_scale for codes 0..31.
extern const uint8_t kNonLinearQuantiserScale[32];
// Byte offsets of the coefficient at each scan position inside a column-major
// block of 16-bit values (element 8*u + v, u horizontal frequency).
extern const uint8_t kZigzagScanOffsets[64];
extern const uint8_t kAlternateScanOffsets[64];

inline int ScanElement(const uint8_t* offsets, int position) { return offsets[position] >> 1; }
// Raster index (8 * row + column) of a column-major element.
inline int RasterOfElement(int element) { return 8 * (element & 7) + (element >> 3); }

}  // namespace M2V
