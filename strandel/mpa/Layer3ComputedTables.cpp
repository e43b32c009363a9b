// Layer III tables that depend only on constants, built once per process:
// powers, scale-factor and intensity factors, anti-aliasing and IMDCT
// coefficients, and the Huffman decoding trees and 10-bit look-up caches
// derived from the standard's code tables.
#include "strandel/mpa/Layer3Tables.h"
#include "strandel/mpa/MPEGAudioLayers.h"

#include <cmath>
#include <memory>

namespace {

// Sets the cache size to 1024 entries. DecodePair and DecodeHuffmanBits peek with a literal 10, so
// the three places must change together.
constexpr int kLayer3CacheBits = 10;

// Builds a binary tree in a flat array, with node 0 as the root and -1 for a missing child. A
// complete code for 16 by 16 values needs 256 leaves and 255 inner nodes, 511 in total, which fits
// the 512 slots.
void BuildLayer3HuffmanTree(const Layer3HuffmanCodeTable& codes, Layer3HuffmanTreeNode* nodes)
{
    for (int i = 0; i < 512; ++i)
        nodes[i] = Layer3HuffmanTreeNode{{-1, -1}, 0, 0};
    int used = 1;
    const int entries = codes.xlen * codes.ylen;
    for (int e = 0; e < entries; ++e) {
        const uint32_t code = codes.codes[e];
        const int length = codes.lengths[e];
        int node = 0;
        // Codes are stored right-aligned and walked from their first transmitted bit down. Code 01
        // of length 2 takes child 0 of the root and then child 1 of that node.
        for (int b = length - 1; b >= 0; --b) {
            const int bit = (code >> b) & 1;
            if (nodes[node].child[bit] < 0)
                nodes[node].child[bit] = static_cast<int16_t>(used++);
            node = nodes[node].child[bit];
        }
        // Entries are ordered with y running fastest: with ylen = 16, entry 35 is x = 2, y = 3.
        nodes[node].x = static_cast<int8_t>(e / codes.ylen);
        nodes[node].y = static_cast<int8_t>(e % codes.ylen);
    }
}

// Makes a table indexed by the next 10 bits of the stream. A code of length 3 leaves 7 free bits
// and so fills 128 neighbouring entries, one for each possible continuation.
void BuildLayer3PairCache(const Layer3HuffmanCodeTable& codes, Layer3HuffmanPairEntry* cache)
{
    // Length -1 marks bit patterns that begin a code longer than 10 bits, and DecodePair then
    // turns to the tree.
    for (int i = 0; i < (1 << kLayer3CacheBits); ++i)
        cache[i] = Layer3HuffmanPairEntry{0, 0, -1, 0};
    const int entries = codes.xlen * codes.ylen;
    for (int e = 0; e < entries; ++e) {
        const int length = codes.lengths[e];
        if (length > kLayer3CacheBits)
            continue;
        const int x = e / codes.ylen;
        const int y = e % codes.ylen;
        const int rest = kLayer3CacheBits - length;
        for (int tail = 0; tail < (1 << rest); ++tail) {
            const int index = (static_cast<int>(codes.codes[e]) << rest) | tail;
            Layer3HuffmanPairEntry entry{static_cast<int8_t>(x), static_cast<int8_t>(y), static_cast<int8_t>(length), 1};
            const int signBits = (x != 0) + (y != 0);
            // Signs are folded in when they fit into the 10 bits and neither value is 15, since a
            // 15 may be followed by extra bits before its sign. A pair (1, 1) with an 8-bit code
            // is resolved completely, while with a 9-bit code it keeps the escape mark and
            // DecodePair reads the signs.
            if (x != 15 && y != 15 && length + signBits <= kLayer3CacheBits) {
                int remaining = rest;
                int sx = x;
                int sy = y;
                // The sign of x is the first bit after the code and that of y comes next. If x is
                // zero it has no sign bit, so y takes the first one.
                if (x != 0) {
                    if ((tail >> (remaining - 1)) & 1)
                        sx = -x;
                    --remaining;
                }
                if (y != 0) {
                    if ((tail >> (remaining - 1)) & 1)
                        sy = -y;
                    --remaining;
                }
                entry = Layer3HuffmanPairEntry{static_cast<int8_t>(sx), static_cast<int8_t>(sy),
                                               static_cast<int8_t>(length + signBits), 0};
            }
            cache[index] = entry;
        }
    }
}

// Makes the same kind of table for groups of four values of 0 or ±1, with the signs resolved.
// There is no fallback for long codes here, so code length plus the number of nonzero values must
// not exceed 10.
void BuildLayer3QuadCache(const uint8_t* codes, const uint8_t* lengths, Layer3HuffmanQuadEntry* cache)
{
    // The default entry has length 1 rather than 0, so the reading loop moves forward even on a
    // pattern that no code covers.
    for (int i = 0; i < (1 << kLayer3CacheBits); ++i)
        cache[i] = Layer3HuffmanQuadEntry{0, 0, 0, 0, 1};
    for (int value = 0; value < 16; ++value) {
        const int length = lengths[value];
        const int rest = kLayer3CacheBits - length;
        for (int tail = 0; tail < (1 << rest); ++tail) {
            const int index = (codes[value] << rest) | tail;
            int v[4] = {(value >> 3) & 1, (value >> 2) & 1, (value >> 1) & 1, value & 1};
            int remaining = rest;
            int total = length;
            for (int& component : v) {
                if (component != 0) {
                    if ((tail >> (remaining - 1)) & 1)
                        component = -component;
                    --remaining;
                    ++total;
                }
            }
            cache[index] = Layer3HuffmanQuadEntry{static_cast<int8_t>(v[0]), static_cast<int8_t>(v[1]),
                                                  static_cast<int8_t>(v[2]), static_cast<int8_t>(v[3]),
                                                  static_cast<uint8_t>(total)};
        }
    }
}

std::unique_ptr<Layer3ComputedTables> BuildLayer3Tables()
{
    auto t = std::make_unique<Layer3ComputedTables>();
    // The exponent is rounded to float first, so it is not quite 4/3 in double precision.
    // Computing it directly in double would change some table values slightly.
    const double fourThirds = static_cast<double>(4.0f / 3.0f);
    for (int x = 0; x < 16384; ++x)
        t->powerFourThirds[x] = static_cast<float>(std::pow(static_cast<double>(x), fourThirds));
    // An index of 210 gives a factor of 1, and four steps up double it, so 214 gives 2.
    for (int g = 0; g < 256; ++g)
        t->globalGain[g] = static_cast<float>(std::pow(2.0, (g - 210) / 4.0));
    for (int scale = 0; scale < 2; ++scale) {
        // The step is 1/2 or 1. With scale 0, pre 1, sf 4 and p 2 the long factor is 2^(-0.5 * 6)
        // = 0.125. In the short table each unit of gain divides by a further 4.
        const double step = (1.0 + scale) / 2.0;
        for (int pre = 0; pre < 2; ++pre)
            for (int sf = 0; sf < 32; ++sf)
                for (int p = 0; p < 4; ++p)
                    t->longScale[scale][pre][sf][p] = static_cast<float>(std::pow(2.0, -step * (sf + pre * p)));
        for (int gain = 0; gain < 8; ++gain)
            for (int sf = 0; sf < 32; ++sf)
                t->shortScale[scale][gain][sf] = static_cast<float>(std::pow(2.0, -2.0 * gain) * std::pow(2.0, -step * sf));
    }
    for (int p = 0; p < 32; ++p) {
        // The two factors add up to 1. Position 0 gives 0 and 1, position 3 has a tangent of 1 and
        // gives one half each, and position 6 gives practically 1 and 0.
        const double tangent = std::tan(p * M_PI / 12.0);
        // Positions 7 and above never reach these ratios (they are not
        // intensity-coded in MPEG-1); where 1 + t vanishes, keep the signal.
        if (p >= 7 || std::fabs(1.0 + tangent) < 1e-9) {
            t->intensityRatio[p][0] = 1.0f;
            t->intensityRatio[p][1] = 0.0f;
        } else {
            t->intensityRatio[p][0] = static_cast<float>(tangent / (1.0 + tangent));
            t->intensityRatio[p][1] = static_cast<float>(1.0 / (1.0 + tangent));
        }
    }
    for (int scale = 0; scale < 2; ++scale) {
        const double base = scale == 0 ? std::pow(2.0, -0.25) : std::pow(2.0, -0.5);
        for (int p = 0; p < 32; ++p) {
            double left = 1.0;
            double right = 1.0;
            // Position 0 leaves both sides at 1. Odd positions lower the first factor and even
            // ones the second: 3 gives base^2 on the first, 4 gives base^2 on the second.
            if (p != 0) {
                if (p & 1)
                    left = std::pow(base, (p + 1) / 2.0);
                else
                    right = std::pow(base, p / 2.0);
            }
            t->lowerRateIntensity[scale][p][0] = static_cast<float>(left);
            t->lowerRateIntensity[scale][p][1] = static_cast<float>(right);
        }
    }
    static constexpr double kAntiAlias[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        // Dividing by the root makes cs^2 + ca^2 = 1, so each butterfly is a rotation that keeps
        // the energy. For -0.6 the pair is about 0.857 and -0.514.
        const double root = std::sqrt(1.0 + kAntiAlias[i] * kAntiAlias[i]);
        t->antiAliasCs[i] = static_cast<float>(1.0 / root);
        t->antiAliasCa[i] = static_cast<float>(kAntiAlias[i] / root);
    }
    // The first index of window is the block type: 0 long, 1 start, 2 short, 3 stop. Start and
    // stop are mirror images, each joining a long slope to a short one through a flat part and
    // ending in zeros. The short window uses 12 entries and the rest are zero.
    for (int i = 0; i < 36; ++i) {
        const double longWindow = std::sin(M_PI / 36.0 * (i + 0.5));
        t->window[0][i] = static_cast<float>(longWindow);
        double start;
        if (i < 18)
            start = longWindow;
        else if (i < 24)
            start = 1.0;
        else if (i < 30)
            start = std::sin(M_PI / 12.0 * (i - 18 + 0.5));
        else
            start = 0.0;
        t->window[1][i] = static_cast<float>(start);
        t->window[2][i] = i < 12 ? static_cast<float>(std::sin(M_PI / 12.0 * (i + 0.5))) : 0.0f;
        double stop;
        if (i < 6)
            stop = 0.0;
        else if (i < 12)
            stop = std::sin(M_PI / 12.0 * (i - 6 + 0.5));
        else if (i < 18)
            stop = 1.0;
        else
            stop = longWindow;
        t->window[3][i] = static_cast<float>(stop);
    }
    // Holds an 18 by 18 cosine kernel, from which the 36 outputs of the long transform follow by
    // symmetry. The second array stores the same values with the indices swapped.
    for (int m = 0; m < 18; ++m)
        for (int k = 0; k < 18; ++k)
            t->imdct36[m][k] = t->imdct36Rows[k][m] =
                static_cast<float>(std::cos(M_PI * (2 * m + 1) * (2 * k + 1) / 72.0));
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
            t->imdct12[i][k] = static_cast<float>(std::cos(M_PI / 24.0 * (2 * i + 7) * (2 * k + 1)));
    for (int c = 0; c < 15; ++c) {
        BuildLayer3HuffmanTree(kLayer3PairCodeTables[c], t->trees[c]);
        BuildLayer3PairCache(kLayer3PairCodeTables[c], t->pairCache[c]);
    }
    BuildLayer3QuadCache(kLayer3QuadCodesA, kLayer3QuadLengthsA, t->quadCache[0]);
    BuildLayer3QuadCache(kLayer3QuadCodesB, kLayer3QuadLengthsB, t->quadCache[1]);
    return t;
}

} // namespace

const Layer3ComputedTables& Layer3Tables()
{
    // Built on the first call and kept for the life of the process. Initialising a local static is
    // thread-safe, and readers afterwards need no lock because the tables are const.
    static const std::unique_ptr<Layer3ComputedTables> tables = BuildLayer3Tables();
    return *tables;
}

// Forces the build ahead of time so that the first frame doesn't pay for it. Calling it is
// optional, since Layer3Tables builds on demand.
void InitIMDCT()
{
    (void)Layer3Tables();
}
