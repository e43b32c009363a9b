#pragma once
// Compression sequences: a compressor kept bound to one source pixel map
// and rectangle, so that frame after frame compresses with no set-up; the
// codec's description; and properties set on a compressor instance.
//
// Source pixel maps are the graphics worlds' 32-bit (or 16-bit) pixels, or
// packed 4:2:2 pictures (pixel format k2vuyPixelFormat: Cb Y0 Cr Y1, two
// bytes a pixel), which only Tweencode takes. End a sequence with
// CDSequenceEnd.
#include "platform/media/KSComponents.h"
#include "platform/media/KSImageCompression.h"

static_assert(k2vuyPixelFormat == FourCC("2vuy"));

using CompressorComponent = ComponentInstance;
inline constexpr OSErr kKSPropertyNotSupportedErr = -2195;

// Begins a sequence over srcRect of src (NULL: the whole map) and fills desc
// (grown to 86 bytes when shorter). codec: an open compressor instance of
// cType, or NULL for the framework's own. prev, prevRect, colorDepth,
// temporalQuality, keyFrameRate and ctable are taken for the call's shape:
// every frame is a key frame.
OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle prev, const Rect* srcRect,
                            const Rect* prevRect, std::int16_t colorDepth, CodecType cType,
                            CompressorComponent codec, CodecQ spatialQuality, CodecQ temporalQuality,
                            long keyFrameRate, void* ctable, CodecFlags flags, ImageDescriptionHandle desc);
// Compresses one frame of the sequence's source (src NULL: the map given at
// the beginning, whose pixels may have changed; otherwise src must have the
// same size and layout) into data, which holds GetMaxCompressionSize bytes;
// the size goes to dataSize.
OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags flags, Ptr data,
                            long* dataSize, std::uint8_t* similarity, void* asyncCompletionProc);
// The largest frame the sequence's codec makes from its source.
OSErr GetCSequenceMaxCompressionSize(ImageSequence seqID, PixMapHandle src, long* size);

// What the framework tells of a codec: its name (length-prefixed, as image
// descriptions keep it), version, revision level and maker.
struct CodecInfo {
    std::uint8_t typeName[32];
    std::int16_t version;
    std::int16_t revisionLevel;
    OSType vendor;
};
// codec anyCodec: the framework's own codec of cType. noCodecErr when none.
OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec);

// A property of a component instance: class and identifier, size bytes.
// Compressors take only the properties their codec defines
// (kKSPropertyNotSupportedErr for others, paramErr for a bad value).
OSErr KSSetComponentProperty(ComponentInstance instance, OSType propertyClass, OSType propertyID,
                             std::size_t size, const void* value);
OSErr KSGetComponentProperty(ComponentInstance instance, OSType propertyClass, OSType propertyID,
                             std::size_t size, void* value, std::size_t* actualSize);
