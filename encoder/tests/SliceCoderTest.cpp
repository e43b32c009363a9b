// The slice coders at the bit level: skipped macroblocks and the address
// increment escape, what a B macroblock needs to be skipped, a one-macroblock
// row, motion vector components, and the rate-distortion bit estimates
// against the bits the coders really write.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestTables.h"
#include "encoder/coding/SliceCoder.h"
#include "encoder/decide/PDecision.h"
#include "encoder/decide/RateDistortion.h"
#include "encoder/quant/Quantisers.h"
#include "encoder/tables/VlcTables.h"
#include "encoder/vlc/CoefficientVlc.h"

namespace slice_coder {

// The bits of a byte buffer as '0' and '1' characters.
std::string Bits(const uint8_t* bytes, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        for (int b = 7; b >= 0; --b) s += (bytes[i] >> b & 1) ? '1' : '0';
    return s;
}

// One picture row of macroblocks for the P or B coder, at a fixed scale of 10
// (second pass, activity equal to the average).
class Row {
public:
    explicit Row(int macroblocks) : count_(macroblocks), info_(macroblocks), coefficients_(384 * macroblocks),
          levels_(384 * macroblocks), recon_(macroblocks), stream_(4096) {
        for (M2V::MacroblockCodingInfo& i : info_) {
            i = {};
            i.motionType = 2;
            i.activity = 1000;
        }
    }
    M2V::MacroblockCodingInfo& at(int m) { return info_[m]; }
    // A macroblock whose first block has a large DC difference, so that it keeps coefficients.
    void giveCoefficients(int m) {
        info_[m].coded = -1;
        coefficients_[384 * static_cast<size_t>(m)] = 2000;
    }
    // The coded row after the 38 bits of the slice header.
    std::string code(M2V::KernelId id, int framePredFrameDct = 1) {
        M2V::CodingJobResult result;
        M2V::CodingJobRecord job;
        job.framePredFrameDct = framePredFrameDct;
        job.mbRowsInPicture = 1;
        job.mbPerRow = count_;
        job.rowCount = 1;
        job.fCodeH = job.fCodeV = 4;
        job.averageActivity = 1000;
        job.pass = 2;
        job.baseScale = job.previousScale = 10;
        job.outputPos = stream_.data();
        job.coefficients = coefficients_.data();
        job.records = info_.data();
        job.quantisedOut = levels_.data();
        job.resultsOut = recon_.data();
        job.tables = &t_.coding;
        job.result = &result;
        EXPECT_TRUE(M2V::RunCodingJob(id, job));
        std::vector<uint8_t> bytes(stream_.begin(), stream_.begin() + result.bytes);
        for (int bit = 32; bit > result.freeBits; bit -= 8) bytes.push_back(static_cast<uint8_t>(result.accumulator >> (bit - 8)));
        const std::string bits = Bits(bytes.data(), bytes.size());
        EXPECT_EQ(bits.substr(0, 38), "00000000000000000000000100000001" "00101" "0");
        return bits.substr(38);
    }
    const M2V::ReconRecord& recon(int m) const { return recon_[m]; }

private:
    EncoderTest::Tables t_;
    int count_;
    std::vector<M2V::MacroblockCodingInfo> info_;
    std::vector<int16_t> coefficients_, levels_;
    std::vector<M2V::ReconRecord> recon_;
    std::vector<uint8_t> stream_;
};

TEST(SliceCoder, FortySkippedMacroblocksAreEscapePlusSeven) {
    // 42 macroblocks: the first and last have no coefficients and no vector,
    // 1 .. 39 are skipped, 40 has coefficients.
    Row row(42);
    row.giveCoefficients(40);
    const std::string bits = row.code(M2V::VEO_P_RC_Q_VLC);
    // Macroblock 0, sent as motion compensation with a zero vector:
    // increment 1, "MC, not coded", motion codes 0 and 0.
    EXPECT_EQ(bits.substr(0, 6), "1" "001" "1" "1");
    // Macroblock 40: macroblock_escape, then the increment 7.
    EXPECT_EQ(bits.substr(6, 16), "00000001000" "00010");
    EXPECT_EQ(row.recon(0).coded, 0);
    EXPECT_EQ(row.recon(0).flags, 0u) << "the forced forward flag is not for the reconstruction";
    EXPECT_NE(row.recon(40).coded, 0);
    EXPECT_EQ(row.recon(40).scale, 10);
}

TEST(SliceCoder, OneMacroblockRowIsFirstAndLast) {
    Row row(1);
    EXPECT_EQ(row.code(M2V::VEO_P_RC_Q_VLC).substr(0, 6), "1" "001" "1" "1");
}

TEST(SliceCoder, BMacroblocksAreSkippedOnlyWithTheSameFramePrediction) {
    // Macroblock 0: backward, vector (2, 0), no coefficients. Increment 1,
    // "back, not coded" 010, frame_motion_type 10, motion code 1 (01) with
    // sign 0 and residual 001 for 2, motion code 0 for 0: 13 bits. Macroblock 1
    // repeats it; macroblock 2 (the last) is written anyway.
    struct Case {
        const char* name;
        int motionType, type;
        int32_t x;
        bool skipped;
    };
    const Case cases[] = {
        {"the same prediction", 2, M2V::kMbBackward, 2, true},
        {"field-based", 1, M2V::kMbBackward, 2, false},
        {"another vector", 2, M2V::kMbBackward, 4, false},
        {"another direction", 2, M2V::kMbForward, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row(3);
        for (int m = 0; m < 3; ++m) {
            row.at(m).macroblockType = M2V::kMbBackward;
            row.at(m).vectors[M2V::VectorWord(0, 1, 0)] = 2;
        }
        row.at(1).motionType = c.motionType;
        row.at(1).macroblockType = c.type;
        row.at(1).vectors[M2V::VectorWord(0, c.type == M2V::kMbForward ? 0 : 1, 0)] = c.x;
        row.at(1).vectors[M2V::VectorWord(1, 1, 0)] = c.x;
        const std::string bits = row.code(M2V::VEO_B_RC_Q_VLC, 0);
        EXPECT_EQ(bits.substr(0, 13), "1" "010" "10" "01" "0" "001" "1");
        // Next: macroblock 2 with increment 2 ("011"), or macroblock 1 with increment 1.
        EXPECT_EQ(bits.substr(13, c.skipped ? 3 : 1), c.skipped ? "011" : "1");
    }
}

TEST(SliceCoder, MotionComponentsAndTheirEstimates) {
    const EncoderTest::Tables t;
    // f_code 1: a difference of 16 wraps to -16, motion_code -16 without residual.
    {
        static uint8_t stream[64];
        M2V::OutputWindow window;
        M2V::CodingBitWriter w{};
        M2V::OpenOutputWindow(window, w, {stream, 32, 0});
        M2V::PutMotionComponent(16, 1, t.coding, w);
        EXPECT_EQ(M2V::BitPosition(w), 11);
        EXPECT_EQ(w.accumulator >> 21, 0b00000011001u);  // -16
    }
    // The estimate of the rate-distortion decision is what the coder writes.
    for (uint32_t f = 1; f <= 4; ++f)
        for (int32_t delta = -16 << (f - 1); delta < (16 << (f - 1)); ++delta) {
            static uint8_t stream[64];
            M2V::OutputWindow window;
            M2V::CodingBitWriter w{};
            M2V::OpenOutputWindow(window, w, {stream, 32, 0});
            M2V::PutMotionComponent(delta, static_cast<int32_t>(f), t.coding, w);
            ASSERT_EQ(static_cast<uint32_t>(M2V::BitPosition(w)), M2V::MotionVectorBits(delta, f, t.coding))
                << "f_code " << f << " delta " << delta;
        }
    EXPECT_EQ(M2V::MotionVectorBits(0, 1, t.coding), 1u);
    EXPECT_EQ(M2V::MotionVectorBits(17, 1, t.coding), M2V::MotionVectorBits(-15, 1, t.coding));
}

TEST(SliceCoder, CoefficientEstimatesMatchTheCodedBits) {
    const EncoderTest::Tables t;
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const bool intra = round % 2 == 0, mpeg1 = round % 3 == 0, alternate = round % 5 == 0;
        const uint8_t* scan = alternate ? M2V::kAlternateScanOffsets : M2V::kZigzagScanOffsets;
        // Sparse levels, some large enough for escapes.
        alignas(16) int16_t levels[384] = {};
        for (int i = 0; i < 384; ++i) {
            const uint32_t r = rng() % 100;
            if (r < 12) levels[i] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
            else if (r < 14) levels[i] = static_cast<int16_t>(static_cast<int>(rng() % 400) - 200);
        }
        if (intra)
            for (int b = 0; b < 4; ++b) levels[64 * b] = static_cast<int16_t>(rng() % 200);
        M2V::CoefficientMap maps[6];
        uint32_t pattern = 0;
        for (int b = 0; b < 4; ++b) {
            maps[b] = M2V::BuildCoefficientMap(levels + 64 * b, scan);
            if (intra || (maps[b].words[0] | maps[b].words[1])) pattern |= 8u >> b;
        }
        if (!pattern) continue;
        static uint8_t stream[4096];
        M2V::OutputWindow window;
        M2V::CodingBitWriter w{};
        M2V::OpenOutputWindow(window, w, {stream, 32, 0});
        M2V::DcPredictors predictors;
        predictors.values[0] = 37;
        // The luminance blocks only: chrominance pattern bits clear.
        M2V::CodeBlocks(levels, intra ? 0x3C : pattern << 2, intra ? &predictors : nullptr, maps, t.coding, scan, w,
                        alternate, mpeg1);
        int32_t dc = 37;
        EXPECT_EQ(static_cast<uint32_t>(M2V::BitPosition(w)),
                  M2V::EstimateCoefficientBits(levels, intra ? 15 : pattern, intra ? &dc : nullptr, maps, t.coding, scan,
                                               mpeg1));
        if (intra) {
            EXPECT_EQ(dc, predictors.values[0]);
        }
    }
}

}  // namespace slice_coder
