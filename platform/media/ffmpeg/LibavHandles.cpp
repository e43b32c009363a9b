// Process-wide settings of libav, and pixel format names.
#include "platform/media/ffmpeg/LibavHandles.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

// Sets libav's log level once for the process, feeds samples to decoders from padded copies, and
// splits the yuvj formats into plain format and range.
void ksav::QuietLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

int ksav::SendSample(AVCodecContext* context, AVPacket* packet, std::vector<std::uint8_t>* input,
                     const std::uint8_t* data, std::size_t size, std::int64_t pts)
{
    // The limit leaves room for the padding, so the packet's int size cannot overflow.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return AVERROR_INVALIDDATA;
    input->assign(data, data + size);
    input->resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet);
    packet->data = input->data();
    packet->size = static_cast<int>(size);
    packet->pts = pts;
    const int sent = avcodec_send_packet(context, packet);
    // The packet does not own input, so libavcodec has made its own copy where it needs one and
    // the pointer can be dropped.
    packet->data = nullptr;
    packet->size = 0;
    return sent;
}

bool ksav::PlainPixelFormat(int* format)
{
    switch (*format) {
    case AV_PIX_FMT_YUVJ420P: *format = AV_PIX_FMT_YUV420P; return true;
    case AV_PIX_FMT_YUVJ422P: *format = AV_PIX_FMT_YUV422P; return true;
    case AV_PIX_FMT_YUVJ444P: *format = AV_PIX_FMT_YUV444P; return true;
    case AV_PIX_FMT_YUVJ440P: *format = AV_PIX_FMT_YUV440P; return true;
    case AV_PIX_FMT_YUVJ411P: *format = AV_PIX_FMT_YUV411P; return true;
    // Other formats stay unchanged.
    default: return false;
    }
}
