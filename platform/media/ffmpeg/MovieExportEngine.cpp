// The exporters' engine: the movie drawn frame by frame into an offscreen
// world and mixed block by block, encoded by libavcodec and written by
// libavformat.
#include "platform/media/internal/MovieExportEngine.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/gfx/GWorld.h"
#include "platform/flint/FLMemory.h"

#include "platform/media/ffmpeg/LibavHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace ksexport {

namespace {

// Renders a movie to a media file: Run opens the container and its encoders, writes the header,
// then WriteMedia alternates pictures and blocks of sound in time order. A picture goes from the
// offscreen world through the scaler into a reused frame and on to Encode. Sound is mixed to
// floats, collected in a pending buffer and cut to the encoder's frame size. The streams must
// exist before the header is written, and both encoders must be drained before the trailer. While
// drawing, the export borrows the movie's own world, box and current time, and puts them back
// afterwards. RunMovieExport checks the plan first and deletes a file that was left incomplete.
struct OutputFree {
    void operator()(AVFormatContext* c) const
    {
        // Still set when Run returned early; a finished export has already closed the file and
        // cleared the pointer. Freeing the context does not close it, so it has to happen here.
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct WorldFree {
    void operator()(OpaqueGrafPort* world) const { DisposeGWorld(world); }
};

using Context = ksav::CodecContext;

// How a picture codec of the settings is made with libavcodec.
struct PictureCodec {
    AVCodecID encoder;     // the encoder run
    AVCodecID written;     // what the stream says it holds
    AVPixelFormat pixels;
    int grid;              // frame sizes are multiples of this
    int fixedWidth = 0;    // DV: the one frame size
    int fixedHeight = 0;
};

bool PictureCodecFor(CodecType codec, int width, int height, PictureCodec* out)
{
    if (codec == kDVCNTSCCodecType) {
        *out = {AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV411P, 1, 720, 480};
        return true;
    }
    if (codec == kDVCPALCodecType) {
        *out = {AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_DVVIDEO, AV_PIX_FMT_YUV420P, 1, 720, 576};
        return true;
    }
    if (codec == FourCC("jpeg")) {
        *out = {AV_CODEC_ID_MJPEG, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 2};
        return true;
    }
    if (codec == FourCC("png ")) {
        *out = {AV_CODEC_ID_PNG, AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, 1};
        return true;
    }
    if (codec == FourCC("mp4v")) {
        *out = {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, 2};
        return true;
    }
    if (codec == FourCC("avc1")) {
        *out = {AV_CODEC_ID_H264, AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 2};
        return true;
    }
    if (codec == FourCC("h263")) {
        // The five sizes of H.263 itself; others through its version 2,
        // whose streams H.263 decoders read (sizes on a grid of 4).
        static constexpr std::pair<int, int> kSizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
        // Compares the plan's size before it is rounded to the grid: 352x288 uses the H263
        // encoder, while 350x288 uses H263P even though its frame also becomes 352x288. Both are
        // labelled H263 in the stream.
        const bool standard =
            std::find(std::begin(kSizes), std::end(kSizes), std::pair<int, int>{width, height}) != std::end(kSizes);
        *out = {standard ? AV_CODEC_ID_H263 : AV_CODEC_ID_H263P, AV_CODEC_ID_H263, AV_PIX_FMT_YUV420P, 4};
        return true;
    }
    return false;
}

// The qscale of a spatial quality: 1023 is 2, each quarter less doubles it.
int QScaleOf(CodecQ quality)
{
    // Worked values: 1023 gives 2, 767 gives 4, 511 gives 8, and 0 gives about 31.9, which rounds
    // to 32 and is clamped to 31. Qualities above 1023 are first cut to 1023.
    const double q = 2.0 * std::pow(2.0, (1023.0 - std::min<double>(quality, 1023)) / 256.0);
    return std::clamp(static_cast<int>(std::lround(q)), 2, 31);
}

class Exporter {
public:
    Exporter(MovieRecord* movie, const std::string& path, const ExportPlan& plan)
        : mMovie(movie), mPath(path), mPlan(plan)
    {
    }

    // Returns at the first failure and leaves the clean-up to the members' destructors. Opened
    // then tells the caller whether the file at the path was already touched.
    OSErr Run()
    {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, mPlan.container.c_str(), mPath.c_str()) < 0 || !raw)
            return cantFindHandler;
        // From here the context is owned, so each later return frees it together with its streams.
        mOutput.reset(raw);
        if (mPlan.video)
            if (OSErr status = OpenVideo())
                return status;
        if (mPlan.sound)
            if (OSErr status = OpenSound())
                return status;
        // EACCES stands in when errno holds nothing.
        if (avio_open(&mOutput->pb, mPath.c_str(), AVIO_FLAG_WRITE) < 0)
            return FLErrnoToOSErr(errno ? errno : EACCES);
        // Set only after the open succeeded: if an earlier step fails, a file that was already at
        // the path is not deleted by the caller.
        mOpened = true;
        // The muxer may replace the streams' time bases here, which is why Encode rescales each
        // packet instead of assuming the encoder's clock.
        if (avformat_write_header(mOutput.get(), nullptr) < 0)
            return codecErr;
        // Any status other than noErr from the progress report ends the export, here and in
        // WriteMedia's loop.
        if (OSErr status = ksmodel::ReportProgress(mMovie, movieProgressOpen, progressOpExportMovie, 0.0))
            return status;
        if (OSErr status = WriteMedia())
            return status;
        // A null frame makes the encoder give up the packets it still holds. They must be written
        // before the trailer.
        if (mVideo)
            if (OSErr status = Encode(mVideo.get(), mVideoStream, nullptr))
                return status;
        if (mSound) {
            // The short remainder has to go in before the null frame, since an encoder accepts no
            // more frames once it is draining.
            if (OSErr status = FlushSound())
                return status;
            if (OSErr status = Encode(mSound.get(), mSoundStream, nullptr))
                return status;
        }
        // Also writes out packets that the muxer was still holding for interleaving.
        if (av_write_trailer(mOutput.get()) < 0)
            return ioErr;
        // Closing flushes the last buffered bytes, so a full disk may show up only now. The
        // pointer is cleared as well, which keeps OutputFree from closing the file twice.
        if (avio_closep(&mOutput->pb) < 0)
            return dskFulErr;
        // The result is ignored because the file is complete by now.
        ksmodel::ReportProgress(mMovie, movieProgressClose, progressOpExportMovie, 1.0);
        return noErr;
    }

