// Process-wide settings of libav, and pixel format names.
#include "platform/media/ffmpeg/LibavHandles.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

void ksav::QuietLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

bool ksav::PlainPixelFormat(int* format)
{
    switch (*format) {
    case AV_PIX_FMT_YUVJ420P: *format = AV_PIX_FMT_YUV420P; return true;
    case AV_PIX_FMT_YUVJ422P: *format = AV_PIX_FMT_YUV422P; return true;
    case AV_PIX_FMT_YUVJ444P: *format = AV_PIX_FMT_YUV444P; return true;
    case AV_PIX_FMT_YUVJ440P: *format = AV_PIX_FMT_YUV440P; return true;
    case AV_PIX_FMT_YUVJ411P: *format = AV_PIX_FMT_YUV411P; return true;
    default: return false;
    }
}
