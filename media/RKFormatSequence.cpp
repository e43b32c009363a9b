// Format sequences and DV frame decompression.
#include "media/RKFormatSequence.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"
#include "platform/media/KSErrors.h"

#include <cstring>
#include <new>

namespace {

constexpr const char* kSequenceModule = "LegacySources/Sources/RKDigitalVideo/RKDigitalVideo";
// The record size is rounded up to a multiple of 16, for example 100 to 112, so that the frame
// data behind it starts at a 16-byte offset in the block.
constexpr std::size_t kRecordBytes = (sizeof(_RKFormatSequence) + 15) / 16 * 16;

// A Rect holds top, left, bottom, right, so the height comes before the width.
Rect KSSourceRect(const _RKFormatSequence* record)
{
    const ImageDescription& d = **record->imageDescription;
    return Rect{0, 0, d.height, d.width};
}

// Restores the port and device that were current, whatever happens while
// drawing.
class KSPortKeeper {
public:
    // The destructor does the restoring, so early returns and exceptions in the drawing code are
    // covered too.
    KSPortKeeper() { GetGWorld(&mPort, &mDevice); }
    ~KSPortKeeper() { SetGWorld(mPort, mDevice); }
    KSPortKeeper(const KSPortKeeper&) = delete;
    KSPortKeeper& operator=(const KSPortKeeper&) = delete;
    CGrafPtr Port() const { return mPort; }

private:
    CGrafPtr mPort = nullptr;
    GDHandle mDevice = nullptr;
};

// The last argument is a mask, so other flags of the sequence stay as they are. The record's
// singleField is not changed, which lets a draw switch the flag for one frame. With no open
// sequence nothing happens; RKStartFormatSequence applies the stored value later.
void KSApplySingleField(_RKFormatSequence* record, std::int16_t flag)
{
    if (record->sequence)
        RKThrowIfOSErr(SetDSequenceFlags(record->sequence, flag ? codecDSequenceSingleField : 0,
                                         codecDSequenceSingleField),
                       kSequenceModule, __LINE__, nullptr);
}

} // namespace

// The frame lies in the same block as the record, right behind it, so it is never freed on its
// own.
std::uint8_t* RKFormatSequenceFrameBuffer(_RKFormatSequence* record)
{
    return reinterpret_cast<std::uint8_t*>(record) + kRecordBytes;
}

// The size follows the DV format current at the time of the call. Storage passed to
// RKInitFormatSequence must be sized under the same format, because that function clears a full
// current frame.
std::int32_t RKFormatSequenceStorageSize()
{
    return static_cast<std::int32_t>(kRecordBytes) + rkdv::CurrentFrameSize();
}

// The format byte is not read; the description follows the current DV format. The caller owns the
// handle.
ImageDescriptionHandle RKNewFormatImageDescription(std::uint8_t)
{
    const std::uint32_t codec = rkdv::CurrentCodecType();
    // The test comes before the allocation, so a refused format leaves no handle behind.
    if (codec == kRawCodecType)
        RKThrowArgumentFailure();
    // The handle starts cleared, so fields not set below are zero.
    auto handle = reinterpret_cast<ImageDescriptionHandle>(RKNewHandleClear(sizeof(ImageDescription)));
    ImageDescription& d = **handle;
    d.idSize = sizeof(ImageDescription);
    d.cType = codec;
    d.vendor = FourCC("vndr");
    d.temporalQuality = codecMaxQuality;
    d.spatialQuality = codecMaxQuality;
    d.width = static_cast<std::int16_t>(rkdv::CurrentWidth());
    d.height = static_cast<std::int16_t>(rkdv::CurrentHeight());
    // The resolution is a 16.16 fixed-point number: 0x0048 is 72, so 72 dots per inch both ways.
    d.hRes = 0x00480000;
    d.vRes = 0x00480000;
    d.frameCount = 1;
    d.depth = 24;
    d.clutID = -1;
    return handle;
}

