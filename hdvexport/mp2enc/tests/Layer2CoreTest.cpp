// The frame coder's steps, on an engine opened for the case at hand.

#include "hdvexport/mp2enc/Layer2CodingTables.h"
#include "hdvexport/mp2enc/MP2EncoderEngine.h"
#include "hdvexport/mp2enc/MP2Status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace mp2enc {
namespace {

std::unique_ptr<MP2EncoderHandle> OpenCoder(int32_t rate, int32_t channels, int32_t kbps, uint32_t options) {
    MP2EncoderHandle* raw = nullptr;
    uint32_t samplesPerCall = 0;
    EXPECT_EQ(MP2EncoderOpen(&raw, &rate, &channels, kbps, 0, &samplesPerCall,
                             options | kOptionLayer2 | kOptionReferenceFilterbank),
              kNoErr);
    return std::unique_ptr<MP2EncoderHandle>(raw);
}

void FeedCoder(MP2EncoderHandle& handle, const std::vector<float>& samples) {
    std::vector<uint8_t> out(8192);
    const EngineResult result =
        EngineFeed(*handle.engine, samples.data(), uint32_t(samples.size()), out.data(), out.size());
    ASSERT_EQ(result.result, kNoErr);
}

TEST(Layer2Core, TransmissionPatternsFollowTableC4) {
    struct Case {
        uint32_t s0, s1, s2;
        uint32_t scfsi;
        uint32_t after0, after1, after2;
    };
    const Case cases[] = {
        {10, 20, 30, 0, 10, 20, 30},  // both steps large: all three sent
        {10, 10, 10, 2, 10, 10, 10},  // equal: one sent
        {10, 11, 12, 2, 10, 10, 10},  // small rises: the first serves all
        {12, 11, 10, 2, 10, 10, 10},  // small falls: the last serves all
        {10, 11, 20, 1, 10, 10, 20},  // small rise then a large one
        {20, 10, 11, 3, 20, 10, 10},  // large fall then a small rise
        {20, 10, 9, 3, 20, 9, 9},     // large fall then a small fall
        {11, 12, 10, 2, 10, 10, 10},  // small rise then small fall: the smaller of s0 and s2
    };
    auto handle = OpenCoder(48000, 2, 384, 0);
    Layer2Core& core = *handle->engine->core;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s0 << " " << c.s1 << " " << c.s2);
        core.scaleIndex[1][0][4] = c.s0;
        core.scaleIndex[1][1][4] = c.s1;
        core.scaleIndex[1][2][4] = c.s2;
        TransmissionPattern(core);
        EXPECT_EQ(core.scfsi[1][4], c.scfsi);
        EXPECT_EQ(core.scaleIndex[1][0][4], c.after0);
        EXPECT_EQ(core.scaleIndex[1][1][4], c.after1);
        EXPECT_EQ(core.scaleIndex[1][2][4], c.after2);
    }
}

TEST(Layer2Core, SilenceGetsTheSmallestScaleFactors) {
    auto handle = OpenCoder(48000, 2, 384, kOptionCRC);
    FeedCoder(*handle, std::vector<float>(2304, 0.0f));
    FeedCoder(*handle, std::vector<float>(2304, 0.0f));
    const Layer2Core& core = *handle->engine->core;
    for (int ch = 0; ch < 2; ++ch) {
        for (int g = 0; g < 3; ++g) {
            for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(core.scaleIndex[ch][g][sb], sb < 27 ? 62u : 63u);
        }
    }
}

TEST(Layer2Core, SamplesAtTheirScaleFactorStayInsideTheQuantiser) {
    auto handle = OpenCoder(48000, 2, 384, 0);
    Layer2Core& core = *handle->engine->core;
    const AllocTable& alloc = *handle->engine->frame.alloc;
    // Subband 5 (allocation index 1..15 of Table B.2a) in channel 0: every
    // quantiser, with samples at plus and minus the scale factor.
    for (uint32_t ba = 1; ba < 16; ++ba) {
        SCOPED_TRACE(testing::Message() << "allocation " << ba << ", " << alloc[5][ba].steps << " steps");
        std::memset(core.bitAlloc, 0, sizeof core.bitAlloc);
        core.bitAlloc[0][5] = ba;
        for (int g = 0; g < 3; ++g) {
            core.scaleIndex[0][g][5] = 3;  // scale factor 1.0
            for (int b = 0; b < 12; ++b) core.sbSample[0][g][b][5] = (b % 2 ? -1.0f : 1.0f) * kScaleFactors[3];
        }
        QuantizeSamples(core);
        for (int g = 0; g < 3; ++g) {
            for (int b = 0; b < 12; ++b) {
                const uint32_t code = core.quantized[0][g][b][5];
                EXPECT_LT(code, uint32_t(alloc[5][ba].steps));
                EXPECT_EQ(code, b % 2 ? 0u : uint32_t(alloc[5][ba].steps - 1));
            }
        }
    }
}

