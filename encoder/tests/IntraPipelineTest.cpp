// An intra picture through the pipeline's own stages: intake into strips,
// the intra transform job, the macroblock quantiser, the first coefficient
// table through the output window, and the reconstruction job. The stream is
// decoded by ffmpeg; the encoder's reconstruction must agree with it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DecoderCheck.h"
#include "TestTables.h"
#include "encoder/coding/CodingTransfers.h"
#include "encoder/intake/PictureIntake.h"
#include "encoder/quant/Quantisers.h"
#include "encoder/still/StillHeaders.h"
#include "encoder/tables/VlcTables.h"
#include "encoder/transform/TransformJobs.h"
#include "encoder/vlc/CoefficientVlc.h"

namespace {

// Both dimensions are multiples of 16, giving 11 x 9 = 99 whole macroblocks, so a strip is exactly
// kHeight lines and no padding enters the comparisons.
constexpr int kWidth = 176, kHeight = 144, kColumns = kWidth / 16, kRows = kHeight / 16;
constexpr int kMacroblocks = kColumns * kRows;

// Each stage hands its buffer to the next: strips, coefficients, levels. The levels then go two
// ways, into the bitstream for ffmpeg and into the reconstruction job, and the two pictures that
// come out are compared.
TEST(IntraPipeline, CodedPictureDecodesAndMatchesTheReconstruction) {
    const EncoderTest::Tables t;
    // Source: 2vuy with shading, edges and some texture.
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * 2 * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = frame.data() + (static_cast<size_t>(y) * kWidth + x) * 2;
            // Shading and blocks together can leave the 8-bit range, so the sum is clamped before
            // the cast could wrap it.
            p[1] = static_cast<uint8_t>(std::clamp(
                static_cast<int>(120 + 60 * std::sin(x / 9.0) * std::cos(y / 13.0) + ((x / 24 + y / 20) % 2) * 40), 0, 255));
            p[0] = static_cast<uint8_t>((x & 1) ? 100 + y / 2 : 160 - x / 3);
        }

    std::vector<uint8_t> luma(static_cast<size_t>(kColumns) * 16 * kHeight);
    std::vector<uint8_t> chroma(luma.size() / 2);
    std::vector<M2V::ActivityRecord> activity(kMacroblocks);
    M2V::FilterJobResult filterResult;
    // Both filter strengths are 0, so the strips hold the source luminance unchanged and the
    // decoded picture can be measured against frame itself.
    M2V::FilterJobArgs intake{0, 1, 0, kRows, kHeight, kColumns, 0, kRows, kWidth * 2, kHeight, 0, 0,
                              frame.data(), luma.data(), chroma.data(), &filterResult, activity.data()};
    M2V::RunFilterJob(intake);

    // A macroblock takes 384 values: six blocks of 64.
    std::vector<int16_t> coefficients(static_cast<size_t>(kMacroblocks) * 384);
    std::vector<M2V::MacroblockCodingInfo> info(kMacroblocks);
    M2V::TransformJobArgs transform{kRows, kColumns, 0, kRows, 0, luma.data(), chroma.data(), nullptr,
                                    nullptr, coefficients.data(), info.data(), &t.dct, activity.data()};
    M2V::RunIntraTransformJob(transform);
    EXPECT_EQ(info[5].macroblockType, M2V::kMbIntra);
    // The intake ran with frame DCT only, so the transform must not pick field DCT.
    EXPECT_EQ(info[5].fieldDct, 0);

    // Headers, with intra_vlc_format 0 in the picture coding extension.
    alignas(16) static uint8_t stream[1 << 18];
    M2V::EncoderSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    M2V::StillSequenceParams sequence;
    M2V::StillDisplayParams display;
    M2V::StillTimeCode timeCode;
    M2V::PackStillSequenceParams(sequence, settings);
    M2V::PackStillDisplayParams(display, settings);
    M2V::PackStillTimeCode(timeCode, settings);
    // The writer is given less than the whole array, keeping kStreamBufferSlack bytes in reserve
    // at its end.
    M2V::StillBitWriterBE headers(stream, sizeof stream - M2V::kStreamBufferSlack, true);
    M2V::WriteStillSequenceHeader(sequence, headers);
    M2V::WriteStillSequenceExtension(sequence, headers);
    M2V::WriteStillDisplayExtension(display, headers);
    M2V::WriteStillGOPHeader(timeCode, headers);
    M2V::WriteStillPictureHeader(headers);
    headers.align();
    headers.put(0x000001B5, 32);
    headers.put(0x8FFFFB41u, 32);
    // The extension ends 34 bits after its start code, off a byte boundary; the AlignBits before
    // the first slice pads it.
    headers.put(2, 2);

