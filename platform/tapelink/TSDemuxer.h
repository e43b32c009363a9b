#pragma once
// Tapelink's transport-stream demultiplexer. Fed one 188-byte packet at a
// time, it follows the program association and program map tables of the
// selected program and assembles whole PES packets of the program's video
// and audio streams, which it hands to the owner's PES callback from within
// `nextTSPacket`; HDV video auxiliary frame packs go to the VAUX callback.
// PES buffers come from a pool that grows on demand; each buffer handed out
// stays the owner's until given back with `ReleasePESPacketBuf` (from any
// thread).

#include "platform/tapelink/HDV2VideoFramePack.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Tapelink {

class StringLogger;

// PES callback messages.
enum {
    kTSDemuxerPESReceived = 0,
    kTSDemuxerPESLargerThanAllocatedBuffer = 1, // the PES outgrew its buffer: cut short
    kTSDemuxerDiscontinuity = 2,                // a packet of the PES was lost: damaged
    kTSDemuxerIllegalAdaptationFieldLength = 3, // a packet of the PES was malformed: damaged
    kTSDemuxerTransportError = 4,               // a packet of the PES was flagged in error
    kTSDemuxerIncompletePES = 5,                // the next PES began before this one's length was reached
    kTSDemuxerMissingPESHeader = 6,             // a packet claimed to start a PES without a PES header: damaged
    kTSDemuxerScrambled = 7,                    // a packet of the PES was scrambled: damaged
};

// PES buffer stream types.
enum { kTSDemuxerStreamTypeVideo = 0, kTSDemuxerStreamTypeAudio = 1, kTSDemuxerStreamTypeVideoAux = 2 };

struct PESPacketBuf {
    int streamType = kTSDemuxerStreamTypeVideo;
    uint8_t* pPESBuf = nullptr; // from the start-code prefix on
    uint32_t pesBufLen = 0;
    unsigned pid = 0;
    // The input's number of the transport packet that began the PES (see
    // TSDemuxer::setNextPacketNumber).
    int64_t firstPacketNumber = -1;

    // Owned by the demultiplexer.
    std::vector<uint8_t> storage;
    bool inUse = false;
};

using TSDemuxerPESCallback = int (*)(unsigned message, PESPacketBuf* pesBuf, void* refCon);
using TSDemuxerPSICallback = int (*)(uint8_t* section, void* refCon);
using TSDemuxerHDV2VAuxCallback = void (*)(HDV2VideoFramePack* pack, void* refCon);

class TSDemuxer {
public:
    static constexpr unsigned kPacketSize = 188;

    // `selectedProgram`: which program of the association table to follow
    // (1 the first); `maxVideoPESSize`, `maxAudioPESSize`: the largest PES
    // packet kept whole per stream; `videoBuffers`, `audioBuffers`: buffers
    // made ready at construction (the pool grows beyond them on demand).
    TSDemuxer(TSDemuxerPESCallback pesCallback, void* pesRefCon, TSDemuxerPSICallback psiCallback, void* psiRefCon,
              unsigned selectedProgram, unsigned maxVideoPESSize, unsigned maxAudioPESSize, unsigned videoBuffers,
              unsigned audioBuffers, StringLogger* logger);
    ~TSDemuxer();
    TSDemuxer(const TSDemuxer&) = delete;
    TSDemuxer& operator=(const TSDemuxer&) = delete;

    void InstallHDV2VAuxCallback(TSDemuxerHDV2VAuxCallback callback, void* refCon);

    // One packet, in arrival order; `packetTime` (the receive time of the
    // packet, 0xFFFFFFFF when unknown) is carried for the caller only.
    // 0, or -1 for a packet without sync byte.
    //
    // Damage (lost, malformed, error-flagged and scrambled packets) leaves a
    // video PES going as it stands: it is handed on with
    // kTSDemuxerPESReceived, the payload of an error-flagged or scrambled
    // packet in it and without what the others lost. A damaged sound PES is
    // left out, a damaged pack ends with its message (see above); what
    // follows then is dropped until the next packet that starts a PES with
    // a real start code. A packet that claims a PES start
    // without a PES header hands on the PES before it and drops what
    // follows up to the next real start. When the
    // program map moves a stream to another PID, the PES being assembled on
    // the old one is handed on first (as a following PES start would).
    int nextTSPacket(uint8_t* packet, uint32_t packetTime = 0xFFFFFFFFu);
    // The number the input gives the next packet; each packet after it is
    // numbered one more (from 0 unless set). A PES carries the number of the
    // packet that began it.
    void setNextPacketNumber(int64_t number) { nextPacketNumber_ = number; }

