// Image codecs over libavcodec: DV for 525/60 and 625/50 (25 Mbit/s,
// frames of 120000 and 144000 bytes), uncompressed 32-bit pixels, TIFF
// pictures, and for decoding any codec libavcodec has under the code a
// movie file gives it; the codec table also sends Tweencode to
// TweencodeCodec.cpp. Scaling and pixel conversion go through libswscale.
#include "platform/media/ffmpeg/FFmpegPictures.h"
#include "platform/media/internal/DescriptionAtoms.h"
#include "platform/media/internal/TweencodeCodec.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSTweencode.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kscodec {

namespace {

// Turns compressed samples into pixels and pixels into samples. MakeDecoder chooses a decoder by
// the description's codec code and opens it before handing it over. The decoders here present a
// picture as planes and strides to Place, which scales, clips and copies it into the destination.
// Encode goes the other way: it scales the source into an encoder's frame, sends that and copies
// the packet out. Decoders keep their scaler between frames and lend it to Place, which may
// replace it. StreamDecoder also separates decoding from drawing: Feed, or Send and Receive,
// leaves a picture that DrawLast draws.
int ScaleFlags(CodecQ accuracy)
{
    return accuracy <= codecLowQuality ? SWS_FAST_BILINEAR : SWS_BICUBIC;
}

} // namespace

// A depth other than 16 is taken as 32-bit, so the caller must have ruled out other depths.
AVPixelFormat PixelFormatOf(const Pixels& pixels)
{
    if (pixels.packed)
        return AV_PIX_FMT_UYVY422;
    // Both are native-endian words, as the pixels in memory are.
    return pixels.depth == 16 ? AV_PIX_FMT_RGB555 : AV_PIX_FMT_RGB32;
}

// Scaling into a scratch picture of the placement's size first keeps the
// cut simple and the scaler's filters away from the destination's edges.
OSErr Place(const std::uint8_t* const planes[4], const int strides[4], AVPixelFormat format, int width, int height,
            const Pixels& destination, const Placement& placement, CodecQ accuracy, SwsContext** cache)
{
    // An empty placement counts as drawn and returns before the scaler is touched, so the cache
    // keeps what it had.
    if (placement.width <= 0 || placement.height <= 0)
        return noErr;
    // A packed 4:2:2 line is cut on whole pixel pairs.
    const int pairMask = destination.packed ? ~1 : ~0;
    // The visible part is the placement cut to the destination. For 4:2:2 the left edge rounds up
    // and the right edge rounds down to an even pixel: a right edge of 11 becomes 10.
    const int left = (std::max(0, placement.left) + (destination.packed ? 1 : 0)) & pairMask;
    const int top = std::max(0, placement.top);
    const int right = std::min(destination.width, placement.left + placement.width) & pairMask;
    const int bottom = std::min(destination.height, placement.top + placement.height);
    // A placement wholly outside the destination is a success with nothing drawn, found before any
    // scaling is paid for.
    if (left >= right || top >= bottom)
        return noErr;
    const AVPixelFormat outFormat = PixelFormatOf(destination);
    // A sequence draws frame after frame at one size: its scaler is kept
    // and made again only when the size, format or accuracy changes.
    int plain = format;
    // The scaler gets the plain format name, and the range that the yuvj name carried is kept in
    // fullRange to be set separately below.
    const bool fullRange = ksav::PlainPixelFormat(&plain);
    *cache = sws_getCachedContext(*cache, width, height, static_cast<AVPixelFormat>(plain), placement.width,
                                  placement.height, outFormat, ScaleFlags(accuracy), nullptr, nullptr, nullptr);
    // sws_getCachedContext frees the old context when it makes a new one, so from here on only the
    // pointer stored through cache may be used. It is null when no scaler could be made.
    SwsContext* scaler = *cache;
    if (!scaler)
        return codecErr;
    if (destination.packed) {
        // Y'CbCr to Y'CbCr keeps its matrix; RGB takes the one of the
        // destination's height. Either way into video range.
        const int* coefficients = sws_getCoefficients(destination.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        // RGB sources span the full 0 to 255, so they are marked as full range on input just as
        // the yuvj pictures are.
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(plain));
        const bool rgb = layout && (layout->flags & AV_PIX_FMT_FLAG_RGB);
        // Giving the same coefficients for source and destination leaves the matrix unchanged. The
        // 0 after the second set asks for video range output; brightness 0 and 1 << 16 for
        // contrast and saturation are neutral, being 16.16 fixed point for 1.0.
        sws_setColorspaceDetails(scaler, coefficients, fullRange || rgb ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    } else if (fullRange) {
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        // Both ranges are full here: without this the scaler would take the samples for video
        // range and stretch the contrast.
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    const int bytesPerPixel = destination.depth / 8;
    // The spare pixel on each line leaves room for a whole last pair when a 4:2:2 width is odd:
    // width 5 at 2 bytes a pixel gives 12 bytes, which is three pairs.
    const int scratchStride = (placement.width + 1) * bytesPerPixel;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(scratchStride) * placement.height);
    std::uint8_t* outPlanes[4] = {scratch.data(), nullptr, nullptr, nullptr};
    int outStrides[4] = {scratchStride, 0, 0, 0};
    // The whole picture is scaled even when part of it will be cut off, so a clipped edge shows
    // the same pixels as an unclipped one would.
    sws_scale(scaler, planes, strides, 0, height, outPlanes, outStrides);
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* from = scratch.data() + static_cast<std::size_t>(y - placement.top) * scratchStride +
                                   static_cast<std::size_t>(left - placement.left) * bytesPerPixel;
        std::uint8_t* to = destination.base + static_cast<std::size_t>(y) * destination.rowBytes +
                           static_cast<std::size_t>(left) * bytesPerPixel;
        std::memcpy(to, from, static_cast<std::size_t>(right - left) * bytesPerPixel);
    }
    if (destination.depth == 32 && !destination.packed) {
        // Decoded pictures are opaque.
        for (int y = top; y < bottom; ++y) {
            // The pixels are native-endian words, so the alpha byte is the top one on any host.
            // Only the rectangle just copied is touched.
            auto* row = reinterpret_cast<std::uint32_t*>(destination.base + static_cast<std::size_t>(y) * destination.rowBytes);
            for (int x = left; x < right; ++x)
                row[x] |= 0xFF000000u;
        }
    }
    return noErr;
}

