// Foreign containers through libavformat. Where each packet's bytes lie
// together in the file (movie files, AVI, DV, WAV, most Matroska files)
// the samples refer to them, so the movie plays from the file itself;
// where they do not (transport streams, whose packets are cut into 188-byte
// pieces, or Matroska's laced and compressed blocks) the packets are copied
// into a store of the movie's own.
//
// Timing comes from each stream's own time base: a sample lasts from its
// time to the next one's, both rescaled to the media's scale, so no
// rounding adds up. Sound media run at the sample rate: uncompressed sound
// is stored as sample frames ('twos', 'sowt' ...), compressed sound one
// sample per packet lasting its frames. A raw DV file's sound lives in the
// frames' audio blocks: its sound track ('dvca') has the DV frames
// themselves as samples, each lasting the audio frames it carries. The
// codec's configuration travels in the sample description ('avcC', 'hvcC',
// 'esds', 'glbl').
#include "platform/media/internal/ForeignMovieImport.h"
#include "platform/media/internal/DescriptionAtoms.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/flint/FLMemory.h"

#include "platform/media/ffmpeg/LibavHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {


// FFmpeg keeps tags as read from a file, first character in the low byte.
OSType KSFromTag(std::uint32_t t)
{
    return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
}

// Uncompressed sound whose frames the framework reads itself.
struct KSPcmCoding {
    OSType format;
    int bits;
    bool littleEndianFloat = false; // marked by an 'enda' atom
};

bool KSPcmCodingOf(AVCodecID id, KSPcmCoding* coding)
{
    switch (id) {
    case AV_CODEC_ID_PCM_S8: *coding = {k16BitBigEndianFormat, 8}; return true;
    case AV_CODEC_ID_PCM_U8: *coding = {k8BitOffsetBinaryFormat, 8}; return true;
    case AV_CODEC_ID_PCM_S16BE: *coding = {k16BitBigEndianFormat, 16}; return true;
    case AV_CODEC_ID_PCM_S24BE: *coding = {k16BitBigEndianFormat, 24}; return true;
    case AV_CODEC_ID_PCM_S32BE: *coding = {k16BitBigEndianFormat, 32}; return true;
    case AV_CODEC_ID_PCM_S16LE: *coding = {k16BitLittleEndianFormat, 16}; return true;
    case AV_CODEC_ID_PCM_S24LE: *coding = {k16BitLittleEndianFormat, 24}; return true;
    case AV_CODEC_ID_PCM_S32LE: *coding = {k16BitLittleEndianFormat, 32}; return true;
    case AV_CODEC_ID_PCM_F32BE: *coding = {FourCC("fl32"), 32}; return true;
    case AV_CODEC_ID_PCM_F64BE: *coding = {FourCC("fl64"), 64}; return true;
    case AV_CODEC_ID_PCM_F32LE: *coding = {FourCC("fl32"), 32, true}; return true;
    case AV_CODEC_ID_PCM_F64LE: *coding = {FourCC("fl64"), 64, true}; return true;
    default: return false;
    }
}

// The code a movie file gives the stream's coding; 0 for one it has none for.
OSType KSCodecTypeFor(const AVCodecParameters* p)
{
    if (p->codec_id == AV_CODEC_ID_DVVIDEO)
        return p->height >= 576 ? kDVCPALCodecType : kDVCNTSCCodecType;
    if (p->codec_id == AV_CODEC_ID_MP3)
        return kMP3SoundFormat;
    // Sorenson's H.263 of Flash movies has no code of its own in our files.
    if (p->codec_id == AV_CODEC_ID_FLV1)
        return FourCC("FLV1");
    const AVCodecTag* tables[] = {p->codec_type == AVMEDIA_TYPE_VIDEO ? avformat_get_mov_video_tags()
                                                                      : avformat_get_mov_audio_tags(),
                                  nullptr};
    const unsigned tag = av_codec_get_tag(tables, p->codec_id);
    return tag ? KSFromTag(tag) : 0;
}

