// Compression sequences and what the framework tells of its codecs.
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSTweencode.h"
#include "platform/media/internal/ImagePlacement.h"
#include "platform/media/internal/SequenceTable.h"
#include "platform/media/internal/TweencodeCodec.h"

#include <cstring>
#include <iterator>

namespace {

// Turns pixel maps into compressed frames, sequence by sequence, and tells the names and vendors
// of codecs. CompressSequenceBegin checks codec and source, fills the caller's image description
// and puts a record in a table; the id it hands out leads later calls back to that record.
// CompressSequenceFrame encodes into the record's buffer and then copies the result out, so a
// caller first asks GetCSequenceMaxCompressionSize how much room to provide. Packed 4:2:2 maps go
// to the Tweencode encoder as they are, while other maps are first described as Pixels. A sequence
// ends through kscodec::EndCompressionSequence, which CDSequenceEnd calls for negative ids.
struct KSCompressionSequenceRecord {
    CodecType cType = 0;
    CodecQ quality = codecNormalQuality;
    // Borrowed, not copied: the map must outlive the sequence, because CompressSequenceFrame looks
    // at its pixel format even when it is given another source.
    PixMapHandle source = nullptr;
    Rect sourceRect{};
    // True when the caller gave no rectangle; sourceRect is then unused, and a frame from another
    // map takes that map's own bounds.
    bool wholeMap = true;
    // Set for Tweencode sequences alone; the other codecs go through kscodec::Encode and keep no
    // encoder between frames.
    std::unique_ptr<kscodec::TweencodeEncoder> tweencode;
    std::vector<std::uint8_t> frame;
};

kscodec::SequenceTable<KSCompressionSequenceRecord>& KSCompressionSequences()
{
    // CDSequenceEnd tells the two kinds of sequence apart by sign, so the ids of this table have
    // to stay below zero.
    static kscodec::SequenceTable<KSCompressionSequenceRecord> table(-1);
    return table;
}

bool KSIsPacked(PixMapHandle map) { return map && *map && (*map)->pixelFormat == k2vuyPixelFormat; }

// The packed 4:2:2 pixels of srcRect (NULL: all) cut to the map's bounds,
// starting on a pixel pair.
OSErr KSPackedOfArea(PixMapHandle map, const Rect* srcRect, kscodec::PackedPicture* picture)
{
    const PixMap& m = **map;
    if (!m.baseAddr)
        return paramErr;
    Rect area = srcRect ? *srcRect : m.bounds;
    area.top = std::max(area.top, m.bounds.top);
    area.left = std::max(area.left, m.bounds.left);
    area.bottom = std::min(area.bottom, m.bounds.bottom);
    area.right = std::min(area.right, m.bounds.right);
    // Two neighbouring pixels share their colour samples, so an area can't begin in the middle of
    // a pair: with bounds starting at 0, a left edge of 4 is accepted and 3 is refused. An area
    // that lies outside the map ends here too, as cutting it leaves nothing.
    if (area.bottom <= area.top || area.right <= area.left || (area.left - m.bounds.left) % 2 != 0)
        return paramErr;
    // The mask drops the flag bits that a PixMap keeps in rowBytes beside the count.
    picture->rowBytes = m.rowBytes & kRowBytesCountMask;
    // Whole rows down, then 2 bytes for each pixel across: with 1440 bytes a row and bounds at 0,
    // top 10 and left 4 give 10 * 1440 + 4 * 2 = 14408.
    picture->base = reinterpret_cast<const std::uint8_t*>(m.baseAddr) +
                    static_cast<std::size_t>(area.top - m.bounds.top) * picture->rowBytes +
                    static_cast<std::size_t>(area.left - m.bounds.left) * 2;
    picture->width = area.right - area.left;
    picture->height = area.bottom - area.top;
    return picture->rowBytes >= picture->width * 2 ? noErr : paramErr;
}

OSErr KSCompressFrame(KSCompressionSequenceRecord& sequence, PixMapHandle source, std::int32_t* width,
                      std::int32_t* height)
{
    const Rect* area = sequence.wholeMap ? nullptr : &sequence.sourceRect;
    if (KSIsPacked(source)) {
        kscodec::PackedPicture picture;
        if (OSErr status = KSPackedOfArea(source, area, &picture))
            return status;
        *width = picture.width;
        *height = picture.height;
        // Relies on tweencode being set: CompressSequenceBegin refuses packed maps for other
        // codecs, and CompressSequenceFrame refuses a source whose packing differs from the first
        // one's.
        return sequence.tweencode->Encode(picture, &sequence.frame);
    }
    kscodec::Pixels pixels;
    if (OSErr status = kscodec::PixelsOfArea(source, area, &pixels))
        return status;
    *width = pixels.width;
    *height = pixels.height;
    if (sequence.tweencode)
        return sequence.tweencode->Encode(pixels, &sequence.frame);
    return kscodec::Encode(sequence.cType, pixels, sequence.quality, &sequence.frame);
}

struct KSCodecName {
    CodecType cType;
    const char* name;
};
constexpr KSCodecName kKSCodecNames[] = {
    {kDVCNTSCCodecType, "DV - NTSC"},
    {kDVCPALCodecType, "DV - PAL"},
    {kRawCodecType, "None"},
    {kPhotoJPEGCodecType, "Photo - JPEG"},
    {kTweencodeCodecType, kTweencodeCodecName},
};

} // namespace

