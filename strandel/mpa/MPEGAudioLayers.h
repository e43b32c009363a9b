#pragma once
// The steps of the decoder behind DecodeAudioFrame, and the tables that are
// computed once per process.

#include "strandel/mpa/MPEGAudioDecoder.h"

#include <cstdint>

// Hot kernels are also built for AVX2 and picked when the process starts.
// The pick runs before the sanitizer runtimes are ready, so sanitized and
// clang builds keep the one portable form.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define STRANDEL_MPA_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define STRANDEL_MPA_AVX2_CLONE
#endif

// Layers I and II.
int DecodeLayer1AllocationTable(MPEGAudioFrameInfo* info);
int DecodeLayer1ScaleFactors(MPEGAudioFrameInfo* info);
int DecodeLayer1Samples(MPEGAudioFrameInfo* info);
int DecodeLayer2AllocationTable(MPEGAudioFrameInfo* info);
int DecodeLayer2ScaleFactors(MPEGAudioFrameInfo* info);
int DecodeLayer2Samples(MPEGAudioFrameInfo* info);
int DecodeLayer1Frame(MPEGAudioFrameInfo* info);
int DecodeLayer2Frame(MPEGAudioFrameInfo* info);

// Layer III bit stream.
int DecodeLayer3Frame(MPEGAudioFrameInfo* info);
int DecodeLayer3SideInfo(MPEGAudioFrameInfo* info);
int DecodeLayer3MainData(MPEGAudioFrameInfo* info);
int DecodeHuffmanBits(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel,
                      unsigned long part2Start);

// Layer III spectral processing and hybrid filter bank.
void DequantizeSamples(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel);
void DecodeStereo(MPEGAudioFrameInfo* info, unsigned long granule);
void ReorderFractions(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel);
void AntiAliasButterflies(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel);
void DecodeHybrid(MPEGAudioFrameInfo* info, unsigned long granule, unsigned long channel);
void SubbandIMDCT36(MPEGAudioFrameInfo* info, unsigned long blockType, unsigned long first,
                    unsigned long last, unsigned long channel);
void SubbandIMDCT12(MPEGAudioFrameInfo* info, unsigned long blockType, unsigned long first,
                    unsigned long last, unsigned long channel);
void SubbandIMDCT36Quick(MPEGAudioFrameInfo* info, unsigned long blockType, unsigned long first,
                         unsigned long last, unsigned long channel);
void SubbandIMDCT12Quick(MPEGAudioFrameInfo* info, unsigned long blockType, unsigned long first,
                         unsigned long last, unsigned long channel);
void InitIMDCT();

// Polyphase synthesis.
int DecodeLayer12SubbandFilter(MPEGAudioFrameInfo* info);
void IMDCT_64(const float* in, float* out);
void SubbandSynthesisWindow(const float* ring, float* out, unsigned long channels, unsigned long offset);
void Setup_IMDCT_64();

// Row of the Layer III band table for the frame's sampling rate.
inline uint32_t Layer3BandRow(const MPEGAudioFrameInfo* info)
{
    return info->decoded.versionIndex * 3u + info->header.sampleRateIndex;
}

// Layer III tables computed once per process.
struct Layer3HuffmanPairEntry {
    int8_t x;
    int8_t y;
    int8_t length;   // bits to skip; negative: the code is longer than the cache covers
    uint8_t escape;  // x and y unsigned; linbits and sign bits follow
};
struct Layer3HuffmanQuadEntry {
    int8_t v, w, x, y;
    uint8_t length;
};
struct Layer3HuffmanTreeNode {
    int16_t child[2];  // index of the next node; -1 none
    int8_t x, y;       // leaf values when both children are -1
};

struct Layer3ComputedTables {
    float powerFourThirds[16384];
    float globalGain[256];
    float longScale[2][2][32][4];      // scalefac_scale, preflag, scale factor, pretab value
    float shortScale[2][8][32];        // scalefac_scale, subblock gain, scale factor
    float intensityRatio[32][2];       // MPEG-1: left, right
    float lowerRateIntensity[2][32][2];// intensity_scale, position: left, right
    float antiAliasCs[8];
    float antiAliasCa[8];
    float window[4][36];
    float imdct36[18][18];             // cos(pi (2m + 1)(2k + 1) / 72)
    float imdct36Rows[18][24];         // the same transposed, rows padded with zeros to whole vectors
    float imdct12[12][6];              // cos(pi / 24 (2i + 7)(2k + 1))
    Layer3HuffmanPairEntry pairCache[15][1024];
    Layer3HuffmanQuadEntry quadCache[2][1024];
    Layer3HuffmanTreeNode trees[15][512];
};
const Layer3ComputedTables& Layer3Tables();

struct SynthesisTables {
    float dctFactors[31];  // 1 / (2 cos) factors of the fast 32-point DCT, by stage
};
const SynthesisTables& GetSynthesisTables();
