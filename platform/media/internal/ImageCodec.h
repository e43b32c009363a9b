#pragma once
// The codec engine behind the image compression calls. It knows pixels
// only as a buffer with a row stride; the public calls turn pixel maps,
// rectangles and matrices into these. Implemented over libavcodec and
// libswscale in ffmpeg/.
#include "platform/media/KSErrors.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kscodec {

struct Pixels {
    std::uint8_t* base = nullptr;
    std::int32_t rowBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 32; // 32: 0xAARRGGBB words; 16: 1-5-5-5 words
    // Packed 4:2:2 Y'CbCr in video range (depth 16): Cb Y0 Cr Y1, BT.709
    // from 720 lines up, BT.601 below. Decoders draw into it straight from
    // their Y'CbCr pictures.
    bool packed = false;
};

// Where a decoded picture lands in the destination pixels: a rectangle in
// their coordinates, possibly reaching outside them (the outside is cut).
struct Placement {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The bytes one compressed frame of the codec may take at this size;
// 0 for a codec this framework does not have.
long MaxCompressedSize(CodecType codec, std::int32_t width, std::int32_t height);

// Compresses the pixels with the codec into out (resized to the frame).
OSErr Encode(CodecType codec, const Pixels& source, CodecQ quality, std::vector<std::uint8_t>* out);

// A decoder that keeps its state between frames (a decompression sequence
// keeps one; a one-shot decompression makes one and drops it).
class Decoder {
public:
    virtual ~Decoder() = default;
    // singleField: decode the picture from its first field only, each of
    // its lines shown twice (the fast preview a camcorder's thumbnails use).
    virtual OSErr Decode(const std::uint8_t* data, std::size_t size, const Pixels& destination,
                         const Placement& placement, CodecQ accuracy, bool singleField) = 0;
    // Whether every frame decodes on its own. Codecs whose frames refer to
    // earlier ones are fed their frames in order (Feed) from a sync frame
    // on, and draw the last picture they made (DrawLast).
    virtual bool IntraOnly() const { return true; }
    // Takes one frame; codecNothingToBlitErr when it made no picture yet.
    virtual OSErr Feed(const std::uint8_t* data, std::size_t size) { (void)data, (void)size; return codecUnimpErr; }
    virtual OSErr DrawLast(const Pixels& destination, const Placement& placement, CodecQ accuracy, bool singleField)
    {
        (void)destination, (void)placement, (void)accuracy, (void)singleField;
        return codecNothingToBlitErr;
    }
    // Forgets the frames fed so far (before feeding from another sync frame).
    virtual void Flush() {}
    // Pictures stored out of their showing order. After ShowInOrder the
    // decoder is sent frames numbered in their stored order (Send) and gives
    // its pictures back in showing order (Receive, which keeps the picture
    // for DrawLast), some only after later frames were sent. A null frame
    // says no more come: the pictures still held come out, and the decoder
    // is flushed before it takes frames again.
    virtual OSErr ShowInOrder() { return codecUnimpErr; }
    virtual OSErr Send(const std::uint8_t* data, std::size_t size, std::int64_t number)
    {
        (void)data, (void)size, (void)number;
        return codecUnimpErr;
    }
    virtual bool Receive(std::int64_t* number)
    {
        (void)number;
        return false;
    }
};
// The decoder for a picture description: its codec type, size and, after
// the fixed fields, the codec's configuration atoms (descriptionSize counts
// them). Besides the framework's own codecs, any that libavcodec decodes
// under the code a movie file gives it ('jpeg', 'png ', 'avc1', 'mp4v' ...).
// The size of a still picture of the codec ('jpeg', 'png ', 'bmp ', 'gif ').
OSErr DescribeStill(CodecType codec, const std::uint8_t* data, std::size_t size, std::int32_t* width,
                    std::int32_t* height);
OSErr MakeDecoder(const ImageDescription* description, std::size_t descriptionSize, std::unique_ptr<Decoder>* decoder);

} // namespace kscodec