OSErr kscodec::EndCompressionSequence(ImageSequence id)
{
    return KSCompressionSequences().Remove(id) ? noErr : paramErr;
}

OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle, const Rect* srcRect, const Rect*,
                            std::int16_t, CodecType cType, CompressorComponent codec, CodecQ spatialQuality, CodecQ,
                            long, void*, CodecFlags, ImageDescriptionHandle desc)
{
    if (!seqID || !src || !*src || !desc)
        return paramErr;
    *seqID = 0;
    // A NULL codec is accepted and leaves the choice to cType; an open compressor has to be of
    // that same type.
    if (codec && GetComponentInstanceSubType(codec) != cType)
        return paramErr;
    // Asking for the limit of a small 16 by 16 frame shows whether the codec is known, before
    // anything is set up.
    if (kscodec::MaxCompressedSize(cType, 16, 16) <= 0)
        return noCodecErr;
    auto sequence = std::make_unique<KSCompressionSequenceRecord>();
    sequence->cType = cType;
    sequence->quality = spatialQuality;
    sequence->source = src;
    sequence->wholeMap = srcRect == nullptr;
    if (srcRect)
        sequence->sourceRect = *srcRect;
    if (cType == kTweencodeCodecType) {
        if (OSErr status = kscodec::MakeTweencodeEncoder(spatialQuality, &sequence->tweencode))
            return status;
    } else if (KSIsPacked(src)) {
        return paramErr; // only Tweencode takes packed 4:2:2
    }
    // Measures the area with the same helpers that KSCompressFrame uses, so the description
    // carries the size after cutting, and an unusable area fails here instead of at the first
    // frame.
    std::int32_t width = 0, height = 0;
    if (KSIsPacked(src)) {
        kscodec::PackedPicture picture;
        if (OSErr status = KSPackedOfArea(src, srcRect, &picture))
            return status;
        width = picture.width;
        height = picture.height;
    } else {
        kscodec::Pixels pixels;
        if (OSErr status = kscodec::PixelsOfArea(src, srcRect, &pixels))
            return status;
        width = pixels.width;
        height = pixels.height;
    }
    // Done before the record enters the table, so a failure leaves no sequence behind and seqID
    // stays 0.
    if (OSErr status = kscodec::FillImageDescription(desc, cType, width, height, spatialQuality, 0))
        return status;
    *seqID = KSCompressionSequences().Add(std::move(sequence));
    return noErr;
}

OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect*, CodecFlags, Ptr data,
                            long* dataSize, std::uint8_t* similarity, void*)
{
    KSCompressionSequenceRecord* sequence = KSCompressionSequences().Find(seqID);
    if (!sequence || !data || !dataSize)
        return paramErr;
    PixMapHandle source = src ? src : sequence->source;
    if (!source || !*source || KSIsPacked(source) != KSIsPacked(sequence->source))
        return paramErr;
    std::int32_t width = 0, height = 0;
    if (OSErr status = KSCompressFrame(*sequence, source, &width, &height))
        return status;
    // The room behind data isn't passed in, so a frame above the codec's limit for its size is
    // refused before a byte is copied.
    if (static_cast<long>(sequence->frame.size()) > kscodec::MaxCompressedSize(sequence->cType, width, height))
        return codecSizeErr;
    std::memcpy(data, sequence->frame.data(), sequence->frame.size());
    *dataSize = static_cast<long>(sequence->frame.size());
    if (similarity)
        *similarity = 0; // every frame is a key frame
    return noErr;
}

OSErr GetCSequenceMaxCompressionSize(ImageSequence seqID, PixMapHandle src, long* size)
{
    KSCompressionSequenceRecord* sequence = KSCompressionSequences().Find(seqID);
    if (!sequence || !size)
        return paramErr;
    PixMapHandle source = src ? src : sequence->source;
    if (!source || !*source)
        return paramErr;
    // Takes the rectangle as it was given, without cutting it to the map.
    const Rect& bounds = sequence->wholeMap ? (*source)->bounds : sequence->sourceRect;
    *size = kscodec::MaxCompressedSize(sequence->cType, bounds.right - bounds.left, bounds.bottom - bounds.top);
    return *size > 0 ? noErr : noCodecErr;
}

OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent)
{
    if (!info)
        return paramErr;
    // A codec needs both a name in this table and a component that can be found; with either
    // missing, the answer is noCodecErr and info stays untouched.
    const auto* entry = std::find_if(std::begin(kKSCodecNames), std::end(kKSCodecNames),
                                     [&](const KSCodecName& n) { return n.cType == cType; });
    const ComponentDescription want{compressorComponentType, cType, 0, 0, 0};
    Component component = FindNextComponent(nullptr, &want);
    ComponentDescription found{};
    if (entry == std::end(kKSCodecNames) || !component || GetComponentInfo(component, &found) != noErr)
        return noCodecErr;
    std::memset(info, 0, sizeof *info);
    // The name is stored as a length byte followed by the characters, cut if it doesn't fit: "DV -
    // NTSC" puts 9 in typeName[0] and its text from typeName[1] on.
    const std::size_t length = std::min<std::size_t>(std::strlen(entry->name), sizeof info->typeName - 1);
    info->typeName[0] = static_cast<std::uint8_t>(length);
    std::memcpy(info->typeName + 1, entry->name, length);
    info->vendor = found.componentManufacturer;
    return noErr;
}
