#pragma once
// Owners of libav objects, shared by the files of this folder.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ksav {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct InputFree {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// A tag as libavformat keeps it (first character in the low byte) from a
// four-character code, and back.
inline std::uint32_t TagOf(std::uint32_t code)
{
    return (code >> 24) | ((code >> 8) & 0xFF00) | ((code << 8) & 0xFF0000) | (code << 24);
}

// Sends one sample to the decoder through packet, copied into input with
// the padding libavcodec reads past its end: AVERROR_INVALIDDATA for no
// bytes or more than a packet holds, otherwise avcodec_send_packet's answer.
// The packet carries pts as its time (the picture made from it gives it back).
int SendSample(AVCodecContext* context, AVPacket* packet, std::vector<std::uint8_t>* input, const std::uint8_t* data,
               std::size_t size, std::int64_t pts = INT64_MIN);

// The framework reports through its statuses: libav's own messages below
// errors stay quiet. Called by every entry into libav here.
void QuietLogs();

// A picture format without the "full range" variants (yuvj...), which the
// scaler wants given as the plain format and full range: answers whether
// the picture is full range.
bool PlainPixelFormat(int* format);

} // namespace ksav
