#pragma once
// The ISO 11172-1 system-stream multiplexer: packs of exactly 2324 bytes, each
// a pack header, a system header and up to four packets (audio, padding,
// video, padding), closed by the end code. Two decoder-buffer models, one per
// stream, decide the interleaving: a unit enters its model as its bytes are
// packed and leaves at its decoding time.

#include "hdvexport/mux/Mpeg1Packet.h"
#include "hdvexport/mux/Multiplexer.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace torvel::mux {

class Mpeg1Multiplexer : public Multiplexer {
public:
    Mpeg1Multiplexer();
    ~Mpeg1Multiplexer() override;

    void reset() override;
    // 0 computes the rate from the bit rates; returns muxRate.
    int32_t setMuxRate(int32_t requested);
    int32_t maxOutputSize(int32_t videoUnitCount) override;
    int32_t multiplex(uint8_t* out, int32_t capacity, const uint8_t* const* audioData, int32_t audioCount,
                      const int32_t* audioSizes, const uint8_t* const* videoData, int32_t videoCount,
                      const int32_t* videoSizes, const uint8_t* videoTypes, const int32_t* videoHeaderSizes) override;

    int32_t audioStreamId = 0xC0;
    int32_t videoStreamId = 0xE0;
    int32_t muxRate = 0;  // units of 50 bytes/s
    int32_t packSize = 2324;
    int32_t ticksPerPack = 0;
    int32_t audioBufferSize = 0;
    int32_t audioBufferFullness = 0;
    std::deque<int32_t> audioBufferUnits;
    int32_t videoBufferSize = 0;
    int32_t videoBufferFullness = 0;
    std::deque<int32_t> videoBufferUnits;
    MuxClock packClock;
    int32_t packsWritten = 0;
    int32_t audioRemovalPack = -1;
    int32_t videoRemovalPack = -1;
    std::unique_ptr<Mpeg1Packet> audioPacket;
    std::unique_ptr<Mpeg1Packet> audioPaddingPacket;
    std::unique_ptr<Mpeg1Packet> videoPacket;
    std::unique_ptr<Mpeg1Packet> videoPaddingPacket;
    std::unique_ptr<Mpeg1Pack> pack;
    int32_t endCodeWritten = 0;

private:
    // What one stream's packet of a pack will hold, decided before anything
    // is taken from the queue.
    struct PacketPlan {
        int32_t dataBytes = 0;
        int32_t stuffing = 0;
        int32_t roomAfter = 0;
        int32_t timestampKind = 0;
        int64_t pts = 0;
        int64_t dts = 0;
        bool beginsUnit = false;
        int32_t lastUnit = 0;
    };

    // One stream's queue, packet, clocks and buffer model, for the steps the
    // audio and video packets share.
    struct StreamSide {
        AccessUnitStream& units;
        Mpeg1Packet& packet;
        MuxClock& packetClock;
        MuxClock& decodeClock;
        std::deque<int32_t>& bufferUnits;
        int32_t& fullness;
        int32_t& removal;
    };

    int32_t removalPack(const MuxClock& clock, int32_t first) const;
    // Takes a planned packet's bytes from the queue into the packet and the
    // buffer model; answers how many access units it completed.
    int32_t commitPacket(const PacketPlan& plan, int32_t first, StreamSide side);
    bool removeOldest(std::deque<int32_t>& units, int32_t& fullness, MuxClock& decodeClock, int64_t unitUnits,
                      int32_t& removal, int32_t first, MuxCondition underflow);
    int32_t bufferEntrySize(const AccessUnitStream& q, int32_t index) const;
    bool skipAudio(int32_t room) const;
    PacketPlan planAudio(int32_t room) const;
    void commitAudio(const PacketPlan& plan, int32_t first);
    PacketPlan planVideo(int32_t room, int32_t h) const;
    void commitVideo(const PacketPlan& plan, int32_t first);
};

}  // namespace torvel::mux
