// Compressed sound through libavcodec (any coding a movie file names that
// it decodes), and the decompressors applications register.
#include "platform/media/internal/SoundCodec.h"
#include "platform/media/internal/DescriptionAtoms.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSSampleDescriptions.h"

#include "platform/media/ffmpeg/LibavHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace kscodec {

namespace {


// Decodes compressed sound samples to interleaved floats, either through a procedure the
// application registered or through libavcodec. MakeSoundDecoder reads the sample description,
// looks for a registered procedure first and otherwise maps the format to a libavcodec decoder.
// Both kinds append to the caller's vector, so successive samples build one run of sound. The
// libavcodec decoder keeps state from one sample to the next: it must be opened first and fed in
// order, and Flush clears that state when the position jumps.
class RegisteredDecoder final : public SoundDecoder {
public:
    RegisteredDecoder(KSSoundDecompressProc proc, int channels) : mProc(proc), mChannels(channels) {}
    OSErr Decode(const std::uint8_t* data, std::size_t size, std::vector<float>* out) override
    {
        // No sound format holds more than a second of frames in one sample.
        constexpr long kMostFrames = 192000;
        // Room for the largest answer is made before the call. The buffer is kept, so later
        // samples reuse it.
        mFrames.resize(static_cast<std::size_t>(kMostFrames) * static_cast<std::size_t>(mChannels));
        const long made = mProc(data, size, static_cast<short>(mChannels), mFrames.data(), kMostFrames);
        // The procedure reports frames per channel. A count beyond the room it was given is
        // refused before anything is read back.
        if (made < 0 || made > kMostFrames)
            return codecBadDataErr;
        const std::size_t values = static_cast<std::size_t>(made) * static_cast<std::size_t>(mChannels);
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5, so the largest positive value
        // stays just below 1.0.
        for (std::size_t i = 0; i < values; ++i)
            out->push_back(mFrames[i] / 32768.0f);
        return noErr;
    }
    int Channels() const override { return mChannels; }

private:
    KSSoundDecompressProc mProc;
    int mChannels;
    std::vector<std::int16_t> mFrames;
};

class LibavDecoder final : public SoundDecoder {
public:
    // Must succeed before the other methods are used, since they work on the context made here.
    // The configuration holds the codec's setup bytes and may be empty.
    OSErr Open(AVCodecID id, int channels, int rate, const std::vector<std::uint8_t>& configuration)
    {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec)
            return noCodecErr;
        mContext.reset(avcodec_alloc_context3(codec));
        mFrame.reset(av_frame_alloc());
        mPacket.reset(av_packet_alloc());
        if (!mContext || !mFrame || !mPacket)
            return memFullErr;
        mContext->thread_count = 1;
        // The described channel count is a starting value; the decoder may replace it when it
        // opens.
        if (channels > 0)
            av_channel_layout_default(&mContext->ch_layout, channels);
        mContext->sample_rate = rate;
        // The context frees its extradata itself, so the bytes must come from libavutil's
        // allocator. The zeroed padding is required because bitstream readers may read past the
        // end.
        if (!configuration.empty()) {
            mContext->extradata =
                static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!mContext->extradata)
                return memFullErr;
            std::memcpy(mContext->extradata, configuration.data(), configuration.size());
            mContext->extradata_size = static_cast<int>(configuration.size());
        }
        if (avcodec_open2(mContext.get(), codec, nullptr) < 0)
            return codecErr;
        // Prefers the count the opened decoder reports over the described one, and keeps it at 1
        // or more because buffer sizes are multiplied by it.
        mChannels = std::max(1, mContext->ch_layout.nb_channels > 0 ? mContext->ch_layout.nb_channels : channels);
        // These codings build their output partly from preceding data, so a start in mid-stream
        // needs some earlier sound decoded first. The others ask for none.
        mPreroll = id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_AAC ? 2 : 0;
        return noErr;
    }

    OSErr Decode(const std::uint8_t* data, std::size_t size, std::vector<float>* out) override
    {
        const int sent = ksav::SendSample(mContext.get(), mPacket.get(), &mInput, data, size);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return codecBadDataErr;
        // One sample may yield no frame, one or several. With none, out stays as it was and the
        // result is still noErr.
        while (avcodec_receive_frame(mContext.get(), mFrame.get()) >= 0) {
            const OSErr status = Append(mFrame.get(), out);
            // Released before the status is checked, so a failed conversion does not keep the
            // frame's buffers.
            av_frame_unref(mFrame.get());
            if (status)
                return status;
        }
        return noErr;
    }

    int Channels() const override { return mChannels; }
    int SampleRate() const override { return mContext->sample_rate; }
    void Flush() override { avcodec_flush_buffers(mContext.get()); }
    int Preroll() const override { return mPreroll; }