// An ADTS frame's header: its length and the AudioSpecificConfig it implies.
bool KSParseADTS(const std::uint8_t* p, std::size_t size, std::size_t* headerLength, std::uint8_t config[2])
{
    if (size < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return false;
    const int profile = (p[2] >> 6) + 1;
    const int rateIndex = (p[2] >> 2) & 0x0F;
    const int channels = ((p[2] & 1) << 2) | (p[3] >> 6);
    const int blocks = p[6] & 3;
    if (rateIndex > 12 || blocks != 0)
        return false; // more than one raw block per frame cannot be one sample
    *headerLength = (p[1] & 1) ? 7 : 9;
    config[0] = static_cast<std::uint8_t>((profile << 3) | (rateIndex >> 1));
    config[1] = static_cast<std::uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
    return size > *headerLength;
}

std::vector<std::uint8_t> KSImageDescriptionFor(const AVStream* stream, OSType codec)
{
    const AVCodecParameters* p = stream->codecpar;
    std::vector<std::uint8_t> bytes(sizeof(ImageDescription), 0);
    auto* d = reinterpret_cast<ImageDescription*>(bytes.data());
    d->idSize = sizeof(ImageDescription);
    d->cType = codec;
    d->width = static_cast<std::int16_t>(std::clamp(p->width, 0, 0x7FFF));
    d->height = static_cast<std::int16_t>(std::clamp(p->height, 0, 0x7FFF));
    d->hRes = 0x00480000;
    d->vRes = 0x00480000;
    d->frameCount = 1;
    d->depth = 24;
    d->clutID = -1;
    if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(p->codec_id)) {
        const std::size_t n = std::min<std::size_t>(31, std::strlen(descriptor->name));
        d->name[0] = static_cast<std::uint8_t>(n);
        std::memcpy(d->name + 1, descriptor->name, n);
    }
    const std::uint8_t* extra = p->extradata;
    const auto extraSize = static_cast<std::size_t>(std::max(0, p->extradata_size));
    if (extra && extraSize) {
        if (p->codec_id == AV_CODEC_ID_H264 && extra[0] == 1)
            ksmodel::AppendDescriptionAtom(&bytes, FourCC("avcC"), extra, extraSize);
        else if (p->codec_id == AV_CODEC_ID_HEVC && extra[0] == 1)
            ksmodel::AppendDescriptionAtom(&bytes, FourCC("hvcC"), extra, extraSize);
        else if (p->codec_id == AV_CODEC_ID_MPEG4) {
            const auto esds = ksmodel::MakeElementaryStreamDescriptor(0x20, false, extra, extraSize);
            ksmodel::AppendDescriptionAtom(&bytes, FourCC("esds"), esds.data(), esds.size());
        } else
            ksmodel::AppendDescriptionAtom(&bytes, FourCC("glbl"), extra, extraSize);
    }
    const AVRational aspect = p->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
        std::uint8_t pasp[8];
        KSWriteBE32(pasp, static_cast<std::uint32_t>(aspect.num));
        KSWriteBE32(pasp + 4, static_cast<std::uint32_t>(aspect.den));
        ksmodel::AppendDescriptionAtom(&bytes, FourCC("pasp"), pasp, sizeof pasp);
    }
    return bytes;
}

std::vector<std::uint8_t> KSSoundDescriptionFor(const AVCodecParameters* p, OSType format, int bits,
                                                const std::uint8_t* specific, std::size_t specificSize)
{
    std::vector<std::uint8_t> bytes(sizeof(SoundDescription), 0);
    auto* d = reinterpret_cast<SoundDescription*>(bytes.data());
    d->descSize = sizeof(SoundDescription);
    d->dataFormat = format;
    d->numChannels = static_cast<std::int16_t>(p->ch_layout.nb_channels);
    d->sampleSize = static_cast<std::int16_t>(bits);
    // The fixed field holds rates below 65536 Hz; the media's scale is the
    // rate in every case.
    d->sampleRate = p->sample_rate < 65536 ? static_cast<std::uint32_t>(p->sample_rate) << 16 : 0;
    if (p->codec_id == AV_CODEC_ID_AAC && specificSize) {
        const auto esds = ksmodel::MakeElementaryStreamDescriptor(0x40, true, specific, specificSize);
        ksmodel::AppendDescriptionAtom(&bytes, FourCC("esds"), esds.data(), esds.size());
    } else if (specific && specificSize) {
        ksmodel::AppendDescriptionAtom(&bytes, FourCC("glbl"), specific, specificSize);
    }
    return bytes;
}

