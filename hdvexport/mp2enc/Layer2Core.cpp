#include "hdvexport/mp2enc/Layer2Core.h"

// Lane helpers are always inlined: the vector ABI they would have as calls does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "hdvexport/mp2enc/Avx2Clones.h"
#include "hdvexport/mp2enc/Layer2CodingTables.h"
#include "hdvexport/mp2enc/MP2BitstreamBE.h"
#include "hdvexport/mp2enc/MP2EncoderEngine.h"
#include "hdvexport/mp2enc/MP2Status.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace mp2enc {

namespace {

constexpr float kNeverAllocate = 999999.0f;
// Added to the ranking of a pair whose signal lies below the threshold in
// quiet: such pairs grow only once no audible pair can.
constexpr float kInaudibleRank = 100000.0f;

inline bool InJointRegion(const FrameParams& frame, int sb) { return frame.channels == 2 && sb >= frame.jsBound; }

inline int CodedChannels(const FrameParams& frame, int sb) { return InJointRegion(frame, sb) ? 1 : frame.channels; }

inline int32_t FieldBits(const AllocTable& alloc, int sb) { return alloc[sb][0].bits; }

inline int32_t SampleBits(const AllocEntry& e) { return 12 * e.group * e.bits; }

int32_t AllocationFieldBits(const FrameParams& frame) {
    int32_t bits = 0;
    for (int sb = 0; sb < frame.sbLimit; ++sb) bits += CodedChannels(frame, sb) * FieldBits(*frame.alloc, sb);
    return bits;
}

// The best of the 64 (channel, subband) pairs, kept in a tournament tree so
// that each allocation step costs a walk up the tree instead of a full scan.
// `laterWins(a, b)` says b beats a; on a tie the lower pair wins, as in a
// scan from pair 0 up.
template <typename LaterWins>
class PairTournament {
public:
    explicit PairTournament(LaterWins laterWins) : laterWins_(laterWins) {
        for (int i = 0; i < 64; ++i) node_[64 + i] = uint8_t(i);
        for (int n = 63; n >= 1; --n) node_[n] = Winner(node_[2 * n], node_[2 * n + 1]);
    }
    int Best() const { return node_[1]; }
    void Update(int pair) {
        for (int n = (64 + pair) / 2; n >= 1; n /= 2) node_[n] = Winner(node_[2 * n], node_[2 * n + 1]);
    }

private:
    uint8_t Winner(uint8_t a, uint8_t b) const { return laterWins_(a, b) ? b : a; }
    LaterWins laterWins_;
    uint8_t node_[128] = {};
};

// CRC-16 of ISO/IEC 11172-3 (generator 0x8005), most significant bit first.
void UpdateCRC(uint32_t& crc, uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        const uint32_t top = (crc >> 15) & 1u;
        const uint32_t bit = (value >> i) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if (top ^ bit) crc ^= 0x8005u;
    }
}

