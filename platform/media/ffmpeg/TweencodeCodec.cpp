// Tweencode over libavcodec's JPEG coder. Pictures arrive as packed 4:2:2 in
// video range (the HDV decoder's buffers) or as the worlds' RGB pixels; both
// become full-range 4:2:2 planes, the form JPEG carries, so that any JPEG
// decoder shows them with the right levels. Colours of pictures 720 lines
// high or more are taken as BT.709, smaller ones as BT.601, both ways.
#include "platform/media/ffmpeg/FFmpegPictures.h"
#include "platform/media/internal/TweencodeCodec.h"
#include "platform/media/KSTweencode.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <thread>

namespace kscodec {

namespace {

constexpr AVPixelFormat kTweencodePlanes = AV_PIX_FMT_YUVJ422P;
// What libswscale is told the planes are: the same layout, with the range
// set explicitly (it warns about the J formats).
constexpr AVPixelFormat kTweencodeScalerPlanes = AV_PIX_FMT_YUV422P;

// The JPEG quantiser for a quality: 2 at maximum quality and beyond (1
// would more than double the size for no visible gain), 31 at minimum.
int TweencodeQuantiser(CodecQ quality)
{
    if (quality >= codecMaxQuality)
        return 2;
    return std::clamp(31 - static_cast<int>(quality) * 29 / static_cast<int>(codecMaxQuality), 2, 31);
}

int TweencodeColourSpace(int height) { return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601; }

int TweencodeThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

// A converter with its levels set before it starts: source and destination
// range (video or full; an RGB side's own is ignored) and the BT.601 or
// BT.709 matrix of the Y'CbCr side, chosen by the whole picture's height
// (a single field converts half of it). Ranges given this way reach
// conversions between two Y'CbCr layouts too.
ScalerOwner TweencodeConverter(int width, int height, int pictureHeight, AVPixelFormat from, bool fromFull,
                               AVPixelFormat to, bool toFull)
{
    ScalerOwner scaler(sws_alloc_context());
    if (!scaler)
        return nullptr;
    SwsContext* c = scaler.get();
    const bool set = av_opt_set_int(c, "srcw", width, 0) >= 0 && av_opt_set_int(c, "srch", height, 0) >= 0 &&
                     av_opt_set_int(c, "src_format", from, 0) >= 0 && av_opt_set_int(c, "dstw", width, 0) >= 0 &&
                     av_opt_set_int(c, "dsth", height, 0) >= 0 && av_opt_set_int(c, "dst_format", to, 0) >= 0 &&
                     av_opt_set_int(c, "src_range", fromFull ? 1 : 0, 0) >= 0 &&
                     av_opt_set_int(c, "dst_range", toFull ? 1 : 0, 0) >= 0 &&
                     av_opt_set_int(c, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0)
        return nullptr;
    const int* table = sws_getCoefficients(TweencodeColourSpace(pictureHeight));
    sws_setColorspaceDetails(c, table, fromFull ? 1 : 0, table, toFull ? 1 : 0, 0, 1 << 16, 1 << 16);
    return scaler;
}

// A converter kept for one source size and layout.
struct TweencodeConverterCache {
    SwsContext* Get(int width, int height, int pictureHeight, AVPixelFormat from, bool fromFull, AVPixelFormat to,
                    bool toFull)
    {
        if (!scaler || width != mWidth || height != mHeight || from != mFrom || to != mTo) {
            scaler = TweencodeConverter(width, height, pictureHeight, from, fromFull, to, toFull);
            mWidth = width;
            mHeight = height;
            mFrom = from;
            mTo = to;
        }
        return scaler.get();
    }
    ScalerOwner scaler;

private:
    int mWidth = 0;
    int mHeight = 0;
    AVPixelFormat mFrom = AV_PIX_FMT_NONE;
    AVPixelFormat mTo = AV_PIX_FMT_NONE;
};

class TweencodeFFmpegEncoder final : public TweencodeEncoder {
public:
    explicit TweencodeFFmpegEncoder(CodecQ quality) : mQuantiser(TweencodeQuantiser(quality)) {}
    ~TweencodeFFmpegEncoder() override { CloseContext(); }