    bool Opened() const { return mOpened; }

private:
    // Prepares the whole picture path: encoder, stream, reusable frame, offscreen world and
    // scaler, all of one frame size. Only mPicture, the rectangle the movie is drawn in, may be
    // smaller.
    OSErr OpenVideo()
    {
        PictureCodec codec{};
        if (!PictureCodecFor(mPlan.codec, mPlan.width, mPlan.height, &codec))
            return noCodecErr;
        const AVCodec* encoder = avcodec_find_encoder(codec.encoder);
        if (!encoder)
            return noCodecErr;
        // The frame: the codec's one size, else the picture's size on the
        // codec's grid; the picture keeps its shape inside it.
        int width = codec.fixedWidth ? codec.fixedWidth : (mPlan.width + codec.grid - 1) / codec.grid * codec.grid;
        // Rounds up to the grid: with a grid of 2, a height of 241 becomes 242.
        int height = codec.fixedHeight ? codec.fixedHeight : (mPlan.height + codec.grid - 1) / codec.grid * codec.grid;
        // This limit also keeps the coordinates below within the 16 bits of a Rect.
        if (width > 4096 || height > 4096)
            return invalidRect;
        // The smaller ratio lets the picture fit both ways. For 1280x720 in a 720x576 DV frame the
        // ratios are 0.5625 and 0.8, so the picture becomes 720x405.
        const double scale = std::min(static_cast<double>(width) / mPlan.width,
                                      static_cast<double>(height) / mPlan.height);
        const int pictureWidth = std::min(width, static_cast<int>(std::lround(mPlan.width * scale)));
        const int pictureHeight = std::min(height, static_cast<int>(std::lround(mPlan.height * scale)));
        // Centres the picture; an odd spare line or column falls at the bottom or right. The
        // 720x405 picture in 576 lines gets top 85 and bottom 490, leaving 85 lines above and 86
        // below.
        mPicture = Rect{static_cast<std::int16_t>((height - pictureHeight) / 2),
                        static_cast<std::int16_t>((width - pictureWidth) / 2),
                        static_cast<std::int16_t>((height - pictureHeight) / 2 + pictureHeight),
                        static_cast<std::int16_t>((width - pictureWidth) / 2 + pictureWidth)};
        mVideo.reset(avcodec_alloc_context3(encoder));
        if (!mVideo)
            return memFullErr;
        mVideo->width = width;
        mVideo->height = height;
        mVideo->pix_fmt = codec.pixels;
        // One tick lasts one frame, so a picture's index serves as its timestamp. A rate of
        // 30000/1001 gives ticks of 1001/30000 second.
        mVideo->time_base = AVRational{mPlan.rateDen, mPlan.rateNum};
        mVideo->framerate = AVRational{mPlan.rateNum, mPlan.rateDen};
        mVideo->thread_count = 1;
        // Without B-frames, packets leave the encoder in display order.
        mVideo->max_b_frames = 0;
        mVideo->gop_size = mPlan.keyFrameRate > 0 ? static_cast<int>(mPlan.keyFrameRate) : 12;
        if (codec.encoder == AV_CODEC_ID_DVVIDEO) {
            // DV pictures are always full quality.
        } else if (mPlan.dataRate > 0) {
            // The plan's rate is multiplied by 8 to give bits per second, and widened first so
            // that the product cannot overflow 32 bits.
            mVideo->bit_rate = static_cast<std::int64_t>(mPlan.dataRate) * 8;
        } else if (codec.encoder == AV_CODEC_ID_H264) {
            // Moves the qscale onto the CRF scale: quality 1023 gives 2 + 14 = 16, 511 gives 8 +
            // 14 = 22, and 0 gives 31 + 14 = 45, held to 40.
            av_opt_set_int(mVideo->priv_data, "crf", std::clamp(QScaleOf(mPlan.quality) + 14, 16, 40), 0);
        } else if (codec.encoder != AV_CODEC_ID_PNG) {
            // The flag makes the encoder work at constant quality, read from global_quality in
            // lambda units, hence the factor. PNG is lossless and gets no quality setting.
            mVideo->flags |= AV_CODEC_FLAG_QSCALE;
            mVideo->global_quality = FF_QP2LAMBDA * QScaleOf(mPlan.quality);
        }
        // With scene cut detection off, key frames follow the interval in gop_size rather than
        // changes in the picture.
        if (codec.encoder == AV_CODEC_ID_H264) {
            av_opt_set(mVideo->priv_data, "preset", "veryfast", 0);
            av_opt_set_int(mVideo->priv_data, "keyint_min", mVideo->gop_size, 0);
            av_opt_set(mVideo->priv_data, "x264-params", "scenecut=0", 0);
        }
        // Some containers keep the codec's headers in one place instead of in the packets. The
        // flag must be set before the encoder is opened, as that is when the headers are made.
        if (mOutput->oformat->flags & AVFMT_GLOBALHEADER)
            mVideo->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(mVideo.get(), encoder, nullptr) < 0)
            return codecErr;
        // The parameters are copied after the encoder is opened so that they include the extradata
        // it produced.
        mVideoStream = avformat_new_stream(mOutput.get(), nullptr);
        if (!mVideoStream || avcodec_parameters_from_context(mVideoStream->codecpar, mVideo.get()) < 0)
            return memFullErr;
        // Replaces the encoder's own id, which differs from the written one when H263P stands in
        // for H263.
        mVideoStream->codecpar->codec_id = codec.written;
        mVideoStream->time_base = mVideo->time_base;
        mVideoStream->avg_frame_rate = mVideo->framerate;
        mFrame.reset(av_frame_alloc());
        if (!mFrame)
            return memFullErr;
        mFrame->format = mVideo->pix_fmt;
        mFrame->width = width;
        mFrame->height = height;
        // The format and size above must be set first, because the buffer is laid out from them.
        if (av_frame_get_buffer(mFrame.get(), 0) < 0)
            return memFullErr;
        GWorldPtr world = nullptr;
        // A Rect runs top, left, bottom, right, so the height comes before the width.
        const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
        if (OSErr status = NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0))
            return status;
        mWorld.reset(world);
        // Both sides have the same size, so this changes only the pixel layout; fitting the
        // picture is left to the movie's box. RGB32 is a 32-bit word in native byte order,
        // matching the words WritePicture fills.
        mScaler.reset(sws_getContext(width, height, AV_PIX_FMT_RGB32, width, height, mVideo->pix_fmt, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr));
        return mScaler ? noErr : codecErr;
    }

    OSErr OpenSound()
    {
        AVCodecID id = AV_CODEC_ID_NONE;
        const int bits = mPlan.soundBits;
        // The sample width picks the variant. In the big-endian format 8 bits means signed bytes,
        // and any width without a case of its own is written as 16 bits.
        if (mPlan.soundFormat == k16BitBigEndianFormat)
            id = bits == 8 ? AV_CODEC_ID_PCM_S8 : bits == 24 ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S16BE;
        else if (mPlan.soundFormat == k16BitLittleEndianFormat)
            id = bits == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S16LE;
        else if (mPlan.soundFormat == k8BitOffsetBinaryFormat)
            id = AV_CODEC_ID_PCM_U8;
        else if (mPlan.soundFormat == kMPEG4AudioFormat)
            id = AV_CODEC_ID_AAC;
        const AVCodec* encoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
        if (!encoder)
            return noCodecErr;
        mSound.reset(avcodec_alloc_context3(encoder));
        if (!mSound)
            return memFullErr;
        mSound->sample_rate = mPlan.soundRate;
        av_channel_layout_default(&mSound->ch_layout, mPlan.soundChannels);
        // Takes the first sample format the encoder offers. The resampler below converts the mixed
        // floats to it.
        mSound->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        // One tick is one sample frame, so mSoundPts can simply count frames.
        mSound->time_base = AVRational{1, mPlan.soundRate};
        // The rate is per channel: 44100 Hz stereo gets 128000 bits per second, 22050 Hz mono
        // 32000.
        if (id == AV_CODEC_ID_AAC)
            mSound->bit_rate = (mPlan.soundRate >= 32000 ? 64000 : 32000) * static_cast<std::int64_t>(mPlan.soundChannels);
        if (mOutput->oformat->flags & AVFMT_GLOBALHEADER)
            mSound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(mSound.get(), encoder, nullptr) < 0)
            return codecErr;
        mSoundStream = avformat_new_stream(mOutput.get(), nullptr);
        if (!mSoundStream || avcodec_parameters_from_context(mSoundStream->codecpar, mSound.get()) < 0)
            return memFullErr;
        mSoundStream->time_base = mSound->time_base;
        // PCM encoders report 0 because they accept any length; 1024 is used for them.
        mSoundFrameSize = mSound->frame_size > 0 ? mSound->frame_size : 1024;
        SwrContext* resampler = nullptr;
        // Rate and channel layout are equal on both sides, so only the sample format changes and
        // no samples are held back. EncodePending relies on getting out as many as it puts in.
        if (swr_alloc_set_opts2(&resampler, &mSound->ch_layout, mSound->sample_fmt, mPlan.soundRate,
                                &mSound->ch_layout, AV_SAMPLE_FMT_FLT, mPlan.soundRate, 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            return codecErr;
        }
        mResampler.reset(resampler);
        return noErr;
    }

    // Sends a frame (NULL: the end) and writes what the encoder gives back.
    OSErr Encode(AVCodecContext* context, AVStream* stream, AVFrame* frame)
    {
        // Each call reads packets until the encoder wants more input, so the next frame finds
        // room.
        if (avcodec_send_frame(context, frame) < 0)
            return codecErr;
        std::unique_ptr<AVPacket, ksav::PacketFree> packet(av_packet_alloc());
        if (!packet)
            return memFullErr;
        for (;;) {
            const int received = avcodec_receive_packet(context, packet.get());
            // EAGAIN means the encoder needs another frame; end of file is the normal finish after
            // the null frame.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return noErr;
            if (received < 0)
                return codecErr;
            // Converts from the encoder's ticks to the stream's: picture 3 at 1/25 second becomes
            // 72 if the muxer chose 1/600.
            av_packet_rescale_ts(packet.get(), context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the loop can
            // use it again.
            if (av_interleaved_write_frame(mOutput.get(), packet.get()) < 0)
                return dskFulErr;
        }
    }

    // Works out how many pictures and sound frames the duration needs, then writes them so that
    // neither stream runs far ahead of the other.
    OSErr WriteMedia()
    {
        const double seconds = static_cast<double>(mMovie->Duration()) / mMovie->timeScale;
        std::int64_t frames = 0;
        // A movie shorter than half a frame would round to none, so any positive duration gets at
        // least one picture.
        if (mVideo)
            frames = std::max<std::int64_t>(seconds > 0 ? 1 : 0,
                                            std::llround(seconds * mPlan.rateNum / mPlan.rateDen));
        std::int64_t soundFrames = 0;
        if (mSound) {
            // For DV the count below is rounded up to the end of the last picture: one second at
            // 30000/1001 has 30 pictures, which raises 48000 sound frames to 48048.
            soundFrames = std::llround(seconds * mPlan.soundRate);
            // DV frames each carry their share of the sound: it must reach
            // the end of the last picture.
            if (mVideo && mPlan.container == "dv")
                soundFrames = std::max<std::int64_t>(
                    soundFrames, (frames * mPlan.soundRate * mPlan.rateDen + mPlan.rateNum - 1) / mPlan.rateNum);
        }
        // Sound blocks start on whole movie time units where the two clocks
        // meet often enough, so no rounding moves a block's start.
        const std::int64_t common = std::gcd<std::int64_t>(mPlan.soundRate ? mPlan.soundRate : 1, mMovie->timeScale);
        // The shortest run of samples that spans whole movie units. At 44100 Hz and a time scale
        // of 600 the common divisor is 300, giving 147 samples for 2 units.
        std::int64_t block = mPlan.soundRate ? mPlan.soundRate / common : 1;
        // Takes enough whole runs to reach 4096: 28 runs of 147 make 4116 samples, or exactly 56
        // movie units.
        if (block < 4096)
            block *= (4096 + block - 1) / block;
        // Clocks with little in common would give huge blocks: 192000 Hz against a time scale of 1
        // gives 192000. The fallback of 4096 accepts block starts between movie units.
        if (block > 96000)
            block = 4096;
        std::int64_t picture = 0;
        std::int64_t heard = 0;
        // Must be made before the lines below change the movie. Its destructor restores the state
        // on every way out of this method.
        MovieState saved(mMovie);
        // Points the movie's drawing at the offscreen world and the centred rectangle. An export
        // of sound alone leaves both as they were.
        if (mWorld) {
            mMovie->world = mWorld.get();
            mMovie->box[0] = mPicture.top;
            mMovie->box[1] = mPicture.left;
            mMovie->box[2] = mPicture.bottom;
            mMovie->box[3] = mPicture.right;
            mMovie->boxSet = true;
        }
        // Writes whichever starts earlier, and the picture on a tie. At 25 pictures a second with
        // 4160-sample blocks at 48000 Hz, the order is picture 0, one block (0.087 s), pictures 1
        // and 2, then the next block. Without sound the first test already decides, so the
        // division by a sound rate of 0 is not reached.
        while (picture < frames || heard < soundFrames) {
            const bool pictureNext =
                picture < frames && (heard >= soundFrames || static_cast<double>(picture) * mPlan.rateDen / mPlan.rateNum <=
                                                                  static_cast<double>(heard) / mPlan.soundRate);
            if (pictureNext) {
                if (OSErr status = WritePicture(picture))
                    return status;
                ++picture;
            } else {
                // The last block is cut to what remains.
                const std::int64_t count = std::min(block, soundFrames - heard);
                if (OSErr status = WriteSound(heard, count))
                    return status;
                heard += count;
            }
            // Progress follows the pictures when there are any, otherwise the sound.
            const double done = frames ? static_cast<double>(picture) / frames
                                       : soundFrames ? static_cast<double>(heard) / soundFrames : 1.0;
            if (OSErr status = ksmodel::ReportProgress(mMovie, movieProgressUpdatePercent, progressOpExportMovie, done))
                return status;
        }
        return noErr;
    }

    // Draws the movie at the time of one output frame, converts the result and encodes it with the
    // index as timestamp.
    OSErr WritePicture(std::int64_t index)
    {
        // The picture playing at the frame's time (the nearest time unit).
        const double time = static_cast<double>(index) * mPlan.rateDen * mMovie->timeScale / mPlan.rateNum;
        // Picture 10 at 30000/1001 with a time scale of 600 falls at 200.2 and is drawn at 200.
        mMovie->currentTime = std::llround(time);
        PixMapHandle map = GetGWorldPixMap(mWorld.get());
        auto* base = reinterpret_cast<std::uint8_t*>((*map)->baseAddr);
        // The top two bits of a PixMap's rowBytes are flags, not part of the row length.
        const int rowBytes = (*map)->rowBytes & 0x3FFF;
        // Fills the world with opaque black first, so that margins and areas the movie does not
        // draw keep nothing of the previous picture.
        for (int y = 0; y < mVideo->height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(base + static_cast<std::size_t>(y) * rowBytes);
            std::fill(row, row + mVideo->width, 0xFF000000u);
        }
        MoviesTask(mMovie, 0);
        const OSErr drawn = GetMoviesError();
        // A damaged frame draws what it can; a picture that cannot be
        // decoded at all fails the export rather than leave it black.
        if (drawn != noErr && drawn != codecBadDataErr && drawn != codecNothingToBlitErr)
            return drawn;
        // The encoder may still hold a reference to the last picture's buffer. This gives the
        // frame a buffer of its own in that case, so the conversion does not overwrite data in
        // use.
        if (av_frame_make_writable(mFrame.get()) < 0)
            return memFullErr;
        const std::uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
        const int strides[4] = {rowBytes, 0, 0, 0};
        sws_scale(mScaler.get(), planes, strides, 0, mVideo->height, mFrame->data, mFrame->linesize);
        mFrame->pts = index;
        return Encode(mVideo.get(), mVideoStream, mFrame.get());
    }

    // Mixes count sample frames from position first and queues them. Samples that do not fill an
    // encoder frame wait for the next block or for FlushSound.
    OSErr WriteSound(std::int64_t first, std::int64_t count)
    {
        const int channels = mPlan.soundChannels;
        std::vector<float> mixed(static_cast<std::size_t>(count * channels));
        // Kept as a double, since with the fallback block size a start can lie between two movie
        // units.
        const double start = static_cast<double>(first) * mMovie->timeScale / mPlan.soundRate;
        if (OSErr status = ksmodel::MixMovieSound(mMovie, start, static_cast<long>(count), mPlan.soundRate,
                                                  static_cast<short>(channels), mixed.data()))
            return status;
        // Holds the mix to full scale before it is converted to the encoder's format.
        for (float& value : mixed)
            value = std::clamp(value, -1.0f, 1.0f);
        mPending.insert(mPending.end(), mixed.begin(), mixed.end());
        return EncodePending(false);
    }

    OSErr FlushSound() { return EncodePending(true); }

    // Hands the mixed frames to the encoder in its frame size (the last,
    // shorter one only at the end).
    OSErr EncodePending(bool last)
    {
        const int channels = mPlan.soundChannels;
        std::size_t at = 0;
        while (true) {
            // Counts sample frames, not single values: 2048 stereo floats are 1024 frames.
            const std::int64_t left = static_cast<std::int64_t>(mPending.size() - at) / channels;
            // A 4116-frame block fills four AAC frames of 1024 and leaves 20 waiting. With nothing
            // left, even the final call sends no empty frame.
            if (left == 0 || (left < mSoundFrameSize && !last))
                break;
            const int count = static_cast<int>(std::min<std::int64_t>(left, mSoundFrameSize));
            std::unique_ptr<AVFrame, ksav::FrameFree> frame(av_frame_alloc());
            if (!frame)
                return memFullErr;
            frame->format = mSound->sample_fmt;
            frame->nb_samples = count;
            frame->sample_rate = mPlan.soundRate;
            if (av_channel_layout_copy(&frame->ch_layout, &mSound->ch_layout) < 0 ||
                av_frame_get_buffer(frame.get(), 0) < 0)
                return memFullErr;
            const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(mPending.data() + at)};
            // With equal rates the counts must match; a shortfall would put later timestamps out
            // of step with the samples.
            if (swr_convert(mResampler.get(), frame->data, count, input, count) != count)
                return codecErr;
            frame->pts = mSoundPts;
            mSoundPts += count;
            if (OSErr status = Encode(mSound.get(), mSoundStream, frame.get()))
                return status;
            // The position counts floats, so the frames are multiplied by the channels.
            at += static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
        }
        // Removes the used samples once, after the loop, rather than shifting the buffer for each
        // frame.
        mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(at));
        return noErr;
    }

    // The movie's drawing state and time, put back when the export ends.
    struct MovieState {
        explicit MovieState(MovieRecord* movie)
            : movie(movie), world(movie->world), time(movie->currentTime), boxSet(movie->boxSet)
        {
            std::copy(std::begin(movie->box), std::end(movie->box), box);
        }
        ~MovieState()
        {
            movie->world = world;
            movie->currentTime = time;
            movie->boxSet = boxSet;
            std::copy(std::begin(box), std::end(box), movie->box);
        }
        MovieRecord* movie;
        void* world;
        std::int64_t time;
        bool boxSet;
        std::int16_t box[4];
    };

    MovieRecord* mMovie;
    std::string mPath;
    ExportPlan mPlan;
    std::unique_ptr<AVFormatContext, OutputFree> mOutput;
    bool mOpened = false;
    Context mVideo;
    // Both stream pointers belong to mOutput's context and are freed with it.
    AVStream* mVideoStream = nullptr;
    std::unique_ptr<AVFrame, ksav::FrameFree> mFrame;
    std::unique_ptr<OpaqueGrafPort, WorldFree> mWorld;
    std::unique_ptr<SwsContext, ksav::SwsFree> mScaler;
    Rect mPicture{};
    Context mSound;
    AVStream* mSoundStream = nullptr;
    std::unique_ptr<SwrContext, ksav::SwrFree> mResampler;
    int mSoundFrameSize = 1024;
    std::int64_t mSoundPts = 0;
    // Interleaved floats waiting for the encoder; after each successful WriteSound they amount to
    // less than one encoder frame.
    std::vector<float> mPending;
};

} // namespace

