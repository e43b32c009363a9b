/*
 * Codes one client frame as a complete MPEG-2 still, trying quantiser scales from fine to coarse
 * until the stream fits the byte budget. EncodeStillPicture owns the output buffer and drives the
 * client; CodeStillPicture writes the headers once, saves the writer state and rewinds to it for
 * each attempt. Within an attempt each macroblock is fetched, transformed, quantised and coded
 * before the next. The parameters must be prepared before coding, since the picture size is read
 * from them.
 */
#include "encoder/still/StillPictureEncoder.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/Exceptions.h"
#include "encoder/quant/Quantisers.h"
#include "encoder/transform/ForwardTransform.h"
#include "encoder/vlc/CoefficientVlc.h"

namespace M2V {

namespace {

bool NeedsPaddedCopy(const uint8_t* base, uint32_t rowBytes, uint32_t width, uint32_t height) {
    // Two bytes per pixel over whole macroblocks: width 720 needs 45 * 32 = 1440 bytes, width 724
    // needs 46 * 32 = 1472.
    const uint32_t paddedRowBytes = (width + 15) / 16 * 32;
    // A row shorter than the macroblocks need is copied whatever the width:
    // read in place, the last rows would run past the client's frame.
    return (reinterpret_cast<uintptr_t>(base) & 15) != 0 || rowBytes % 16 != 0 || height % 16 != 0 ||
           rowBytes < paddedRowBytes;
}

}  // namespace

void PrepareStillParams(StillPictureState& state, const EncoderSettings& settings) {
    state.writeSequenceEnd = settings.partialSequence == 0;
    state.paddedCopy.clear();
    PackStillSequenceParams(state.sequence, settings);
    PackStillDisplayParams(state.display, settings);
    PackStillTimeCode(state.timeCode, settings);
}

void FetchStillMacroblock(const uint8_t* frame, uint32_t stride, int row, int column, int16_t* blocks) {
    const uint8_t* mb = frame + static_cast<size_t>(16 * row) * stride + 32 * column;
    for (int line = 0; line < 16; ++line) {
        const uint8_t* src = mb + static_cast<size_t>(line) * stride;
        for (int x = 0; x < 16; ++x) {
            const int block = (line >> 3) * 2 + (x >> 3);
            // In 2vuy the luminance is in the odd bytes; subtracting 128 centres the samples on
            // zero.
            blocks[64 * block + 8 * (line & 7) + (x & 7)] = static_cast<int16_t>(src[2 * x + 1] - 128);
        }
    }
    for (int k = 0; k < 8; ++k) {
        const uint8_t* a = mb + static_cast<size_t>(2 * k) * stride;
        const uint8_t* b = a + stride;
        for (int i = 0; i < 8; ++i) {
            blocks[256 + 8 * k + i] = static_cast<int16_t>(((a[4 * i] + b[4 * i] + 1) >> 1) - 128);
            blocks[320 + 8 * k + i] = static_cast<int16_t>(((a[4 * i + 2] + b[4 * i + 2] + 1) >> 1) - 128);
        }
    }
}

int CodeStillPicture(StillPictureState& state, const uint8_t* frameBase, uint32_t rowBytes,
                     uint32_t budget, StillBitWriterBE& writer) {
    const uint32_t width = state.sequence.horizontalSize;
    const uint32_t height = state.sequence.verticalSize;
    const int mbWidth = static_cast<int>((width + 15) / 16);
    const int mbHeight = static_cast<int>((height + 15) / 16);

    const uint8_t* frame = frameBase;
    uint32_t stride = rowBytes;
    if (NeedsPaddedCopy(frameBase, rowBytes, width, height)) {
        const uint32_t paddedStride = static_cast<uint32_t>(mbWidth) * 32;
        const size_t bytes = static_cast<size_t>(paddedStride) * 16 * mbHeight;
        // Bytes that the row copies do not reach stay 0x80, which the level shift turns into 0, so
        // the padding is flat and cheap to code.
        state.paddedCopy.assign(bytes, 0x80);
        // A source row can be shorter than a padded one; the smaller count keeps the copy inside
        // both.
        const uint32_t copyBytes = std::min(rowBytes, paddedStride);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(state.paddedCopy.data() + static_cast<size_t>(y) * paddedStride,
                        frameBase + static_cast<size_t>(y) * rowBytes, copyBytes);
        frame = state.paddedCopy.data();
        stride = paddedStride;
    }

    WriteStillSequenceHeader(state.sequence, writer);
    WriteStillSequenceExtension(state.sequence, writer);
    WriteStillDisplayExtension(state.display, writer);
    WriteStillGOPHeader(state.timeCode, writer);
    WriteStillPictureHeader(writer);
    WriteStillPictureCodingExtension(writer);
    const StillBitWriterBE::State afterHeaders = writer.save();

    alignas(16) int16_t blocks[6 * 64];
    CoefficientMap maps[6];
    // The finest scale comes first, so the first attempt that fits is also the best one.
    for (int scale = 2; scale <= 62; scale += 2) {
        // Rewinds position, partial word and overflow flag together, so each attempt overwrites
        // the last one directly after the headers.
        writer.restore(afterHeaders);
        bool abandoned = false;
        for (int r = 0; r < mbHeight && !abandoned; ++r) {
            writer.align();
            writer.put(0x00000101u + static_cast<uint32_t>(r), 32);
            // A five-bit scale code and a zero bit that ends the slice header: scale 62 gives code
            // 31, written as 111110.
            writer.put(static_cast<uint32_t>(scale / 2) << 1, 6);
            // One slice per macroblock row, with new predictors for each, so that DC prediction
            // does not reach across a slice start.
            DcPredictors predictors;
            for (int c = 0; c < mbWidth; ++c) {
                FetchStillMacroblock(frame, stride, r, c, blocks);
                StillForwardDCT(blocks, 6);
                StillQuantizeIntra(blocks, blocks, 6, scale, 2, maps);
                writer.put(1, 1);  // macroblock_address_increment 1
                writer.put(1, 1);  // macroblock_type intra
                CodeStillIntraBlocks(writer, blocks, 6, maps, predictors);
                // Stop as soon as the attempt cannot fit the budget or the
                // buffer (the writer refuses stores past its end): the outcome
                // is the same and the buffer is never overrun.
                if (writer.byteLength() > budget || writer.overflowed()) {
                    abandoned = true;
                    break;
                }
            }
        }
        if (abandoned) continue;
        if (state.writeSequenceEnd) {
            writer.align();
            writer.put(0x000001B7, 32);
        }
        // The last partial word may be the one that does not fit, and the end code has added bytes
        // since the check in the loop, so both tests are made after the flush.
        writer.flush();
        if (!writer.overflowed() && writer.byteLength() <= budget) return 0;
    }
    // The attempts have written over the word in which the headers end; flushing the restored
    // state stores it again with zeros behind the header bits.
    writer.restore(afterHeaders);
    writer.flush();
    return 1;
}

int EncodeStillPicture(MPEG2EncoderClient& client, const EncoderSettings& settings, uint32_t budget) {
    // The headers carry 14 bits for each dimension, so 16383 is the largest size.
    if (settings.width == 0 || settings.height == 0 || settings.width >= 16384 ||
        settings.height >= 16384)
        throw Exception("Unsupported picture size for a single picture");

    const size_t capacity = (static_cast<size_t>(settings.width) * settings.height * 2) & ~size_t{3};
    std::vector<uint8_t> buffer(capacity);
    StillBitWriterBE writer(buffer.data(), capacity, false);

    StillPictureState state;
    PrepareStillParams(state, settings);

    client.prepareFrame(0);
    FrameDescriptor frame;
    client.getFrame(0, &frame);
    if (!frame.pixels) throw Exception("The client returned no pixels for the single picture");
    // The frame may be read in place, so it is released only after coding has ended.
    const int result = CodeStillPicture(state, frame.pixels, frame.rowBytes, budget, writer);
    client.releaseFrame(0);

    OutputBlock block;
    // A result of 1 still produces output, which then holds the headers alone. The block points
    // into a local vector, so the client has to take the bytes during the call.
    block.byteCount = static_cast<uint32_t>(writer.byteLength());
    block.data = buffer.data();
    client.writeOutput(&block);
    return result;
}

}  // namespace M2V