    OSErr Encode(const PackedPicture& source, std::vector<std::uint8_t>* out) override
    {
        if (!source.base || source.width <= 0 || source.height <= 0 || source.rowBytes < source.width * 2)
            return paramErr;
        const std::uint8_t* planes[4] = {source.base, nullptr, nullptr, nullptr};
        const int strides[4] = {source.rowBytes, 0, 0, 0};
        return Compress(planes, strides, AV_PIX_FMT_UYVY422, false, source.width, source.height, out);
    }

    OSErr Encode(const Pixels& source, std::vector<std::uint8_t>* out) override
    {
        if (!source.base || source.width <= 0 || source.height <= 0)
            return paramErr;
        const std::uint8_t* planes[4] = {source.base, nullptr, nullptr, nullptr};
        const int strides[4] = {source.rowBytes, 0, 0, 0};
        return Compress(planes, strides, PixelFormatOf(source), true, source.width, source.height, out);
    }

private:
    // libavcodec leaves a chroma table it was given to its giver.
    void CloseContext()
    {
        if (mContext)
            av_freep(&mContext->chroma_intra_matrix);
        mContext.reset();
    }

    OSErr Open(int width, int height)
    {
        if (mContext && mContext->width == width && mContext->height == height)
            return noErr;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return noCodecErr;
        CloseContext();
        mContext.reset(avcodec_alloc_context3(codec));
        mFrame.reset(av_frame_alloc());
        mPacket.reset(av_packet_alloc());
        if (!mContext || !mFrame || !mPacket)
            return memFullErr;
        mContext->width = width;
        mContext->height = height;
        mContext->pix_fmt = kTweencodePlanes;
        mContext->color_range = AVCOL_RANGE_JPEG;
        mContext->time_base = {1, 25};
        // Chroma gets a flat table (the luma table's DC step, then its
        // finest AC step throughout) instead of the luma table that coarsens
        // towards high frequencies: decoded interlaced 4:2:0 has sharp
        // colour edges between lines, which the luma table left some 3 dB
        // below luma. It costs about a seventh more bytes.
        auto* chroma = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
        if (!chroma) {
            CloseContext();
            return memFullErr;
        }
        std::fill(chroma, chroma + 64, uint16_t{16});
        chroma[0] = 8;
        mContext->chroma_intra_matrix = chroma;
        mContext->flags |= AV_CODEC_FLAG_QSCALE;
        mContext->global_quality = FF_QP2LAMBDA * mQuantiser;
        // Slices of 64 lines at the least: libavcodec refuses more threads
        // than a picture has slices.
        mContext->thread_type = FF_THREAD_SLICE;
        mContext->thread_count = std::clamp(height / 64, 1, TweencodeThreads());
        if (avcodec_open2(mContext.get(), codec, nullptr) < 0) {
            CloseContext();
            return codecErr;
        }
        mFrame->format = kTweencodePlanes;
        mFrame->width = width;
        mFrame->height = height;
        if (av_frame_get_buffer(mFrame.get(), 0) < 0) {
            CloseContext();
            return memFullErr;
        }
        return noErr;
    }

    OSErr Compress(const std::uint8_t* const planes[4], const int strides[4], AVPixelFormat format, bool rgb,
                   int width, int height, std::vector<std::uint8_t>* out)
    {
        if (OSErr status = Open(width, height))
            return status;
        // RGB sources take the matrix; packed 4:2:2 only changes range.
        SwsContext* scaler = mConverter.Get(width, height, height, format, rgb, kTweencodeScalerPlanes, true);
        if (!scaler)
            return codecErr;
        if (av_frame_make_writable(mFrame.get()) < 0)
            return memFullErr;
        sws_scale(scaler, planes, strides, 0, height, mFrame->data, mFrame->linesize);
        mFrame->quality = mContext->global_quality;
        mFrame->pts = mNextPts++;
        if (avcodec_send_frame(mContext.get(), mFrame.get()) < 0)
            return codecErr;
        if (avcodec_receive_packet(mContext.get(), mPacket.get()) < 0)
            return codecErr;
        out->assign(mPacket->data, mPacket->data + mPacket->size);
        av_packet_unref(mPacket.get());
        return noErr;
    }

