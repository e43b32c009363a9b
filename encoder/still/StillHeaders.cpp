/*
 * Turns encoder settings into the parameter structs of a still stream and writes its MPEG-2
 * headers bit by bit. The Pack functions run first and fill the structs; the Write functions then
 * read them and append to the shared bit writer, in the order the caller chooses. Each header
 * opens with an aligned start code.
 */
#include "encoder/still/StillHeaders.h"

#include "encoder/tables/VlcTables.h"

namespace M2V {

namespace {

// Start codes must begin on a byte boundary. Aligning here lets a header end in the middle of a
// byte, because the next start code fills the rest with zero bits.
void StartCode(StillBitWriterBE& writer, uint32_t code) {
    writer.align();
    writer.put(code, 32);
}

}  // namespace

// The fields are not masked, so each must already fit its width: a pictures value above 63 would
// spill into the seconds.
uint32_t PackTimeCode(const TimeCode& tc) {
    return tc.dropFrame << 24 | tc.hours << 19 | tc.minutes << 13 | 1u << 12 | tc.seconds << 6 |
           tc.pictures;
}

void PackStillSequenceParams(StillSequenceParams& out, const EncoderSettings& settings) {
    out.horizontalSize = settings.width;
    out.verticalSize = settings.height;
    out.aspectRatioCode = settings.aspectRatio;
    if (settings.videoFormat == 1) out.frameRateCode = 3;
    else if (settings.videoFormat == 2) out.frameRateCode = 4;
    else out.frameRateCode = settings.frameRateIndex;
    // Units of 400 bit/s, rounded up: 1000001 gives 1000400 / 400 = 2501. The sum is 64-bit so
    // that adding 399 cannot wrap.
    out.bitRateValue = static_cast<uint32_t>((uint64_t{settings.maxBitRate} + 399) / 400);
}

void PackStillDisplayParams(StillDisplayParams& out, const EncoderSettings& settings) {
    out.videoFormat = settings.videoFormat;
    out.colourDescription = 0;
    // These values stay in the struct but are not written unless colourDescription becomes 1
    // below.
    out.colourPrimaries = out.transferCharacteristics = out.matrixCoefficients = 2;
    if (settings.videoFormat == 1) {
        out.colourDescription = 1;
        out.colourPrimaries = 5;
        out.transferCharacteristics = 5;
        out.matrixCoefficients = 6;
    } else if (settings.videoFormat == 2) {
        out.colourDescription = 1;
        out.colourPrimaries = 6;
        out.transferCharacteristics = 6;
        out.matrixCoefficients = 6;
    }
    out.displayHorizontalSize = settings.width;
    out.displayVerticalSize = settings.height;
}

uint32_t PackStillTimeCode(StillTimeCode& out, const EncoderSettings& settings) {
    out.packed = PackTimeCode(settings.startTimeCode);
    return out.packed;
}

void WriteStillSequenceHeader(const StillSequenceParams& p, StillBitWriterBE& writer) {
    StartCode(writer, 0x000001B3);
    writer.put((p.horizontalSize & 0xFFF) << 20 | (p.verticalSize & 0xFFF) << 8 |
                   (p.aspectRatioCode & 0xF) << 4 | (p.frameRateCode & 0xF),
               32);
    // bit_rate_value, marker, vbv_buffer_size_value 112, constrained 0, load_intra 1
    writer.put((p.bitRateValue & 0x3FFFF) << 13 | 0x11C1, 31);
    // The weights go out in zigzag order. With the bit after them the header takes 32 + 31 + 512 +
    // 1 = 576 bits after its start code, a whole number of bytes.
    for (int k = 0; k < 64; ++k)
        writer.put(kDefaultIntraMatrix[RasterOfElement(ScanElement(kZigzagScanOffsets, k))], 8);
    writer.put(0, 1);  // load_non_intra_quantiser_matrix
}

void WriteStillSequenceExtension(const StillSequenceParams& p, StillBitWriterBE& writer) {
    StartCode(writer, 0x000001B5);
    // Carries the top two bits of the 14-bit sizes, whose low 12 bits are in the sequence header:
    // width 5000 splits into 1 here and 904 there. The constant is zero in these four bits, so OR
    // is enough.
    writer.put(0x148A0001u | ((p.horizontalSize >> 12) & 3) << 15 | ((p.verticalSize >> 12) & 3) << 13,
               32);
    writer.put(0, 16);
}

void WriteStillDisplayExtension(const StillDisplayParams& p, StillBitWriterBE& writer) {
    StartCode(writer, 0x000001B5);
    if (p.colourDescription == 1) {
        writer.put(0x20000000u | (p.videoFormat & 7) << 25 | 1u << 24 | (p.colourPrimaries & 0xFF) << 16 |
                       (p.transferCharacteristics & 0xFF) << 8 | (p.matrixCoefficients & 0xFF),
                   32);
    } else {
        writer.put(0x20 | (p.videoFormat & 7) << 1, 8);
    }
    writer.put((p.displayHorizontalSize & 0x3FFF) << 15 | 1u << 14 | (p.displayVerticalSize & 0x3FFF), 29);
}

void WriteStillGOPHeader(const StillTimeCode& timeCode, StillBitWriterBE& writer) {
    StartCode(writer, 0x000001B8);
    writer.put((timeCode.packed & 0x1FFFFFF) << 2 | 2, 27);  // closed_gop 1, broken_link 0
}

void WriteStillPictureHeader(StillBitWriterBE& writer) {
    StartCode(writer, 0x00000100);
    writer.put(0x3FFFE, 30);  // temporal_reference 0, intra, vbv_delay 0xFFFF
}

void WriteStillPictureCodingExtension(StillBitWriterBE& writer) {
    StartCode(writer, 0x000001B5);
    writer.put(0x8FFFFB49u, 32);
    writer.put(2, 2);  // progressive_frame 1, composite_display_flag 0
}

}  // namespace M2V