void RKInitFormatSequence(_RKFormatSequence* storage, std::uint8_t formatByte, CGrafPtr port)
{
    RKAssertNotNull(storage, kSequenceModule, __LINE__);
    const std::int32_t frameSize = rkdv::CurrentFrameSize();
    // The description is made before the storage is written to. If this throws, the record does
    // not exist yet and nothing in it needs releasing.
    ImageDescriptionHandle description = RKNewFormatImageDescription(formatByte);
    auto* record = new (storage) _RKFormatSequence{};
    record->formatByte = formatByte;
    record->port = port;
    record->destinationRect = Rect{0, 0, 0, 0};
    record->imageDescription = description;
    record->requestedAccuracy = codecMaxQuality;
    // This value only takes effect on the decompressor when a sequence is started.
    record->singleField = 1;
    record->frameBufferSize = frameSize;
    std::memset(RKFormatSequenceFrameBuffer(record), 0, static_cast<std::size_t>(frameSize));
}

_RKFormatSequence* RKNewFormatSequence(std::uint8_t formatByte, CGrafPtr port)
{
    auto* storage = reinterpret_cast<_RKFormatSequence*>(RKNewPtr(RKFormatSequenceStorageSize()));
    try {
        // A failed allocation is caught by the null check in RKInitFormatSequence; if a later step
        // throws, the block is freed here and the exception goes on.
        RKInitFormatSequence(storage, formatByte, port);
    } catch (...) {
        RKDisposePtr(storage);
        throw;
    }
    return storage;
}

void RKDisposeFormatImageDescription(_RKFormatSequence* record)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    if (record->imageDescription)
        DisposeHandle(reinterpret_cast<Handle>(record->imageDescription));
    // Clearing the field makes a second call harmless, and RKStartFormatSequence refuses a record
    // without a description.
    record->imageDescription = nullptr;
}

// This frees memory only. An open sequence or DV file must be ended before, as
// RKEndAndDisposeFormatSequence does. A record that is already null is accepted.
void RKDisposeFormatSequence(_RKFormatSequence** record)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    if (!*record)
        return;
    RKDisposeFormatImageDescription(*record);
    RKDisposePtr(*record);
    *record = nullptr;
}

void RKEndAndDisposeFormatSequence(_RKFormatSequence** record)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    // Unlike RKDisposeFormatSequence, this function treats a null record as a failure.
    RKAssertNotNull(*record, kSequenceModule, __LINE__);
    try {
        RKDVDrawSequenceEnd(*record);
    } catch (...) {
        // Ending never stops the record from being freed.
    }
    RKDisposeFormatSequence(record);
}

// A null port, a null rect, accuracy -1 and tag -2 each leave their setting unchanged. Any other
// tag is stored, including the -3 passed by this file's own callers.
void RKSetFormatSequenceDestination(_RKFormatSequence* record, CGrafPtr port, const Rect* rect, std::int32_t accuracy,
                                    std::int32_t tag)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    RKAssertNotNull(record->imageDescription, kSequenceModule, __LINE__);
    const Rect source = KSSourceRect(record);
    if (port) {
        bool ended = false;
        // A sequence belongs to the port it was begun on, so a new port means ending it and
        // starting another. If none was open, only the port is recorded.
        if (record->sequence && port != record->port) {
            CDSequenceEnd(record->sequence);
            record->sequence = 0;
            ended = true;
        }
        record->port = port;
        if (ended)
            RKStartFormatSequence(record);
    }
    if (rect && !EqualRect(rect, &record->destinationRect)) {
        record->destinationRect = *rect;
        // An open sequence only needs a new matrix for a new rectangle, not a restart.
        if (record->sequence) {
            MatrixRecord matrix;
            RectMatrix(&matrix, &source, &record->destinationRect);
            RKThrowIfOSErr(SetDSequenceMatrix(record->sequence, &matrix), kSequenceModule, __LINE__, nullptr);
        }
    }
    // The accuracy is only noted here. The decompressor gets it from RKStartFormatSequence, or
    // from the next buffered draw that finds it different from accuracyInEffect.
    if (accuracy != -1 && static_cast<CodecQ>(accuracy) != record->requestedAccuracy)
        record->requestedAccuracy = static_cast<CodecQ>(accuracy);
    if (tag != -2)
        record->tag = tag;
}

void RKSetFormatSequenceSingleField(_RKFormatSequence* record, std::int16_t flag)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    // The value is kept in the record, so it also holds for sequences started later.
    record->singleField = flag;
    KSApplySingleField(record, flag);
}

// The status is returned, not thrown, and having no sequence counts as success.
OSErr RKInvalidateFormatSequence(_RKFormatSequence* record, RgnHandle region)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    if (!record->sequence)
        return noErr;
    return CDSequenceInvalidate(record->sequence, region);
}

