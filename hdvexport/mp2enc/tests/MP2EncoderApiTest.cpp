// The four entry points: argument checks, framing, the drain and the bound
// on the held bytes.

#include "hdvexport/mp2enc/Layer2Tables.h"
#include "hdvexport/mp2enc/MP2Encoder.h"
#include "hdvexport/mp2enc/tests/EncoderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mp2enc {
namespace {

using harness::EncodeWithEntryPoints;

// The refusals tell the settings apart by code: -1 for the rate, -2 for the channels, -3 for the
// bit rate and -4 for the auxiliary option or an option bit that is not accepted. 22,050 Hz is
// refused here although the engine's own open takes it.
TEST(MP2EncoderInit, AcceptsAndRefusesAsTabled) {
    struct Case {
        int32_t rate, channels, kbps, auxOption;
        uint32_t options;
        int32_t expected;
        uint32_t samplesPerCall;
        int32_t frameBytes;
    };
    const Case cases[] = {
        {48000, 2, 384, 0, kMP2OptionCRC, 0, 2304, 1152},
        {44100, 2, 384, 0, kMP2OptionCRC, 0, 2304, 1253},
        {32000, 2, 384, 0, 0, 0, 2304, 1728},
        {48000, 2, 64, 0, 0, 0, 2304, 192},
        {48000, 1, 192, 1, 0, 0, 1152, 576},
        {32000, 1, 32, 0, 0, 0, 1152, 144},
        {48000, 2, 56, 0, 0, -3, 0, 0},
        {48000, 1, 224, 0, 0, -3, 0, 0},
        {48000, 2, 80, 0, 0, -3, 0, 0},
        {22050, 2, 128, 0, 0, -1, 0, 0},
        {96000, 2, 128, 0, 0, -1, 0, 0},
        {48000, 0, 128, 0, 0, -2, 0, 0},
        {48000, 3, 128, 0, 0, -2, 0, 0},
        {48000, 2, 384, 2, 0, -4, 0, 0},
        {48000, 2, 384, -1, 0, -4, 0, 0},
        {48000, 2, 384, 0, 1u << 4, -4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s, aux "
                                        << c.auxOption << ", options " << c.options);
        MP2EncoderState state;
        EXPECT_EQ(MP2EncoderInit(c.rate, c.channels, c.kbps, c.auxOption, c.options, &state), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(state.samplesPerCall, c.samplesPerCall);
            // Frame size is the unpadded one, rounded down: 384 * 144000 / 44100 = 1253.88 gives
            // 1253.
            EXPECT_EQ(state.frameBytes, c.frameBytes);
            EXPECT_NE(state.encoder, nullptr);
        } else {
            // A failed Init keeps nothing (the leak checker would see it).
            EXPECT_EQ(state.encoder, nullptr);
        }
        // Release has to return 0 on a state whose Init failed, and again on one already released,
        // so callers may release without tracking what happened before.
        EXPECT_EQ(MP2EncoderRelease(&state), 0);
        EXPECT_EQ(MP2EncoderRelease(&state), 0);
    }
}

std::vector<int16_t> Tone(size_t frames, int channels, double hz, int32_t rate) {
    std::vector<int16_t> pcm(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const double v = 12000.0 * std::sin(2.0 * M_PI * hz * double(i) / rate);
        // The second channel is the exact negative of the first, as the cast truncates towards
        // zero on both sides. The mean of the two is therefore zero unless something else is
        // added.
        for (int c = 0; c < channels; ++c) pcm[i * size_t(channels) + size_t(c)] = int16_t(c == 0 ? v : -v);
    }
    return pcm;
}

TEST(MP2EncoderEncode, NCallsAndTheDrainGiveNPlusTwoWholeFrames) {
    struct Case {
        int32_t rate;
        int channels;
        int32_t kbps;
    };
    const Case cases[] = {{48000, 2, 384}, {44100, 2, 384}, {32000, 2, 384}, {44100, 1, 56}};
    for (const Case& c : cases) {
        // Zero calls is a case of its own: the drain then gives one frame, not the two that the N
        // + 2 rule would suggest.
        for (size_t calls : {size_t{0}, size_t{1}, size_t{2}, size_t{12}}) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s, "
                                            << calls << " calls");
            const auto encoded =
                EncodeWithEntryPoints(Tone(calls * 1152, c.channels, 997.0, c.rate), c.rate, c.channels, c.kbps,
                                      kMP2OptionCRC);
            ASSERT_EQ(encoded.initResult, 0);
            EXPECT_EQ(encoded.finalResult, 0);
            // The first call takes its samples but hands back no bytes, so a caller must accept
            // success with a zero count.
            EXPECT_EQ(encoded.firstCallBytes, 0u);
            EXPECT_EQ(encoded.frames.size(), calls == 0 ? 1u : calls + 2);
            // A frame spans 1152 samples, or 1152 / 8 = 144 bytes for each bit per sample, and the
            // factor 1000 turns kbit into bits. At 56 kbit/s and 44,100 Hz this gives 182.86, cut
            // to 182.
            const int32_t unpadded = c.kbps * 144000 / c.rate;
            size_t padded = 0;
            for (const auto& frame : encoded.frames) {
                ASSERT_GE(frame.size(), 4u);
                EXPECT_EQ(frame[0], 0xFF);
                EXPECT_EQ(frame[1] & 0xF0, 0xF0);
                // The padding bit in the third header byte announces one extra byte, so at 44,100
                // Hz and 384 kbit/s a frame has 1253 or 1254 bytes.
                const bool padding = (frame[2] & 0x02) != 0;
                EXPECT_EQ(frame.size(), size_t(unpadded + (padding ? 1 : 0)));
                padded += padding;
            }
            // Only 44,100 Hz needs padding, and then the stream keeps to the
            // exact average of 1253.878 bytes at 384 kbit/s to within a byte.
            if (c.rate != 44100) {
                EXPECT_EQ(padded, 0u);
            }
            if (c.rate == 44100 && c.kbps == 384) {
                const double average = 1000.0 * 1152.0 / 44100.0 * 384.0 / 8.0;
                // For 12 calls there are 14 frames and the average asks for 17554.29 bytes.
                // Unpadded frames give 14 * 1253 = 17542, so 12 of them must carry padding to stay
                // within the tolerance.
                EXPECT_NEAR(double(encoded.stream.size()), average * double(encoded.frames.size()), 1.0);
            }
        }
    }
}