    // End of stream: hands on the PES packets still being assembled, as a
    // following PES start would (kTSDemuxerPESReceived, but a sound PES
    // short of its declared length is left out and a pack short of it comes
    // with kTSDemuxerIncompletePES), and forgets continuity so that a new
    // stream can follow.
    // Called on the thread that feeds packets, after the last one.
    void flush();

    void ReleasePESPacketBuf(PESPacketBuf* pesBuf);

    // The program-level descriptors of the current program map.
    uint32_t pmtProgramDescriptorsLength() const { return static_cast<uint32_t>(programDescriptors_.size()); }
    const uint8_t* pmtProgramDescriptors() const { return programDescriptors_.data(); }

    int videoPid() const { return videoPid_; }
    int audioPid() const { return audioPid_; }
    int videoAuxPid() const { return videoAuxPid_; }
    // PES buffers handed out and not yet given back.
    unsigned pesBuffersInUse() const;

private:
    struct SectionAssembly {
        std::vector<uint8_t> bytes;
        int lastContinuity = -1;
    };
    struct PesAssembly {
        int lastContinuity = -1;
        PESPacketBuf* current = nullptr;
        uint32_t expectedLength = 0; // whole PES size from its length field; 0 unknown
        bool discarding = true;
        bool damaged = false; // a video PES that lost or carries damaged bytes
    };

    void handleSectionPacket(SectionAssembly& assembly, const uint8_t* payload, size_t length, bool unitStart, int cc);
    void handleSection(const uint8_t* section, size_t length);
    void handleProgramAssociation(const uint8_t* section, size_t length);
    void handleProgramMap(const uint8_t* section, size_t length);
    void handlePesPacket(int streamType, PesAssembly& assembly, const uint8_t* packet, size_t payloadStart,
                         bool hasPayload, bool discontinuityFlag, unsigned pid);
    void finishPes(PesAssembly& assembly, unsigned message);
    // Hands on the PES being assembled as the start of another would end it.
    void finishOpenPes(PesAssembly& assembly);
    // Damage to the PES being assembled (a lost, malformed or error-flagged
    // packet): video goes on as it stands, a sound frame is left out, a pack
    // ends with `message`.
    void damagePes(PesAssembly& assembly, int streamType, unsigned message);
    // Before a sound PES is handed on: sound frames lost since the last one
    // (by their time stamps) are handed on first as silent frames.
    void fillSoundGap(const PESPacketBuf* buf);
    struct SoundFill {
        int64_t lastPts = -1;
        int64_t duration = 0; // between two frames in a row, 90 kHz
        std::vector<uint8_t> silentFrame; // the last frame's shape, silent
    };
    static constexpr int64_t kMaxSoundFramesFilled = 100;
    SoundFill soundFill_;
    PESPacketBuf* takeBuffer(int streamType);
    void emitPes(PESPacketBuf* buf, unsigned message);

    TSDemuxerPESCallback pesCallback_;
    void* pesRefCon_;
    TSDemuxerPSICallback psiCallback_;
    void* psiRefCon_;
    TSDemuxerHDV2VAuxCallback vauxCallback_ = nullptr;
    void* vauxRefCon_ = nullptr;
    unsigned selectedProgram_;
    uint32_t maxVideoPESSize_;
    uint32_t maxAudioPESSize_;
    StringLogger* logger_;

    int pmtPid_ = -1;
    int videoPid_ = -1;
    int audioPid_ = -1;
    int videoAuxPid_ = -1;
    std::vector<uint8_t> programDescriptors_;
    SectionAssembly patAssembly_;
    SectionAssembly pmtAssembly_;
    PesAssembly videoAssembly_;
    PesAssembly audioAssembly_;
    PesAssembly videoAuxAssembly_;

    mutable std::mutex poolMutex_;
    int64_t nextPacketNumber_ = 0;
    int64_t packetNumber_ = -1; // of the packet being read
    std::vector<std::unique_ptr<PESPacketBuf>> pool_;
    std::vector<PESPacketBuf*> freeBuffers_;
};

} // namespace Tapelink