// The largest index j (the smallest scale factor) with m <= scale factor j,
// or 0 when m passes them all; the factors fall as j grows.
uint32_t ScaleIndexFor(float m) {
    if (!(m <= kScaleFactors[0])) return 0;
    uint32_t lo = 0, hi = 62;  // m <= kScaleFactors[lo] holds throughout
    while (lo < hi) {
        const uint32_t mid = (lo + hi + 1) / 2;
        if (m <= kScaleFactors[mid]) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

int DifferenceClass(int d) {
    if (d <= -3) return 0;
    if (d < 0) return 1;
    if (d == 0) return 2;
    if (d < 3) return 3;
    return 4;
}

}  // namespace

Layer2Core::Layer2Core() {
    std::memset(sbSample, 0, sizeof sbSample);
    std::memset(jointSample, 0, sizeof jointSample);
    std::memset(quantized, 0, sizeof quantized);
    std::memset(bitAlloc, 0, sizeof bitAlloc);
    std::memset(scfsi, 0, sizeof scfsi);
    std::memset(scaleIndex, 0, sizeof scaleIndex);
    std::memset(jointScaleIndex, 0, sizeof jointScaleIndex);
    std::memset(smr, 0, sizeof smr);
    std::memset(audible, 1, sizeof audible);
    for (int s = 0; s < 64; ++s) {
        for (int q = 0; q < 17; ++q) quantCoef[s][q] = kQuantA[q] / kScaleFactors[s];
    }
    std::memcpy(snrTable, kSnrTable, sizeof snrTable);
}

int32_t Layer2CoreSetUp(Layer2Core& core, FrameParams& frame) {
    core.frame = &frame;
    const FrameHeader& header = *frame.header;
    core.sampleRate = kSampleRates[header.version][header.samplingFrequency];

    core.psycho.reset(new (std::nothrow) PsychoModel);
    if (!core.psycho) return kMemFullErr;
    if (int32_t result = PsychoModelSetUp(*core.psycho, frame, core.handle); result != kNoErr) {
        core.psycho.reset();
        return result;
    }
    core.filterbank.reset(new (std::nothrow) AnalysisFilterbank);
    if (!core.filterbank) {
        core.psycho.reset();
        return kMemFullErr;
    }
    if (int32_t result = AnalysisFilterbankSetUp(*core.filterbank); result != kNoErr) {
        core.filterbank.reset();
        core.psycho.reset();
        return result;
    }

    // A slot is a byte in Layer II.
    const double kbps = kBitRates[header.version][header.layer - 1][header.bitrateIndex];
    core.averageSlots = static_cast<float>((1000.0 * 1152.0 / core.sampleRate) * (kbps * 0.125));
    core.wholeSlots = static_cast<int32_t>(core.averageSlots);
    core.fracSlots = core.averageSlots - static_cast<float>(core.wholeSlots);
    core.slotLag = -core.fracSlots;
    if (core.fracSlots == 0.0f) frame.header->padding = 0;
    return kNoErr;
}

namespace {

// The largest magnitude of each subband over the 12 blocks of a granule,
// worked across the 32 subbands at once.
MP2ENC_AVX2_CLONE
void GranulePeaks(const float (*blocks)[32], float* peak) {
    for (int sb = 0; sb < 32; ++sb) peak[sb] = 0.0f;
    for (int b = 0; b < 12; ++b) {
        for (int sb = 0; sb < 32; ++sb) peak[sb] = std::max(peak[sb], std::fabs(blocks[b][sb]));
    }
}

}  // namespace

void ScaleFactorCalc(Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    for (int ch = 0; ch < frame.channels; ++ch) {
        for (int g = 0; g < 3; ++g) {
            alignas(32) float peak[32];
            GranulePeaks(core.sbSample[ch][g], peak);
            for (int sb = 0; sb < frame.sbLimit; ++sb) core.scaleIndex[ch][g][sb] = ScaleIndexFor(peak[sb]);
            for (int sb = frame.sbLimit; sb < 32; ++sb) core.scaleIndex[ch][g][sb] = 63;
        }
    }
}

void JointScaleFactorCalc(Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    for (int g = 0; g < 3; ++g) {
        alignas(32) float peak[32];
        GranulePeaks(core.jointSample[g], peak);
        for (int sb = 0; sb < frame.sbLimit; ++sb) core.jointScaleIndex[g][sb] = ScaleIndexFor(peak[sb]);
        for (int sb = frame.sbLimit; sb < 32; ++sb) core.jointScaleIndex[g][sb] = 63;
    }
}

void TransmissionPattern(Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    for (int ch = 0; ch < frame.channels; ++ch) {
        for (int sb = 0; sb < frame.sbLimit; ++sb) {
            uint32_t& s0 = core.scaleIndex[ch][0][sb];
            uint32_t& s1 = core.scaleIndex[ch][1][sb];
            uint32_t& s2 = core.scaleIndex[ch][2][sb];
            const int d0 = int(s0) - int(s1);
            const int d1 = int(s1) - int(s2);
            switch (kTransmissionPatterns[DifferenceClass(d0)][DifferenceClass(d1)]) {
                case 0x123: core.scfsi[ch][sb] = 0; break;
                case 0x122: core.scfsi[ch][sb] = 3; s2 = s1; break;
                case 0x133: core.scfsi[ch][sb] = 3; s1 = s2; break;
                case 0x113: core.scfsi[ch][sb] = 1; s1 = s0; break;
                case 0x111: core.scfsi[ch][sb] = 2; s1 = s2 = s0; break;
                case 0x222: core.scfsi[ch][sb] = 2; s0 = s2 = s1; break;
                case 0x333: core.scfsi[ch][sb] = 2; s0 = s1 = s2; break;
                default: core.scfsi[ch][sb] = 2; s0 = s1 = s2 = std::min(s0, s2); break;  // 0x444
            }
        }
    }
}

int32_t BitsForNoNoise(const Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    const AllocTable& alloc = *frame.alloc;
    int32_t req = 32 + AllocationFieldBits(frame);
    for (int sb = 0; sb < frame.sbLimit; ++sb) {
        const int32_t maxIndex = (1 << FieldBits(alloc, sb)) - 1;
        const bool joint = InJointRegion(frame, sb);
        for (int ch = 0; ch < CodedChannels(frame, sb); ++ch) {
            auto snr = [&](int32_t ba) { return core.snrTable[alloc[sb][ba].quant + (ba > 0 ? 1 : 0)]; };
            int32_t ba = 0;
            for (; ba < maxIndex; ++ba) {
                if (snr(ba) - core.smr[ch][sb] >= 0.0f) break;
            }
            if (joint) {
                for (; ba < maxIndex; ++ba) {
                    if (snr(ba) - core.smr[1 - ch][sb] >= 0.0f) break;
                }
            }
            if (ba > 0) {
                req += SampleBits(alloc[sb][ba]) + 2 + kScaleFactorBits[core.scfsi[ch][sb]];
                if (joint) req += 2 + kScaleFactorBits[core.scfsi[1 - ch][sb]];
            }
        }
    }
    return req;
}

void MainBitAllocation(Layer2Core& core, int32_t& adb) {
    FrameParams& frame = *core.frame;
    FrameHeader& header = *frame.header;
    const AllocTable& alloc = *frame.alloc;
    const int channels = frame.channels;
    const int sbLimit = frame.sbLimit;

    if (frame.actualMode == 1) {
        header.mode = 0;
        header.modeExtension = 0;
        frame.jsBound = sbLimit;
        if (BitsForNoNoise(core) > adb) {
            header.mode = 1;
            for (int extension = 3; extension >= 0; --extension) {
                header.modeExtension = extension;
                frame.jsBound = kJointStereoBound[extension];
                if (BitsForNoNoise(core) <= adb) break;
            }
        }
    }

    adb -= (header.errorProtection ? 16 : 0) + AllocationFieldBits(frame) + 32;

    enum : uint8_t { kNoBits = 0, kHasBits = 1, kFull = 2 };
    // Pairs are kept flat, channel by channel, so the order of the ties
    // (lower channel, then lower subband) is the order of the indices. A
    // full pair, or one outside the frame, reads as never-allocate in `key`.
    uint8_t used[64] = {};
    float mnr[64];
    float key[64];
    float rank[64] = {};
    std::memset(core.bitAlloc, 0, sizeof core.bitAlloc);
    for (int i = 0; i < 64; ++i) {
        const int ch = i >> 5, sb = i & 31;
        if (ch < channels && sb < sbLimit) {
            mnr[i] = -core.smr[ch][sb];
            const bool audible = core.audible[ch][sb] || (InJointRegion(frame, sb) && core.audible[1 - ch][sb]);
            if (!audible) rank[i] = kInaudibleRank;
        } else {
            mnr[i] = kNeverAllocate;
            used[i] = kFull;
        }
    }
    auto refresh = [&](int i) {
        key[i] = (used[i] != kFull && mnr[i] < kNeverAllocate) ? mnr[i] + rank[i] : kNeverAllocate;
    };
    for (int i = 0; i < 64; ++i) refresh(i);
    PairTournament smallestMnr([&](int a, int b) { return key[b] < key[a]; });

    // Each step raises the pair whose noise lies furthest above its mask
    // (the smallest mask-to-noise ratio), and keeps on once every mask is
    // met, until no pair can grow: the frame's bits all go to coding. Pairs
    // whose signal lies below the threshold in quiet come after every audible
    // pair: coding inaudible content while an audible subband could still
    // take a finer quantiser only adds noise where it can be heard.
    int32_t sampleBits = 0, scaleBits = 0, selectionBits = 0;
    for (;;) {
        const int pick = smallestMnr.Best();
        if (!(key[pick] < kNeverAllocate)) break;

        const int ch = pick >> 5, sb = pick & 31;
        const bool joint = InJointRegion(frame, sb);
        const uint32_t ba = core.bitAlloc[ch][sb];
        int32_t increment = SampleBits(alloc[sb][ba + 1]);
        int32_t scale = 0, selection = 0;
        if (used[pick] == kHasBits) {
            increment -= SampleBits(alloc[sb][ba]);
        } else {
            selection = 2;
            scale = kScaleFactorBits[core.scfsi[ch][sb]];
            if (joint) {
                selection += 2;
                scale += kScaleFactorBits[core.scfsi[1 - ch][sb]];
            }
        }
        if (adb >= sampleBits + scaleBits + selectionBits + increment + scale + selection) {
            sampleBits += increment;
            scaleBits += scale;
            selectionBits += selection;
            const uint32_t next = ++core.bitAlloc[ch][sb];
            used[pick] = kHasBits;
            mnr[pick] = core.snrTable[alloc[sb][next].quant + 1] - core.smr[ch][sb];
            if (next >= uint32_t((1 << FieldBits(alloc, sb)) - 1)) used[pick] = kFull;
        } else {
            // A step that does not fit is not tried again, even if a later
            // one would have left room.
            used[pick] = kFull;
        }
        refresh(pick);
        smallestMnr.Update(pick);
        if (joint) {
            const int other = pick ^ 32;
            core.bitAlloc[1 - ch][sb] = core.bitAlloc[ch][sb];
            used[other] = used[pick];
            mnr[other] = core.snrTable[alloc[sb][core.bitAlloc[1 - ch][sb]].quant + 1] - core.smr[1 - ch][sb];
            refresh(other);
            smallestMnr.Update(other);
        }
    }
    adb -= sampleBits + scaleBits + selectionBits;
}

void WriteFrameHeaderAndSide(Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    const FrameHeader& h = *frame.header;
    const AllocTable& alloc = *frame.alloc;
    MP2Bitstream& bs = *core.bitstream;

    MP2BitstreamWrite(bs, 0xFFF, 12);
    MP2BitstreamWrite(bs, uint32_t(h.version), 1);
    MP2BitstreamWrite(bs, uint32_t(4 - h.layer), 2);
    MP2BitstreamWrite(bs, uint32_t(1 - h.errorProtection), 1);
    MP2BitstreamWrite(bs, uint32_t(h.bitrateIndex), 4);
    MP2BitstreamWrite(bs, uint32_t(h.samplingFrequency), 2);
    MP2BitstreamWrite(bs, uint32_t(h.padding), 1);
    MP2BitstreamWrite(bs, uint32_t(h.extension), 1);
    MP2BitstreamWrite(bs, uint32_t(h.mode), 2);
    MP2BitstreamWrite(bs, uint32_t(h.modeExtension), 2);
    MP2BitstreamWrite(bs, uint32_t(h.rightsFlag), 1);
    MP2BitstreamWrite(bs, uint32_t(h.originalFlag), 1);
    MP2BitstreamWrite(bs, uint32_t(h.emphasis), 2);

    if (h.errorProtection) {
        core.crc = 0xFFFF;
        UpdateCRC(core.crc, uint32_t(h.bitrateIndex), 4);
        UpdateCRC(core.crc, uint32_t(h.samplingFrequency), 2);
        UpdateCRC(core.crc, uint32_t(h.padding), 1);
        UpdateCRC(core.crc, uint32_t(h.extension), 1);
        UpdateCRC(core.crc, uint32_t(h.mode), 2);
        UpdateCRC(core.crc, uint32_t(h.modeExtension), 2);
        UpdateCRC(core.crc, uint32_t(h.rightsFlag), 1);
        UpdateCRC(core.crc, uint32_t(h.originalFlag), 1);
        UpdateCRC(core.crc, uint32_t(h.emphasis), 2);
        for (int sb = 0; sb < frame.sbLimit; ++sb) {
            for (int ch = 0; ch < CodedChannels(frame, sb); ++ch) {
                UpdateCRC(core.crc, core.bitAlloc[ch][sb], FieldBits(alloc, sb));
            }
        }
        for (int sb = 0; sb < frame.sbLimit; ++sb) {
            for (int ch = 0; ch < frame.channels; ++ch) {
                if (core.bitAlloc[ch][sb]) UpdateCRC(core.crc, core.scfsi[ch][sb], 2);
            }
        }
        MP2BitstreamWrite(bs, core.crc, 16);
    }

    for (int sb = 0; sb < frame.sbLimit; ++sb) {
        for (int ch = 0; ch < CodedChannels(frame, sb); ++ch) {
            MP2BitstreamWrite(bs, core.bitAlloc[ch][sb], static_cast<uint16_t>(FieldBits(alloc, sb)));
        }
    }
    for (int sb = 0; sb < frame.sbLimit; ++sb) {
        for (int ch = 0; ch < frame.channels; ++ch) {
            if (core.bitAlloc[ch][sb]) MP2BitstreamWrite(bs, core.scfsi[ch][sb], 2);
        }
    }
    for (int sb = 0; sb < frame.sbLimit; ++sb) {
        for (int ch = 0; ch < frame.channels; ++ch) {
            if (!core.bitAlloc[ch][sb]) continue;
            const uint32_t* s[3] = {&core.scaleIndex[ch][0][sb], &core.scaleIndex[ch][1][sb],
                                    &core.scaleIndex[ch][2][sb]};
            switch (core.scfsi[ch][sb]) {
                case 0:
                    MP2BitstreamWrite(bs, *s[0], 6);
                    MP2BitstreamWrite(bs, *s[1], 6);
                    MP2BitstreamWrite(bs, *s[2], 6);
                    break;
                case 1:
                case 3:
                    MP2BitstreamWrite(bs, *s[0], 6);
                    MP2BitstreamWrite(bs, *s[2], 6);
                    break;
                default: MP2BitstreamWrite(bs, *s[0], 6); break;
            }
        }
    }
}

namespace {

// One subband's quantiser as QuantizeSamples applies it: a multiplier and
// offset, half the code range, the sign bit and the largest code. A lane
// whose largest code is 0 codes nothing.
struct QuantizerLanes {
    alignas(32) float a[32];
    alignas(32) float b[32];
    alignas(32) float half[32];
    alignas(32) uint32_t top[32];
    alignas(32) uint32_t largest[32];
};

// The code of one sample, as ISO/IEC 11172-3 C.1.5.2 forms it.
template <typename F, typename U>
MP2ENC_LANES_INLINE U QuantizedCode(const F& sample, const F& a, const F& b, const F& half, const U& top,
                                    const U& largest) {
    F x = sample * a + b;
    const auto negative = x < 0.0f;
    x = negative ? x + 1.0f : x;
    // x * 2^(n-1) is exact in single precision. A sample within its scale
    // factor gives at most 2^15; anything from 2^24 up ends as the largest
    // code all the same, so the conversion never leaves the integers.
    F scaled = x * half;
    scaled = scaled > 0.0f ? scaled : F{} * 0.0f;
    scaled = scaled < 16777216.0f ? scaled : F{} + 16777216.0f;
    U code;
    if constexpr (std::is_same_v<F, float>) {
        code = static_cast<U>(scaled);
        if (!negative) code |= top;
        return std::min(code, largest);
    } else {
        // Every value stays below 2^31, so signed lanes serve.
        code = __builtin_convertvector(scaled, U);
        code = negative ? code : code | top;
        return code < largest ? code : largest;
    }
}

// Twelve blocks of 32 subbands, each subband with its own quantiser.
MP2ENC_AVX2_CLONE
void QuantizeGranule(const float (*blocks)[32], const QuantizerLanes& q, uint32_t (*codes)[32]) {
    for (int blk = 0; blk < 12; ++blk) {
        for (int sb = 0; sb < 32; sb += 8) {
            Floats8 sample, a, b, half;
            Ints8 top, largest;
            std::memcpy(&sample, &blocks[blk][sb], sizeof sample);
            std::memcpy(&a, q.a + sb, sizeof a);
            std::memcpy(&b, q.b + sb, sizeof b);
            std::memcpy(&half, q.half + sb, sizeof half);
            std::memcpy(&top, q.top + sb, sizeof top);
            std::memcpy(&largest, q.largest + sb, sizeof largest);
            const Ints8 code = QuantizedCode(sample, a, b, half, top, largest);
            std::memcpy(&codes[blk][sb], &code, sizeof code);
        }
    }
}

}  // namespace

void QuantizeSamples(Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    const AllocTable& alloc = *frame.alloc;
    // Bits, offset and the sign bit of each subband's quantiser; a sample
    // exactly at its scale factor lands one past the last step, so codes stop
    // at the largest one and a group of three stays valid.
    auto lanesOf = [&](int sb, uint32_t ba, float& half, uint32_t& top, uint32_t& largest, float& b) {
        const AllocEntry& e = alloc[sb][ba];
        int n = 0;
        while ((1 << n) < e.steps) ++n;
        half = float(1u << (n - 1));
        top = 1u << (n - 1);
        largest = uint32_t(e.steps - 1);
        b = kQuantB[e.quant];
        return e.quant;
    };
    for (int ch = 0; ch < frame.channels; ++ch) {
        for (int g = 0; g < 3; ++g) {
            QuantizerLanes q{};
            for (int sb = 0; sb < frame.sbLimit; ++sb) {
                const uint32_t ba = core.bitAlloc[ch][sb];
                // Subbands of the joint region are coded from the joint samples below.
                if (!ba || InJointRegion(frame, sb)) continue;
                const int quant = lanesOf(sb, ba, q.half[sb], q.top[sb], q.largest[sb], q.b[sb]);
                q.a[sb] = core.quantCoef[core.scaleIndex[ch][g][sb]][quant];
            }
            QuantizeGranule(core.sbSample[ch][g], q, core.quantized[ch][g]);
        }
    }
    if (frame.channels != 2) return;
    for (int sb = frame.jsBound; sb < frame.sbLimit; ++sb) {
        const uint32_t ba = core.bitAlloc[0][sb];
        if (!ba) continue;
        float half = 0.0f, b = 0.0f;
        uint32_t top = 0, largest = 0;
        const int quant = lanesOf(sb, ba, half, top, largest, b);
        for (int g = 0; g < 3; ++g) {
            const float a = core.quantCoef[core.jointScaleIndex[g][sb]][quant];
            for (int blk = 0; blk < 12; ++blk) {
                core.quantized[0][g][blk][sb] = QuantizedCode(core.jointSample[g][blk][sb], a, b, half, top, largest);
            }
        }
    }
}

void WriteSamples(Layer2Core& core) {
    const FrameParams& frame = *core.frame;
    const AllocTable& alloc = *frame.alloc;
    MP2Bitstream& bs = *core.bitstream;
    for (int g = 0; g < 3; ++g) {
        for (int t = 0; t < 12; t += 3) {
            for (int sb = 0; sb < frame.sbLimit; ++sb) {
                for (int ch = 0; ch < CodedChannels(frame, sb); ++ch) {
                    const uint32_t ba = core.bitAlloc[ch][sb];
                    if (!ba) continue;
                    const AllocEntry& e = alloc[sb][ba];
                    const uint32_t* q = &core.quantized[ch][g][0][sb];
                    const uint32_t c0 = q[(t + 0) * 32], c1 = q[(t + 1) * 32], c2 = q[(t + 2) * 32];
                    const uint16_t bits = static_cast<uint16_t>(e.bits);
                    if (e.group == 3) {
                        // The three codes one after the other, in as few
                        // writes as fit in 32 bits: the same bits in order.
                        if (3 * bits <= 32) {
                            MP2BitstreamWrite(bs, (c0 << 2 * bits) | (c1 << bits) | c2, uint16_t(3 * bits));
                        } else {
                            MP2BitstreamWrite(bs, (c0 << bits) | c1, uint16_t(2 * bits));
                            MP2BitstreamWrite(bs, c2, bits);
                        }
                    } else {
                        const uint32_t steps = uint32_t(e.steps);
                        MP2BitstreamWrite(bs, c0 + c1 * steps + c2 * steps * steps, bits);
                    }
                }
            }
        }
    }
}

int32_t EncodeLayer2Frame(Layer2Core& core, const float* const sources[2], const float* const modelSources[2],
                          int channels) {
    FrameParams& frame = *core.frame;
    FrameHeader& header = *frame.header;

    if (core.fracSlots != 0.0f) {
        if (core.slotLag <= core.fracSlots - 1.0f) {
            core.extraSlot = 1;
            header.padding = 1;
            core.slotLag += 1.0f - core.fracSlots;
        } else {
            core.slotLag -= core.fracSlots;
            core.extraSlot = 0;
            header.padding = 0;
        }
    }

    const float* source[2] = {sources[0], channels > 1 ? sources[1] : sources[0]};
    alignas(16) float z[512];
    for (int g = 0; g < 3; ++g) {
        for (int ch = 0; ch < channels; ++ch) {
            for (int b = 0; b < 12; ++b) {
                WindowSubband(*core.filterbank, &source[ch], z, ch);
                FilterSubband(*core.filterbank, z, core.sbSample[ch][g][b]);
            }
        }
    }

    ScaleFactorCalc(core);
    if (frame.actualMode == 1) {
        for (int g = 0; g < 3; ++g) {
            for (int b = 0; b < 12; ++b) {
                for (int sb = 0; sb < frame.sbLimit; ++sb) {
                    core.jointSample[g][b][sb] = 0.5f * (core.sbSample[0][g][b][sb] + core.sbSample[1][g][b][sb]);
                }
            }
        }
        JointScaleFactorCalc(core);
    }

    for (int ch = 0; ch < channels; ++ch) {
        PsychoModelAnalyze(*core.psycho, modelSources[ch], ch, core.smr[ch], core.audible[ch]);
    }

    if (core.handle && core.handle->lowpassOn && header.version != 2) {
        const int cut = kSubbandLimit[channels == 1 ? 1 : 0][header.version][header.samplingFrequency]
                                     [header.bitrateIndex];
        for (int ch = 0; ch < channels; ++ch) {
            for (int g = 0; g < 3; ++g) {
                for (int b = 0; b < 12; ++b) {
                    for (int sb = cut; sb < 32; ++sb) {
                        core.sbSample[ch][g][b][sb] = 0.0f;
                        if (ch == 0) core.jointSample[g][b][sb] = 0.0f;
                    }
                }
            }
        }
    }

    TransmissionPattern(core);
    int32_t adb = (core.wholeSlots + core.extraSlot) * 8;
    MainBitAllocation(core, adb);
    assert(adb >= 0);
    WriteFrameHeaderAndSide(core);
    QuantizeSamples(core);
    WriteSamples(core);
    MP2BitstreamWrite(*core.bitstream, 0, static_cast<uint16_t>(adb));
    return kNoErr;
}

}  // namespace mp2enc
