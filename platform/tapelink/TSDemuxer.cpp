#include "platform/tapelink/TSDemuxer.h"

#include "platform/tapelink/MpegCrc32Table.h"
#include "platform/tapelink/StringLogger.h"

#include <algorithm>

namespace Tapelink {
namespace {

constexpr size_t kDemuxMaxSectionSize = 1024 + 3;
constexpr size_t kPesHeaderPrefixSize = 6; // start-code prefix, stream id, packet length

bool demuxIsVideoStreamType(uint8_t type) { return type == 0x01 || type == 0x02; }
bool demuxIsAudioStreamType(uint8_t type) { return type == 0x03 || type == 0x04; }
// HDV video packs; the audio packs (stream type 0xA0) are not followed.
constexpr uint8_t kDemuxVideoAuxStreamType = 0xA1;

} // namespace

TSDemuxer::TSDemuxer(TSDemuxerPESCallback pesCallback, void* pesRefCon, TSDemuxerPSICallback psiCallback,
                     void* psiRefCon, unsigned selectedProgram, unsigned maxVideoPESSize, unsigned maxAudioPESSize,
                     unsigned videoBuffers, unsigned audioBuffers, StringLogger* logger)
    : pesCallback_(pesCallback), pesRefCon_(pesRefCon), psiCallback_(psiCallback), psiRefCon_(psiRefCon),
      selectedProgram_(selectedProgram == 0 ? 1 : selectedProgram), maxVideoPESSize_(maxVideoPESSize),
      maxAudioPESSize_(maxAudioPESSize), logger_(logger)
{
    // The buffers are made now; their storage grows with the packets they
    // carry and is kept for reuse.
    std::lock_guard lock(poolMutex_);
    for (unsigned i = 0; i < videoBuffers + audioBuffers; ++i) {
        pool_.push_back(std::make_unique<PESPacketBuf>());
        freeBuffers_.push_back(pool_.back().get());
    }
}

TSDemuxer::~TSDemuxer()
{
    for (PesAssembly* a : {&videoAssembly_, &audioAssembly_, &videoAuxAssembly_})
        if (a->current != nullptr)
            ReleasePESPacketBuf(a->current);
}

void TSDemuxer::InstallHDV2VAuxCallback(TSDemuxerHDV2VAuxCallback callback, void* refCon)
{
    vauxCallback_ = callback;
    vauxRefCon_ = refCon;
}

unsigned TSDemuxer::pesBuffersInUse() const
{
    std::lock_guard lock(poolMutex_);
    return static_cast<unsigned>(pool_.size() - freeBuffers_.size());
}

int TSDemuxer::nextTSPacket(uint8_t* packet, uint32_t packetTime)
{
    packetNumber_ = nextPacketNumber_++;
    if (packet == nullptr || packet[0] != 0x47) {
        if (logger_ != nullptr)
            logger_->log("TSDemuxer: packet without sync byte\n");
        return -1;
    }
    unsigned pid = static_cast<unsigned>((packet[1] & 0x1F) << 8 | packet[2]);
    bool transportError = (packet[1] & 0x80) != 0;
    bool unitStart = (packet[1] & 0x40) != 0;
    int adaptationControl = (packet[3] >> 4) & 3;
    int cc = packet[3] & 0x0F;

    PesAssembly* pes = nullptr;
    int streamType = -1; // none: a section packet
    if (static_cast<int>(pid) == videoPid_) {
        pes = &videoAssembly_;
        streamType = kTSDemuxerStreamTypeVideo;
    } else if (static_cast<int>(pid) == audioPid_) {
        pes = &audioAssembly_;
        streamType = kTSDemuxerStreamTypeAudio;
    } else if (static_cast<int>(pid) == videoAuxPid_) {
        pes = &videoAuxAssembly_;
        streamType = kTSDemuxerStreamTypeVideoAux;
    }
    bool isSection = pid == 0 || static_cast<int>(pid) == pmtPid_;
    if (pes == nullptr && !isSection)
        return 0;

    // A camcorder's stream is never scrambled: scrambling bits on one of its
    // packets are damage, like the error flag. Such a packet is read as it
    // stands when it carries video (see damagePes) and passed over otherwise.
    const bool scrambled = (packet[3] & 0xC0) != 0;
    if ((scrambled || transportError) && streamType != kTSDemuxerStreamTypeVideo) {
        if (pes != nullptr)
            damagePes(*pes, streamType, scrambled ? kTSDemuxerScrambled : kTSDemuxerTransportError);
        return 0;
    }
    if (scrambled || transportError)
        damagePes(*pes, streamType, scrambled ? kTSDemuxerScrambled : kTSDemuxerTransportError);
    if (adaptationControl == 0)
        return 0;
    size_t payloadStart = 4;
    bool discontinuityFlag = false;
    if (adaptationControl & 2) {
        size_t adaptationLength = packet[4];
        size_t limit = (adaptationControl & 1) ? 182 : 183;
        if (adaptationLength > limit) {
            // Where the payload starts is unknown: the packet's payload is
            // lost, and its counter still counts.
            if (pes != nullptr) {
                damagePes(*pes, streamType, kTSDemuxerIllegalAdaptationFieldLength);
                if (adaptationControl & 1)
                    pes->lastContinuity = cc;
            }
            return 0;
        }
        if (adaptationLength > 0)
            discontinuityFlag = (packet[5] & 0x80) != 0;
        payloadStart = 5 + adaptationLength;
    }
    bool hasPayload = (adaptationControl & 1) != 0 && payloadStart < kPacketSize;

    if (isSection) {
        SectionAssembly& assembly = pid == 0 ? patAssembly_ : pmtAssembly_;
        if (hasPayload)
            handleSectionPacket(assembly, packet + payloadStart, kPacketSize - payloadStart, unitStart, cc);
        return 0;
    }
    if (hasPayload) {
        if (pes->lastContinuity >= 0 && cc == pes->lastContinuity && !discontinuityFlag)
            return 0; // a repeated packet
        bool lost = pes->lastContinuity >= 0 && cc != ((pes->lastContinuity + 1) & 0x0F) && !discontinuityFlag;
        pes->lastContinuity = cc;
        if (lost)
            damagePes(*pes, streamType, kTSDemuxerDiscontinuity);
        if (unitStart)
            (void)packetTime;
        handlePesPacket(streamType, *pes, packet, payloadStart, hasPayload, discontinuityFlag, pid);
    }
    return 0;
}

void TSDemuxer::handlePesPacket(int streamType, PesAssembly& assembly, const uint8_t* packet, size_t payloadStart,
                                bool hasPayload, bool discontinuityFlag, unsigned pid)
{
    const uint8_t* payload = packet + payloadStart;
    size_t length = kPacketSize - payloadStart;
    bool unitStart = (packet[1] & 0x40) != 0;
    uint32_t maxSize = streamType == kTSDemuxerStreamTypeAudio ? maxAudioPESSize_ : maxVideoPESSize_;
    if (unitStart) {
        // A PES starts with its start-code prefix; a packet that claims a
        // start without one is damage, and so is the PES it would end.
        static constexpr uint8_t kPrefix[3] = {0, 0, 1};
        if (!std::equal(payload, payload + std::min<size_t>(length, 3), kPrefix)) {
            // The PES before it is whole as far as it goes and is handed on
            // as the start would end it; the one it would start is lost.
            if (logger_ != nullptr)
                logger_->log("TSDemuxer: a PES start without a PES header on PID %u\n", pid);
            finishOpenPes(assembly);
            assembly.discarding = true;
            return;
        }
        finishOpenPes(assembly);
        assembly.current = takeBuffer(streamType);
        assembly.current->pid = pid;
        assembly.current->firstPacketNumber = packetNumber_;
        assembly.expectedLength = 0;
        assembly.discarding = false;
        assembly.damaged = false;
    } else if (assembly.discarding || assembly.current == nullptr) {
        return;
    }
    std::vector<uint8_t>& bytes = assembly.current->storage;
    if (bytes.size() + length > maxSize) {
        finishPes(assembly, kTSDemuxerPESLargerThanAllocatedBuffer);
        assembly.discarding = true;
        return;
    }
    const bool prefixWasShort = bytes.size() < 3;
    bytes.insert(bytes.end(), payload, payload + length);
    // A start-code prefix split over two packets is checked once whole.
    if (prefixWasShort && bytes.size() >= 3 && !(bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1)) {
        finishPes(assembly, kTSDemuxerMissingPESHeader);
        assembly.discarding = true;
        return;
    }
    if (assembly.expectedLength == 0 && bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
        uint32_t declared = static_cast<uint32_t>(bytes[4]) << 8 | bytes[5];
        if (declared != 0)
            assembly.expectedLength = declared + 6;
    }
    if (assembly.expectedLength != 0 && bytes.size() >= assembly.expectedLength) {
        // Whatever follows the declared length in the last packet is stuffing.
        bytes.resize(assembly.expectedLength);
        finishPes(assembly, kTSDemuxerPESReceived);
        assembly.discarding = true;
    }
}

void TSDemuxer::finishOpenPes(PesAssembly& assembly)
{
    if (assembly.current == nullptr)
        return;
    // A start whose header never became whole (the stream's last packets
    // start a PES with a single 00 byte) is no packet and no damage either:
    // it goes unreported.
    if (assembly.current->storage.size() < kPesHeaderPrefixSize) {
        if (logger_ != nullptr)
            logger_->log("TSDemuxer: a PES start of %zu bytes on PID %u ends unfinished\n",
                         assembly.current->storage.size(), assembly.current->pid);
        ReleasePESPacketBuf(assembly.current);
        assembly.current = nullptr;
        assembly.expectedLength = 0;
        return;
    }
    const bool incomplete = assembly.expectedLength != 0 && !assembly.damaged;
    if (incomplete && assembly.current->streamType == kTSDemuxerStreamTypeAudio) {
        // A sound PES short of its declared length lost bytes somewhere (or
        // its length field was damaged): it is left out like any damaged
        // sound, and the next one fills its time with silence.
        damagePes(assembly, kTSDemuxerStreamTypeAudio, kTSDemuxerIncompletePES);
        return;
    }
    // A picture short of its declared length is still a picture: pictures
    // need not declare one, and a damaged length field costs no picture.
    const bool flagged = incomplete && assembly.current->streamType != kTSDemuxerStreamTypeVideo;
    finishPes(assembly, flagged ? kTSDemuxerIncompletePES : kTSDemuxerPESReceived);
}

void TSDemuxer::damagePes(PesAssembly& assembly, int streamType, unsigned message)
{
    if (streamType == kTSDemuxerStreamTypeVideo) {
        // A picture with a gap or with damaged bytes is handed on as it
        // stands: the picture decoder decodes what parses and fills the rest
        // from the picture it refers to, where dropping it would lose it and
        // every picture that refers to it.
        if (assembly.current != nullptr && !assembly.damaged && logger_ != nullptr)
            logger_->log("TSDemuxer: video PES on PID %u damaged (%u), handed on as it stands\n",
                         assembly.current->pid, message);
        if (assembly.current != nullptr)
            assembly.damaged = true;
        return;
    }
    if (streamType == kTSDemuxerStreamTypeAudio) {
        // A damaged sound frame is left out, alone: handed on with its
        // message it would end the recording's clip.
        if (assembly.current != nullptr) {
            if (logger_ != nullptr)
                logger_->log("TSDemuxer: audio PES on PID %u damaged (%u), left out\n", assembly.current->pid,
                             message);
            ReleasePESPacketBuf(assembly.current);
            assembly.current = nullptr;
            assembly.expectedLength = 0;
        }
        assembly.discarding = true;
        return;
    }
    if (assembly.current != nullptr)
        finishPes(assembly, message);
    assembly.discarding = true;
}

void TSDemuxer::flush()
{
    soundFill_ = SoundFill{};
    for (PesAssembly* assembly : {&videoAssembly_, &audioAssembly_, &videoAuxAssembly_}) {
        finishOpenPes(*assembly);
        assembly->lastContinuity = -1;
        assembly->discarding = true;
    }
    patAssembly_ = SectionAssembly{};
    pmtAssembly_ = SectionAssembly{};
}

void TSDemuxer::finishPes(PesAssembly& assembly, unsigned message)
{
    PESPacketBuf* buf = assembly.current;
    assembly.current = nullptr;
    assembly.expectedLength = 0;
    if (buf == nullptr)
        return;
    buf->pPESBuf = buf->storage.data();
    buf->pesBufLen = static_cast<uint32_t>(buf->storage.size());
    emitPes(buf, message);
}

void TSDemuxer::emitPes(PESPacketBuf* buf, unsigned message)
{
    if (buf->streamType == kTSDemuxerStreamTypeVideoAux) {
        if (message == kTSDemuxerPESReceived && vauxCallback_ != nullptr && buf->pesBufLen >= 6) {
            const uint8_t* b = buf->pPESBuf;
            // private_stream_2 carries its data right after the length field;
            // other stream ids have the optional header first.
            size_t start = 6;
            if (b[3] != 0xBF && buf->pesBufLen >= 9)
                start = 9 + static_cast<size_t>(b[8]);
            HDV2VideoFramePack pack;
            if (start < buf->pesBufLen && ReadHDV2VideoFramePack(b + start, buf->pesBufLen - start, &pack))
                vauxCallback_(&pack, vauxRefCon_);
        }
        ReleasePESPacketBuf(buf);
        return;
    }
    if (pesCallback_ == nullptr) {
        ReleasePESPacketBuf(buf);
        return;
    }
    if (buf->streamType == kTSDemuxerStreamTypeAudio && message == kTSDemuxerPESReceived)
        fillSoundGap(buf);
    pesCallback_(message, buf, pesRefCon_);
}

namespace {

// The presentation time stamp of a PES, -1 without one.
int64_t demuxPesPts(const uint8_t* b, size_t length)
{
    if (length < 14 || (b[7] & 0x80) == 0)
        return -1;
    return (int64_t(b[9] >> 1) & 7) << 30 | int64_t(b[10]) << 22 | int64_t(b[11] >> 1) << 15 | int64_t(b[12]) << 7 |
           int64_t(b[13] >> 1);
}

// The bytes of a Layer II sound frame without its padding byte, from its
// header; 0 for another kind of frame.
size_t demuxSoundFrameBytes(const uint8_t* h)
{
    static constexpr int kKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static constexpr int kRates[4] = {44100, 48000, 32000, 0};
    const bool layer2 = (h[1] & 0x0E) == 0x0C; // the first version's Layer II
    const int kbps = kKbps[h[2] >> 4];
    const int rate = kRates[(h[2] >> 2) & 3];
    if (!layer2 || kbps == 0 || rate == 0)
        return 0;
    return static_cast<size_t>(144000 * kbps / rate);
}

void demuxSetPesPts(uint8_t* b, int64_t pts)
{
    b[9] = static_cast<uint8_t>((b[9] & 0xF0) | ((pts >> 29) & 0x0E) | 1);
    b[10] = static_cast<uint8_t>(pts >> 22);
    b[11] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    b[12] = static_cast<uint8_t>(pts >> 7);
    b[13] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

} // namespace

void TSDemuxer::fillSoundGap(const PESPacketBuf* buf)
{
    const uint8_t* b = buf->pPESBuf;
    const int64_t pts = demuxPesPts(b, buf->pesBufLen);
    if (pts < 0)
        return;
    SoundFill& fill = soundFill_;
    const int64_t step = pts - fill.lastPts;
    const bool gap = fill.lastPts >= 0 && fill.duration > 0 && step > fill.duration + fill.duration / 2;
    if (gap && step <= fill.duration * kMaxSoundFramesFilled && !fill.silentFrame.empty()) {
        // Sound frames lost to damage (left out, or never started) become
        // silent frames of the stream's own shape, so that the sound keeps
        // its length and its place beside the pictures.
        const int64_t missing = (step + fill.duration / 2) / fill.duration - 1;
        if (logger_ != nullptr)
            logger_->log("TSDemuxer: %lld sound frames lost before PTS %lld, filled with silence\n",
                         static_cast<long long>(missing), static_cast<long long>(pts));
        for (int64_t k = 1; k <= missing; ++k) {
            PESPacketBuf* silent = takeBuffer(kTSDemuxerStreamTypeAudio);
            silent->storage = fill.silentFrame;
            demuxSetPesPts(silent->storage.data(), fill.lastPts + k * fill.duration);
            silent->pid = buf->pid;
            silent->firstPacketNumber = buf->firstPacketNumber;
            silent->pPESBuf = silent->storage.data();
            silent->pesBufLen = static_cast<uint32_t>(silent->storage.size());
            pesCallback_(kTSDemuxerPESReceived, silent, pesRefCon_);
        }
    } else if (!gap && fill.lastPts >= 0 && step > 0 && step < 90000) {
        fill.duration = step;
    }
    fill.lastPts = pts;
    // The PES's shape: its header, then its sound frames, each its four
    // header bytes and zeros (no bits allocated: silence).
    const size_t header = buf->pesBufLen >= 9 ? 9 + size_t(b[8]) : buf->pesBufLen;
    const uint32_t declared = buf->pesBufLen >= 6 ? (uint32_t(b[4]) << 8 | b[5]) + 6 : 0;
    if (declared == buf->pesBufLen && header + 4 <= buf->pesBufLen && b[header] == 0xFF &&
        (b[header + 1] & 0xF0) == 0xF0 && (b[header + 1] & 0x01) == 1) {
        fill.silentFrame.assign(b, b + buf->pesBufLen);
        std::fill(fill.silentFrame.begin() + long(header), fill.silentFrame.end(), 0);
        const size_t frame = demuxSoundFrameBytes(b + header);
        for (size_t at = header; at + 4 <= buf->pesBufLen; at += frame) {
            std::copy(b + header, b + header + 4, fill.silentFrame.begin() + long(at));
            fill.silentFrame[at + 2] &= 0xFD; // no padding byte
            if (frame == 0)
                break;
        }
    }
}

PESPacketBuf* TSDemuxer::takeBuffer(int streamType)
{
    std::lock_guard lock(poolMutex_);
    PESPacketBuf* buf = nullptr;
    if (!freeBuffers_.empty()) {
        buf = freeBuffers_.back();
        freeBuffers_.pop_back();
    } else {
        pool_.push_back(std::make_unique<PESPacketBuf>());
        buf = pool_.back().get();
    }
    buf->storage.clear();
    buf->streamType = streamType;
    buf->pPESBuf = nullptr;
    buf->pesBufLen = 0;
    buf->inUse = true;
    return buf;
}

void TSDemuxer::ReleasePESPacketBuf(PESPacketBuf* pesBuf)
{
    if (pesBuf == nullptr)
        return;
    std::lock_guard lock(poolMutex_);
    if (!pesBuf->inUse) {
        if (logger_ != nullptr)
            logger_->log("TSDemuxer: PES buffer released twice\n");
        return;
    }
    pesBuf->inUse = false;
    // A buffer that grew far beyond an audio packet's size gives its memory back.
    if (pesBuf->storage.capacity() > (4u << 20))
        std::vector<uint8_t>().swap(pesBuf->storage);
    freeBuffers_.push_back(pesBuf);
}

void TSDemuxer::handleSectionPacket(SectionAssembly& assembly, const uint8_t* payload, size_t length, bool unitStart,
                                    int cc)
{
    if (assembly.lastContinuity >= 0 && cc != ((assembly.lastContinuity + 1) & 0x0F) && !unitStart)
        assembly.bytes.clear();
    assembly.lastContinuity = cc;
    size_t at = 0;
    if (unitStart) {
        size_t pointer = payload[0];
        at = 1;
        if (1 + pointer > length)
            return;
        if (!assembly.bytes.empty())
            assembly.bytes.insert(assembly.bytes.end(), payload + 1, payload + 1 + pointer);
        // Whatever the old section lacks now is lost; the new one starts here.
        if (!assembly.bytes.empty() && assembly.bytes.size() >= 3) {
            size_t full = 3 + ((static_cast<size_t>(assembly.bytes[1] & 0x0F) << 8) | assembly.bytes[2]);
            if (assembly.bytes.size() >= full)
                handleSection(assembly.bytes.data(), full);
        }
        assembly.bytes.clear();
        at = 1 + pointer;
    } else if (assembly.bytes.empty()) {
        return;
    }
    assembly.bytes.insert(assembly.bytes.end(), payload + at, payload + length);
    for (;;) {
        if (assembly.bytes.empty() || assembly.bytes[0] == 0xFF) {
            assembly.bytes.clear();
            return;
        }
        if (assembly.bytes.size() < 3)
            return;
        size_t full = 3 + ((static_cast<size_t>(assembly.bytes[1] & 0x0F) << 8) | assembly.bytes[2]);
        if (full > kDemuxMaxSectionSize) {
            assembly.bytes.clear();
            return;
        }
        if (assembly.bytes.size() < full)
            return;
        handleSection(assembly.bytes.data(), full);
        assembly.bytes.erase(assembly.bytes.begin(), assembly.bytes.begin() + static_cast<std::ptrdiff_t>(full));
    }
}

void TSDemuxer::handleSection(const uint8_t* section, size_t length)
{
    if (length < 12 || (section[1] & 0x80) == 0)
        return;
    if (MpegCrc32(section, length) != 0) {
        if (logger_ != nullptr)
            logger_->log("TSDemuxer: section with table id %d fails its CRC\n", section[0]);
        return;
    }
    if (psiCallback_ != nullptr)
        psiCallback_(const_cast<uint8_t*>(section), psiRefCon_);
    if (section[0] == 0x00)
        handleProgramAssociation(section, length);
    else if (section[0] == 0x02)
        handleProgramMap(section, length);
}

void TSDemuxer::handleProgramAssociation(const uint8_t* section, size_t length)
{
    unsigned index = 0;
    for (size_t at = 8; at + 4 <= length - 4; at += 4) {
        unsigned programNumber = static_cast<unsigned>(section[at] << 8 | section[at + 1]);
        int pid = (section[at + 2] & 0x1F) << 8 | section[at + 3];
        if (programNumber == 0)
            continue; // the network information table
        if (++index == selectedProgram_) {
            if (pid != pmtPid_) {
                pmtPid_ = pid;
                pmtAssembly_ = SectionAssembly{};
            }
            return;
        }
    }
}

void TSDemuxer::handleProgramMap(const uint8_t* section, size_t length)
{
    size_t end = length - 4;
    size_t infoLength = static_cast<size_t>(section[10] & 0x0F) << 8 | section[11];
    if (12 + infoLength > end)
        return;
    programDescriptors_.assign(section + 12, section + 12 + infoLength);
    int video = -1, audio = -1, videoAux = -1;
    for (size_t at = 12 + infoLength; at + 5 <= end;) {
        uint8_t type = section[at];
        int pid = (section[at + 1] & 0x1F) << 8 | section[at + 2];
        size_t esInfo = static_cast<size_t>(section[at + 3] & 0x0F) << 8 | section[at + 4];
        if (video < 0 && demuxIsVideoStreamType(type))
            video = pid;
        else if (audio < 0 && demuxIsAudioStreamType(type))
            audio = pid;
        else if (videoAux < 0 && type == kDemuxVideoAuxStreamType)
            videoAux = pid;
        at += 5 + esInfo;
    }
    auto follow = [&](int& current, int wanted, PesAssembly& assembly) {
        if (current == wanted)
            return;
        // What arrived on the old PID is handed on, not dropped.
        finishOpenPes(assembly);
        assembly = PesAssembly{};
        current = wanted;
    };
    follow(videoPid_, video, videoAssembly_);
    follow(audioPid_, audio, audioAssembly_);
    follow(videoAuxPid_, videoAux, videoAuxAssembly_);
}

} // namespace Tapelink
