/*
 * Writes the sequence, group, picture and user data headers field by field into ctx.out. Each
 * writer begins with StartCode, which fills the previous header's last byte with zero bits, so no
 * writer pads its own end. Sizes and rates too wide for the sequence header are split: putBits
 * keeps their low bits there, and the sequence extension carries the high ones. With an index
 * block attached, its GOP word must be reserved before the sequence and GOP headers, and its
 * picture word before the picture headers.
 */
#include "encoder/bitstream/Headers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoder/bitstream/IndexBlock.h"
#include "encoder/ratectl/RCBase.h"
#include "encoder/tables/VlcTables.h"

namespace M2X {

const char kEncoderIdentification[] = "Torvel MPEG-2 video encoder";

namespace {

// Aligns, notes the byte offset of the start code and writes it.
size_t StartCode(EncoderContext& ctx, uint32_t code) {
    ctx.out.alignToByte();
    const size_t offset = static_cast<size_t>(ctx.out.bitPosition() / 8);
    ctx.out.putBits(code, 32);
    return offset;
}

void PutMatrix(BitWriter& out, const uint8_t* raster) {
    // The matrix is held in raster order but sent in zigzag order, whatever ctx.alternateScan
    // says.
    for (int k = 0; k < 64; ++k)
        out.putBits(raster[M2V::RasterOfElement(M2V::ScanElement(M2V::kZigzagScanOffsets, k))], 8);
}

}  // namespace

void writeSequenceHeader(EncoderContext& ctx) {
    BitWriter& out = ctx.out;
    StartCode(ctx, kSequenceHeaderCode);
    out.putBits(ctx.horizontalSize, 12);
    out.putBits(ctx.verticalSize, 12);
    out.putBits(ctx.aspectRatioCode, 4);
    out.putBits(ctx.frameRateCode, 4);
    // A bitRateValue of 300000 leaves 37856 here (its low 18 bits) and 1 in the sequence
    // extension.
    out.putBits(ctx.bitRateValue, 18);
    // Marker bit, set to 1 so that a long run of zeros cannot imitate a start code.
    out.putBits(1, 1);
    out.putBits(ctx.vbvBufferSize, 10);
    out.putBits(ctx.constrainedParametersFlag, 1);
    out.putBits(ctx.loadIntraMatrix, 1);
    if (ctx.loadIntraMatrix) PutMatrix(out, ctx.intraMatrix);
    out.putBits(ctx.loadNonIntraMatrix, 1);
    if (ctx.loadNonIntraMatrix) PutMatrix(out, ctx.nonIntraMatrix);
    // Counted from the start of the output, this is 12 bytes without matrices, 76 with one and 140
    // with both. noteSequenceHeader compares against these totals, so the header has to come first
    // in the output.
    if (ctx.indexBlock) ctx.indexBlock->noteSequenceHeader(out.byteCount());
}

void writeSequenceExtension(EncoderContext& ctx) {
    BitWriter& out = ctx.out;
    StartCode(ctx, kExtensionStartCode);
    out.putBits(1, 4);
    // An escape bit of 0, three bits of profile and four of level: main profile (4) at main level
    // (8) gives 0x48.
    out.putBits(ctx.profile * 16 + ctx.level, 8);
    out.putBits(ctx.progressiveSequence, 1);
    out.putBits(ctx.chromaFormat, 2);
    out.putBits(ctx.horizontalSize / 4096, 2);
    out.putBits(ctx.verticalSize / 4096, 2);
    out.putBits(ctx.bitRateValue >> 18, 12);
    out.putBits(1, 1);
    out.putBits(ctx.vbvBufferSize / 1024, 8);
    out.putBits(0, 1);
    out.putBits(0, 2);
    out.putBits(0, 5);
}

void writeSequenceDisplayExtension(EncoderContext& ctx) {
    BitWriter& out = ctx.out;
    StartCode(ctx, kExtensionStartCode);
    out.putBits(2, 4);
    out.putBits(ctx.videoFormatCode, 3);
    out.putBits(ctx.colourDescription, 1);
    if (ctx.colourDescription) {
        out.putBits(ctx.colourPrimaries, 8);
        out.putBits(ctx.transferCharacteristics, 8);
        out.putBits(ctx.matrixCoefficients, 8);
    }
    out.putBits(ctx.displayHorizontalSize, 14);
    out.putBits(1, 1);
    out.putBits(ctx.displayVerticalSize, 14);
}

void writeGopHeader(EncoderContext& ctx, uint32_t closedGop, uint32_t timeCode) {
    BitWriter& out = ctx.out;
    const size_t offset = StartCode(ctx, kGroupStartCode);
    out.putBits(timeCode, 25);
    out.putBits(closedGop, 1);
    out.putBits(0, 1);
    if (ctx.indexBlock) ctx.indexBlock->noteGopHeader(offset, closedGop > 0);
}

void writePictureHeader(EncoderContext& ctx, RCBase* rateControl) {
    BitWriter& out = ctx.out;
    const size_t offset = StartCode(ctx, kPictureStartCode);
    if (rateControl) rateControl->computeVbvDelay();
    // putBits would mask the value anyway; masking it in the context keeps that copy equal to what
    // the stream carries.
    ctx.timing.vbvDelay &= 0xFFFF;
    out.putBits(ctx.temporalReference, 10);
    out.putBits(ctx.pictureCodingType, 3);
    out.putBits(ctx.timing.vbvDelay, 16);
    if (ctx.pictureCodingType == 2 || ctx.pictureCodingType == 3) {
        out.putBits(0, 1);
        // MPEG-2 fixes these header codes at 7 and carries the real ones in the picture coding
        // extension.
        out.putBits(ctx.isMPEG1 ? ctx.fCode[0][0] : 7, 3);
    }
    if (ctx.pictureCodingType == 3) {
        out.putBits(0, 1);
        out.putBits(ctx.isMPEG1 ? ctx.fCode[1][0] : 7, 3);
    }
    out.putBits(0, 1);
    if (ctx.indexBlock) ctx.indexBlock->notePictureHeader(offset, ctx.temporalReference, ctx.pictureCodingType);
}

void writePictureCodingExtension(EncoderContext& ctx) {
    BitWriter& out = ctx.out;
    // The offset also locates the alternate_scan byte below. That byte may still sit in the
    // pending word when this method returns, so a change made through ctx.alternateScanByte lasts
    // only once the word has been stored.
    const size_t offset = StartCode(ctx, kExtensionStartCode);
    out.putBits(8, 4);
    out.putBits(ctx.fCode[0][0], 4);
    out.putBits(ctx.fCode[0][1], 4);
    out.putBits(ctx.fCode[1][0], 4);
    out.putBits(ctx.fCode[1][1], 4);
    out.putBits(ctx.intraDcPrecision, 2);
    out.putBits(ctx.pictureStructure, 2);
    // Structure 3 is a frame picture; in field pictures top_field_first has to be 0.
    out.putBits(ctx.pictureStructure == 3 ? ctx.topFieldFirst : 0, 1);
    out.putBits(ctx.framePredFrameDct, 1);
    out.putBits(0, 1);
    out.putBits(ctx.qScaleType, 1);
    out.putBits(ctx.intraVlcFormat, 1);
    out.putBits(ctx.alternateScan, 1);
    out.putBits(ctx.repeatFirstField, 1);
    out.putBits(ctx.progressiveFrame, 1);
    out.putBits(ctx.progressiveFrame, 1);
    out.putBits(0, 1);
    // alternate_scan is bit 29 after the start code: byte 7, value 4.
    ctx.alternateScanByte = out.outStart + offset + 7;
    if (ctx.indexBlock) ctx.indexBlock->notePictureExtension(ctx.pictureStructure, ctx.repeatFirstField);
}

void writeSequenceEnd(EncoderContext& ctx) { StartCode(ctx, kSequenceEndCode); }

// bytes must not contain a start code prefix (00 00 01), as nothing is escaped here.
void writeUserData(EncoderContext& ctx, const uint8_t* bytes, size_t length) {
    StartCode(ctx, kUserDataStartCode);
    for (size_t i = 0; i < length; ++i) ctx.out.putBits(bytes[i], 8);
}

size_t FormatEncoderSettingsSummary(const EncoderContext& ctx, bool hasMarkers, char* out, size_t capacity) {
    const int written = std::snprintf(out, capacity, "[%ld %ld R%ld w%d e%d%s E%d s0x%x %sV0x%x]",
                                      std::lround(ctx.avgBitRate), long(ctx.totalFrames),
                                      std::lround(ctx.maxBitRate), int(ctx.rateCtlMode), int(ctx.meSearchE),
                                      ctx.meFlag ? "s" : "", int(ctx.meSearchBigE), unsigned(ctx.features),
                                      hasMarkers ? "I " : "", 0u);
    // snprintf reports the untruncated length, so it is cut to what fits in out; capacity must be
    // at least 1.
    return written < 0 ? 0 : std::min(static_cast<size_t>(written), capacity - 1);
}

void writeEncoderUserData(EncoderContext& ctx, bool hasMarkers) {
    char summary[100];
    const size_t summaryLength = FormatEncoderSettingsSummary(ctx, hasMarkers, summary, sizeof summary);
    // Identification, space, summary and newline take at most 27 + 1 + 99 + 1 = 128 bytes, so the
    // 0xFF fill brings every block to 148.
    uint8_t block[kEncoderUserDataBytes + sizeof summary + sizeof kEncoderIdentification];
    size_t length = 0;
    const size_t identificationLength = std::strlen(kEncoderIdentification);
    std::memcpy(block, kEncoderIdentification, identificationLength);
    length += identificationLength;
    block[length++] = ' ';
    std::memcpy(block + length, summary, summaryLength);
    length += summaryLength;
    block[length++] = '\n';
    while (length < kEncoderUserDataBytes) block[length++] = 0xFF;
    writeUserData(ctx, block, length);
}

}  // namespace M2X
