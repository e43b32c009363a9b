// One-shot compression and decompression over pixel maps.
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/internal/ImageCodec.h"
#include "platform/media/internal/ImagePlacement.h"
#include "platform/gfx/GWorld.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstring>

// Compresses a pixel map into one frame with its image description, and draws such a frame back
// into a pixel map through a scaling matrix. Compression clips the wanted area to the map, encodes
// it into a temporary buffer, copies the bytes out and fills the description last. Decompression
// checks the target, turns the matrix into a placement relative to the map's first pixel and hands
// both to a decoder made from the description. The Pixels records only point into the map's
// memory, so the map must stay in place while they are used.
void RectMatrix(MatrixRecord* matrix, const Rect* src, const Rect* dst)
{
    // Set first, so that missing or empty rectangles leave an identity matrix instead of causing a
    // division by zero.
    SetIdentityMatrix(matrix);
    if (!matrix || !src || !dst)
        return;
    const int sw = src->right - src->left;
    const int sh = src->bottom - src->top;
    if (sw <= 0 || sh <= 0)
        return;
    // The product needs 64 bits, because a coordinate difference times 65536 can overflow 32.
    // Scaling 320 to 640 gives 640 * 65536 / 320 = 131072, or 2.0.
    const std::int64_t sx = std::int64_t{dst->right - dst->left} * kFixed1 / sw;
    const std::int64_t sy = std::int64_t{dst->bottom - dst->top} * kFixed1 / sh;
    matrix->matrix[0][0] = static_cast<Fixed>(sx);
    matrix->matrix[1][1] = static_cast<Fixed>(sy);
    // The offset puts the source's left edge on the target's: with left edges 10 and 30 and a
    // scale of 2.0 it is 30 - 20 = 10, and 10 * 2 + 10 = 30.
    matrix->matrix[2][0] = static_cast<Fixed>(std::int64_t{dst->left} * kFixed1 - src->left * sx);
    matrix->matrix[2][1] = static_cast<Fixed>(std::int64_t{dst->top} * kFixed1 - src->top * sy);
}

OSErr kscodec::PixelsOfMap(PixMapHandle map, Pixels* pixels, Rect* bounds)
{
    if (!map || !*map || !GetPixBaseAddr(map))
        return paramErr;
    const std::int16_t depth = GetPixDepth(map);
    // Other depths are refused here. At 16 bits, packed tells 4:2:2 data from other formats.
    if (depth != 32 && depth != 16)
        return paramErr;
    GetPixBounds(map, bounds);
    pixels->base = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(map));
    pixels->rowBytes = GetPixRowBytes(map);
    pixels->width = bounds->right - bounds->left;
    pixels->height = bounds->bottom - bounds->top;
    pixels->depth = depth;
    pixels->packed = (*map)->pixelFormat == k2vuyPixelFormat;
    return noErr;
}

OSErr kscodec::PlacementOf(const ImageDescription& desc, const Rect* srcRect, const MatrixRecord* matrix,
                           const Rect& mapBounds, Placement* placement)
{
    const int width = desc.width;
    const int height = desc.height;
    if (width <= 0 || height <= 0)
        return badImageDescription;
    MatrixRecord m;
    if (matrix)
        m = *matrix;
    else
        SetIdentityMatrix(&m);
    // Scale and translation only: the codecs draw upright pictures.
    if (m.matrix[0][1] != 0 || m.matrix[1][0] != 0 || m.matrix[0][0] <= 0 || m.matrix[1][1] <= 0)
        return paramErr;
    (void)srcRect; // the matrix places the whole picture; srcRect only picks a part of it
    const double sx = m.matrix[0][0] / 65536.0;
    const double sy = m.matrix[1][1] / 65536.0;
    const double tx = m.matrix[2][0] / 65536.0;
    const double ty = m.matrix[2][1] / 65536.0;
    // Placement counts from the map's first pixel, not from its coordinate origin, so a
    // translation of 30 in a map whose left is 10 gives 20.
    placement->left = static_cast<std::int32_t>(tx + 0.5) - mapBounds.left;
    placement->top = static_cast<std::int32_t>(ty + 0.5) - mapBounds.top;
    // Sizes are rounded to the nearest pixel: 101 at a scale of 0.5 is 50.5 and becomes 51.
    placement->width = static_cast<std::int32_t>(width * sx + 0.5);
    placement->height = static_cast<std::int32_t>(height * sy + 0.5);
    return noErr;
}

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, std::int16_t, CodecQ, CodecType cType,
                            CodecComponent, long* size)
{
    if (!size)
        return paramErr;
    // srcRect decides the size when given, without being clipped to the map; otherwise the map's
    // bounds do. With neither, the size stays 0 by 0.
    int width = srcRect ? srcRect->right - srcRect->left : 0;
    int height = srcRect ? srcRect->bottom - srcRect->top : 0;
    if (!srcRect && src && *src) {
        Rect bounds;
        GetPixBounds(src, &bounds);
        width = bounds.right - bounds.left;
        height = bounds.bottom - bounds.top;
    }
    *size = kscodec::MaxCompressedSize(cType, width, height);
    return *size > 0 ? noErr : noCodecErr;
}