// Runs one export and returns its status. A null movie or an unusable plan is turned away before
// any file is touched.
OSErr RunMovieExport(MovieRecord* movie, const std::string& path, const ExportPlan& plan)
{
    ksav::QuietLogs();
    if (!movie)
        return invalidMovie;
    // These values are divisors in the size and time calculations, so zero must not get through.
    // Each half is checked only if the plan asks for that kind of media.
    if ((plan.video && (plan.rateNum <= 0 || plan.rateDen <= 0 || plan.width <= 0 || plan.height <= 0)) ||
        (plan.sound && (plan.soundRate <= 0 || plan.soundChannels < 1 || plan.soundChannels > 2)))
        return paramErr;
    OSErr status = noErr;
    bool opened = false;
    {
        // The inner scope destroys the exporter, and so closes the file, before the removal below;
        // some systems refuse to delete an open file.
        Exporter exporter(movie, path, plan);
        status = exporter.Run();
        opened = exporter.Opened();
    }
    // Run reports the close itself when it succeeds, so this branch does it only for a failed
    // export.
    if (status != noErr && opened) {
        // A file that was not written whole is no file of this kind.
        std::remove(path.c_str());
        ksmodel::ReportProgress(movie, movieProgressClose, progressOpExportMovie, 1.0);
    }
    return status;
}

} // namespace ksexport