TEST(MP2EncoderEncode, FailsBeforeInitAndAfterTheFinalStep) {
    std::vector<int16_t> pcm(2304);
    std::vector<uint8_t> out(kMP2MaxFrameBytes);
    // Starts nonzero so that the check below proves a refused call clears the count.
    uint32_t bytes = 99;
    MP2EncoderState state;
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), -1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(MP2EncoderFinalMP2Frames(out.data(), &bytes, &state), -1);

    ASSERT_EQ(MP2EncoderInit(48000, 2, 384, 0, kMP2OptionCRC, &state), 0);
    // A null argument is refused without spoiling the state, as the valid call that follows has to
    // succeed.
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(nullptr, out.data(), &bytes, &state), -1);
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), nullptr, &bytes, &state), -1);
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), nullptr, &state), -1);
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), 0);
    int frames = 0;
    while (MP2EncoderFinalMP2Frames(out.data(), &bytes, &state) == 0 && bytes > 0) ++frames;
    // One encode call plus the two extra frames of the drain. The final step hands out one frame
    // per call, and success with zero bytes marks the end.
    EXPECT_EQ(frames, 3);
    // Once drained: no more encoding, and the final step keeps giving nothing.
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), -1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(MP2EncoderFinalMP2Frames(out.data(), &bytes, &state), 0);
        EXPECT_EQ(bytes, 0u);
    }
}

TEST(MP2EncoderEncode, RefusesBeforeWritingWhenTheHeldBytesCouldOverflow) {
    std::vector<int16_t> pcm(2304, 1000);
    std::vector<uint8_t> out(kMP2MaxFrameBytes);
    uint32_t bytes = 0;
    MP2EncoderState state;
    ASSERT_EQ(MP2EncoderInit(32000, 2, 384, 0, 0, &state), 0);
    ASSERT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), 0);

    // Pretend the caller has let bytes pile up near the limit.
    state.pendingBytes = kMP2OutBufferBytes - 3000;
    // Gives the pretended bytes a definite content. The 3000 bytes of room left would hold one
    // frame of 1728 bytes but not two, and the call must still be refused.
    for (uint32_t i = 0; i < state.pendingBytes; ++i) state.outBuffer[i] = 0x5A;
    const uint8_t* readPosition = state.readPosition;
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), -2);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(state.pendingBytes, kMP2OutBufferBytes - 3000);
    // An unchanged count and read position show that the refusal came before any held byte was
    // moved.
    EXPECT_EQ(state.readPosition, readPosition);
    EXPECT_EQ(MP2EncoderFinalMP2Frames(out.data(), &bytes, &state), -2);
    // The final step must not mark the engine as flushed when it refuses, or a later retry would
    // lose the frames still inside.
    EXPECT_EQ(state.flushed, 0u);

    // Nothing was taken from the engine: with the pile gone it carries on.
    state.pendingBytes = 0;
    EXPECT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), 0);
}

