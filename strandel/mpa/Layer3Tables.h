#pragma once
// Constant tables of Layer III (ISO/IEC 11172-3 and ISO/IEC 13818-3).

#include <cstdint>

// Scale-factor band boundaries for the nine sampling rates (row = version
// index x 3 + sampling-frequency index): the 23 long-block boundaries
// followed by the 14 short-block boundaries.
extern const uint16_t kLayer3BandBoundaries[9][37];
inline constexpr int kLayer3ShortBoundaryBase = 23;

// slen1 and slen2 for the 16 values of MPEG-1 scalefac_compress.
extern const uint8_t kLayer3Slen[2][16];
// Lower rates: number of scale-factor bands per slen group, by table row (six),
// block-type number (0 long, 1 short, 2 mixed) and group (four).
extern const uint8_t kLayer3BandsPerSlenGroup[6][3][4];
extern const uint8_t kLayer3Pretab[22];

// Huffman code tables of ISO/IEC 11172-3 Table B.7, as the standard lists
// them: codes and their lengths in x-major order (index x * ylen + y).
struct Layer3HuffmanCodeTable {
    const uint16_t* codes;   // null: the table codes nothing
    const uint8_t* lengths;
    uint8_t xlen;
    uint8_t ylen;
};
// The distinct code tables: 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16
// (shared by 16-23) and 24 (shared by 24-31).
extern const Layer3HuffmanCodeTable kLayer3PairCodeTables[15];
// Count1 tables A and B: codes by value v * 8 + w * 4 + x * 2 + y.
extern const uint8_t kLayer3QuadCodesA[16];
extern const uint8_t kLayer3QuadLengthsA[16];
extern const uint8_t kLayer3QuadCodesB[16];
extern const uint8_t kLayer3QuadLengthsB[16];

// Table descriptor for each of the 32 pair table numbers: which of the
// distinct code tables it uses (-1: none) and its linbits.
struct Layer3HuffmanTableInfo {
    int8_t codeTable;
    uint8_t linbits;
    uint8_t xlen;
    uint8_t ylen;
};
extern const Layer3HuffmanTableInfo kLayer3HuffmanTables[32];
