#pragma once
// The Tweencode codec behind the image compression calls: JPEG frames with
// full-range 4:2:2 chroma, made from packed 4:2:2 pictures or from 32-bit
// (16-bit) pixels and decoded to them. Implemented over libavcodec in
// ffmpeg/TweencodeCodec.cpp.
#include "platform/media/internal/ImageCodec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kscodec {

// A packed 4:2:2 picture, Cb Y0 Cr Y1, in video range (luma 16 to 235).
struct PackedPicture {
    const std::uint8_t* base = nullptr;
    std::int32_t rowBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The most bytes one frame of this size takes.
long TweencodeMaxCompressedSize(std::int32_t width, std::int32_t height);

// Keeps its coder and converter from frame to frame; one compression
// sequence has one.
class TweencodeEncoder {
public:
    virtual ~TweencodeEncoder() = default;
    virtual OSErr Encode(const PackedPicture& source, std::vector<std::uint8_t>* out) = 0;
    virtual OSErr Encode(const Pixels& source, std::vector<std::uint8_t>* out) = 0;
};
OSErr MakeTweencodeEncoder(CodecQ quality, std::unique_ptr<TweencodeEncoder>* encoder);

// One frame from 32-bit or 16-bit pixels (the codec table's one-shot entry).
OSErr EncodeTweencode(const Pixels& source, CodecQ quality, std::vector<std::uint8_t>* out);

OSErr MakeTweencodeDecoder(std::int32_t width, std::int32_t height, std::unique_ptr<Decoder>* decoder);

} // namespace kscodec