enum class KSStreamKind { None, Video, Pcm, Packets, DVSound, ADTS };

struct KSStreamPlan {
    KSStreamKind kind = KSStreamKind::None;
    Media media = nullptr;
    std::vector<std::uint8_t> description;
    AVRational base{1, 1};
    TimeScale scale = 600;
    int frameBytes = 0;        // PCM and DV sound: bytes of one sample frame
    std::int64_t packetSpan = 0; // compressed sound of fixed frames: each packet's length (plan.base units)
    std::int64_t nextTime = 0; // media time at which the next sample starts
    std::int64_t ticks = 0;    // stream time units since the first packet
    // Uncompressed sound is gathered into chunks of contiguous bytes.
    std::int64_t pendingStart = -1;
    std::int64_t pendingBytes = 0;
    // Compressed sound: the coder's lead-in before the first heard sample
    // and the padding after the last (sample frames), which are not played.
    std::int64_t leadIn = 0;
    std::int64_t tail = 0;
    // Sound: the time of its first packet (stream time units).
    std::int64_t firstTime = AV_NOPTS_VALUE;
};

// The samples a compressed sound packet says to skip at its start and end.
// `lengthHeard`: the packet's length already leaves out its end padding (an
// Ogg stream's last page), which is then not cut a second time.
void KSNoteSkippedSound(KSStreamPlan* plan, const AVPacket& packet, bool first, bool lengthHeard)
{
    std::size_t size = 0;
    const std::uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!skip || size < 8)
        return;
    const std::int64_t start = AV_RL32(skip), end = AV_RL32(skip + 4);
    if (first && start > 0 && plan->leadIn == 0)
        plan->leadIn = start;
    plan->tail = lengthHeard && !plan->packetSpan && packet.duration > 0 ? 0 : end;
}

// One sample of the plan's stream: `span` stream time units long.
OSErr KSAddSample(KSStreamPlan* plan, std::int64_t position, std::int64_t size, std::int64_t span, bool sync,
                  long samples = 1)
{
    const std::int64_t end = av_rescale_q_rnd(plan->ticks + span, plan->base, AVRational{1, plan->scale},
                                              static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    plan->ticks += span;
    const std::int64_t duration = std::clamp<std::int64_t>(end - plan->nextTime, 0, INT32_MAX);
    plan->nextTime += duration;
    Handle description = nullptr;
    if (PtrToHand(plan->description.data(), &description, static_cast<long>(plan->description.size())))
        return memFullErr;
    const OSErr status = AddMediaSampleReference(plan->media, static_cast<long>(position),
                                                 static_cast<unsigned long>(size), static_cast<TimeValue>(duration),
                                                 reinterpret_cast<SampleDescriptionHandle>(description), samples,
                                                 sync ? 0 : mediaSampleNotSync, nullptr);
    DisposeHandle(description);
    return status;
}

// One picture of a video stream as the file stores it, in decoding order.
struct KSPicture {
    std::int64_t position = -1, size = 0, pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, duration = 0;
    bool sync = true;
};

// One frame's length at the stream's frame rate, in its time base (1 when
// it has none).
std::int64_t KSFrameSpan(const AVStream* stream, AVRational base)
{
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), base)) : 1;
}