TEST(MP2EncoderFinal, ReportsAPartialFrameLeftOver) {
    std::vector<uint8_t> out(kMP2MaxFrameBytes);
    uint32_t bytes = 0;
    MP2EncoderState state;
    ASSERT_EQ(MP2EncoderInit(48000, 2, 384, 0, 0, &state), 0);
    std::vector<int16_t> pcm(2304, 0);
    ASSERT_EQ(MP2EncoderEncode16bAudioFrame(pcm.data(), out.data(), &bytes, &state), 0);
    // Three stray bytes in front of the stream break the framing.
    state.outBuffer[0] = state.outBuffer[1] = state.outBuffer[2] = 0;
    state.pendingBytes = 3;
    int32_t result = 0;
    // Earlier calls may succeed, so the loop runs until an error or an empty result. Three frames
    // of 1152 bytes plus the strays make 3459 bytes, which whole frames cannot use up.
    while ((result = MP2EncoderFinalMP2Frames(out.data(), &bytes, &state)) == 0 && bytes > 0) {
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(bytes, 0u);
}

// Recomputes each frame's CRC over the header's last 16 bits, the allocation
// fields and the scale-factor selection information.
class SideInfoReader {
public:
    // Keeps a reference, not a copy, so the frame must outlive the reader.
    SideInfoReader(const std::vector<uint8_t>& frame) : frame_(frame) {}
    // Reads the most significant bit of each byte first and moves the position on, so the order of
    // calls has to match the order of fields. At position 15 it takes the lowest bit of the second
    // byte. The position must stay inside the frame, and count must not exceed 32.
    uint32_t Bits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++bit_) v = (v << 1) | ((frame_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
        return v;
    }
    void Seek(size_t bit) { bit_ = bit; }

private:
    const std::vector<uint8_t>& frame_;
    size_t bit_ = 0;
};

// Shifts the value in from its highest bit, using the polynomial 0x8005. From 0xFFFF, a 1 bit
// gives 0xFFFE because it cancels the outgoing top bit, while a 0 bit gives 0xFFFE ^ 0x8005 =
// 0x7FFB.
void Crc(uint32_t& crc, uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        const uint32_t top = (crc >> 15) & 1u;
        crc = (crc << 1) & 0xFFFFu;
        if (top ^ ((value >> i) & 1u)) crc ^= 0x8005u;
    }
}

TEST(MP2EncoderEncode, EveryFrameCarriesTheRightCRC) {
    struct Case {
        int32_t rate;
        int channels;
        int32_t kbps;
        uint32_t options;
        int table;
    };
    const Case cases[] = {{48000, 2, 384, kMP2OptionCRC, 0},
                          {44100, 2, 384, kMP2OptionCRC, 1},
                          {32000, 1, 48, kMP2OptionCRC, 3},
                          {32000, 2, 64, kMP2OptionCRC | kMP2OptionJointStereo, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s");
        AllocTable alloc{};
        // The table number given in the case must be the one the encoder picks, because it sets
        // the width of every allocation field, and a wrong width would shift all the reads after
        // it.
        const int sbLimit = LoadAllocationTable(c.table, alloc);
        std::vector<int16_t> pcm = Tone(6 * 1152, c.channels, 440.0, c.rate);
        // Adds -1000 to 1000 to each sample, which keeps the two channels from cancelling and
        // stays within 16 bits, as the tone peaks at 12000. The sum is unsigned, and the narrowing
        // cast brings negative values back.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(pcm[i] + ((i * 7919) % 2001) - 1000);
        const auto encoded = EncodeWithEntryPoints(pcm, c.rate, c.channels, c.kbps, c.options);
        ASSERT_EQ(encoded.frames.size(), 8u);
        int jointFrames = 0;
        for (const auto& frame : encoded.frames) {
            SideInfoReader reader(frame);
            reader.Seek(15);
            // A protection bit of 0 means that a CRC follows the header.
            ASSERT_EQ(reader.Bits(1), 0u) << "protection bit";
            uint32_t crc = 0xFFFF;
            reader.Seek(16);
            Crc(crc, reader.Bits(8), 8);
            const uint32_t mode = reader.Bits(2);
            const uint32_t extension = reader.Bits(2);
            Crc(crc, mode, 2);
            Crc(crc, extension, 2);
            Crc(crc, reader.Bits(4), 4);
            // The stored CRC sits between the header and the allocation fields and is not fed into
            // the sum.
            const uint32_t stored = reader.Bits(16);
            const int channels = mode == 3 ? 1 : 2;
            const int jsBound = mode == 1 ? kJointStereoBound[extension] : sbLimit;
            jointFrames += mode == 1;
            uint32_t allocation[2][32] = {};
            for (int sb = 0; sb < sbLimit; ++sb) {
                // From the bound upwards one allocation field serves both channels, so only one is
                // read and summed.
                for (int ch = 0; ch < (sb < jsBound ? channels : 1); ++ch) {
                    allocation[ch][sb] = reader.Bits(alloc[sb][0].bits);
                    Crc(crc, allocation[ch][sb], alloc[sb][0].bits);
                }
                // Selection information is still sent per channel above the bound, so the second
                // channel needs the shared allocation for the pass below.
                if (sb >= jsBound) allocation[1][sb] = allocation[0][sb];
            }
            for (int sb = 0; sb < sbLimit; ++sb) {
                for (int ch = 0; ch < channels; ++ch) {
                    // A subband with no allocation has no selection bits, and reading some anyway
                    // would misplace all that follow.
                    if (allocation[ch][sb]) Crc(crc, reader.Bits(2), 2);
                }
            }
            EXPECT_EQ(stored, crc);
        }
        if (c.options & kMP2OptionJointStereo) {
            // Without a joint frame the shared-field branch would never have been tested.
            EXPECT_GT(jointFrames, 0);
        }
    }
}

}  // namespace
}  // namespace mp2enc