void RKBeginFormatSequence(_RKFormatSequence* record, const Rect* rect, std::int32_t accuracy)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    // The record's own port is passed, so this call never ends or restarts a sequence.
    RKSetFormatSequenceDestination(record, record->port, rect, accuracy, -3);
    RKStartFormatSequence(record);
}

void RKStartFormatSequence(_RKFormatSequence* record)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    RKAssertNotNull(record->imageDescription, kSequenceModule, __LINE__);
    // Starting over an open sequence would overwrite its ID, and it could then no longer be ended.
    if (record->sequence)
        RKThrowArgumentFailure();
    // The identity: (0, 0, 480, 640) onto itself.
    const Rect identity{0, 0, 480, 640};
    MatrixRecord matrix;
    RectMatrix(&matrix, &identity, &identity);
    ImageSequence sequence = 0;
    RKThrowIfOSErr(DecompressSequenceBegin(&sequence, record->imageDescription, record->port, nullptr, nullptr, &matrix,
                                           srcCopy, nullptr, 0, record->requestedAccuracy, bestSpeedCodec),
                   kSequenceModule, __LINE__, nullptr);
    // The ID is stored only after a successful start but before the steps that may still throw, so
    // RKDVDrawSequenceEnd can end the sequence after such a failure.
    record->sequence = sequence;
    // Only the low byte counts: 0x0101 becomes 1 and 0x0100 becomes 0.
    record->singleField = static_cast<std::int16_t>(record->singleField & 0xFF);
    KSApplySingleField(record, record->singleField);
    RKThrowIfOSErr(SetDSequenceAccuracy(sequence, record->requestedAccuracy), kSequenceModule, __LINE__, nullptr);
    record->accuracyInEffect = record->requestedAccuracy;
}

OSErr RKDecompressDVFrameOnce(const std::uint8_t* data, ImageDescriptionHandle description, CGrafPtr port,
                              const Rect* sourceRect, const MatrixRecord* matrix, std::int16_t mode, CodecQ accuracy,
                              std::int32_t size, std::int16_t singleField)
{
    PixMapHandle pixels = GetGWorldPixMap(port);
    // The earlier pixel state is put back at the end, so pixels the caller had already locked stay
    // locked. Errors are carried in status rather than returned early, so that this step is always
    // reached.
    const GWorldFlags state = GetPixelsState(pixels);
    LockPixels(pixels);
    OSErr status = noErr;
    if (!singleField) {
        status = FDecompressImage(reinterpret_cast<Ptr>(const_cast<std::uint8_t*>(data)), description, pixels,
                                  sourceRect, matrix, mode, nullptr, nullptr, nullptr, accuracy, bestFidelityCodec,
                                  size, nullptr, nullptr);
    } else {
        // The single-field flag belongs to sequences, so a sequence is opened for just this one
        // frame.
        ImageSequence sequence = 0;
        status = DecompressSequenceBegin(&sequence, description, port, nullptr, nullptr, matrix, mode, nullptr, 0,
                                         accuracy, bestFidelityCodec);
        if (status == noErr) {
            // The flag is set only when the upper half of the version is 0x400 or more. Below
            // that, the frame is drawn without it.
            if ((rkdv::KestrelVersion() >> 16) > 0x3FF)
                status = SetDSequenceFlags(sequence, codecDSequenceSingleField, codecDSequenceSingleField);
            if (status == noErr)
                status = DecompressSequenceFrameS(sequence, reinterpret_cast<Ptr>(const_cast<std::uint8_t*>(data)),
                                                  size, 0, nullptr, nullptr);
            // A sequence that was opened is ended even when the flag or the frame failed.
            CDSequenceEnd(sequence);
        }
    }
    SetPixelsState(pixels, state);
    return status;
}