// The video stream's pictures as samples. A picture shows until the next
// one: a frame the file leaves out (dropped in a capture) lengthens the one
// before it rather than pulling every later picture early. Pictures stored
// out of their showing order (a coding with B pictures) keep their stored
// order, so that each is decoded after those it refers to; the media's time
// line is cut into their showing times, and each slot names the sample it
// shows.
OSErr KSAddPictures(KSStreamPlan* plan, const AVStream* stream, const std::vector<KSPicture>& pictures)
{
    const std::size_t n = pictures.size();
    bool timed = true, reordered = false;
    std::int64_t latest = AV_NOPTS_VALUE;
    for (const KSPicture& p : pictures) {
        if (p.pts == AV_NOPTS_VALUE) {
            timed = false;
            break;
        }
        if (latest != AV_NOPTS_VALUE && p.pts < latest)
            reordered = true;
        latest = std::max(latest, p.pts);
    }
    if (!timed || !reordered) {
        for (std::size_t i = 0; i < n; ++i) {
            const KSPicture& p = pictures[i];
            const std::int64_t next = i + 1 < n ? pictures[i + 1].dts : AV_NOPTS_VALUE;
            const bool nextKnown = next != AV_NOPTS_VALUE && p.dts != AV_NOPTS_VALUE && next > p.dts;
            std::int64_t span = nextKnown ? next - p.dts : p.duration;
            if (span <= 0)
                span = KSFrameSpan(stream, plan->base);
            if (OSErr status = KSAddSample(plan, p.position, p.size, span, p.sync))
                return status;
        }
        return noErr;
    }
    if (n > UINT32_MAX)
        return featureUnsupported;
    std::vector<std::uint32_t> shown(n);
    for (std::size_t i = 0; i < n; ++i)
        shown[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(shown.begin(), shown.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return pictures[a].pts < pictures[b].pts; });
    for (std::size_t slot = 0; slot < n; ++slot) {
        const KSPicture& p = pictures[slot];
        std::int64_t span = slot + 1 < n ? pictures[shown[slot + 1]].pts - pictures[shown[slot]].pts
                                         : pictures[shown[slot]].duration;
        if (slot + 1 == n && span <= 0)
            span = KSFrameSpan(stream, plan->base);
        if (OSErr status = KSAddSample(plan, p.position, p.size, std::max<std::int64_t>(0, span), p.sync))
            return status;
    }
    plan->media->shownSamples = std::move(shown);
    return noErr;
}

OSErr KSFlushPcm(KSStreamPlan* plan)
{
    if (plan->pendingStart < 0 || plan->pendingBytes <= 0)
        return noErr;
    Handle description = nullptr;
    if (PtrToHand(plan->description.data(), &description, static_cast<long>(plan->description.size())))
        return memFullErr;
    const long frames = static_cast<long>(plan->pendingBytes / plan->frameBytes);
    const OSErr status = AddMediaSampleReference(plan->media, static_cast<long>(plan->pendingStart),
                                                 static_cast<unsigned long>(plan->pendingBytes), 1,
                                                 reinterpret_cast<SampleDescriptionHandle>(description), frames, 0,
                                                 nullptr);
    DisposeHandle(description);
    plan->pendingStart = -1;
    plan->pendingBytes = 0;
    return status;
}

// A media time scale for a stream time base: its denominator when it is a
// usable clock, else 90000 (time bases of nanoseconds would not fit a
// 32-bit duration for long).
TimeScale KSScaleFor(AVRational base)
{
    if (base.num <= 0 || base.den <= 0)
        return 600;
    return base.den <= 1000000 ? base.den : 90000;
}

// Finds where a packet's bytes lie in the file: at the position the
// demuxer gives or within a block header's length after it (Matroska gives
// the block's start). -1 when they lie nowhere there together.
class KSPacketLocator {
public:
    explicit KSPacketLocator(const std::string& path) : mFile(std::fopen(path.c_str(), "rb")) {}
    ~KSPacketLocator()
    {
        if (mFile)
            std::fclose(mFile);
    }
    KSPacketLocator(const KSPacketLocator&) = delete;
    KSPacketLocator& operator=(const KSPacketLocator&) = delete;

    std::int64_t Find(std::int64_t position, const std::uint8_t* data, std::int64_t size)
    {
        constexpr std::int64_t kHeaderSlack = 64;
        if (!mFile || position < 0 || size <= 0 || !data)
            return -1;
        mBytes.resize(static_cast<std::size_t>(size + kHeaderSlack));
        if (fseeko(mFile, position, SEEK_SET) != 0)
            return -1;
        const std::size_t got = std::fread(mBytes.data(), 1, mBytes.size(), mFile);
        for (std::size_t skip = 0; skip + static_cast<std::size_t>(size) <= got; ++skip)
            if (std::memcmp(mBytes.data() + skip, data, static_cast<std::size_t>(size)) == 0)
                return position + static_cast<std::int64_t>(skip);
        return -1;
    }

private:
    std::FILE* mFile;
    std::vector<std::uint8_t> mBytes;
};

