// The Quickvane entry points over libavcodec's MPEG-2 decoder. Pictures come
// out in decoding order (the decoder runs in low-delay mode, which only
// changes when pictures are handed out, not how they are predicted), each
// converted straight into the buffer its caller named.
#include "platform/quickvane/Quickvane.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#define QV_EXPORT extern "C" __attribute__((visibility("default")))

// Named, not anonymous: the decoder record below holds these.
namespace qvffmpeg {

struct QVCodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct QVFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct QVPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct QVSwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct QVBufferFree {
    void operator()(uint8_t* p) const { std::free(p); }
};

} // namespace qvffmpeg

namespace {

using namespace qvffmpeg;

// The decoder's buffers are 64-byte aligned with rows of a multiple of 64
// bytes, which every converter and texture upload takes without a copy.
constexpr int32_t kQVRowAlignment = 64;

bool QVKnownFormat(uint32_t format) { return format == kQV2vuyPixelFormat || format == kQVYuvsPixelFormat; }

AVPixelFormat QVPackedFormat(uint32_t format)
{
    return format == kQVYuvsPixelFormat ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
}

// Black in the buffer's layout: luma 16, chroma 128.
void QVFillBlack(uint8_t* buffer, int32_t rowBytes, int32_t width, int32_t height, uint32_t format)
{
    const uint8_t uyvy[4] = {128, 16, 128, 16};
    const uint8_t yuyv[4] = {16, 128, 16, 128};
    const uint8_t* pattern = format == kQVYuvsPixelFormat ? yuyv : uyvy;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < width * 2; ++x)
            row[x] = pattern[x & 3];
    }
}

} // namespace

struct QVDecoderRecord {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    uint32_t pixelFormat = kQV2vuyPixelFormat;
    std::unique_ptr<uint8_t, QVBufferFree> buffers[kQuickvaneBufferCount];
    std::unique_ptr<AVCodecContext, QVCodecContextFree> context;
    std::unique_ptr<AVFrame, QVFrameFree> frame;
    std::unique_ptr<AVPacket, QVPacketFree> packet;
    // Interlaced pictures convert field by field, so that chroma of one
    // field is never blended into the other.
    std::unique_ptr<SwsContext, QVSwsFree> frameScaler;
    std::unique_ptr<SwsContext, QVSwsFree> fieldScaler;
    std::vector<uint8_t> input;

    uint8_t* buffer(int index) const
    {
        return index >= 0 && index < kQuickvaneBufferCount ? buffers[index].get() : nullptr;
    }
    int32_t convert(const AVFrame* picture, uint8_t* target);
};

namespace {

// 4:2:0 into packed 4:2:2. A 4:2:0 chroma row sits midway between two luma
// rows of its field, so each 4:2:2 row takes 3/4 of the nearest chroma row
// and 1/4 of the next one on its other side, within the field when
// interlaced. (libswscale only repeats each chroma row at equal sizes.)
void QVPack420(const AVFrame* picture, bool byField, bool yuyv, uint8_t* target, int32_t rowBytes)
{
    const int step = byField ? 2 : 1;
    const int chromaRows = (picture->height + 1) / 2;
    for (int y = 0; y < picture->height; ++y) {
        const int field = byField ? y % 2 : 0;
        const int fieldLine = y / step;
        const int fieldRows = (chromaRows - field + step - 1) / step;
        const int nearest = std::min(fieldLine / 2, fieldRows - 1);
        const int other = std::clamp(fieldLine % 2 ? nearest + 1 : nearest - 1, 0, fieldRows - 1);
        const uint8_t* luma = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        const uint8_t* chroma[2][2];
        for (int p = 0; p < 2; ++p) {
            chroma[p][0] = picture->data[p + 1] + static_cast<ptrdiff_t>(nearest * step + field) * picture->linesize[p + 1];
            chroma[p][1] = picture->data[p + 1] + static_cast<ptrdiff_t>(other * step + field) * picture->linesize[p + 1];
        }
        uint8_t* out = target + static_cast<ptrdiff_t>(y) * rowBytes;
        for (int x = 0; x < picture->width / 2; ++x, out += 4) {
            const auto u = static_cast<uint8_t>((3 * chroma[0][0][x] + chroma[0][1][x] + 2) >> 2);
            const auto v = static_cast<uint8_t>((3 * chroma[1][0][x] + chroma[1][1][x] + 2) >> 2);
            const uint8_t y0 = luma[2 * x];
            const uint8_t y1 = luma[2 * x + 1];
            if (yuyv) {
                out[0] = y0, out[1] = u, out[2] = y1, out[3] = v;
            } else {
                out[0] = u, out[1] = y0, out[2] = v, out[3] = y1;
            }
        }
    }
}

} // namespace