// Must succeed before DecodePicture can give a picture. It returns noCodecErr when libavcodec was
// built without this decoder.
OSErr WholePictureDecoder::Open(AVCodecID id)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return noCodecErr;
    mContext.reset(avcodec_alloc_context3(codec));
    mFrame.reset(av_frame_alloc());
    mPacket.reset(av_packet_alloc());
    if (!mContext || !mFrame || !mPacket)
        return memFullErr;
    // With frame threading libavcodec holds pictures back, one for each further thread. A single
    // thread lets a sample give its picture in the same call.
    mContext->thread_count = 1;
    return avcodec_open2(mContext.get(), codec, nullptr) < 0 ? codecErr : noErr;
}

// One sample in, one picture out. The picture stays in mFrame for the caller to read and
// unreference; false means that nothing usable is there.
bool WholePictureDecoder::DecodePicture(const std::uint8_t* data, std::size_t size)
{
    if (!mContext)
        return false;
    const int sent = ksav::SendSample(mContext.get(), mPacket.get(), &mInput, data, size);
    return sent >= 0 && avcodec_receive_frame(mContext.get(), mFrame.get()) >= 0;
}

namespace {

// The fixed shape of a DV frame. frameBytes serves three ways: as the least size a decoder
// accepts, as the size an encoded packet must have, and as the answer of MaxCompressedSize.
struct DVFormat {
    int width;
    int height;
    AVPixelFormat pixels;
    AVRational timeBase;
    long frameBytes;
};

// For a codec that is not DV it returns false and leaves format as it was, which lets callers use
// it as the test for DV.
bool DVFormatFor(CodecType codec, DVFormat* format)
{
    if (codec == kDVCNTSCCodecType) {
        *format = {720, 480, AV_PIX_FMT_YUV411P, {1001, 30000}, 120000};
        return true;
    }
    if (codec == kDVCPALCodecType) {
        *format = {720, 576, AV_PIX_FMT_YUV420P, {1, 25}, 144000};
        return true;
    }
    return false;
}

// Open must succeed before Decode is called; MakeDecoder sees to that and builds this class for
// the two DV codes alone.
class DVDecoder final : public Decoder {
public:
    explicit DVDecoder(CodecType codec) : mCodec(codec) {}

