/*
 * Manages the lifetime of the single encoder context, its output buffer and its reference planes,
 * and saves or restores rate control state as a flat record. createGlob hands ownership to the
 * caller while glob keeps a plain pointer to the same object, so teardown should go through
 * destroyGlob to clear both. The allocation functions release what they replace and report failure
 * by throwing. One field list serves both state directions, which keeps loading and saving on the
 * same layout.
 */
#include "encoder/context/EncoderContext.h"

#include <cstring>
#include <new>

#include "encoder/Exceptions.h"

namespace M2X {

// Does not own the context; the unique_ptr returned by createGlob does.
EncoderContext* glob = nullptr;

std::unique_ptr<EncoderContext> createGlob() {
    if (glob) throw M2V::Exception("createGlob: glob != 0");
    // The nothrow form lets an allocation failure surface as M2V::Exception instead of
    // std::bad_alloc.
    std::unique_ptr<EncoderContext> ctx(new (std::nothrow) EncoderContext());
    if (!ctx) throw M2V::Exception("can't allocate glob");
    glob = ctx.get();
    return ctx;
}

void destroyGlob(std::unique_ptr<EncoderContext>& slot) {
    if (slot) {
        freeOutputBuffer(*slot);
        freeRefFrames(*slot);
        if (glob == slot.get()) glob = nullptr;
        slot.reset();
    }
    // Also cleared for an empty slot, so that createGlob can be called again.
    glob = nullptr;
}

namespace {

std::unique_ptr<uint8_t[]> ZeroedBytes(size_t size, const char* failure) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]());
    if (!block) throw M2V::Exception(failure);
    return block;
}

// Plane start inside an allocation: offset bytes in, then 16 more when that
// is not 32-byte aligned.
uint8_t* PlaneStart(uint8_t* allocation, size_t offset) {
    // Adding 16 reaches a 32-byte boundary only if the address is already a multiple of 16. The 32
    // spare bytes in the plane sizes leave room for the shift.
    uint8_t* start = allocation + offset;
    if (reinterpret_cast<uintptr_t>(start) % 32 != 0) start += 16;
    return start;
}

}  // namespace

void allocOutputBuffer(EncoderContext& ctx, size_t size) {
    // Releasing first avoids holding two large buffers at once, and a failed allocation then
    // leaves the context with no buffer and size 0.
    freeOutputBuffer(ctx);
    // Left uninitialised: every byte is written before it is read or output,
    // and clearing megabytes a run cost more than some pictures' coding.
    ctx.outBuffer.reset(new (std::nothrow) uint8_t[size]);
    if (!ctx.outBuffer) throw M2V::Exception("Can't allocate output buffer");
    ctx.outBufferSize = size;
    ctx.out.reset(ctx.outBuffer.get(), size);
}

void freeOutputBuffer(EncoderContext& ctx) {
    ctx.outBuffer.reset();
    ctx.outBufferSize = 0;
    // The bit writer was set up over the freed memory, so it is replaced by an empty one.
    ctx.out = BitWriter{};
}

void allocRefFrames(EncoderContext& ctx) {
    // Luma rows are width2 + 64 bytes apart, with 64 extra rows. The offset below equals 32 rows
    // plus 32 bytes: for a width2 of 720 that is 32 * 784 + 32 = 25120. This leaves a 32-pixel
    // margin on each side.
    ctx.refSizeY = static_cast<size_t>(ctx.width2 + 64) * (ctx.paddedHeight + 64) + 32;
    ctx.refSizeC = static_cast<size_t>(ctx.chromaStride) * (ctx.paddedHeight / 2 + 8) + 32;
    const size_t offsetY = 32 * static_cast<size_t>(ctx.width2) + 2080;
    // The chroma plane starts two rows down, leaving six of the eight extra rows below the
    // picture.
    const size_t offsetC = 2 * static_cast<size_t>(ctx.chromaStride);

    // The old block goes before the new one is requested, and its plane pointer is cleared, so an
    // exception leaves no pointer into freed memory. The other three planes follow the same order.
    ctx.newRefAllocY.reset();
    ctx.newRefY = nullptr;
    ctx.newRefAllocY = ZeroedBytes(ctx.refSizeY, "can't allocate newRefAllocs");
    ctx.newRefY = PlaneStart(ctx.newRefAllocY.get(), offsetY);
    ctx.oldRefAllocY.reset();
    ctx.oldRefY = nullptr;
    ctx.oldRefAllocY = ZeroedBytes(ctx.refSizeY, "can't allocate oldRefAllocs");
    ctx.oldRefY = PlaneStart(ctx.oldRefAllocY.get(), offsetY);

    ctx.newRefAllocC.reset();
    ctx.newRefC = nullptr;
    ctx.newRefAllocC = ZeroedBytes(ctx.refSizeC, "can't allocate newRefAllocs");
    ctx.newRefC = PlaneStart(ctx.newRefAllocC.get(), offsetC);
    ctx.oldRefAllocC.reset();
    ctx.oldRefC = nullptr;
    ctx.oldRefAllocC = ZeroedBytes(ctx.refSizeC, "can't allocate oldRefAllocs");
    ctx.oldRefC = PlaneStart(ctx.oldRefAllocC.get(), offsetC);
}

