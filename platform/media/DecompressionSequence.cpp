// Decompression sequences: a decoder kept bound to one port, its matrix,
// accuracy and flags, so that frame after frame decodes with no set-up.
#include "platform/media/KSImageCompression.h"
#include "platform/media/internal/ImageCodec.h"
#include "platform/media/internal/ImagePlacement.h"
#include "platform/media/internal/SequenceTable.h"
#include "platform/gfx/GWorld.h"
#include "platform/flint/FLMemory.h"

namespace {

// Decodes compressed frames into a port with settings that are kept between calls.
// DecompressSequenceBegin copies the image description, makes a decoder for it and files both
// under an id, and the SetDSequence calls change the record that the id leads to.
// DecompressSequenceFrameS then works out pixels and placement from the current port and matrix,
// so a change takes effect with the next frame. The port is borrowed and has to stay alive until
// CDSequenceEnd, which also ends compression sequences.
struct KSSequence {
    std::vector<std::uint8_t> description; // the image description's bytes
    CGrafPtr port = nullptr;
    MatrixRecord matrix{};
    CodecQ accuracy = codecNormalQuality;
    long flags = 0;
    // Declared after description and so destroyed before it, which keeps the description's bytes
    // in place for as long as the decoder lives.
    std::unique_ptr<kscodec::Decoder> decoder;

    // Valid once the bytes are filled in; DecompressSequenceBegin refuses handles smaller than an
    // ImageDescription before it stores them.
    const ImageDescription& Desc() const { return *reinterpret_cast<const ImageDescription*>(description.data()); }
};

kscodec::SequenceTable<KSSequence>& KSDecompressionSequences()
{
    static kscodec::SequenceTable<KSSequence> table(1);
    return table;
}

} // namespace

OSErr DecompressSequenceBegin(ImageSequence* seqID, ImageDescriptionHandle desc, CGrafPtr port, GDHandle,
                              const Rect* srcRect, const MatrixRecord* matrix, std::int16_t mode, RgnHandle mask,
                              CodecFlags flags, CodecQ accuracy, CodecComponent)
{
    if (!seqID || !desc || !*desc)
        return paramErr;
    *seqID = 0;
    // Plain copying without a mask is the one mode taken; others are refused here, not drawn
    // differently.
    if (mode != srcCopy || mask || !port)
        return paramErr;
    const Size size = GetHandleSize(reinterpret_cast<Handle>(desc));
    if (size < static_cast<Size>(sizeof(ImageDescription)))
        return badImageDescription;
    auto sequence = std::make_unique<KSSequence>();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*desc);
    sequence->description.assign(bytes, bytes + size);
    sequence->port = port;
    if (matrix)
        sequence->matrix = *matrix;
    else
        SetIdentityMatrix(&sequence->matrix);
    sequence->accuracy = accuracy;
    sequence->flags = static_cast<long>(flags);
    (void)srcRect;
    // The decoder is made from the sequence's own copy, not the caller's handle, which may move or
    // be disposed later.
    const ImageDescription& d = sequence->Desc();
    if (OSErr status = kscodec::MakeDecoder(&d, sequence->description.size(), &sequence->decoder))
        return status;
    *seqID = KSDecompressionSequences().Add(std::move(sequence));
    return noErr;
}

OSErr DecompressSequenceFrameS(ImageSequence seqID, Ptr data, long dataSize, CodecFlags, CodecFlags* outFlags,
                               void*)
{
    KSSequence* sequence = KSDecompressionSequences().Find(seqID);
    if (!sequence)
        return paramErr;
    if (!data || dataSize <= 0)
        return paramErr;
    if (outFlags)
        *outFlags = 0;
    // Asked for again with each frame, as are the bounds, so nothing about the port's pixels is
    // carried over from the last one.
    PixMapHandle map = GetGWorldPixMap(sequence->port);
    kscodec::Pixels pixels;
    Rect bounds;
    if (OSErr status = kscodec::PixelsOfMap(map, &pixels, &bounds))
        return status;
    kscodec::Placement placement;
    if (OSErr status = kscodec::PlacementOf(sequence->Desc(), nullptr, &sequence->matrix, bounds, &placement))
        return status;
    return sequence->decoder->Decode(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(dataSize),
                                     pixels, placement, sequence->accuracy,
                                     (sequence->flags & codecDSequenceSingleField) != 0);
}

OSErr SetDSequenceAccuracy(ImageSequence seqID, CodecQ accuracy)
{
    KSSequence* sequence = KSDecompressionSequences().Find(seqID);
    if (!sequence)
        return paramErr;
    sequence->accuracy = accuracy;
    return noErr;
}

OSErr SetDSequenceFlags(ImageSequence seqID, long flags, long flagsMask)
{
    KSSequence* sequence = KSDecompressionSequences().Find(seqID);
    if (!sequence)
        return paramErr;
    // Bits outside the mask keep their value: with flags 6 held, passing 1 with a mask of 3 gives
    // (6 & ~3) | (1 & 3) = 5.
    sequence->flags = (sequence->flags & ~flagsMask) | (flags & flagsMask);
    return noErr;
}

OSErr SetDSequenceMatrix(ImageSequence seqID, const MatrixRecord* matrix)
{
    KSSequence* sequence = KSDecompressionSequences().Find(seqID);
    if (!sequence)
        return paramErr;
    // NULL puts the identity matrix back, as it does in DecompressSequenceBegin.
    if (matrix)
        sequence->matrix = *matrix;
    else
        SetIdentityMatrix(&sequence->matrix);
    return noErr;
}

OSErr CDSequenceInvalidate(ImageSequence seqID, RgnHandle)
{
    // Placement is worked out afresh for each frame, so there is nothing to mark and the call just
    // checks the id.
    return KSDecompressionSequences().Find(seqID) ? noErr : paramErr;
}

OSErr CDSequenceEnd(ImageSequence seqID)
{
    // Negative ids belong to compression sequences and are passed on to their own table.
    if (seqID < 0)
        return kscodec::EndCompressionSequence(seqID);
    return KSDecompressionSequences().Remove(seqID) ? noErr : paramErr;
}