    OSErr Open()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        if (!codec)
            return noCodecErr;
        mContext.reset(avcodec_alloc_context3(codec));
        mFrame.reset(av_frame_alloc());
        mPacket.reset(av_packet_alloc());
        if (!mContext || !mFrame || !mPacket)
            return memFullErr;
        // One thread, so that each packet sent is answered by its frame at once.
        mContext->thread_count = 1;
        if (avcodec_open2(mContext.get(), codec, nullptr) < 0)
            return codecErr;
        return noErr;
    }

    OSErr Decode(const std::uint8_t* data, std::size_t size, const Pixels& destination, const Placement& placement,
                 CodecQ accuracy, bool singleField) override
    {
        DVFormat format{};
        // The answer can be ignored because the codec is one of the two DV codes by construction.
        DVFormatFor(mCodec, &format);
        // The decoder reads whole DIF sequences; a short buffer is a damaged
        // frame, refused before it reaches the decoder.
        if (!data || size < static_cast<std::size_t>(format.frameBytes))
            return codecBadDataErr;
        // The frame's own header says which system it is (the DSF flag); a
        // frame of the other system, or bytes that are no frame at all,
        // would be decoded by libavcodec as something else.
        const bool fiftyFields = (data[3] & 0x80) != 0;
        if (fiftyFields != (mCodec == kDVCPALCodecType))
            return codecBadDataErr;
        // libavcodec wants padding after the bytes it reads.
        mInput.assign(data, data + format.frameBytes);
        mInput.resize(mInput.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref(mPacket.get());
        mPacket->data = mInput.data();
        mPacket->size = static_cast<int>(format.frameBytes);
        if (avcodec_send_packet(mContext.get(), mPacket.get()) < 0)
            return codecBadDataErr;
        const int received = avcodec_receive_frame(mContext.get(), mFrame.get());
        // The packet borrows mInput without owning it. Clearing the pointer keeps it from
        // outliving the buffer, which the next assign may move.
        mPacket->data = nullptr;
        mPacket->size = 0;
        if (received < 0)
            return codecBadDataErr;
        const AVFrame* frame = mFrame.get();
        // The planes are scaled by the frame's own size, so a picture that is not of the expected
        // system's size is dropped before drawing.
        if (frame->width != format.width || frame->height != format.height) {
            av_frame_unref(mFrame.get());
            return codecBadDataErr;
        }
        const std::uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
        int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
        int height = frame->height;
        // Doubling the strides skips the second field without copying: a 720 by 480 frame is read
        // as 720 by 240, and Place stretches it back to the placement's height.
        if (singleField) {
            // Every other line of each plane is the first field.
            for (int i = 0; i < 3; ++i)
                strides[i] *= 2;
            height /= 2;
        }
        // Place may free this context and store another, so the owner lets go first and takes back
        // whatever is left. Keeping ownership during the call could free the same context twice.
        SwsContext* scaler = mScaler.release();
        OSErr status = Place(planes, strides, static_cast<AVPixelFormat>(frame->format), frame->width, height,
                             destination, placement, accuracy, &scaler);
        mScaler.reset(scaler);
        // Place has copied the pixels by now, so the frame's buffers can go back to the decoder.
        av_frame_unref(mFrame.get());
        return status;
    }

private:
    CodecType mCodec;
    CodecContextOwner mContext;
    FrameOwner mFrame;
    PacketOwner mPacket;
    ScalerOwner mScaler;
    // The padded copy of the sample, kept as a member so that its storage is used again from frame
    // to frame.
    std::vector<std::uint8_t> mInput;
};

// Uncompressed frames: 32-bit words, big-endian in the data (0xAARRGGBB
// written most significant byte first), as the movie file format keeps them.
class RawDecoder final : public Decoder {
public:
    RawDecoder(std::int32_t width, std::int32_t height) : mWidth(width), mHeight(height) {}
    OSErr Decode(const std::uint8_t* data, std::size_t size, const Pixels& destination, const Placement& placement,
                 CodecQ accuracy, bool singleField) override
    {
        // Lines are packed with no padding, so 720 by 480 needs 1382400 bytes. A longer sample is
        // accepted and its tail ignored.
        if (mWidth <= 0 || mHeight <= 0 || size < static_cast<std::size_t>(mWidth) * mHeight * 4)
            return codecBadDataErr;
        // The data is scaled where it lies, with no copy and no decoder.
        const std::uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
        int strides[4] = {mWidth * 4, 0, 0, 0};
        int height = mHeight;
        if (singleField) {
            strides[0] *= 2;
            height /= 2;
        }
        SwsContext* scaler = mScaler.release();
        // AV_PIX_FMT_ARGB names the order of bytes in memory, so it matches big-endian words
        // whatever the host's own order.
        const OSErr status = Place(planes, strides, AV_PIX_FMT_ARGB, mWidth, height, destination, placement, accuracy,
                                   &scaler);
        mScaler.reset(scaler);
        return status;
    }

private:
    std::int32_t mWidth;
    std::int32_t mHeight;
    ScalerOwner mScaler;
};

// Pictures of any size in a still-image format that libavcodec decodes
// (TIFF), each sample one whole picture.
class StillDecoder final : public Decoder {
public:
    // Nothing is looked up here; Open does that, so that a missing codec can be reported as a
    // status.
    explicit StillDecoder(AVCodecID id) : mID(id) {}