// The largest file whose copied packets are held in memory; a larger one's
// go into a scratch file on disk.
std::int64_t gKSCopyInMemoryLimit = std::int64_t{1} << 30;

// A new, empty scratch file in the temporary folder, made exclusively and
// readable by this user alone; removed with the last media that uses it.
OSErr KSNewScratchStore(std::shared_ptr<const ksmodel::ScratchStore>* store)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return dirNFErr;
    std::string pattern = (folder / "torvel-copied-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return errno == ENOSPC ? dskFulErr : ioErr;
    ::close(fd);
    *store = std::make_shared<const ksmodel::ScratchStore>(pattern);
    return noErr;
}

// One reading of the file. Referring to the file's bytes, a packet found
// nowhere in it sets *needsCopy and ends the pass; copying, every packet
// goes into the media's own store.
OSErr KSImportPass(const std::string& path, bool copy, std::unique_ptr<MovieRecord>* result, bool* needsCopy)
{
    ksav::QuietLogs();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return noMovieFound;
    std::unique_ptr<AVFormatContext, ksav::InputFree> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0)
        return noMovieFound;
    const bool rawDV = std::strcmp(context->iformat->name, "dv") == 0;
    const bool ogg = std::strcmp(context->iformat->name, "ogg") == 0;

    auto movie = std::unique_ptr<MovieRecord>(NewMovie(0));
    std::vector<KSStreamPlan> plans(context->nb_streams);
    // Copied samples go into a store of each media's own (an empty handle
    // makes a new one for every media), or, for a file too large to hold in
    // memory, into one scratch file shared by the movie's media.
    std::shared_ptr<const ksmodel::ScratchStore> scratch;
    const std::int64_t fileSize = context->pb ? avio_size(context->pb) : -1;
    if (copy && (fileSize < 0 || fileSize > gKSCopyInMemoryLimit))
        if (OSErr made = KSNewScratchStore(&scratch))
            return made;
    Handle pathRef = !copy ? KSNewPathDataRef(path.c_str())
                     : scratch ? KSNewPathDataRef(scratch->path.c_str())
                               : NewHandle(0);
    const OSType pathRefType = copy && !scratch ? HandleDataHandlerSubType : rAliasType;
    if (!pathRef)
        return memFullErr;
    bool dvSoundTaken = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        KSStreamPlan& plan = plans[i];
        plan.base = stream->time_base.num > 0 && stream->time_base.den > 0 ? stream->time_base : AVRational{1, 600};
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            const OSType codec = KSCodecTypeFor(p);
            // A picture's size must fit the descriptions' 16-bit fields and
            // the track's fixed-point size.
            if (!codec || p->width <= 0 || p->height <= 0 || p->width > 0x7FFF || p->height > 0x7FFF)
                continue;
            plan.kind = KSStreamKind::Video;
            plan.scale = KSScaleFor(plan.base);
            plan.description = KSImageDescriptionFor(stream, codec);
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->ch_layout.nb_channels > 0) {
            plan.scale = p->sample_rate;
            KSPcmCoding pcm{};
            if (rawDV) {
                // The frames' first pair of channels; a second stream (four
                // channel recordings) lies in the same blocks.
                if (dvSoundTaken)
                    continue;
                dvSoundTaken = true;
                plan.kind = KSStreamKind::DVSound;
                plan.base = AVRational{1, p->sample_rate};
                plan.frameBytes = 2 * p->ch_layout.nb_channels;
                plan.description = KSSoundDescriptionFor(p, kDVAudioFormat, 16, nullptr, 0);
            } else if (KSPcmCodingOf(p->codec_id, &pcm)) {
                plan.kind = KSStreamKind::Pcm;
                plan.frameBytes = pcm.bits / 8 * p->ch_layout.nb_channels;
                plan.description = KSSoundDescriptionFor(p, pcm.format, pcm.bits, nullptr, 0);
                if (pcm.littleEndianFloat) {
                    const std::uint8_t littleEndian[2] = {0, 1};
                    ksmodel::AppendDescriptionAtom(&plan.description, FourCC("enda"), littleEndian, sizeof littleEndian);
                }
            } else if (p->codec_id == AV_CODEC_ID_AAC && !p->extradata_size) {
                // Raw ADTS frames: the samples are the frames without their
                // headers; the first header gives the configuration.
                plan.kind = KSStreamKind::ADTS;
            } else if (const OSType format = KSCodecTypeFor(p)) {
                plan.kind = KSStreamKind::Packets;
                // A clock coarser than the sample rate (Matroska's
                // milliseconds) rounds each packet's length: a coding of
                // fixed frames lasts exactly its frames.
                if (p->frame_size > 0 && plan.base.den / std::max(1, plan.base.num) < p->sample_rate) {
                    plan.base = AVRational{1, p->sample_rate};
                    plan.packetSpan = p->frame_size;
                }
                plan.description = KSSoundDescriptionFor(p, format, 16, p->extradata,
                                                         static_cast<std::size_t>(std::max(0, p->extradata_size)));
            } else {
                continue;
            }
            if (plan.kind == KSStreamKind::Packets || plan.kind == KSStreamKind::ADTS) {
                plan.leadIn = std::max(0, p->initial_padding);
                plan.tail = std::max(0, p->trailing_padding);
            }
        } else {
            continue;
        }
        Track track = NewMovieTrack(movie.get(), KSIntToFixed(p->width), KSIntToFixed(p->height),
                                    plan.kind == KSStreamKind::Video ? 0 : 0x100);
        plan.media = track ? NewTrackMedia(track, plan.kind == KSStreamKind::Video ? VideoMediaType : SoundMediaType,
                                           plan.scale, pathRef, pathRefType)
                           : nullptr;
        if (!plan.media)
            plan.kind = KSStreamKind::None;
        else if (scratch)
            plan.media->dataRefs[plan.media->defaultDataRef - 1].scratch = scratch;
    }
    DisposeHandle(pathRef);

    // A packet reaching past the end of the file (a file cut short) is no
    // sample: reading it later could only fail.
    auto inFile = [&](std::int64_t position, std::int64_t size) {
        return position >= 0 && size > 0 && (fileSize < 0 || (size <= fileSize && position <= fileSize - size));
    };
    // Where the bytes from `skip` on of the stream's packet lie in its
    // media's data: in the file, or copied into the media's store. -1 for a
    // packet to leave out (cut short by the end of the file).
    KSPacketLocator locator(path);
    OSErr status = noErr;
    auto locate = [&](const AVPacket* p, KSStreamPlan& plan, std::int64_t skip, std::int64_t size) -> std::int64_t {
        if (copy) {
            std::int64_t offset = -1;
            if (OSErr appended = ksmodel::AppendMediaData(plan.media, p->data + skip, static_cast<std::size_t>(size), &offset))
                status = appended;
            return offset;
        }
        // A demuxer that reassembles its packets through a parser (a JPEG
        // picture, an elementary stream) knows no place for them in the
        // file: their bytes are kept in the media's own store instead.
        if (p->pos < 0) {
            *needsCopy = !rawDV;
            return -1;
        }
        if (!inFile(p->pos, p->size))
            return -1;
        const std::int64_t found = locator.Find(p->pos, p->data, p->size);
        if (found < 0) {
            // A raw DV file's sound refers to its frames in the file: it is
            // never copied (its frames are always the file's bytes).
            *needsCopy = !rawDV;
            return -1;
        }
        return found + skip;
    };
    std::unique_ptr<AVPacket, ksav::PacketFree> packet(av_packet_alloc());
    // A sample's length is the time to the next packet of its stream when
    // the container gives it none: each stream keeps one packet back.
    struct Held {
        std::int64_t position = -1, size = 0, dts = AV_NOPTS_VALUE, duration = 0;
        bool sync = true;
        long frames = 1;
    };
    std::vector<Held> held(context->nb_streams);
    std::vector<std::vector<KSPicture>> pictures(context->nb_streams);
    std::map<std::int64_t, std::int64_t> dvFrameSize; // DV frames by position, for their sound
    auto release = [&](unsigned index, std::int64_t nextDts) -> OSErr {
        KSStreamPlan& plan = plans[index];
        Held& h = held[index];
        if (h.position < 0)
            return noErr;
        const bool nextKnown = nextDts != AV_NOPTS_VALUE && h.dts != AV_NOPTS_VALUE && nextDts > h.dts;
        // Sound lasts its own samples.
        std::int64_t span = h.duration;
        if (span <= 0 && nextKnown)
            span = nextDts - h.dts;
        if (span <= 0)
            span = KSFrameSpan(context->streams[index], plan.base);
        const OSErr added = KSAddSample(&plan, h.position, h.size, span, h.sync, h.frames);
        h.position = -1;
        return added;
    };
    while (!status && !*needsCopy && packet && av_read_frame(context.get(), packet.get()) >= 0) {
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index >= plans.size()) {
            av_packet_unref(packet.get());
            continue;
        }
        KSStreamPlan& plan = plans[index];
        std::int64_t size = packet->size;
        if ((plan.kind == KSStreamKind::Pcm || plan.kind == KSStreamKind::Packets || plan.kind == KSStreamKind::ADTS) &&
            plan.firstTime == AV_NOPTS_VALUE)
            plan.firstTime = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (rawDV && context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && inFile(packet->pos, size))
            dvFrameSize[packet->pos] = size;
        switch (plan.kind) {
        case KSStreamKind::None:
            break;
        case KSStreamKind::Video: {
            const std::int64_t position = locate(packet.get(), plan, 0, size);
            if (position >= 0)
                pictures[index].push_back({position, size, packet->pts, packet->dts, packet->duration,
                                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
            break;
        }
        case KSStreamKind::Packets: {
            const std::int64_t position = locate(packet.get(), plan, 0, size);
            if (position >= 0) {
                KSNoteSkippedSound(&plan, *packet, plan.ticks == 0 && held[index].position < 0, ogg);
                status = release(index, packet->dts);
                held[index] = {position, size, plan.packetSpan ? AV_NOPTS_VALUE : packet->dts,
                               plan.packetSpan ? plan.packetSpan : packet->duration, true, 1};
            }
            break;
        }
        case KSStreamKind::Pcm: {
            size -= size % plan.frameBytes;
            const std::int64_t position = size > 0 ? locate(packet.get(), plan, 0, size) : -1;
            if (position < 0)
                break;
            // Contiguous packets gather into chunks of about a second.
            if (plan.pendingStart >= 0 &&
                (position != plan.pendingStart + plan.pendingBytes || plan.pendingBytes >= plan.scale * plan.frameBytes))
                status = KSFlushPcm(&plan);
            if (plan.pendingStart < 0)
                plan.pendingStart = position;
            plan.pendingBytes += size;
            break;
        }
        case KSStreamKind::ADTS: {
            std::size_t header = 0;
            std::uint8_t config[2];
            if (!KSParseADTS(packet->data, static_cast<std::size_t>(packet->size), &header, config))
                break;
            const auto headerBytes = static_cast<std::int64_t>(header);
            const std::int64_t position = locate(packet.get(), plan, headerBytes, size - headerBytes);
            if (position < 0)
                break;
            if (plan.description.empty())
                plan.description = KSSoundDescriptionFor(context->streams[index]->codecpar, FourCC("mp4a"), 16,
                                                         config, sizeof config);
            KSNoteSkippedSound(&plan, *packet, plan.ticks == 0 && held[index].position < 0, ogg);
            status = release(index, packet->dts);
            held[index] = {position, size - headerBytes, packet->dts, packet->duration, true, 1};
            break;
        }
        case KSStreamKind::DVSound: {
            // The samples are the frames the sound was taken from, each
            // lasting its audio frames (the plan's base is the sample rate).
            const auto frame = dvFrameSize.find(packet->pos);
            if (frame == dvFrameSize.end() || size % plan.frameBytes)
                break;
            status = KSAddSample(&plan, frame->first, frame->second, size / plan.frameBytes, true);
            break;
        }
        }
        av_packet_unref(packet.get());
    }
    if (*needsCopy)
        return noErr;
    for (unsigned i = 0; i < plans.size() && !status; ++i) {
        if (plans[i].kind == KSStreamKind::Pcm)
            status = KSFlushPcm(&plans[i]);
        else if (plans[i].kind == KSStreamKind::Video)
            status = KSAddPictures(&plans[i], context->streams[i], pictures[i]);
        else
            status = release(i, AV_NOPTS_VALUE);
    }
    if (status)
        return status;

    // The movie's clock follows its first video stream's scale, else the
    // first sound's.
    for (const KSStreamPlan& plan : plans)
        if (plan.media && plan.media->handlerType == VideoMediaType && !plan.media->runs.empty()) {
            movie->timeScale = plan.media->timeScale;
            break;
        }
    if (movie->timeScale == 600)
        for (const KSStreamPlan& plan : plans)
            if (plan.media && !plan.media->runs.empty()) {
                movie->timeScale = plan.media->timeScale;
                break;
            }
    // The pictures start the movie: compressed sound the file starts before
    // its first picture (a coder's lead-in the container moved ahead of the
    // pictures) is not heard.
    std::int64_t picturesStart = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < plans.size() && picturesStart == AV_NOPTS_VALUE; ++i)
        if (plans[i].kind == KSStreamKind::Video && plans[i].media && !plans[i].media->runs.empty() &&
            context->streams[i]->start_time != AV_NOPTS_VALUE)
            picturesStart = av_rescale_q(context->streams[i]->start_time, context->streams[i]->time_base, AV_TIME_BASE_Q);
    for (unsigned i = 0; i < plans.size() && picturesStart != AV_NOPTS_VALUE; ++i) {
        const AVStream* stream = context->streams[i];
        KSStreamPlan& plan = plans[i];
        if ((plan.kind != KSStreamKind::Packets && plan.kind != KSStreamKind::ADTS) || stream->start_time == AV_NOPTS_VALUE)
            continue;
        const std::int64_t ahead =
            picturesStart - av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
        if (ahead > 0 && plan.leadIn == 0)
            plan.leadIn = av_rescale(ahead, plan.scale, AV_TIME_BASE);
    }
    for (unsigned i = 0; i < plans.size(); ++i) {
        const KSStreamPlan& plan = plans[i];
        if (plan.media && plan.media->Duration() > 0 && plan.media->Duration() <= INT32_MAX) {
            // Compressed sound plays from its first heard sample to its last
            // (the plan's scale is its sample rate), as the coder meant.
            std::int64_t start = 0, length = plan.media->Duration();
            if (plan.leadIn + plan.tail > 0 && plan.leadIn + plan.tail < length) {
                start = plan.leadIn;
                length -= plan.leadIn + plan.tail;
            }
            InsertMediaIntoTrack(plan.media->track, 0, static_cast<TimeValue>(start), static_cast<TimeValue>(length),
                                 kFixed1);
            // Sound first heard after the first picture begins as much later
            // in the movie, beside its pictures.
            if (picturesStart != AV_NOPTS_VALUE && plan.firstTime != AV_NOPTS_VALUE) {
                const std::int64_t heard = av_rescale_q(plan.firstTime, context->streams[i]->time_base, AV_TIME_BASE_Q) +
                                           av_rescale(start, AV_TIME_BASE, plan.scale);
                const std::int64_t later = av_rescale(heard - picturesStart, movie->timeScale, AV_TIME_BASE);
                if (later > 0 && later <= INT32_MAX)
                    SetTrackOffset(plan.media->track, static_cast<TimeValue>(later));
            }
        }
    }
    // Streams that gave no samples leave no track behind.
    std::erase_if(movie->tracks, [](const auto& t) { return !t->media || t->media->runs.empty() || t->edits.empty(); });
    if (movie->tracks.empty())
        return noMovieFound;
    *result = std::move(movie);
    return noErr;
}

} // namespace

std::int64_t KSSetCopyInMemoryLimit(std::int64_t bytes)
{
    const std::int64_t before = gKSCopyInMemoryLimit;
    gKSCopyInMemoryLimit = bytes;
    return before;
}

OSErr KSImportForeignMovie(const std::string& path, std::unique_ptr<MovieRecord>* result)
{
    bool needsCopy = false;
    if (OSErr status = KSImportPass(path, false, result, &needsCopy))
        return status;
    if (!needsCopy)
        return noErr;
    needsCopy = false;
    return KSImportPass(path, true, result, &needsCopy);
}
