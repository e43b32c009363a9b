// Foreign containers through libavformat. Packets are indexed by their
// position and size in the file, so the movie plays from the file itself.
#include "platform/media/internal/ForeignMovieImport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/flint/FLMemory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

struct KSFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct KSPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

OSType KSCodecTypeFor(const AVCodecParameters* parameters)
{
    if (parameters->codec_id == AV_CODEC_ID_DVVIDEO)
        return parameters->height >= 576 ? FourCC("dvcp") : FourCC("dvc ");
    // Uncompressed sound is named by its coding, whatever tag the container
    // gave it (a WAVE file's is a number, an AIFF file's none).
    switch (parameters->codec_id) {
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S8:
        return k16BitBigEndianFormat;
    case AV_CODEC_ID_PCM_S16LE:
        return k16BitLittleEndianFormat;
    case AV_CODEC_ID_PCM_U8:
        return k8BitOffsetBinaryFormat;
    case AV_CODEC_ID_PCM_S24BE:
        return FourCC("in24");
    case AV_CODEC_ID_PCM_S32BE:
        return FourCC("in32");
    case AV_CODEC_ID_PCM_F32BE:
        return FourCC("fl32");
    case AV_CODEC_ID_PCM_F64BE:
        return FourCC("fl64");
    default:
        break;
    }
    if (parameters->codec_tag) {
        // FFmpeg keeps tags as read from the file, first character lowest.
        const std::uint32_t t = parameters->codec_tag;
        return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    std::uint8_t name[4] = {' ', ' ', ' ', ' '};
    if (descriptor)
        for (int i = 0; i < 4 && descriptor->name[i]; ++i)
            name[i] = static_cast<std::uint8_t>(descriptor->name[i]);
    return KSReadBE32(name);
}

Handle KSDescriptionFor(const AVStream* stream)
{
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        Handle handle = NewHandleClear(sizeof(ImageDescription));
        if (!handle)
            return nullptr;
        auto* d = reinterpret_cast<ImageDescription*>(*handle);
        d->idSize = sizeof(ImageDescription);
        d->cType = KSCodecTypeFor(p);
        d->width = static_cast<std::int16_t>(p->width);
        d->height = static_cast<std::int16_t>(p->height);
        d->hRes = 0x00480000;
        d->vRes = 0x00480000;
        d->frameCount = 1;
        d->depth = 24;
        d->clutID = -1;
        return handle;
    }
    Handle handle = NewHandleClear(sizeof(SoundDescription));
    if (!handle)
        return nullptr;
    auto* d = reinterpret_cast<SoundDescription*>(*handle);
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = KSCodecTypeFor(p);
    d->numChannels = static_cast<std::int16_t>(p->ch_layout.nb_channels);
    d->sampleSize = static_cast<std::int16_t>(p->bits_per_coded_sample ? p->bits_per_coded_sample : 16);
    d->sampleRate = static_cast<std::uint32_t>(p->sample_rate) << 16;
    return handle;
}

} // namespace

OSErr KSImportForeignMovie(const std::string& path, std::unique_ptr<MovieRecord>* result)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return noMovieFound;
    std::unique_ptr<AVFormatContext, KSFormatCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0)
        return noMovieFound;
    // The DV demuxer makes its sound packets out of the frames' audio
    // blocks; they are not bytes of the file and cannot be referred to.
    const bool soundIsSynthesised = std::strcmp(context->iformat->name, "dv") == 0;

    auto movie = std::unique_ptr<MovieRecord>(NewMovie(0));
    std::vector<Media> mediaOf(context->nb_streams, nullptr);
    std::vector<Handle> descriptions(context->nb_streams, nullptr);
    // A stream's time base num/den becomes a media scale of den, each packet
    // lasting num units of it per unit of the stream's (1001/30000 for DV
    // at 29.97 frames per second: 1001 of 30000 a frame).
    std::vector<std::int64_t> unitsPerTick(context->nb_streams, 1);
    Handle pathRef = KSNewPathDataRef(path.c_str());
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const auto type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && (type != AVMEDIA_TYPE_AUDIO || soundIsSynthesised))
            continue;
        const AVRational base = stream->time_base;
        const bool usable = base.num > 0 && base.den > 0;
        const TimeScale scale = usable ? base.den : 600;
        unitsPerTick[i] = usable ? base.num : 1;
        Track track = NewMovieTrack(movie.get(), KSIntToFixed(stream->codecpar->width),
                                    KSIntToFixed(stream->codecpar->height), type == AVMEDIA_TYPE_AUDIO ? 0x100 : 0);
        mediaOf[i] = NewTrackMedia(track, type == AVMEDIA_TYPE_VIDEO ? VideoMediaType : SoundMediaType, scale,
                                   pathRef, rAliasType);
        descriptions[i] = KSDescriptionFor(stream);
    }
    // A packet reaching past the end of the file (a file cut short) is no
    // sample: reading it later could only fail.
    const std::int64_t fileSize = context->pb ? avio_size(context->pb) : -1;
    std::unique_ptr<AVPacket, KSPacketFreer> packet(av_packet_alloc());
    std::vector<std::int64_t> lastPts(context->nb_streams, AV_NOPTS_VALUE);
    while (packet && av_read_frame(context.get(), packet.get()) >= 0) {
        const int index = packet->stream_index;
        Media media = mediaOf[index];
        if (media && packet->pos >= 0 && packet->size > 0 &&
            (fileSize < 0 || packet->pos + packet->size <= fileSize)) {
            const std::int64_t ticks = packet->duration > 0 ? packet->duration : 1;
            const auto duration = static_cast<TimeValue>(std::min<std::int64_t>(ticks * unitsPerTick[index], INT32_MAX));
            AddMediaSampleReference(media, static_cast<long>(packet->pos), static_cast<unsigned long>(packet->size),
                                    duration, reinterpret_cast<SampleDescriptionHandle>(descriptions[index]), 1,
                                    (packet->flags & AV_PKT_FLAG_KEY) ? 0 : mediaSampleNotSync, nullptr);
        }
        av_packet_unref(packet.get());
    }
    // The movie's clock follows its first video stream's scale.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (mediaOf[i] && mediaOf[i]->handlerType == VideoMediaType) {
            movie->timeScale = mediaOf[i]->timeScale;
            break;
        }
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (mediaOf[i] && mediaOf[i]->Duration() > 0)
            InsertMediaIntoTrack(mediaOf[i]->track, 0, 0, static_cast<TimeValue>(mediaOf[i]->Duration()), kFixed1);
        if (descriptions[i])
            DisposeHandle(descriptions[i]);
    }
    // Streams that gave no samples leave no track behind.
    std::erase_if(movie->tracks, [](const auto& t) { return !t->media || t->media->runs.empty(); });
    DisposeHandle(pathRef);
    if (movie->tracks.empty())
        return noMovieFound;
    *result = std::move(movie);
    return noErr;
}
