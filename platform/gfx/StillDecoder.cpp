/*
 * Turns the first picture of a file into rows of 32-bit words with no padding, using libavformat
 * to open it, libavcodec to decode it and libswscale to convert and shrink it. Decode runs those
 * stages in order and writes to the caller's picture once the last check has passed, so a false
 * result leaves the picture as it was. The libav objects are held by unique_ptrs whose deleters
 * stand first, which lets each early return release what was made so far. The TIFF orientation is
 * read separately from the raw file bytes and applied to the finished words.
 */
#include "platform/gfx/StillDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

namespace gfxstill {

namespace {

// The libav close functions take the address of a pointer so that they can null it. Here that is
// the deleter's own copy, and unique_ptr doesn't call a deleter for null.
struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// av_strerror writes a generic text even for codes it doesn't know, so its result needs no check.
std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Returns false so that a caller can store the reason and leave in one statement. A null error
// just drops the reason.
bool Fail(std::string* error, const std::string& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Picture formats, by extension, and the decoder each needs.
struct StillFormat {
    const char* extension;
    AVCodecID codec;
};
constexpr StillFormat kStillFormats[] = {
    {".jpg", AV_CODEC_ID_MJPEG}, {".jpeg", AV_CODEC_ID_MJPEG}, {".png", AV_CODEC_ID_PNG},
    {".tif", AV_CODEC_ID_TIFF},  {".tiff", AV_CODEC_ID_TIFF},  {".bmp", AV_CODEC_ID_BMP},
    {".gif", AV_CODEC_ID_GIF},   {".webp", AV_CODEC_ID_WEBP},
};

// The orientation tag (1 to 8) of a TIFF file's first directory; 1 when
// there is none or the file is no TIFF. Damaged offsets and counts read as
// no tag.
int TiffOrientation(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[8] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header))
        return 1;
    // The first two bytes give the byte order of each number after them, and the 42 that follows
    // is stored in that order too. Both readers below depend on this choice.
    const bool little = header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0;
    const bool big = header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42;
    if (!little && !big)
        return 1;
    const auto u16 = [little](const unsigned char* b) {
        return little ? unsigned(b[0] | b[1] << 8) : unsigned(b[0] << 8 | b[1]);
    };
    // Each byte is widened before the shift, because a byte of 128 or more moved up 24 bits would
    // overflow a signed int.
    const auto u32 = [little](const unsigned char* b) {
        return little ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                            std::uint32_t(b[3]) << 24
                      : std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
                            std::uint32_t(b[3]);
    };
    unsigned char count[2] = {};
    // The last four header bytes hold the first directory's offset, and the directory opens with
    // its entry count. An offset past the end of the file makes the read fail, which ends as "no
    // tag".
    if (!file.seekg(u32(header + 4)) || !file.read(reinterpret_cast<char*>(count), 2))
        return 1;
    // A directory holds a few dozen entries; more is damage.
    const unsigned entries = std::min(u16(count), 1024u);
    for (unsigned i = 0; i < entries; ++i) {
        unsigned char entry[12] = {};
        if (!file.read(reinterpret_cast<char*>(entry), sizeof entry))
            return 1;
        // An entry is tag, type, count and value in 2, 2, 4 and 4 bytes. A single 16-bit value
        // sits at the front of its four-byte field in both byte orders: 06 00 00 00 in a
        // little-endian file and 00 06 00 00 in a big-endian one both read as 6.
        if (u16(entry) == 0x112 && u16(entry + 2) == 3 && u32(entry + 4) == 1) {
            const unsigned value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

// The words turned upright by an orientation tag 2 to 8: each pixel of the
// upright picture taken from where the tag says it is stored.
void TurnUpright(GfxPicture* picture, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const int w = picture->width, h = picture->height;
    // Tags 5 to 8 swap the sides, so x then runs below h and y below w. That keeps the sx and sy
    // computed below inside the stored picture.
    const bool across = orientation >= 5;
    const int outW = across ? h : w, outH = across ? w : h;
    std::vector<std::uint32_t> upright(picture->words.size());
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            // With a stored picture 4 wide and 2 high, the upright one is 2 by 4. Its top-left
            // pixel comes from sx 0, sy 1, the stored bottom-left.
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            upright[std::size_t(y) * outW + x] = picture->words[std::size_t(sy) * w + sx];
        }
    picture->words = std::move(upright);
    picture->width = outW;
    picture->height = outH;
}

} // namespace

int Orientation(const std::string& path) { return TiffOrientation(path); }

// The comparison is exact, so the caller must pass lower case with the dot. A listed extension
// still answers false when this libavcodec was built without its decoder.
bool DecodesExtension(const std::string& extension)
{
    for (const StillFormat& format : kStillFormats)
        if (extension == format.extension)
            return avcodec_find_decoder(format.codec) != nullptr;
    return false;
}

bool Decode(const std::string& path, std::int32_t maxSide, std::int64_t maxPixels, GfxPicture* picture,
            std::string* error)
{
    // The name is a plain file name, never a numbered sequence pattern or
    // another protocol, whatever characters it holds.
    AVDictionary* rawOptions = nullptr;
    av_dict_set(&rawOptions, "pattern_type", "none", 0);
    av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
    std::unique_ptr<AVDictionary, DictFree> options(rawOptions);
    AVFormatContext* rawInput = nullptr;
    const std::string url = "file:" + path;
    const AVInputFormat* image2 = av_find_input_format("image2");
    // avformat_open_input frees the dictionary it is given and puts back one with the options it
    // didn't use. Ownership is therefore released for the call and taken up again afterwards, on
    // success and failure alike.
    AVDictionary* passed = options.release();
    int status = avformat_open_input(&rawInput, url.c_str(), image2, &passed);
    options.reset(passed);
    if (status < 0)
        return Fail(error, AvError(status));
    // Owned from here and not earlier, because a failed open has already freed the context.
    std::unique_ptr<AVFormatContext, InputCloser> input(rawInput);
    if ((status = avformat_find_stream_info(input.get(), nullptr)) < 0)
        return Fail(error, AvError(status));
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return Fail(error, "no picture in the file");
    const AVCodecParameters* parameters = input->streams[index]->codecpar;
    if (std::int64_t(parameters->width) * parameters->height > maxPixels)
        return Fail(error, "picture too large");
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return Fail(error, "unsupported picture format");
    std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet)
        return Fail(error, "out of memory");
    avcodec_parameters_to_context(context.get(), parameters);
    // Must be set before avcodec_open2. Frame threading would hold pictures back until further
    // packets came, and a still may have just one.
    context->thread_count = 1;
    if ((status = avcodec_open2(context.get(), codec, nullptr)) < 0)
        return Fail(error, AvError(status));
    bool decoded = false;
    while (!decoded && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context.get(), packet.get()) >= 0)
            decoded = avcodec_receive_frame(context.get(), frame.get()) >= 0;
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended, which brings out a picture it was
    // still holding.
    if (!decoded && avcodec_send_packet(context.get(), nullptr) >= 0)
        decoded = avcodec_receive_frame(context.get(), frame.get()) >= 0;
    if (!decoded || frame->width <= 0 || frame->height <= 0)
        return Fail(error, "the picture could not be decoded");
    // Checked again because the size stated by the container may be missing or differ from that of
    // the decoded frame.
    if (std::int64_t(frame->width) * frame->height > maxPixels)
        return Fail(error, "picture too large");