void freeRefFrames(EncoderContext& ctx) {
    ctx.newRefAllocY.reset();
    ctx.newRefAllocC.reset();
    ctx.oldRefAllocY.reset();
    ctx.oldRefAllocC.reset();
    // The plane pointers point into the blocks just released and have to be cleared with them.
    ctx.newRefY = ctx.newRefC = ctx.oldRefY = ctx.oldRefC = nullptr;
}

namespace {

// Visits every field of the state record with its offset; copy decides the direction.
template <typename Context, typename Copy>
void VisitStateRecord(Context& ctx, Copy&& copy) {
    // Offsets are a fixed layout, and each copy uses the field's own size, so a field must not
    // grow past the next offset; complexityI at 4 has 8 bytes before complexityP at 12. Some
    // offsets are not multiples of 8, which is why the callers use memcpy. New fields need room
    // within kStateRecordBytes.
    copy(0, ctx.codedFrames);
    copy(4, ctx.complexityI);
    copy(12, ctx.complexityP);
    copy(20, ctx.complexityB);
    copy(28, ctx.reactionParameter);
    copy(36, ctx.avgActivity);
    copy(48, ctx.olderAnchorStats);
    copy(64, ctx.anchorStats);
    copy(80, ctx.prevStats);
    copy(96, ctx.olderAnchorActivity);
    copy(104, ctx.anchorActivity);
    copy(112, ctx.prevActivity);
    copy(120, ctx.lastComplexity);
    copy(128, ctx.lastIComplexity);
    copy(136, ctx.preIComplexity);
    copy(144, ctx.anchorComplexity);
    copy(152, ctx.olderAnchorComplexity);
    copy(160, ctx.prevPictureType);
    copy(164, ctx.fadeCount);
    copy(168, ctx.prevFadeCount);
    copy(172, ctx.fadeLength);
    copy(176, ctx.olderAnchorLevel);
    copy(180, ctx.anchorLevel);
    copy(184, ctx.bLevel);
    copy(188, ctx.levelSlope);
    copy(192, ctx.pelStatistic);
    copy(196, ctx.olderAnchorPel);
    copy(200, ctx.anchorPel);
    copy(204, ctx.bPel);
    copy(208, ctx.olderAnchorRef);
    copy(212, ctx.anchorRef);
    copy(216, ctx.olderAnchorFade);
    copy(220, ctx.anchorFade);
}

}  // namespace

// Overwrites the listed fields with raw bytes and does no range checks, so the record should come
// from getEncoderState with the same field types and byte order.
void setEncoderState(EncoderContext& ctx, const uint8_t* record) {
    if (!record) throw M2V::Exception("M2X::setEncoderState: pRec is null");
    VisitStateRecord(ctx, [record](size_t offset, auto& field) {
        std::memcpy(&field, record + offset, sizeof field);
    });
}

void getEncoderState(const EncoderContext& ctx, uint8_t* record) {
    if (!record) throw M2V::Exception("M2X::getEncoderState: pRec is null");
    // Clears the gaps between fields too, so equal states give identical records.
    std::memset(record, 0, kStateRecordBytes);
    VisitStateRecord(ctx, [record](size_t offset, const auto& field) {
        std::memcpy(record + offset, &field, sizeof field);
    });
}

}  // namespace M2X