    int mQuantiser;
    std::int64_t mNextPts = 0;
    CodecContextOwner mContext;
    FrameOwner mFrame;
    PacketOwner mPacket;
    TweencodeConverterCache mConverter;
};

class TweencodeDecoder final : public Decoder {
public:
    OSErr Open() { return mDecoder.Open(AV_CODEC_ID_MJPEG); }

    OSErr Decode(const std::uint8_t* data, std::size_t size, const Pixels& destination, const Placement& placement,
                 CodecQ accuracy, bool singleField) override
    {
        if (!data || size < 4 || size > (1u << 30) || data[0] != 0xFF || data[1] != 0xD8)
            return codecBadDataErr;
        if (!mDecoder.DecodePicture(data, size))
            return codecBadDataErr;
        AVFrame* frame = mDecoder.frame();
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        if (!layout || (layout->flags & AV_PIX_FMT_FLAG_RGB) || frame->width <= 0 || frame->height <= 0) {
            av_frame_unref(frame);
            return codecBadDataErr;
        }
        // First to the destination's pixel layout at the frame's own size,
        // with the right levels and matrix; Place then only scales. An odd
        // width converts one column more (the decoder's rows have room for
        // it): libswscale gets the last pixel of odd rows wrong.
        const int width = frame->width;
        const int convertWidth = width + (width & 1);
        const int height = singleField ? frame->height / 2 : frame->height;
        const int field = singleField ? 2 : 1;
        const AVPixelFormat pixels = PixelFormatOf(destination);
        // libswscale is told the J formats as the plain ones in full range
        // (given as a range, since it warns of them).
        int decoded = frame->format;
        const bool full = ksav::PlainPixelFormat(&decoded) || frame->color_range == AVCOL_RANGE_JPEG;
        SwsContext* converter = mConverter.Get(convertWidth, height, frame->height,
                                               static_cast<AVPixelFormat>(decoded), full, pixels, !destination.packed);
        if (!converter || frame->linesize[0] < convertWidth) {
            av_frame_unref(frame);
            return codecErr;
        }
        const int bytesPerPixel = destination.depth / 8;
        mRGB.resize(static_cast<std::size_t>(convertWidth) * height * bytesPerPixel);
        const std::uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
        const int strides[4] = {frame->linesize[0] * field, frame->linesize[1] * field, frame->linesize[2] * field, 0};
        std::uint8_t* out[4] = {mRGB.data(), nullptr, nullptr, nullptr};
        const int outStrides[4] = {convertWidth * bytesPerPixel, 0, 0, 0};
        sws_scale(converter, planes, strides, 0, height, out, outStrides);
        av_frame_unref(frame);
        const std::uint8_t* rgbPlanes[4] = {mRGB.data(), nullptr, nullptr, nullptr};
        SwsContext* scaler = mScaler.release();
        const OSErr status =
            Place(rgbPlanes, outStrides, pixels, width, height, destination, placement, accuracy, &scaler);
        mScaler.reset(scaler);
        return status;
    }

private:
    WholePictureDecoder mDecoder;
    TweencodeConverterCache mConverter;
    ScalerOwner mScaler;
    std::vector<std::uint8_t> mRGB;
};

} // namespace

long TweencodeMaxCompressedSize(std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // JPEG at the finest quantiser stays well below four bytes a pixel,
    // headers included.
    return static_cast<long>(width) * height * 4 + 4096;
}

OSErr MakeTweencodeEncoder(CodecQ quality, std::unique_ptr<TweencodeEncoder>* encoder)
{
    *encoder = std::make_unique<TweencodeFFmpegEncoder>(quality);
    return noErr;
}

OSErr EncodeTweencode(const Pixels& source, CodecQ quality, std::vector<std::uint8_t>* out)
{
    TweencodeFFmpegEncoder encoder(quality);
    return encoder.Encode(source, out);
}

OSErr MakeTweencodeDecoder(std::int32_t, std::int32_t, std::unique_ptr<Decoder>* decoder)
{
    auto tweencode = std::make_unique<TweencodeDecoder>();
    if (OSErr status = tweencode->Open())
        return status;
    *decoder = std::move(tweencode);
    return noErr;
}

} // namespace kscodec