TEST(Layer2Core, JointStereoCodesTheMeanOfBothChannels) {
    auto handle = OpenCoder(48000, 2, 128, kOptionJointStereo);
    std::vector<float> samples(2304);
    for (size_t i = 0; i < 1152; ++i) {
        samples[2 * i] = 0.3f * std::sin(0.05f * float(i));
        samples[2 * i + 1] = 0.1f * std::sin(0.11f * float(i));
    }
    FeedCoder(*handle, samples);
    FeedCoder(*handle, samples);
    const Layer2Core& core = *handle->engine->core;
    for (int g = 0; g < 3; ++g) {
        for (int b = 0; b < 12; ++b) {
            for (int sb = 0; sb < 27; ++sb) {
                EXPECT_FLOAT_EQ(core.jointSample[g][b][sb],
                                0.5f * (core.sbSample[0][g][b][sb] + core.sbSample[1][g][b][sb]));
            }
        }
    }
}

TEST(Layer2Core, BandLimitZeroesTheSubbandsAboveTheCut) {
    struct Case {
        int32_t rate, channels, kbps;
        int cut;
    };
    // Rows of 11025 to 8000 Hz have no band limit.
    const Case cases[] = {{48000, 2, 384, 31}, {48000, 2, 64, 12}, {44100, 1, 32, 15}, {8000, 1, 32, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s");
        auto handle = OpenCoder(c.rate, c.channels, c.kbps, kOptionLowpass);
        std::vector<float> noise(size_t(1152 * c.channels));
        uint32_t seed = 1;
        for (float& v : noise) {
            seed = seed * 1664525u + 1013904223u;
            v = float(int32_t(seed >> 16) - 32768) / 65536.0f;
        }
        FeedCoder(*handle, noise);
        FeedCoder(*handle, noise);
        const Layer2Core& core = *handle->engine->core;
        for (int sb = 0; sb < 32; ++sb) {
            float peak = 0.0f;
            for (int g = 0; g < 3; ++g) {
                for (int b = 0; b < 12; ++b) peak = std::max(peak, std::fabs(core.sbSample[0][g][b][sb]));
            }
            if (sb >= c.cut) {
                EXPECT_EQ(peak, 0.0f) << sb;
            } else if (sb < 8) {
                EXPECT_GT(peak, 0.0f) << sb;
            }
        }
    }
}

TEST(Layer2Core, AllocationRaisesTheSmallestMaskToNoiseRatioFirst) {
    // 48,000 Hz stereo at 384 kbit/s with CRC, one scale factor per subband,
    // and room for exactly the first steps of `steps` subbands of 0 to 10
    // (2 selection bits, 6 scale bits, a grouped 3-step quantiser of 60).
    struct Case {
        const char* name;
        float base;  // every ratio, dB
        int ch, sb;
        float ratio;  // that pair's ratio
        int steps;
        std::vector<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"the largest ratio first", 20.0f, 1, 9, 21.0f, 1, {{1, 9}}},
        {"even with every mask met", -20.0f, 1, 9, -19.0f, 1, {{1, 9}}},
        {"ties to the lower channel, then the lower subband", 5.0f, 0, 0, 5.0f, 2, {{0, 0}, {0, 1}}},
        {"after one step the others come first", 30.0f, 0, 4, 33.0f, 2, {{0, 4}, {0, 0}}},
    };
    auto handle = OpenCoder(48000, 2, 384, kOptionCRC);
    FeedCoder(*handle, std::vector<float>(2304, 0.1f));
    Layer2Core& core = *handle->engine->core;
    const FrameParams& frame = handle->engine->frame;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                core.smr[ch][sb] = c.base;
                core.scfsi[ch][sb] = 2;
            }
        }
        core.smr[c.ch][c.sb] = c.ratio;
        int32_t fixed = 32 + 16;
        for (int sb = 0; sb < frame.sbLimit; ++sb) fixed += 2 * (*frame.alloc)[sb][0].bits;
        int32_t adb = fixed + c.steps * (2 + 6 + 60);
        MainBitAllocation(core, adb);
        EXPECT_EQ(adb, 0);
        uint32_t expected[2][32] = {};
        for (const auto& [ch, sb] : c.expected) expected[ch][sb] = 1;
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(core.bitAlloc[ch][sb], expected[ch][sb]) << ch << " " << sb;
        }
    }
}