int32_t QVDecoderRecord::convert(const AVFrame* picture, uint8_t* target)
{
    if (picture->width != width || picture->height != height)
        return kQVSizeErr;
    const auto source = static_cast<AVPixelFormat>(picture->format);
    const AVPixelFormat packed = QVPackedFormat(pixelFormat);
    const bool byField = picture->interlaced_frame && height % 2 == 0;
    if (source == AV_PIX_FMT_YUV420P && width % 2 == 0) {
        QVPack420(picture, byField, packed == AV_PIX_FMT_YUYV422, target, rowBytes);
        return kQVNoErr;
    }
    const int lines = byField ? height / 2 : height;
    auto& cache = byField ? fieldScaler : frameScaler;
    SwsContext* scaler = sws_getCachedContext(cache.release(), width, lines, source, width, lines, packed,
                                              SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    cache.reset(scaler);
    if (!scaler)
        return kQVUnsupportedFormatErr;
    for (int field = 0; field < (byField ? 2 : 1); ++field) {
        const uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int p = 0; p < 3; ++p) {
            planes[p] = picture->data[p] + (byField ? field * picture->linesize[p] : 0);
            strides[p] = picture->linesize[p] * (byField ? 2 : 1);
        }
        uint8_t* out[4] = {target + (byField ? field * rowBytes : 0), nullptr, nullptr, nullptr};
        int outStrides[4] = {rowBytes * (byField ? 2 : 1), 0, 0, 0};
        sws_scale(scaler, planes, strides, 0, lines, out, outStrides);
    }
    return kQVNoErr;
}

QV_EXPORT int32_t QVFWKSInitLibrary(const char* path)
{
    (void)path; // the codec is built in: there is no renderer to find
    return kQVNoErr;
}

QV_EXPORT int32_t QVFWKSInitDecoder(QVDecoder* handle, const QVDecoderInitRecord* init)
{
    if (!handle || !init)
        return kQVParamErr;
    *handle = nullptr;
    if (init->width <= 0 || init->height <= 0 || init->width > 8192 || init->height > 8192)
        return kQVParamErr;
    if (!QVKnownFormat(init->pixelFormat))
        return kQVUnsupportedFormatErr;
    auto decoder = std::unique_ptr<QVDecoderRecord>(new (std::nothrow) QVDecoderRecord);
    if (!decoder)
        return kQVMemFullErr;
    decoder->width = init->width;
    decoder->height = init->height;
    decoder->pixelFormat = init->pixelFormat;
    decoder->rowBytes = (init->width * 2 + kQVRowAlignment - 1) / kQVRowAlignment * kQVRowAlignment;
    const size_t bytes = static_cast<size_t>(decoder->rowBytes) * static_cast<size_t>(decoder->height);
    for (auto& buffer : decoder->buffers) {
        buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(kQVRowAlignment, bytes)));
        if (!buffer)
            return kQVMemFullErr;
        QVFillBlack(buffer.get(), decoder->rowBytes, decoder->width, decoder->height, decoder->pixelFormat);
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec)
        return kQVUnsupportedFormatErr;
    decoder->context.reset(avcodec_alloc_context3(codec));
    decoder->frame.reset(av_frame_alloc());
    decoder->packet.reset(av_packet_alloc());
    if (!decoder->context || !decoder->frame || !decoder->packet)
        return kQVMemFullErr;
    AVCodecContext* context = decoder->context.get();
    // Low delay: every picture is handed out by the decode that carries it.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Slices of one picture decode side by side; whole pictures never
    // overlap, since that would hold pictures back.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (avcodec_open2(context, codec, nullptr) < 0)
        return kQVUnsupportedFormatErr;
    *handle = decoder.release();
    return kQVNoErr;
}