    OSErr Open() { return mDecoder.Open(mID); }

    // The size of the picture, decoded to learn it.
    OSErr Measure(const std::uint8_t* data, std::size_t size, std::int32_t* width, std::int32_t* height)
    {
        // The whole picture is decoded for its size alone, so this costs as much as a Decode
        // without the drawing.
        if (!mDecoder.DecodePicture(data, size))
            return codecBadDataErr;
        AVFrame* frame = mDecoder.frame();
        *width = frame->width;
        *height = frame->height;
        // Measure gives up the picture, so drawing it needs a Decode with the same data.
        av_frame_unref(frame);
        return noErr;
    }

    OSErr Decode(const std::uint8_t* data, std::size_t size, const Pixels& destination, const Placement& placement,
                 CodecQ accuracy, bool singleField) override
    {
        // Size and format are read from the picture decoded, not from the description, so samples
        // may differ in size; Place then makes a new scaler.
        if (!mDecoder.DecodePicture(data, size))
            return codecBadDataErr;
        AVFrame* frame = mDecoder.frame();
        // All four planes are passed, since a still picture may keep alpha in a plane of its own.
        const std::uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
        int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
        int height = frame->height;
        if (singleField) {
            for (int& stride : strides)
                stride *= 2;
            height /= 2;
        }
        SwsContext* scaler = mScaler.release();
        const OSErr status = Place(planes, strides, static_cast<AVPixelFormat>(frame->format), frame->width, height,
                                   destination, placement, accuracy, &scaler);
        mScaler.reset(scaler);
        av_frame_unref(frame);
        return status;
    }

private:
    AVCodecID mID;
    WholePictureDecoder mDecoder;
    ScalerOwner mScaler;
};

// Any other codec libavcodec decodes, named by the code a movie file gives
// it, with the configuration from the description. Frames that refer to
// earlier ones are fed in order; the decoder asks for no reordering delay,
// so each frame fed gives its picture at once.
class StreamDecoder final : public Decoder {
public:
    StreamDecoder(AVCodecID id, std::vector<std::uint8_t> configuration, int width, int height)
        : mID(id), mConfiguration(std::move(configuration)), mWidth(width), mHeight(height)
    {
    }

