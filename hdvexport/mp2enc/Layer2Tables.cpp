/*
 * Holds the constant tables behind bit rates, sampling rates and band limits, and expands a
 * compact form of the Layer II allocation tables into one lookup array. Each allocation table is
 * written as runs of neighbouring subbands that share a field length and a class list.
 * LoadAllocationTable picks the runs by number, and LoadRuns spreads them over the caller's array,
 * copying the figures of each class from kQuantClasses.
 */
#include "hdvexport/mp2enc/Layer2Tables.h"

#include <algorithm>
#include <initializer_list>

namespace mp2enc {

// ISO/IEC 11172-3 2.4.2.3 (version 1) and ISO/IEC 13818-3 2.4.2.3 (versions 0
// and 2 share the lower-sampling-frequency rows).
const uint16_t kBitRates[3][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// Columns follow the sampling-frequency code of the frame header, not ascending order. Versions 0
// and 2 hold a half and a quarter of the version 1 rate in the same column: 22050 and 11025 under
// 44100.
const int32_t kSampleRates[3][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};

// Equals 4 * (mode extension + 1). With extension 1 the bound is 8: subbands 0 to 7 keep separate
// samples per channel, and those from 8 up share one set.
const int32_t kJointStereoBound[4] = {4, 8, 12, 16};

// Has to match what LoadRuns returns for the same table number, the last subband of the final run
// plus one: 26 + 1 = 27 for table 0. A changed run may need a change here too.
const int32_t kAllocationSbLimit[kAllocationTableCount] = {27, 30, 8, 12, 30};

namespace {

// Quantiser classes of ISO/IEC 11172-3 Table B.4: steps, code bits, grouping.
struct QuantClass {
    int32_t steps;
    // For a grouped class this covers three samples at once: 3 steps give 3 * 3 * 3 = 27
    // combinations, which fit in 5 bits.
    int32_t bits;
    // Codewords per three samples, so bits * group is their cost: 5 * 1 = 5 bits for 3 steps, 3 *
    // 3 = 9 bits for 7 steps.
    int32_t group;
};

// The order is tied to the enumerators q3 to q65535 below, which index this array; the same
// position is stored as AllocEntry::quant.
constexpr QuantClass kQuantClasses[17] = {
    {3, 5, 1},      {5, 7, 1},      {7, 3, 3},      {9, 10, 1},     {15, 4, 3},     {31, 5, 3},
    {63, 6, 3},     {127, 7, 3},    {255, 8, 3},    {511, 9, 3},    {1023, 10, 3},  {2047, 11, 3},
    {4095, 12, 3},  {8191, 13, 3},  {16383, 14, 3}, {32767, 15, 3}, {65535, 16, 3},
};

// A run of subbands that share an allocation-field length and a list of
// quantiser classes for allocation indices 1, 2, ...
struct SubbandRun {
    int first;
    int last;
    int fieldBits;
    // Holds 2^fieldBits - 1 classes (15, 7 or 3), so each non-zero field value has an entry. The
    // list only refers to its elements, which live as long as the static tables because those are
    // initialised directly from braces.
    std::initializer_list<int> classes;
};

// Classes named by their number of steps in the tables of the standard.
enum : int { q3 = 0, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767, q65535 };

// ISO/IEC 11172-3 Tables B.2a and B.2b (B.2b carries the last run on to subband 29).
const SubbandRun kTableB2a[] = {
    {0, 2, 4, {q3, q7, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767, q65535}},
    {3, 10, 4, {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q65535}},
    {11, 22, 3, {q3, q5, q7, q9, q15, q31, q65535}},
    {23, 26, 2, {q3, q5, q65535}},
};
const SubbandRun kTableB2b[] = {
    {0, 2, 4, {q3, q7, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767, q65535}},
    {3, 10, 4, {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q65535}},
    {11, 22, 3, {q3, q5, q7, q9, q15, q31, q65535}},
    {23, 29, 2, {q3, q5, q65535}},
};
// ISO/IEC 11172-3 Tables B.2c and B.2d.
const SubbandRun kTableB2c[] = {
    {0, 1, 4, {q3, q5, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767}},
    {2, 7, 3, {q3, q5, q9, q15, q31, q63, q127}},
};
// Extends the 3-bit run of kTableB2c from subband 7 to 11, which raises the allocation fields of
// one channel from 2 * 4 + 6 * 3 = 26 bits to 2 * 4 + 10 * 3 = 38.
const SubbandRun kTableB2d[] = {
    {0, 1, 4, {q3, q5, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767}},
    {2, 11, 3, {q3, q5, q9, q15, q31, q63, q127}},
};
// ISO/IEC 13818-3 Table B.1 (lower sampling frequencies).
const SubbandRun kTableB1Lsf[] = {
    {0, 3, 4, {q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383}},
    {4, 10, 3, {q3, q5, q7, q9, q15, q31, q63}},
    {11, 29, 2, {q3, q5, q9}},
};

// Writes only the entries that the runs name. Subband 23 of kTableB2a gets entries 0 to 3, while
// its entries 4 to 15 and the subbands from 27 up keep their old contents, hence the need for a
// cleared array.
template <size_t N>
int32_t LoadRuns(const SubbandRun (&runs)[N], AllocTable& alloc) {
    int32_t sbLimit = 0;
    for (const SubbandRun& run : runs) {
        for (int sb = run.first; sb <= run.last; ++sb) {
            // Index 0 means that no samples are sent, so steps stays 0 and bits is free to carry
            // the field length.
            alloc[sb][0] = {0, run.fieldBits, 0, 0};
            int entry = 1;
            for (int q : run.classes) {
                // The entry number is the allocation index itself, so one index can mean different
                // classes: index 2 is 7 steps in subband 0 of kTableB2a but 5 steps in subband 3.
                alloc[sb][entry++] = {kQuantClasses[q].steps, kQuantClasses[q].bits, kQuantClasses[q].group, q};
            }
        }
        sbLimit = std::max(sbLimit, run.last + 1);
    }
    return sbLimit;
}

}  // namespace

int32_t LoadAllocationTable(int32_t tableNumber, AllocTable& alloc) {
    switch (tableNumber) {
        case 1: return LoadRuns(kTableB2b, alloc);
        case 2: return LoadRuns(kTableB2c, alloc);
        case 3: return LoadRuns(kTableB2d, alloc);
        case 4: return LoadRuns(kTableB1Lsf, alloc);
        default: return LoadRuns(kTableB2a, alloc);
    }
}

// Rows run over bitrateIndex 0..14; the trailing entries repeat the last value.
const uint8_t kLowpassBand[2][3][3][15] = {
    // two channels
    {{{0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 22, 22, 22, 22},
      {0, 13, 14, 15, 16, 17, 17, 18, 19, 20, 22, 22, 22, 22, 22},
      {0, 15, 16, 17, 18, 19, 20, 21, 22, 22, 22, 22, 22, 22, 22}},
     {{0, 15, 16, 17, 18, 19, 20, 21, 21, 22, 22, 22, 22, 22, 22},
      {0, 15, 16, 17, 18, 19, 20, 21, 21, 21, 22, 22, 22, 22, 22},
      {0, 16, 17, 18, 19, 20, 20, 21, 22, 22, 22, 22, 22, 22, 22}},
     {{0, 18, 19, 20, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 17, 18, 19, 20, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22}}},
    // one channel
    {{{0, 15, 17, 18, 20, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 14, 16, 18, 19, 20, 21, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 17, 19, 20, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22}},
     {{0, 19, 20, 21, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 19, 20, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 19, 20, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22}},
     {{0, 20, 21, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 19, 20, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
      {0, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22}}},
};

// ISO/IEC 11172-3 Table B.8 (long blocks) and its ISO/IEC 13818-3 counterparts,
// rows by version * 3 + samplingFrequency.
const int16_t kLongBlockBandEdges[9][23] = {
    // version 0: 22,050 / 24,000 / 16,000 Hz
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    // version 1: 44,100 / 48,000 / 32,000 Hz
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    // version 2: 11,025 / 12,000 / 8,000 Hz
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};

// For two channels, version 1, 44100 Hz and bitrateIndex 8 (128 kbit/s in Layer II) the limit is
// 23. A subband there is 22050 / 32, about 689 Hz wide, so the cut falls near 15.8 kHz.
const uint8_t kSubbandLimit[2][2][3][15] = {
    // two channels
    {{{0, 7, 8, 10, 13, 15, 18, 22, 22, 31, 31, 31, 31, 31, 31},
      {0, 6, 8, 10, 12, 15, 18, 18, 22, 31, 31, 31, 31, 31, 31},
      {0, 10, 12, 15, 18, 22, 31, 31, 31, 31, 31, 31, 31, 31, 31}},
     {{0, 7, 8, 10, 12, 15, 18, 18, 23, 23, 31, 31, 31, 31, 31},
      {0, 6, 8, 10, 12, 15, 18, 18, 22, 22, 31, 31, 31, 31, 31},
      {0, 10, 12, 15, 18, 22, 22, 22, 31, 31, 31, 31, 31, 31, 31}}},
    // one channel
    {{{0, 8, 13, 18, 22, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31},
      {0, 8, 12, 18, 22, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31},
      {0, 12, 18, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31}},
     {{0, 15, 18, 18, 23, 23, 31, 31, 31, 31, 31, 31, 31, 31, 31},
      {0, 15, 18, 18, 22, 22, 31, 31, 31, 31, 31, 31, 31, 31, 31},
      {0, 22, 27, 27, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31, 31}}},
};

}  // namespace mp2enc