    int width = frame->width, height = frame->height;
    if (maxSide > 0 && (width > maxSide || height > maxSide)) {
        // The smaller ratio makes both sides fit: 4000 x 3000 with maxSide 1000 gives 0.25 and so
        // 1000 x 750. The floor of 1 below keeps a very thin picture from rounding to no rows or
        // columns.
        const double scale = std::min(double(maxSide) / width, double(maxSide) / height);
        width = std::max(1, int(std::lround(width * scale)));
        height = std::max(1, int(std::lround(height * scale)));
    }
    // Native-endian 0xAARRGGBB words.
    const AVPixelFormat words = AV_PIX_FMT_RGB32;
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width, height, words,
                       SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return Fail(error, "the picture's pixel format cannot be converted");
    picture->width = width;
    picture->height = height;
    picture->words.assign(std::size_t(width) * height, 0xFF000000u);
    std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(picture->words.data()), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Formats without alpha come out opaque.
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (!layout || !(layout->flags & AV_PIX_FMT_FLAG_ALPHA))
        for (std::uint32_t& word : picture->words)
            word |= 0xFF000000u;
    // Turning comes after scaling, so fewer pixels are moved. Both sides are already within
    // maxSide, so swapping them keeps the fit.
    if (parameters->codec_id == AV_CODEC_ID_TIFF)
        TurnUpright(picture, TiffOrientation(path));
    return true;
}

} // namespace gfxstill