    // ShowInOrder runs this a second time, so everything it needs is kept in members, and the
    // reset calls replace the earlier context and frames.
    OSErr Open()
    {
        const AVCodec* codec = avcodec_find_decoder(mID);
        if (!codec)
            return noCodecErr;
        mContext.reset(avcodec_alloc_context3(codec));
        mFrame.reset(av_frame_alloc());
        mLast.reset(av_frame_alloc());
        mPacket.reset(av_packet_alloc());
        if (!mContext || !mFrame || !mLast || !mPacket)
            return memFullErr;
        mContext->thread_count = 1;
        // The flag has to be set before avcodec_open2, which is why changing mLowDelay later means
        // opening again.
        if (mLowDelay)
            mContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // The description's size is a starting value for codecs whose data does not state one.
        mContext->width = mWidth;
        mContext->height = mHeight;
        if (!mConfiguration.empty()) {
            // avcodec_free_context frees extradata with libav's own allocator, so it cannot point
            // into mConfiguration. av_mallocz also zeroes the padding that libavcodec may read
            // past the end.
            mContext->extradata = static_cast<std::uint8_t*>(
                av_mallocz(mConfiguration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!mContext->extradata)
                return memFullErr;
            std::memcpy(mContext->extradata, mConfiguration.data(), mConfiguration.size());
            mContext->extradata_size = static_cast<int>(mConfiguration.size());
        }
        if (avcodec_open2(mContext.get(), codec, nullptr) < 0)
            return codecErr;
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(mID);
        // A codec without a descriptor counts as not intra-only, the careful answer: its frames
        // are then taken to depend on earlier ones.
        mIntra = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
        return noErr;
    }

    bool IntraOnly() const override { return mIntra; }

    // Decodes a sample without drawing it, so that frames needed just as references can be passed
    // through cheaply. codecNothingToBlitErr says that the call made no picture.
    OSErr Feed(const std::uint8_t* data, std::size_t size) override
    {
        const int sent = ksav::SendSample(mContext.get(), mPacket.get(), &mInput, data, size);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return codecBadDataErr;
        bool made = false;
        // The decoder is read until it has no more to give, and the last picture wins: if two come
        // out, the first is dropped.
        while (avcodec_receive_frame(mContext.get(), mFrame.get()) >= 0) {
            // av_frame_move_ref overwrites its target without freeing it, so the old picture must
            // be released first or its buffers would leak.
            av_frame_unref(mLast.get());
            av_frame_move_ref(mLast.get(), mFrame.get());
            made = true;
        }
        return made ? noErr : codecNothingToBlitErr;
    }

    OSErr DrawLast(const Pixels& destination, const Placement& placement, CodecQ accuracy, bool singleField) override
    {
        const AVFrame* frame = mLast.get();
        // There is no picture before the first one is decoded, nor after a Flush.
        if (!frame->data[0])
            return codecNothingToBlitErr;
        const std::uint8_t* planes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
        int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
        int height = frame->height;
        if (singleField) {
            for (int& stride : strides)
                stride *= 2;
            height /= 2;
        }
        SwsContext* scaler = mScaler.release();
        // mLast is kept after drawing, so the same picture can be drawn again at another placement
        // without decoding.
        const OSErr status = Place(planes, strides, static_cast<AVPixelFormat>(frame->format), frame->width, height,
                                   destination, placement, accuracy, &scaler);
        mScaler.reset(scaler);
        return status;
    }

    OSErr Decode(const std::uint8_t* data, std::size_t size, const Pixels& destination, const Placement& placement,
                 CodecQ accuracy, bool singleField) override
    {
        // A sample that gives no picture ends here with codecNothingToBlitErr, so the previous
        // picture is not drawn in its place.
        if (OSErr status = Feed(data, size))
            return status;
        return DrawLast(destination, placement, accuracy, singleField);
    }

    // For a jump to another point in the stream: the references to earlier frames go, and the next
    // sample fed should be one that stands alone. It also ends the drained state, so Send works
    // again.
    void Flush() override
    {
        avcodec_flush_buffers(mContext.get());
        av_frame_unref(mLast.get());
        mDrained = false;
    }

    // The decoder is opened anew with its reordering delay.
    OSErr ShowInOrder() override
    {
        // A decoder that already reorders is left alone, as opening it anew would throw away the
        // frames it refers to.
        if (!mLowDelay)
            return noErr;
        // Open reads this flag, so it is cleared first.
        mLowDelay = false;
        mContext.reset();
        mInput.clear();
        return Open();
    }

    // Takes samples in decoding order, each with a number that travels as its pts. Receive hands
    // pictures out in showing order with their numbers: samples numbered 0, 3, 1, 2 can come back
    // as 0, 1, 2, 3. Null data marks the end of the stream.
    OSErr Send(const std::uint8_t* data, std::size_t size, std::int64_t number) override
    {
        if (mDrained)
            return codecErr;
        if (!data) {
            mDrained = true;
            // A null packet puts the decoder into draining, after which Receive gets the pictures
            // still held back for reordering.
            avcodec_send_packet(mContext.get(), nullptr);
            return noErr;
        }
        // A decoder full of pictures takes the frame once they are received.
        int sent = ksav::SendSample(mContext.get(), mPacket.get(), &mInput, data, size, number);
        // EAGAIN means the sample was not taken and output must be read first. Each pass sets one
        // picture aside and sends the same sample again; if no picture can be received either, the
        // loop ends with codecErr instead of spinning.
        while (sent == AVERROR(EAGAIN)) {
            FrameOwner waiting(av_frame_alloc());
            if (!waiting || avcodec_receive_frame(mContext.get(), waiting.get()) < 0)
                return codecErr;
            mWaiting.push_back(std::move(waiting));
            sent = ksav::SendSample(mContext.get(), mPacket.get(), &mInput, data, size, number);
        }
        return sent < 0 ? codecBadDataErr : noErr;
    }

    // Leaves the next picture in mLast for DrawLast. False means that none is ready: more samples
    // are needed, or a drained decoder is empty.
    bool Receive(std::int64_t* number) override
    {
        // Pictures set aside by Send came out before those still in the decoder, so they go first,
        // oldest at the front.
        if (!mWaiting.empty()) {
            av_frame_unref(mLast.get());
            av_frame_move_ref(mLast.get(), mWaiting.front().get());
            mWaiting.erase(mWaiting.begin());
        } else {
            if (avcodec_receive_frame(mContext.get(), mFrame.get()) < 0)
                return false;
            av_frame_unref(mLast.get());
            av_frame_move_ref(mLast.get(), mFrame.get());
        }
        *number = mLast->pts;
        return true;
    }

private:
    AVCodecID mID;
    std::vector<std::uint8_t> mConfiguration;
    int mWidth;
    int mHeight;
    bool mIntra = false;
    // Goes from true to false once, in ShowInOrder, and does not go back.
    bool mLowDelay = true;
    // Set by the null Send; while it is set, Send refuses further samples.
    bool mDrained = false;
    std::vector<FrameOwner> mWaiting; // pictures received while a frame waited to be sent
    CodecContextOwner mContext;
    FrameOwner mFrame;
    // The picture that DrawLast draws. It is separate from mFrame so that a failed receive leaves
    // it whole.
    FrameOwner mLast;
    PacketOwner mPacket;
    ScalerOwner mScaler;
    std::vector<std::uint8_t> mInput;
};

// Photo JPEG: one full-range 4:2:0 JPEG picture of the source's size, its
// quantiser following the quality (codecNormalQuality about 75 in 100).
OSErr EncodePhotoJPEG(const Pixels& source, CodecQ quality, const std::uint8_t* const inPlanes[4],
                      const int inStrides[4], std::vector<std::uint8_t>* out)
{
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!encoder)
        return noCodecErr;
    CodecContextOwner context(avcodec_alloc_context3(encoder));
    FrameOwner frame(av_frame_alloc());
    PacketOwner packet(av_packet_alloc());
    if (!context || !frame || !packet)
        return memFullErr;
    context->width = source.width;
    context->height = source.height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // The encoder will not open without a time base; for a single picture its value does not
    // matter.
    context->time_base = AVRational{1, 30};
    context->thread_count = 1;
    // Asks for a fixed quantiser in place of control by bit rate.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    const double fraction = std::clamp(static_cast<double>(quality) / codecLosslessQuality, 0.0, 1.0);
    // The quantiser runs backwards, 2 being finest and 31 coarsest. Lossless gives 31 - 29 = 2,
    // quality 0 gives 31, and half of codecLosslessQuality gives 16.5, rounded to 17.
    const int qscale = std::clamp(static_cast<int>(std::lround(31 - fraction * 29)), 2, 31);
    // libavcodec takes quality in lambda units, so the quantiser is multiplied by FF_QP2LAMBDA.
    // The frame below carries the same value.
    context->global_quality = FF_QP2LAMBDA * qscale;
    if (avcodec_open2(context.get(), encoder, nullptr) < 0)
        return codecErr;
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = source.width;
    frame->height = source.height;
    frame->quality = context->global_quality;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return memFullErr;
    // The plain format has the same plane layout as the frame's yuvj one; the full range is set on
    // the scaler separately.
    ScalerOwner scaler(sws_getContext(source.width, source.height, PixelFormatOf(source), source.width, source.height,
                                      AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return codecErr;
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // The present settings are read so that just the destination range changes, to 1 for full.
    // Left at video range, the picture would look washed out, since JPEG readers expect 0 to 255.
    if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0)
        sws_setColorspaceDetails(scaler.get(), inverse, srcRange, table, 1, brightness, contrast, saturation);
    sws_scale(scaler.get(), inPlanes, inStrides, 0, source.height, frame->data, frame->linesize);
    // JPEG pictures do not depend on one another, so one frame sent gives its packet straight
    // away, with no draining.
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_receive_packet(context.get(), packet.get()) < 0)
        return codecErr;
    out->assign(packet->data, packet->data + packet->size);
    return noErr;
}

// The decoder of a picture codec by the code a movie file gives it.
AVCodecID CodecIdOf(CodecType codec)
{
    // These three codes are matched here, ahead of the table of movie tags.
    if (codec == FourCC("bmp "))
        return AV_CODEC_ID_BMP;
    if (codec == FourCC("gif "))
        return AV_CODEC_ID_GIF;
    if (codec == FourCC("FLV1"))
        return AV_CODEC_ID_FLV1;
    const AVCodecTag* tables[] = {avformat_get_mov_video_tags(), nullptr};
    // The table keeps tags with the first character in the low byte, so the code is turned round:
    // 'avc1', 0x61766331, is looked up as 0x31637661. An unknown code gives AV_CODEC_ID_NONE,
    // which callers turn into noCodecErr.
    return av_codec_get_id(tables, ksav::TagOf(codec));
}

} // namespace