void RKDVDrawFrameInBuffer(_RKFormatSequence* record, std::int32_t accuracy, const Rect* rect, CGrafPtr port,
                           std::int16_t singleField)
{
    RKAssertNotNull(record, kSequenceModule, __LINE__);
    KSPortKeeper keeper;
    // The accuracy argument holds for one draw only; the fast path puts this value back after the
    // frame.
    const CodecQ rememberedAccuracy = record->requestedAccuracy;
    // The port is chosen in this order: the argument, the record's port, the port current on
    // entry.
    CGrafPtr target = port ? port : record->port ? record->port : keeper.Port();
    RKAssertNotNull(target, kSequenceModule, __LINE__);
    if (!record->frameLoaded)
        return;
    RKAssertNotNull(record->imageDescription, kSequenceModule, __LINE__);
    const Rect source = KSSourceRect(record);
    const Rect destination = rect ? *rect : record->destinationRect;
    const CodecQ useAccuracy = accuracy == -1 ? record->requestedAccuracy : static_cast<CodecQ>(accuracy);
    MatrixRecord matrix;
    RectMatrix(&matrix, &source, &destination);
    // The kept sequence is used only for the record's own port at full frame size. For a 720 by
    // 480 frame, a rect of (0, 0, 480, 720) qualifies, while (0, 0, 240, 360) takes the one-time
    // path.
    const bool fast = target == record->port && (!rect || EqualRect(rect, &source));
    SetGWorld(target, nullptr);
    OSErr status = noErr;
    std::uint8_t* frame = RKFormatSequenceFrameBuffer(record);
    if (fast) {
        if (!record->sequence) {
            RKSetFormatSequenceDestination(record, record->port, &destination, static_cast<std::int32_t>(useAccuracy), -3);
            RKStartFormatSequence(record);
        }
        if (useAccuracy != record->requestedAccuracy)
            record->requestedAccuracy = useAccuracy;
        // After a draw with a different accuracy, the record's own value is back but
        // accuracyInEffect still holds the other, so the next draw sends the change to the
        // decompressor.
        if (record->requestedAccuracy != record->accuracyInEffect) {
            RKThrowIfOSErr(SetDSequenceAccuracy(record->sequence, record->requestedAccuracy), kSequenceModule, __LINE__, nullptr);
            record->accuracyInEffect = record->requestedAccuracy;
        }
        const std::int16_t oldSingleField = record->singleField;
        const bool fieldChanged = singleField != record->singleField;
        if (fieldChanged)
            KSApplySingleField(record, singleField);
        // A failed frame is not thrown at once, so that the accuracy and the field flag are
        // restored first.
        status = DecompressSequenceFrameS(record->sequence, reinterpret_cast<Ptr>(frame), record->frameBufferSize, 0,
                                          nullptr, nullptr);
        record->requestedAccuracy = rememberedAccuracy;
        if (fieldChanged) {
            record->singleField = static_cast<std::int16_t>(oldSingleField & 0xFF);
            KSApplySingleField(record, record->singleField);
        }
    } else {
        status = RKDecompressDVFrameOnce(frame, record->imageDescription, target, &source, &matrix, srcCopy, useAccuracy,
                                         record->frameBufferSize, singleField);
        // This frame was drawn past the open sequence on the same port, so the sequence is
        // invalidated with an empty region; the returned status is ignored.
        if (target == record->port && record->sequence) {
            RgnHandle empty = NewRgn();
            RKInvalidateFormatSequence(record, empty);
            DisposeRgn(empty);
        }
    }
    // Having nothing to draw is not a failure.
    if (status == codecNothingToBlitErr)
        status = noErr;
    if (status != noErr)
        RKThrowFailure(kRKOSStatusFailure, status, "Failed to decompress the frame", kSequenceModule, __LINE__);
}

// The single-field flag is on for this frame only; the record's own setting comes back afterwards.
void RKDVDrawFrameFieldInBuffer(_RKFormatSequence* record, std::int32_t accuracy, const Rect* rect, CGrafPtr port)
{
    RKDVDrawFrameInBuffer(record, accuracy, rect, port, 1);
}

void RKDVDrawSequenceEnd(_RKFormatSequence* record)
{
    if (!record)
        RKThrowFailure(kRKOSStatusFailure, 0, "invalid dispose of NULL pointer in RKDVDrawSequenceEnd", kSequenceModule,
                       __LINE__);
    record->reserved3 = 0;
    if (record->dvFile) {
        void* file = record->dvFile;
        rkdv::CloseDVFile(file);
        // For kind 4 the file is closed but its reference stays in the record. For other kinds the
        // reference is disposed of, and the field takes the value left in the local pointer.
        if (record->kind != 4) {
            rkdv::DisposeDVFileRef(&file);
            record->dvFile = static_cast<RKDVFileRecord*>(file);
        }
    }
    // Clearing the ID lets a second call pass over this step and a new sequence be started on the
    // record.
    if (record->sequence) {
        CDSequenceEnd(record->sequence);
        record->sequence = 0;
    }
}