private:
    // Converts a decoded frame to interleaved floats in the decoder's
    // channel count (a stream that changes its layout midway is mixed down
    // or spread to it).
    OSErr Append(const AVFrame* frame, std::vector<float>* out)
    {
        if (frame->nb_samples <= 0)
            return noErr;
        AVChannelLayout target{};
        av_channel_layout_default(&target, mChannels);
        // The converter is made on the first frame and again whenever the format, rate or layout
        // changes; otherwise it is reused. Input and output rates are equal, so samples are
        // converted but not resampled.
        if (!mResampler || frame->format != mFormat || frame->sample_rate != mRate ||
            av_channel_layout_compare(&frame->ch_layout, &mLayout) != 0) {
            SwrContext* made = nullptr;
            if (swr_alloc_set_opts2(&made, &target, AV_SAMPLE_FMT_FLT, frame->sample_rate, const_cast<AVChannelLayout*>(&frame->ch_layout),
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(made) < 0) {
                swr_free(&made);
                return codecErr;
            }
            mResampler.reset(made);
            mFormat = frame->format;
            mRate = frame->sample_rate;
            av_channel_layout_uninit(&mLayout);
            // A copy of its own is needed, because the frame is released after each conversion.
            av_channel_layout_copy(&mLayout, &frame->ch_layout);
        }
        const std::size_t at = out->size();
        // Grows the vector first so the converter can write straight into its end. Afterwards it
        // is cut to the frames really made, or back to its old size on failure.
        out->resize(at + static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(mChannels));
        std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(out->data() + at)};
        // extended_data also reaches the planes of planar sound with more than eight channels,
        // which the frame's fixed array cannot hold.
        const int made = swr_convert(mResampler.get(), planes, frame->nb_samples,
                                     const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (made < 0) {
            out->resize(at);
            return codecErr;
        }
        out->resize(at + static_cast<std::size_t>(made) * static_cast<std::size_t>(mChannels));
        return noErr;
    }

    ksav::CodecContext mContext;
    std::unique_ptr<AVFrame, ksav::FrameFree> mFrame;
    std::unique_ptr<AVPacket, ksav::PacketFree> mPacket;
    std::unique_ptr<SwrContext, ksav::SwrFree> mResampler;
    AVChannelLayout mLayout{};
    // No sample format has the value -1, so it cannot match a real frame.
    int mFormat = -1;
    int mRate = 0;
    int mChannels = 1;
    int mPreroll = 0;
    std::vector<std::uint8_t> mInput;
};

} // namespace

// Sets decoder only on success; every error return leaves the caller's pointer alone.
OSErr MakeSoundDecoder(const std::vector<std::uint8_t>& description, std::unique_ptr<SoundDecoder>* decoder)
{
    ksav::QuietLogs();
    // The copy below needs a whole SoundDescription. Copying also avoids reading the structure
    // from a byte buffer that may not be aligned for it.
    if (description.size() < sizeof(SoundDescription))
        return badImageDescription;
    SoundDescription d;
    std::memcpy(&d, description.data(), sizeof d);
    const OSType format = d.dataFormat;
    const int channels = d.numChannels;
    // Both decoders size their buffers by this count, so it is bounded first.
    if (channels < 1 || channels > 64)
        return invalidSampleDescription;
    // Checked first, so a registered procedure takes precedence over libavcodec for the same
    // format.
    if (KSSoundDecompressProc proc = FindSoundDecompressor(format)) {
        *decoder = std::make_unique<RegisteredDecoder>(proc, channels);
        return noErr;
    }
    AVCodecID id = AV_CODEC_ID_NONE;
    if (format == kMP3SoundFormat || format == FourCC("ms\0U"))
        id = AV_CODEC_ID_MP3;
    else if (format == kMPEG4AudioFormat)
        id = AV_CODEC_ID_AAC;
    else if (format != kDVAudioFormat) {
        const AVCodecTag* tables[] = {avformat_get_mov_audio_tags(), nullptr};
        // libavformat's tags hold the first character in the lowest byte, so the bytes are
        // reversed: 'ima4', 0x696D6134, becomes 0x34616D69.
        const std::uint32_t tag =
            (format >> 24) | ((format >> 8) & 0xFF00) | ((format << 8) & 0xFF0000) | (format << 24);
        id = av_codec_get_id(tables, tag);
    }
    // Reached by formats the table does not know and by kDVAudioFormat, which is kept out of the
    // lookup above.
    if (id == AV_CODEC_ID_NONE)
        return noCodecErr;
    auto libav = std::make_unique<LibavDecoder>();
    // The rate is 16.16 fixed point, so the shift keeps whole hertz: 0xAC440000 gives 44100.
    if (OSErr status = libav->Open(id, channels, static_cast<int>(d.sampleRate >> 16),
                                   ksmodel::DescriptionCodecConfiguration(description, SoundMediaType)))
        return status;
    *decoder = std::move(libav);
    return noErr;
}

} // namespace kscodec