TEST(Layer2Core, AllocationUsesTheFrameAndLeavesLessThanAStep) {
    auto handle = OpenCoder(44100, 2, 192, kOptionCRC);
    std::vector<float> samples(2304);
    for (size_t i = 0; i < 1152; ++i) {
        samples[2 * i] = 0.4f * std::sin(0.07f * float(i)) + 0.1f * std::sin(1.9f * float(i));
        samples[2 * i + 1] = 0.2f * std::sin(0.5f * float(i));
    }
    FeedCoder(*handle, samples);
    FeedCoder(*handle, samples);
    Layer2Core& core = *handle->engine->core;
    const AllocTable& alloc = *handle->engine->frame.alloc;
    const int32_t available = (core.wholeSlots + core.extraSlot) * 8;
    int32_t adb = available;
    MainBitAllocation(core, adb);
    EXPECT_GE(adb, 0);
    // The cheapest step left: a new subband costs at least its selection
    // bits, one scale factor and a grouped 3-step quantiser (60 bits).
    EXPECT_LT(adb, 2 + 6 + 60 + 12 * 3 * 16);
    int32_t used = 32 + 16;
    for (int sb = 0; sb < handle->engine->frame.sbLimit; ++sb) {
        for (int ch = 0; ch < 2; ++ch) {
            used += alloc[sb][0].bits;
            const uint32_t ba = core.bitAlloc[ch][sb];
            if (!ba) continue;
            used += 2 + kScaleFactorBits[core.scfsi[ch][sb]] + 12 * alloc[sb][ba].group * alloc[sb][ba].bits;
        }
    }
    EXPECT_EQ(used + adb, available);
}

// At the HDV setting (48,000 Hz stereo, 384 kbit/s), on a sweep from 50 Hz
// to 20 kHz in both channels: every frame meets every mask of the model, and
// subbands whose signal lies below the threshold in quiet take no more than
// 5 % of the sample bits while an audible subband could still take a finer
// quantiser. (Once every audible subband is at its finest, the frame's
// remaining bits go to the quiet ones, as the allocation fills every frame.)
TEST(Layer2Core, SweepMeetsEveryMaskAndCodesNoSilenceWhileAudibleSubbandsCanGrow) {
    auto handle = OpenCoder(48000, 2, 384, kOptionCRC);
    const Layer2Core& core = *handle->engine->core;
    const FrameParams& frame = handle->engine->frame;
    const AllocTable& alloc = *frame.alloc;
    const PsychoModel& model = *core.psycho;
    constexpr int kFrames = 125;  // three seconds
    double phase = 0.0;
    int64_t totalBits = 0, quietBitsWithRoom = 0, unmet = 0;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<float> samples(2304);
        for (int i = 0; i < 1152; ++i) {
            const double t = double(f * 1152 + i) / (kFrames * 1152.0);
            phase += 2.0 * M_PI * (50.0 + 19950.0 * t) / 48000.0;
            samples[2 * i] = samples[2 * i + 1] = float(0.5 * std::sin(phase));
        }
        FeedCoder(*handle, samples);
        if (f == 0) continue;  // the first feed only fills the look-ahead
        bool audibleRoom = false;
        int64_t quietBits = 0;
        for (int sb = 0; sb < frame.sbLimit; ++sb) {
            // Both channels carry the same signal, so the model's energies,
            // left from the second channel's last pass, describe either.
            double energy = 0.0, quiet = 0.0;
            for (int j = 16 * sb; j <= 16 * sb + 16; ++j) {
                energy += model.energy[j];
                quiet += model.absThreshold[j];
            }
            for (int ch = 0; ch < 2; ++ch) {
                const uint32_t ba = core.bitAlloc[ch][sb];
                if (core.snrTable[ba ? alloc[sb][ba].quant + 1 : 0] < core.smr[ch][sb]) ++unmet;
                const int64_t bits = ba ? 12 * alloc[sb][ba].group * alloc[sb][ba].bits : 0;
                totalBits += bits;
                if (energy < quiet) {
                    quietBits += bits;
                } else if (ba + 1 < (1u << alloc[sb][0].bits)) {
                    audibleRoom = true;
                }
            }
        }
        if (audibleRoom) quietBitsWithRoom += quietBits;
    }
    EXPECT_EQ(unmet, 0);
    ASSERT_GT(totalBits, 0);
    EXPECT_LE(double(quietBitsWithRoom) / double(totalBits), 0.05) << quietBitsWithRoom << " of " << totalBits;
}

}  // namespace
}  // namespace mp2enc