OSErr kscodec::PixelsOfArea(PixMapHandle map, const Rect* srcRect, Pixels* part)
{
    kscodec::Pixels pixels;
    Rect bounds;
    if (OSErr status = kscodec::PixelsOfMap(map, &pixels, &bounds))
        return status;
    Rect area = srcRect ? *srcRect : bounds;
    // The part of srcRect that has pixels.
    area.top = std::max(area.top, bounds.top);
    area.left = std::max(area.left, bounds.left);
    area.bottom = std::min(area.bottom, bounds.bottom);
    area.right = std::min(area.right, bounds.right);
    // An area wholly outside the map leaves no pixels to point at.
    if (area.bottom <= area.top || area.right <= area.left)
        return paramErr;
    *part = pixels;
    // base moves to the area's first pixel while rowBytes stays that of the whole map, so stepping
    // by rows still works. Starting 2 rows down and 4 pixels right in a 32-bit map adds 2 *
    // rowBytes + 16.
    part->base += static_cast<std::size_t>(area.top - bounds.top) * pixels.rowBytes +
                  static_cast<std::size_t>(area.left - bounds.left) * (pixels.depth / 8);
    part->width = area.right - area.left;
    part->height = area.bottom - area.top;
    return noErr;
}

OSErr kscodec::FillImageDescription(ImageDescriptionHandle desc, CodecType cType, int width, int height,
                                    CodecQ quality, long dataSize)
{
    auto handle = reinterpret_cast<Handle>(desc);
    // Only a handle that is too small is resized and cleared. A larger one keeps the fields not
    // set below, and its nonzero depth unless the type is raw.
    if (GetHandleSize(handle) < static_cast<Size>(sizeof(ImageDescription))) {
        SetHandleSize(handle, sizeof(ImageDescription));
        if (MemError())
            return memFullErr;
        std::memset(*handle, 0, sizeof(ImageDescription));
    }
    // The reference is taken after SetHandleSize, which may move the block.
    ImageDescription& d = **desc;
    // DV frames have the system's size; the others the pixels' own.
    const bool dv = cType == kDVCNTSCCodecType || cType == kDVCPALCodecType;
    d.idSize = sizeof(ImageDescription);
    d.cType = cType;
    d.width = static_cast<std::int16_t>(dv ? 720 : width);
    d.height = static_cast<std::int16_t>(dv ? (cType == kDVCPALCodecType ? 576 : 480) : height);
    d.spatialQuality = quality;
    d.dataSize = static_cast<std::int32_t>(dataSize);
    d.hRes = 0x00480000;
    d.vRes = 0x00480000;
    d.frameCount = 1;
    // Raw pictures are 32-bit ARGB words: described as 24-bit, other
    // readers would take them for RGB triples.
    if (cType == kRawCodecType)
        d.depth = 32;
    else if (d.depth == 0)
        d.depth = 24;
    d.clutID = -1;
    CodecInfo info;
    // When no codec is found for the type, vendor, version and name stay as they were, and the
    // call still succeeds.
    if (GetCodecInfo(&info, cType, anyCodec) == noErr) {
        d.vendor = info.vendor;
        d.version = info.version;
        d.revisionLevel = info.revisionLevel;
        std::memcpy(d.name, info.typeName, sizeof d.name);
    }
    return noErr;
}