// An upper bound for a caller's buffer. DV ignores the size given, since its frames have one
// length; 640 by 480 raw gives 1228800 + 4096 = 1232896. Zero means that Encode has no encoder for
// the codec.
long MaxCompressedSize(CodecType codec, std::int32_t width, std::int32_t height)
{
    if (codec == kTweencodeCodecType)
        return TweencodeMaxCompressedSize(width, height);
    DVFormat format{};
    if (DVFormatFor(codec, &format))
        return format.frameBytes;
    if (codec == kRawCodecType || codec == kPhotoJPEGCodecType)
        return static_cast<long>(width) * height * 4 + 4096;
    return 0;
}

OSErr Encode(CodecType codec, const Pixels& source, CodecQ quality, std::vector<std::uint8_t>* out)
{
    ksav::QuietLogs();
    if (!source.base || source.width <= 0 || source.height <= 0)
        return paramErr;
    if (codec == kTweencodeCodecType)
        return EncodeTweencode(source, quality, out);
    // The source is one packed plane with its own line length, so rowBytes may be larger than the
    // pixels need.
    const std::uint8_t* inPlanes[4] = {source.base, nullptr, nullptr, nullptr};
    const int inStrides[4] = {source.rowBytes, 0, 0, 0};
    if (codec == kRawCodecType) {
        out->resize(static_cast<std::size_t>(source.width) * source.height * 4);
        // The size does not change, so point sampling is enough: just the byte order or depth is
        // converted.
        ScalerOwner scaler(sws_getContext(source.width, source.height, PixelFormatOf(source), source.width,
                                          source.height, AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr));
        if (!scaler)
            return codecErr;
        std::uint8_t* outPlanes[4] = {out->data(), nullptr, nullptr, nullptr};
        int outStrides[4] = {source.width * 4, 0, 0, 0};
        sws_scale(scaler.get(), inPlanes, inStrides, 0, source.height, outPlanes, outStrides);
        return noErr;
    }
    if (codec == kPhotoJPEGCodecType)
        return EncodePhotoJPEG(source, quality, inPlanes, inStrides, out);
    DVFormat format{};
    if (!DVFormatFor(codec, &format))
        return noCodecErr;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!encoder)
        return noCodecErr;
    CodecContextOwner context(avcodec_alloc_context3(encoder));
    FrameOwner frame(av_frame_alloc());
    PacketOwner packet(av_packet_alloc());
    if (!context || !frame || !packet)
        return memFullErr;
    context->width = format.width;
    context->height = format.height;
    context->pix_fmt = format.pixels;
    context->time_base = format.timeBase;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), encoder, nullptr) < 0)
        return codecErr;
    // av_frame_get_buffer works out the planes from format, width and height, so these come first.
    frame->format = format.pixels;
    frame->width = format.width;
    frame->height = format.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return memFullErr;
    // A picture of another size is scaled to the frame, as a camcorder
    // frame has one size only.
    ScalerOwner scaler(sws_getContext(source.width, source.height, PixelFormatOf(source), format.width, format.height,
                                      format.pixels, ScaleFlags(quality), nullptr, nullptr, nullptr));
    if (!scaler)
        return codecErr;
    sws_scale(scaler.get(), inPlanes, inStrides, 0, source.height, frame->data, frame->linesize);
    // Each DV frame stands alone, so the packet is ready as soon as the frame is sent.
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_receive_packet(context.get(), packet.get()) < 0)
        return codecErr;
    // DV data has a constant frame length, and DVDecoder relies on it, so a packet of another
    // length is an error.
    if (packet->size != format.frameBytes)
        return codecErr;
    out->assign(packet->data, packet->data + packet->size);
    return noErr;
}

