#pragma once
// Format sequences: one frame buffer of the current format with its image
// description and, once begun, a running decompression sequence bound to
// one port, so that frames drawn again and again into that port decode
// with no set-up.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSImageCompression.h"

#include <cstdint>

struct RKDVFileRecord;

struct _RKFormatSequence {
    std::uint8_t formatByte;
    ImageSequence sequence;
    std::uint8_t kind; // 4: does not own its DV file reference
    std::int32_t reserved1;
    std::uint8_t reserved2;
    RKDVFileRecord* dvFile;
    std::int32_t reserved3;
    CGrafPtr port;
    Rect destinationRect;
    ImageDescriptionHandle imageDescription;
    CodecQ requestedAccuracy;
    CodecQ accuracyInEffect;
    std::int32_t tag;
    std::int16_t frameLoaded;
    std::int16_t singleField;
    // Bytes of the frame buffer that follows the record: the frame size of
    // the format the record was made for, which later format changes do
    // not alter.
    std::int32_t frameBufferSize;
};

// The frame buffer that follows the record.
std::uint8_t* RKFormatSequenceFrameBuffer(_RKFormatSequence* record);
// Bytes of the record and its frame buffer, for RKInitFormatSequence storage.
std::int32_t RKFormatSequenceStorageSize();

_RKFormatSequence* RKNewFormatSequence(std::uint8_t formatByte, CGrafPtr port);
void RKInitFormatSequence(_RKFormatSequence* storage, std::uint8_t formatByte, CGrafPtr port);
void RKDisposeFormatSequence(_RKFormatSequence** record);
void RKEndAndDisposeFormatSequence(_RKFormatSequence** record);
void RKDisposeFormatImageDescription(_RKFormatSequence* record);
void RKSetFormatSequenceDestination(_RKFormatSequence* record, CGrafPtr port, const Rect* rect, std::int32_t accuracy,
                                    std::int32_t tag);
void RKSetFormatSequenceSingleField(_RKFormatSequence* record, std::int16_t flag);
OSErr RKInvalidateFormatSequence(_RKFormatSequence* record, RgnHandle region);
void RKBeginFormatSequence(_RKFormatSequence* record, const Rect* rect, std::int32_t accuracy);
void RKStartFormatSequence(_RKFormatSequence* record);
void RKDVDrawFrameInBuffer(_RKFormatSequence* record, std::int32_t accuracy, const Rect* rect, CGrafPtr port,
                           std::int16_t singleField);
void RKDVDrawFrameFieldInBuffer(_RKFormatSequence* record, std::int32_t accuracy, const Rect* rect, CGrafPtr port);
void RKDVDrawSequenceEnd(_RKFormatSequence* record);
OSErr RKDecompressDVFrameOnce(const std::uint8_t* data, ImageDescriptionHandle description, CGrafPtr port,
                              const Rect* sourceRect, const MatrixRecord* matrix, std::int16_t mode, CodecQ accuracy,
                              std::int32_t size, std::int16_t singleField);
ImageDescriptionHandle RKNewFormatImageDescription(std::uint8_t formatByte);