OSErr FCompressImage(PixMapHandle src, const Rect* srcRect, std::int16_t, CodecQ quality, CodecType cType,
                     CodecComponent, void*, CodecFlags, long bufferSize, void*, void*, ImageDescriptionHandle desc,
                     Ptr data)
{
    if (!desc || !data)
        return paramErr;
    kscodec::Pixels part;
    if (OSErr status = kscodec::PixelsOfArea(src, srcRect, &part))
        return status;
    // The frame goes into a buffer of its own, so one larger than bufferSize is refused before
    // data is touched. A bufferSize of 0, as CompressImage passes, skips that test, and data must
    // then have room for whatever the codec yields; GetMaxCompressionSize gives a size to
    // allocate.
    std::vector<std::uint8_t> frame;
    if (OSErr status = kscodec::Encode(cType, part, quality, &frame))
        return status;
    if (bufferSize > 0 && static_cast<long>(frame.size()) > bufferSize)
        return codecSizeErr;
    std::memcpy(data, frame.data(), frame.size());
    return kscodec::FillImageDescription(desc, cType, part.width, part.height, quality,
                                         static_cast<long>(frame.size()));
}

OSErr CompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType cType,
                    ImageDescriptionHandle desc, Ptr data)
{
    return FCompressImage(src, srcRect, 0, quality, cType, anyCodec, nullptr, 0, 0, nullptr, nullptr, desc, data);
}

OSErr FDecompressImage(Ptr data, ImageDescriptionHandle desc, PixMapHandle dst, const Rect* srcRect,
                       const MatrixRecord* matrix, std::int16_t mode, RgnHandle mask, PixMapHandle matte,
                       const Rect*, CodecQ accuracy, CodecComponent, long bufferSize, void*, void*)
{
    if (!data || !desc || !*desc)
        return paramErr;
    // Plain copying is the one mode supported: another mode, a mask or a matte is refused rather
    // than ignored.
    if (mode != srcCopy || mask || matte)
        return paramErr;
    kscodec::Pixels pixels;
    Rect bounds;
    if (OSErr status = kscodec::PixelsOfMap(dst, &pixels, &bounds))
        return status;
    const ImageDescription& d = **desc;
    kscodec::Placement placement;
    if (OSErr status = kscodec::PlacementOf(d, srcRect, matrix, bounds, &placement))
        return status;
    std::unique_ptr<kscodec::Decoder> decoder;
    // The handle's full size is passed, not sizeof(ImageDescription), so bytes behind the fixed
    // fields are counted too.
    if (OSErr status = kscodec::MakeDecoder(&d, static_cast<std::size_t>(GetHandleSize(reinterpret_cast<Handle>(desc))),
                                            &decoder))
        return status;
    // Without a buffer size the description's dataSize is used, with a negative one taken as 0.
    const std::size_t size = bufferSize > 0 ? static_cast<std::size_t>(bufferSize)
                                            : static_cast<std::size_t>(std::max<std::int32_t>(d.dataSize, 0));
    return decoder->Decode(reinterpret_cast<const std::uint8_t*>(data), size, pixels, placement, accuracy, false);
}

OSErr DecompressImage(Ptr data, ImageDescriptionHandle desc, PixMapHandle dst, const Rect* srcRect,
                      const Rect* dstRect, std::int16_t mode, RgnHandle mask)
{
    if (!desc || !*desc)
        return paramErr;
    Rect source{0, 0, (*desc)->height, (*desc)->width};
    if (srcRect)
        source = *srcRect;
    MatrixRecord matrix;
    // Without dstRect the source maps onto itself, which draws at scale 1.0.
    RectMatrix(&matrix, &source, dstRect ? dstRect : &source);
    return FDecompressImage(data, desc, dst, srcRect, &matrix, mode, mask, nullptr, nullptr, codecNormalQuality,
                            anyCodec, 0, nullptr, nullptr);
}

OSErr MakeImageDescriptionForEffect(OSType effectType, ImageDescriptionHandle* description)
{
    if (!description)
        return paramErr;
    *description = nullptr;
    // The cleared handle leaves width and height at 0, so PlacementOf would refuse this
    // description with badImageDescription: it names an effect, not a picture to decode. On
    // success the handle passes to the caller.
    Handle handle = NewHandleClear(sizeof(ImageDescription));
    if (!handle)
        return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*handle);
    d->idSize = static_cast<std::int32_t>(sizeof(ImageDescription));
    d->cType = effectType;
    d->frameCount = 1;
    d->clutID = -1;
    *description = reinterpret_cast<ImageDescriptionHandle>(handle);
    return noErr;
}
