#pragma once
// The transport-stream multiplexer: a software clock that emits exactly one
// 188-byte packet per slot, chosen by a fixed priority among PCR, PAT, PMT,
// SIT, the HDV auxiliary packs, audio, video and null packets. Audio and
// video are held back by two decoder-buffer models so that the stream
// decodes without overflow or underflow.
//
// Modes: 1 plain MPEG-2 transport stream, paced by the video buffer; 2 the
// tables of mode 3 with the pacing of mode 1; 3 HDV 720p at a fixed rate;
// 4 HDV 1080i with the auxiliary packs on their own PIDs.

#include "hdvexport/mux/HdvFramePacks.h"
#include "hdvexport/mux/Multiplexer.h"
#include "hdvexport/mux/PacketizedElementaryStreamPacket.h"
#include "hdvexport/mux/ProgramAssociationSection.h"
#include "hdvexport/mux/ProgramMapSection.h"
#include "hdvexport/mux/SelectionInformationTable.h"
#include "hdvexport/mux/TransportStreamPacket.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace torvel::mux {

class Mpeg2TsMultiplexer : public Multiplexer {
public:
    // One auxiliary-pack entry per audio unit (17 bytes) and per picture
    // (59 bytes) of a call; an entry that does not begin with the pack's id
    // byte stands for no pack.
    struct HdvPackEntries {
        std::vector<uint8_t> audio;
        std::vector<uint8_t> video;
    };

    Mpeg2TsMultiplexer();
    ~Mpeg2TsMultiplexer() override;

    void setMode(int32_t newMode) override;
    int32_t maxOutputSize(int32_t videoUnitCount) override;
    int32_t multiplex(uint8_t* out, int32_t capacity, const uint8_t* const* audioData, int32_t audioCount,
                      const int32_t* audioSizes, const uint8_t* const* videoData, int32_t videoCount,
                      const int32_t* videoSizes, const uint8_t* videoTypes, const int32_t* videoHeaderSizes) override;

    // Fixes the slot length: from the given rate in units of 400 bit/s, or,
    // with 0, from the stream's rates and overheads. Returns maximumBitrate.
    int32_t computeTspDuration(int32_t maximumRate400);
    // Builds every section and packet object and starts the clock. info
    // supplies the video descriptor's values; null means none.
    void prepare(const VideoSequenceInfo* info);
    HdvPackEntries buildHdvPacks(const uint8_t* const* audioData, int32_t audioCount, const int32_t* audioSizes,
                                 const uint8_t* const* videoData, int32_t videoCount, const int32_t* videoSizes,
                                 const int32_t* videoHeaderSizes);

    int32_t programCount = 0;
    int32_t programNumber = 0;
    int32_t streamCount = 0;
    int32_t pcrPid = 0;
    int32_t pmtPid = 0;
    int32_t networkPid = 0;
    int32_t audioPid = 0;
    int32_t videoPid = 0;
    int32_t maximumBitrate = 0;  // units of 400 bit/s
    int32_t tspDuration = 0;
    int32_t tspDurationMin = 0;
    int32_t tspDurationMax = 0;
    int32_t tspDurationAverage = 0;
    int32_t psiInterval = 1350000;
    int32_t pcrInterval = 675000;
    int32_t videoBufferSize = 0;
    int32_t videoBufferFullness = 0;
    std::deque<int32_t> videoUnitSizes;
    int32_t audioTransportRate = 0;
    int32_t audioBufferSize = 0;
    int32_t audioBufferFullness = 0;
    std::deque<int32_t> audioPacketSizes;
    MuxClock systemClock;
    int32_t packetCount = 0;
    int64_t packetTime = 0;
    int64_t nextPatTime = 0;
    int64_t nextPmtTime = 0;
    int64_t nextSitTime = 0;
    int64_t nextPcrTime = 0;
    int64_t nextAudioTime = 0;
    int64_t nextAudioPackTime = -1;
    std::deque<int32_t> audioPackFlags;
    std::deque<int64_t> videoPackTimes;
    int32_t patContinuity = 0;
    int32_t pmtContinuity = 0;
    int32_t sitContinuity = 0;
    int32_t audioContinuity = 0;
    int32_t videoContinuity = 0;
    int32_t audioPackContinuity = 0;
    int32_t videoPackContinuity = 0;
    int32_t audioUnitsTotal = 0;
    int32_t videoUnitsTotal = 0;
    int64_t audioDecodeTime = -1;
    int64_t videoDecodeTime = -1;
    std::unique_ptr<AudioFramePack> audioFramePack;
    std::unique_ptr<VideoFramePack> videoFramePack;
    std::unique_ptr<ProgramAssociationSection> patSection;
    std::unique_ptr<TransportStreamPacket> patPacket;
    std::unique_ptr<ProgramMapSection> pmtSection;
    std::unique_ptr<TransportStreamPacket> pmtPacket;
    std::unique_ptr<SelectionInformationTable> sitSection;
    std::unique_ptr<TransportStreamPacket> sitPacket;
    std::unique_ptr<PacketizedElementaryStreamPacket> audioPes;
    std::unique_ptr<TransportStreamPacket> audioPacket;
    std::unique_ptr<PacketizedElementaryStreamPacket> videoPes;
    std::unique_ptr<TransportStreamPacket> videoPacket;
    std::unique_ptr<TransportStreamPacket> pcrPacket;
    std::unique_ptr<TransportStreamPacket> nullPacket;
    std::deque<std::unique_ptr<PacketizedElementaryStreamPacket>> audioPacks;
    std::deque<std::unique_ptr<PacketizedElementaryStreamPacket>> videoPacks;
    std::unique_ptr<TransportStreamPacket> audioPackPacket;
    std::unique_ptr<TransportStreamPacket> videoPackPacket;
    int32_t finalPacketsSent = 0;

private:
    void adjustTspDuration();
    void queueHdvPacks(const HdvPackEntries& entries, int32_t audioCount, int32_t videoCount);
    void decodeAudioInModel();
    void decodeVideoInModel();
    void startAudioPes();
    void startVideoPes();
    void writePcr(uint8_t* at);
    void writeStored(TransportStreamPacket& packet, int32_t& continuity, uint8_t* at);
    void writePes(TransportStreamPacket& packet, PacketizedElementaryStreamPacket& pes, int32_t& continuity,
                  uint8_t* at);
    void writeEndPacket(TransportStreamPacket& packet, int32_t continuity, uint8_t* at);
    int64_t audioPacketSpacing() const;
};

}  // namespace torvel::mux