    constexpr int kScale = 4;
    M2V::OutputWindow window;
    M2V::CodingBitWriterBE w;
    // The window continues from the header writer's position, free bits and accumulator, so the
    // unfinished word carries over and nothing is flushed between the two writers.
    M2V::OpenOutputWindow(window, w, {headers.writePos, headers.freeBits, headers.accumulator});
    std::vector<int16_t> levels(coefficients.size());
    std::vector<M2V::ReconRecord> records(kMacroblocks);
    for (int r = 0; r < kRows; ++r) {
        M2V::AlignBits(w);
        M2V::PutBits(0x00000101u + static_cast<uint32_t>(r), 32, w);
        // The five-bit scale code is half of kScale, followed by a zero extra bit: code 2 is
        // written as 000100.
        M2V::PutBits((kScale / 2) << 1, 6, w);
        // Fresh predictors for each slice, as the decoder resets its own at every slice start.
        M2V::DcPredictors predictors;
        for (int c = 0; c < kColumns; ++c) {
            const int mb = r * kColumns + c;
            M2V::CoefficientMap maps[6];
            // The quantiser leaves the levels and a map for each block; CodeIntraBlocks needs
            // both, so this call comes first.
            M2V::QuantizeIntraMacroblock(&coefficients[384 * mb], &levels[384 * mb], kScale, 2, maps, t.coding,
                                         false, false);
            M2V::PutBits(1, 1, w);  // address increment
            M2V::PutBits(1, 1, w);  // intra
            M2V::CodeIntraBlocks(&levels[384 * mb], predictors, maps, t.coding, M2V::kZigzagScanOffsets, w,
                                 false, false);
            M2V::DrainOutputWindow(w);
            // The record must carry the scale the quantiser used, or the reconstruction would
            // dequantise with another step.
            records[mb] = {1, 0, 0, 63, kScale, {}};
        }
    }
    M2V::AlignBits(w);
    M2V::PutBits(0x000001B7, 32, w);
    M2V::CodingStreamEnd end;
    M2V::CloseOutputWindow(w, end);
    // Whole bytes come from two counts: those the header writer had finished, and end.bytes
    // counted from where the window took over.
    std::vector<uint8_t> bytes(stream, stream + (headers.writePos - stream) + end.bytes);
    // Used bits fill the word from the top. With freeBits at 16, the loop adds accumulator >> 24
    // and then >> 16, and stops.
    for (int bit = 32; bit > end.freeBits; bit -= 8)  // the partial word, byte aligned
        bytes.push_back(static_cast<uint8_t>(end.accumulator >> (bit - 8)));

    std::vector<uint8_t> reconLuma(luma.size()), reconChroma(chroma.size());
    // Starts from the quantised levels, as a decoder does, not from the transform's coefficients.
    M2V::ReconJobArgs recon{0, kRows, kColumns, 0, kRows, 2, levels.data(), nullptr, records.data(), &t.idct,
                            reconLuma.data(), reconChroma.data()};
    M2V::RunIntraReconJob(recon);
    std::vector<uint8_t> reconRaster(static_cast<size_t>(kWidth) * kHeight), source(reconRaster.size());
    // Strips are turned back into raster lines, and the source luminance is picked out of the
    // packed frame, so that all three pictures share one layout.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            reconRaster[static_cast<size_t>(y) * kWidth + x] =
                reconLuma[static_cast<size_t>(x / 16) * 16 * kHeight + 16 * y + x % 16];
            source[static_cast<size_t>(y) * kWidth + x] = frame[(static_cast<size_t>(y) * kWidth + x) * 2 + 1];
        }

    EncoderTest::TempFolder folder;
    const EncoderTest::DecodedLuma ff = EncoderTest::DecodeWithFfmpeg(folder, bytes, kWidth, kHeight);
    ASSERT_TRUE(ff.ok) << ff.error;
    // With a peak of 255, 38 dB allows a mean squared error of about 10, the loss of quantising.
    // The 50 dB below allows only about 0.65, so a wrong level or predictor would soon show.
    EXPECT_GT(EncoderTest::LumaPsnr(ff.luma, source), 38.0);
    // Encoder and decoder reconstructions differ only by inverse-transform rounding.
    EXPECT_GT(EncoderTest::LumaPsnr(ff.luma, reconRaster), 50.0);
}

}  // namespace