QV_EXPORT int32_t QVFWKSGetTargetImageInfo(QVDecoder decoder, QVTargetImageInfo* info, void** buffers)
{
    if (!decoder)
        return kQVParamErr;
    if (info) {
        info->rowBytes = decoder->rowBytes;
        info->width = decoder->width;
        info->height = decoder->height;
    }
    if (buffers)
        for (int i = 0; i < kQuickvaneBufferCount; ++i)
            buffers[i] = decoder->buffers[i].get();
    return kQVNoErr;
}

QV_EXPORT int32_t QVFWKSDecodePicture(QVDecoder decoder, const QVDecodeRequest* request)
{
    if (!decoder || !request || !request->bufferIndices)
        return kQVParamErr;
    QVDecodeResult result{};
    const QVBufferIndexRecord& indices = *request->bufferIndices;
    uint8_t* target = decoder->buffer(indices.target);
    int32_t status = kQVNoErr;
    if (!target || (request->pixelFormat != 0 && request->pixelFormat != decoder->pixelFormat)) {
        status = kQVParamErr;
    } else if (!request->bytes || request->byteCount == 0 || request->byteCount > (1u << 30)) {
        status = kQVBadDataErr;
    } else {
        // libavcodec reads a little past the end of what it is given.
        decoder->input.assign(request->bytes, request->bytes + request->byteCount);
        decoder->input.resize(request->byteCount + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        AVPacket* packet = decoder->packet.get();
        av_packet_unref(packet);
        packet->data = decoder->input.data();
        packet->size = static_cast<int>(request->byteCount);
        status = kQVBadDataErr;
        if (avcodec_send_packet(decoder->context.get(), packet) >= 0) {
            // One access unit is one picture; should the decoder hand out
            // more, the last one is the picture of this unit.
            while (avcodec_receive_frame(decoder->context.get(), decoder->frame.get()) >= 0) {
                status = decoder->convert(decoder->frame.get(), target);
                if (status == kQVNoErr) {
                    result.pictureCodingType = decoder->frame->pict_type == AV_PICTURE_TYPE_I   ? 1
                                               : decoder->frame->pict_type == AV_PICTURE_TYPE_P ? 2
                                               : decoder->frame->pict_type == AV_PICTURE_TYPE_B ? 3
                                                                                                : 0;
                }
                av_frame_unref(decoder->frame.get());
            }
        }
        packet->data = nullptr;
        packet->size = 0;
    }
    if (status != kQVNoErr && target) {
        // No picture: the buffer shows the nearest reference picture
        // instead of whatever it held before (a B picture whose reference
        // was never received, a damaged unit), or black when there is none.
        const uint8_t* reference = decoder->buffer(indices.backwardReference);
        if (!reference || reference == target)
            reference = decoder->buffer(indices.forwardReference);
        if (reference && reference != target) {
            std::memcpy(target, reference, static_cast<size_t>(decoder->rowBytes) * decoder->height);
            result.filledFromReference = 1;
        } else {
            QVFillBlack(target, decoder->rowBytes, decoder->width, decoder->height, decoder->pixelFormat);
        }
    }
    result.status = status;
    result.width = decoder->width;
    result.height = decoder->height;
    if (request->result)
        *request->result = result;
    return status;
}

QV_EXPORT int32_t QVFWKSCloseDecoder(QVDecoder decoder)
{
    if (!decoder)
        return kQVParamErr;
    delete decoder;
    return kQVNoErr;
}

QV_EXPORT int32_t QVFWKSTerminateLibrary() { return kQVNoErr; }
