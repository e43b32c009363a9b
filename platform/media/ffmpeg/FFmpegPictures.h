#pragma once
// What the codecs over libavcodec share: owners of libav objects (those of
// LibavHandles.h under the codecs' names) and the placing of a decoded picture into destination pixels. Only ffmpeg/*.cpp
// include this header.
#include "platform/media/internal/ImageCodec.h"

#include "platform/media/ffmpeg/LibavHandles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kscodec {

using CodecContextOwner = ksav::CodecContext;
using FrameOwner = ksav::Frame;
using PacketOwner = ksav::Packet;
using ScalerOwner = std::unique_ptr<SwsContext, ksav::SwsFree>;

// The libswscale layout of the destination pixels.
AVPixelFormat PixelFormatOf(const Pixels& pixels);

// Scales a picture into the placement rectangle and copies the part that
// lies inside the destination; 32-bit destinations come out opaque. The
// scaler is kept in *cache between frames of one size.
OSErr Place(const std::uint8_t* const planes[4], const int strides[4], AVPixelFormat format, int width, int height,
            const Pixels& destination, const Placement& placement, CodecQ accuracy, SwsContext** cache);

// A libavcodec decoder of samples that each hold one whole picture, on one
// thread.
class WholePictureDecoder {
public:
    OSErr Open(AVCodecID id);
    // Decodes the sample into frame(); false when the bytes are not one
    // picture the decoder takes. The caller unreferences the frame.
    bool DecodePicture(const std::uint8_t* data, std::size_t size);
    AVFrame* frame() const { return mFrame.get(); }

private:
    CodecContextOwner mContext;
    FrameOwner mFrame;
    PacketOwner mPacket;
    std::vector<std::uint8_t> mInput;
};

} // namespace kscodec