// Finds a picture's size from its data when no description exists yet, using a decoder that lasts
// for this call alone.
OSErr DescribeStill(CodecType codec, const std::uint8_t* data, std::size_t size, std::int32_t* width,
                    std::int32_t* height)
{
    const AVCodecID id = CodecIdOf(codec);
    if (id == AV_CODEC_ID_NONE)
        return noCodecErr;
    StillDecoder decoder(id);
    if (OSErr status = decoder.Open())
        return status;
    return decoder.Measure(data, size, width, height);
}

// Sets decoder after a successful Open, so on the failures handled here the caller's pointer stays
// as it was.
OSErr MakeDecoder(const ImageDescription* description, std::size_t descriptionSize, std::unique_ptr<Decoder>* decoder)
{
    ksav::QuietLogs();
    // The fields below are read straight from the caller's bytes, so a whole ImageDescription has
    // to be there first.
    if (!description || descriptionSize < sizeof(ImageDescription))
        return badImageDescription;
    const CodecType codec = description->cType;
    const std::int32_t width = description->width;
    const std::int32_t height = description->height;
    if (codec == kRawCodecType) {
        *decoder = std::make_unique<RawDecoder>(width, height);
        return noErr;
    }
    if (codec == kTweencodeCodecType)
        return MakeTweencodeDecoder(width, height, decoder);
    if (codec == kTweencodeCodecType)
        return MakeTweencodeDecoder(width, height, decoder);
    if (codec == FourCC("tiff")) {
        auto still = std::make_unique<StillDecoder>(AV_CODEC_ID_TIFF);
        if (OSErr status = still->Open())
            return status;
        *decoder = std::move(still);
        return noErr;
    }
    if (codec == kDVCNTSCCodecType || codec == kDVCPALCodecType) {
        auto dv = std::make_unique<DVDecoder>(codec);
        if (OSErr status = dv->Open())
            return status;
        *decoder = std::move(dv);
        return noErr;
    }
    const AVCodecID id = CodecIdOf(codec);
    if (id == AV_CODEC_ID_NONE)
        return noCodecErr;
    // The length stated in idSize is held to the bytes really given: 200 stated with 120 given
    // counts as 120, and a negative one counts as 0.
    const std::size_t declared = std::min<std::size_t>(
        descriptionSize, static_cast<std::size_t>(std::max<std::int32_t>(description->idSize, 0)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(description);
    // At least the fixed part is copied even when idSize states less; the check at the top has
    // made sure those bytes exist. What follows it can hold the codec's configuration.
    const std::vector<std::uint8_t> whole(bytes, bytes + std::max(declared, sizeof(ImageDescription)));
    auto stream = std::make_unique<StreamDecoder>(id, ksmodel::DescriptionCodecConfiguration(whole, VideoMediaType),
                                                  width, height);
    if (OSErr status = stream->Open())
        return status;
    *decoder = std::move(stream);
    return noErr;
}

} // namespace kscodec
