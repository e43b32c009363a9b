/*
 * Interleaves queued audio frames and pictures into fixed-size packs while modelling how full the
 * decoder's buffer is for each stream. For a pack, multiplex takes units whose decoding time has
 * passed out of the models, plans an audio packet, works out padding that holds video back until a
 * picture leaves, commits the audio, then plans and commits video in the remaining room. Planning
 * reads the queues and models without changing them, and committing updates both. Call reset
 * first, then setMuxRate, then multiplex; calls without video drain the queues.
 */
#include "hdvexport/mux/Mpeg1Multiplexer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace torvel::mux {

namespace {

// These lengths match what Mpeg1Packet::buildHeader produces before stuffing: 6 bytes of start
// code, id and length, 2 of buffer size, then 5 for a PTS (13), 10 for PTS and DTS (18), or one
// closing byte (9). Padding has no buffer field, so 6 + 1 = 7.
constexpr int32_t kAudioPlannedHeader = 13;
constexpr int32_t kVideoFullHeader = 18;
constexpr int32_t kUnstampedHeader = 9;
constexpr int32_t kPaddingHeader = 7;
// Left-over room up to this size is stuffed into the packet; more becomes a
// padding packet of its own (which needs at least its 7 header bytes).
constexpr int32_t kStuffingLimit = 7;

}  // namespace

Mpeg1Multiplexer::Mpeg1Multiplexer() { mode = 5; }
Mpeg1Multiplexer::~Mpeg1Multiplexer() = default;

// Buffer sizes and the video bit rate must be set before this call, because the packets' buffer
// fields and the start delay are computed from them here. A bad rate throws before any state has
// changed.
void Mpeg1Multiplexer::reset() {
    if (videoBitRate <= 0) throw std::invalid_argument("video bit rate must be positive");
    Multiplexer::reset();
    audioStreamId = 0xC0;
    videoStreamId = 0xE0;
    packClock = MuxClock{};
    packsWritten = 0;
    audioBufferFullness = 0;
    videoBufferFullness = 0;
    audioBufferUnits.clear();
    videoBufferUnits.clear();

    auto makePacket = [](int32_t id, int32_t scale, int32_t size) {
        auto p = std::make_unique<Mpeg1Packet>();
        p->streamId = id;
        p->stdBufferScale = scale;
        p->stdBufferSize = size;
        return p;
    };
    // Scale 0 counts the buffer in 128-byte units and scale 1 in 1024-byte units, so each size is
    // divided to match its scale.
    audioPacket = makePacket(0xC0, 0, audioBufferSize / 128);
    // Two padding packets exist because one pack may hold both, and their headers are read only
    // when the whole pack is written. A shared object would lose its first header.
    audioPaddingPacket = makePacket(Mpeg1Packet::PaddingStreamId, 0, 0);
    videoPacket = makePacket(0xE0, 1, videoBufferSize / 1024);
    videoPaddingPacket = makePacket(Mpeg1Packet::PaddingStreamId, 0, 0);
    pack = std::make_unique<Mpeg1Pack>(packSize, 2, 4);

    audioPacketClock = packClock;
    videoPacketClock = packClock;
    // -1 lies below every pack number, so nothing counts as due until commitPacket enters a first
    // unit and computes a real pack.
    audioRemovalPack = -1;
    videoRemovalPack = -1;
    // The delay is the time the video bit rate needs to fill the video buffer, in 90 kHz ticks:
    // 40000 bytes at 1600000 bit/s take 0.2 s, which is 18000.
    setStartDelay(static_cast<int32_t>(90000.0 * (static_cast<double>(videoBufferSize) * 8) / videoBitRate));
}

int32_t Mpeg1Multiplexer::setMuxRate(int32_t requested) {
    if (!pack) throw std::logic_error("reset must come before setMuxRate");
    const double size = packSize;
    if (requested == 0) {
        // Scales the payload rate up for the pack header, one audio header and one full video
        // header: with 2324-byte packs and a 30-byte pack header, the share is 2324 / 2263.
        const double share = size / (size - pack->headerSize - kAudioPlannedHeader - kVideoFullHeader);
        const auto rate = static_cast<int64_t>(std::ceil((double(audioBitRate) + videoBitRate) * share / 400.0));
        if (rate <= 0) throw std::invalid_argument("bit rates give no mux rate");
        // The spacing is cut to a multiple of 300 so that consecutive packs lie a whole number of
        // 90 kHz ticks apart, which is the unit the SCR is written in. The rate is then raised to
        // fit: 3500 gives 358560 ticks, cut to 358500, and a final rate of 3501.
        const auto ticks = static_cast<uint32_t>(std::floor(size * 540000.0 / static_cast<double>(rate)));
        ticksPerPack = static_cast<int32_t>(ticks / 300u * 300u);
        if (ticksPerPack <= 0) throw std::invalid_argument("mux rate too high for whole 90 kHz pack spacing");
        muxRate = static_cast<int32_t>(std::ceil(size * 540000.0 / ticksPerPack));
    } else {
        if (requested < 0) throw std::invalid_argument("negative mux rate");
        muxRate = requested;
        // A requested rate is kept unchanged. The spacing is rounded up to a whole 27 MHz tick, so
        // packs never come faster than that rate allows.
        ticksPerPack = static_cast<int32_t>(std::ceil(size * 540000.0 / requested));
    }
    return muxRate;
}

// Estimates the output from the time still to be covered: the queued and new pictures, plus two
// picture periods less one audio frame when that is positive. The result has a 20% margin, is
// capped so the cast cannot overflow, and is never below one pack.
int32_t Mpeg1Multiplexer::maxOutputSize(int32_t videoUnitCount) {
    const int64_t f = static_cast<uint32_t>(audioFrameDuration) / 49u;
    const int64_t p = videoFramePeriod;
    const int64_t queued = videoUnits ? videoUnits->count - videoUnits->nextIndex : 0;
    const int64_t q = p * (queued + videoUnitCount);
    int64_t x = std::max(q, q + 2 * p - f);
    if (x <= 0) x = 0;
    MuxClock last = videoPacketClock;
    last.addTicks27M(x);
    const int64_t d = MuxClock::difference27M(last, packClock) / 300;
    const double bytes = muxRate * 1.2 * 50 * static_cast<double>(d) / 90000.0;
    const double capped = std::min(bytes, static_cast<double>(INT32_MAX - packSize));
    return std::max(packSize, static_cast<int32_t>(capped));
}

// Finds the pack during which the given time falls, counting from pack "first" at packClock. With
// 358500 ticks per pack, a time 800000 ticks ahead gives first + 2. Adding one spacing before
// dividing makes a time slightly before packClock give first - 1 instead of rounding up to first.
int32_t Mpeg1Multiplexer::removalPack(const MuxClock& clock, int32_t first) const {
    const auto d = static_cast<int32_t>(static_cast<uint32_t>(MuxClock::difference27M(clock, packClock)));
    return first + (ticksPerPack + d) / ticksPerPack - 1;
}

// Takes the front unit out of a buffer model and moves the decode clock and removal pack on to the
// next unit. If the unit's bytes have not all entered yet, it warns and changes nothing, so the
// same unit is tried again at a later pack.
bool Mpeg1Multiplexer::removeOldest(std::deque<int32_t>& units, int32_t& fullness, MuxClock& decodeClock,
                                    int64_t unitUnits, int32_t& removal, int32_t first, MuxCondition underflow) {
    if (units.empty()) return false;
    const int32_t s = units.front();
    if (fullness < s) {
        muxLog.warnOnce(underflow, underflow == MuxCondition::AudioUnderflow ? "Warning: audio buffer underflow %d.\n"
                                                                             : "Warning: video buffer underflow %d.\n",
                        fullness - s);
        return false;
    }
    fullness -= s;
    units.pop_front();
    decodeClock.addUnits(unitUnits);
    removal = removalPack(decodeClock, first);
    return true;
}

int32_t Mpeg1Multiplexer::bufferEntrySize(const AccessUnitStream& q, int32_t index) const {
    const int32_t size = q.unitSize(index);
    return size == 0 ? 1 : size;
}

// Decides whether a pack should go without audio. That needs an audio buffer too full for a whole
// packet, enough frames in it to last, and video with both bytes waiting and buffer space for a
// full packet.
bool Mpeg1Multiplexer::skipAudio(int32_t room) const {
    const AccessUnitStream& a = *audioUnits;
    // The entry size is at least 1, so an empty audio buffer can never pass the fullness test
    // below.
    const int32_t s0 = a.nextIndex < a.count ? bufferEntrySize(a, a.nextIndex) : 1;
    const uint32_t f = static_cast<uint32_t>(audioFrameDuration) / 49u;
    // Covers the frames played during two packs, plus two spare. With 358500 ticks per pack and
    // 648000 per frame this is 717000 / 648000 = 1, plus 2, so 3 frames.
    const int64_t framesAhead = f > 0 ? 2u * static_cast<uint32_t>(ticksPerPack) / f + 2 : 2;
    return audioBufferSize - audioBufferFullness < room - kAudioPlannedHeader &&
           audioBufferFullness >= s0 * framesAhead && videoUnits->remainingBytes() > 0 &&
           videoBufferFullness < videoBufferSize && videoBufferSize - videoBufferFullness >= room - kVideoFullHeader;
}

namespace {

// Answers the unit containing a byte position counted on the same scale as offsets. With offsets
// 0, 100, 250, byte 99 lies in unit 0 and byte 100 in unit 1. Where empty units share an offset,
// the search passes them and gives the unit that really holds the byte.
int32_t unitHoldingByte(const AccessUnitStream& q, int32_t byte) {
    const auto it = std::upper_bound(q.offsets.begin() + q.nextIndex + 1, q.offsets.begin() + q.count + 1, byte);
    return static_cast<int32_t>(it - q.offsets.begin()) - 1;
}

}  // namespace

Mpeg1Multiplexer::PacketPlan Mpeg1Multiplexer::planAudio(int32_t room) const {
    const AccessUnitStream& q = *audioUnits;
    PacketPlan plan;
    const int32_t n = std::min({room - kAudioPlannedHeader, q.remainingBytes(),
                                audioBufferSize - audioBufferFullness});
    if (n <= 0) return plan;  // nothing fits: a packet without data would enter no bytes
    // Room is planned for a 13-byte header. If the packet turns out to need no time stamp, the 4
    // bytes saved are added back to left below and become stuffing or later room.
    int32_t left = room - kAudioPlannedHeader - n;
    plan.lastUnit = unitHoldingByte(q, q.consumedBytes + n - 1);
    if (!q.currentUnitPartlyConsumed()) {
        plan.beginsUnit = true;
        plan.timestampKind = 2;
        plan.pts = static_cast<int64_t>(audioPacketClock.base);
    } else if (plan.lastUnit == q.nextIndex) {
        plan.timestampKind = 0;
        left += kAudioPlannedHeader - kUnstampedHeader;
    } else {
        // The packet opens with the rest of one frame, so its time stamp belongs to the next
        // frame, the first one that starts inside it, one frame duration later.
        MuxClock next = audioPacketClock;
        next.addUnits(audioFrameDuration);
        plan.timestampKind = 2;
        plan.pts = static_cast<int64_t>(next.base);
    }
    plan.dataBytes = n;
    if (left > kStuffingLimit) {
        plan.roomAfter = left;
    } else {
        plan.stuffing = left;
    }
    return plan;
}

// Moves planned bytes from the queue into the packet and the buffer model. The order matters: the
// entries and payload are read relative to nextIndex and the consumed position, so advance has to
// come last. The caller moves the packet clock afterwards by the number of units completed.
int32_t Mpeg1Multiplexer::commitPacket(const PacketPlan& plan, int32_t first, StreamSide side) {
    AccessUnitStream& q = side.units;
    if (plan.beginsUnit) {
        // An empty model has no running decode time, so it restarts from the time of the unit now
        // entering.
        if (side.bufferUnits.empty()) {
            side.decodeClock = side.packetClock;
            side.removal = removalPack(side.decodeClock, first);
        }
        side.bufferUnits.push_back(bufferEntrySize(q, q.nextIndex));
    }
    Mpeg1Packet& p = side.packet;
    p.payload = q.peekBytes(plan.dataBytes);
    p.dataBytes = plan.dataBytes;
    p.stuffingBytes = plan.stuffing;
    p.timestampKind = plan.timestampKind;
    p.pts = plan.pts;
    p.dts = plan.dts;
    p.buildHeader();
    // Fullness grows by the bytes packed, while a unit's entry holds its whole size from its first
    // byte on. The difference is how removeOldest notices a unit that has not fully arrived.
    side.fullness += plan.dataBytes;
    for (int32_t i = q.nextIndex + 1; i <= plan.lastUnit; ++i) side.bufferUnits.push_back(bufferEntrySize(q, i));
    return q.advance(plan.dataBytes);
}

void Mpeg1Multiplexer::commitAudio(const PacketPlan& plan, int32_t first) {
    const int32_t completed = commitPacket(plan, first,
                                           {*audioUnits, *audioPacket, audioPacketClock, audioDecodeClock,
                                            audioBufferUnits, audioBufferFullness, audioRemovalPack});
    // Moving the clock by completed frames keeps it at the time of the frame at the head of the
    // queue, which planAudio relies on for its PTS.
    audioPacketClock.addUnits(int64_t{completed} * audioFrameDuration);
    audioUnitsMuxed += completed;
}

// Plans video like planAudio, but h depends on the time-stamp kind, and bytes saved by an
// unstamped header go to picture data first. The queue and the model stay untouched.
Mpeg1Multiplexer::PacketPlan Mpeg1Multiplexer::planVideo(int32_t room, int32_t h) const {
    const AccessUnitStream& q = *videoUnits;
    PacketPlan plan;
    const int32_t freeBytes = videoBufferSize - videoBufferFullness;
    int32_t n = std::min({room - h, q.remainingBytes(), freeBytes});
    if (n <= 0) return plan;
    int32_t left = room - h - n;
    plan.lastUnit = unitHoldingByte(q, q.consumedBytes + n - 1);
    const int32_t kind = q.nextTimestampKind();
    if (!q.currentUnitPartlyConsumed()) {
        plan.beginsUnit = true;
        plan.timestampKind = kind;
        MuxClock presentation = videoPacketClock;
        // The packet clock runs in decoding order, so the presentation time is the decoding time
        // plus the picture's reorder distance in picture periods.
        presentation.addTicks27M(int64_t{q.reorderDistance[q.nextIndex]} * videoFramePeriod);
        plan.pts = static_cast<int64_t>(kind == 3 ? presentation.base : videoPacketClock.base);
        plan.dts = static_cast<int64_t>(videoPacketClock.base);
    } else if (plan.lastUnit == q.nextIndex) {
        // No time stamp: the header bytes saved go to picture data, as far as
        // the picture and the buffer reach.
        plan.timestampKind = 0;
        // With h = 18, 9 bytes are saved. If the picture has 4 bytes left beyond n and the buffer
        // has room, 4 go to data and 5 to left. Stopping at the picture's end keeps lastUnit valid
        // and the packet free of an unstamped picture start.
        const int32_t saved = h - kUnstampedHeader;
        const int32_t pictureLeft = q.offsets[q.nextIndex + 1] - q.consumedBytes;
        const int32_t extra = std::max(0, std::min({saved, pictureLeft - n, freeBytes - n}));
        n += extra;
        left += saved - extra;
    } else {
        // The first picture starting in this packet is the one after the current, so its decoding
        // time is one period later and its own reorder distance applies.
        MuxClock t = videoPacketClock;
        t.addTicks27M(videoFramePeriod);
        MuxClock presentation = t;
        presentation.addTicks27M(int64_t{q.reorderDistance[q.nextIndex + 1]} * videoFramePeriod);
        plan.timestampKind = kind;
        plan.pts = static_cast<int64_t>(kind == 3 ? presentation.base : t.base);
        plan.dts = static_cast<int64_t>(t.base);
    }
    plan.dataBytes = n;
    if (left > kStuffingLimit) {
        plan.roomAfter = left;
    } else {
        plan.stuffing = left;
    }
    return plan;
}

void Mpeg1Multiplexer::commitVideo(const PacketPlan& plan, int32_t first) {
    const int32_t completed = commitPacket(plan, first,
                                           {*videoUnits, *videoPacket, videoPacketClock, videoDecodeClock,
                                            videoBufferUnits, videoBufferFullness, videoRemovalPack});
    videoPacketClock.addTicks27M(int64_t{completed} * videoFramePeriod);
    videoUnitsMuxed += completed;
}

// Appends the new units and writes packs while the queues and capacity allow, returning the bytes
// written. Packs can be held back for lack of input, so after the last picture the caller keeps
// calling with videoCount 0 to drain the rest.
int32_t Mpeg1Multiplexer::multiplex(uint8_t* out, int32_t capacity, const uint8_t* const* audioData,
                                    int32_t audioCount, const int32_t* audioSizes, const uint8_t* const* videoData,
                                    int32_t videoCount, const int32_t* videoSizes, const uint8_t* videoTypes,
                                    const int32_t*) {
    if (!pack || ticksPerPack <= 0) throw std::logic_error("reset and setMuxRate must come before multiplex");
    if (audioCount < 0 || videoCount < 0) throw std::invalid_argument("negative access unit count");

    if (audioCount > 0) {
        const std::vector<uint8_t> zeroTypes(static_cast<size_t>(audioCount) + 1, 0);
        audioUnits->append(audioData, audioCount, audioSizes, zeroTypes.data());
    }
    if (videoCount > 0) videoUnits->append(videoData, videoCount, videoSizes, videoTypes);
    audioInputClock.addUnits(int64_t{audioCount} * audioFrameDuration);
    videoInputClock.addTicks27M(int64_t{videoCount} * videoFramePeriod);

    // With 2324-byte packs this is 2280, so passing the test means at least 2281 bytes, enough to
    // fill a pack alone behind a 13-byte header. While more input is expected, short queues wait
    // instead of being padded out.
    const int32_t packetMax = packSize - pack->headerSize - kAudioPlannedHeader - 1;
    const int32_t aMax = videoCount >= 1 ? packetMax : 0;
    const int32_t vMax = videoCount >= 1 ? packetMax : 0;
    // first and packClock describe the same moment, the start of this call. Both stay fixed during
    // the loop, and removalPack and the SCR count from them.
    const int32_t first = packsWritten;
    const int64_t videoUnitsPerPicture = int64_t{videoFramePeriod} * MuxClock::UnitsPerTick27M;
    int32_t written = 0;

    for (;;) {
        AccessUnitStream& aq = *audioUnits;
        AccessUnitStream& vq = *videoUnits;
        // An empty audio frame carries no bytes; only its time passes.
        while (aq.skipEmptyUnit()) {
            audioPacketClock.addUnits(audioFrameDuration);
            ++audioUnitsMuxed;
        }
        const int32_t aRem = aq.remainingBytes();
        const int32_t vRem = vq.remainingBytes();
        const bool go = (aRem > aMax && vRem > vMax) || (audioCount == 0 && vRem > vMax) ||
                        (videoCount == 0 && (aRem > 0 || vRem > 0));
        if (!go) break;
        // The end code goes only into a call that writes no pack, so a pack
        // needs no room reserved for it.
        if (int64_t{written + 1} * packSize > capacity) break;

        const int32_t k = packsWritten;
        // Units due before this pack leave the models first, because the planning below measures
        // free buffer space from the fullness.
        while (audioRemovalPack < k && !audioBufferUnits.empty()) {
            if (!removeOldest(audioBufferUnits, audioBufferFullness, audioDecodeClock, audioFrameDuration,
                              audioRemovalPack, first, MuxCondition::AudioUnderflow)) {
                break;
            }
        }
        while (videoRemovalPack < k && !videoBufferUnits.empty()) {
            if (!removeOldest(videoBufferUnits, videoBufferFullness, videoDecodeClock, videoUnitsPerPicture,
                              videoRemovalPack, first, MuxCondition::VideoUnderflow)) {
                break;
            }
        }

        int32_t room = packSize - pack->headerSize;
        // Slots are cleared so that a packet from the previous pack is not written again.
        std::fill(pack->packets.begin(), pack->packets.end(), nullptr);

        // The audio packet is only planned here: if this pack is abandoned
        // below, no audio byte may have left the queue.
        PacketPlan audioPlan;
        if (aRem > 0 && !skipAudio(room)) audioPlan = planAudio(room);
        // roomAfter is 0 when the leftover was small enough to stuff, and then neither padding nor
        // video follows in this pack.
        if (audioPlan.dataBytes > 0) room = audioPlan.roomAfter;

        MuxClock scrClock = packClock;
        scrClock.addTicks27M(int64_t{k - first} * ticksPerPack);
        int32_t pad = 0;
        // The oldest picture is decoded while this pack arrives. If a full video packet would not
        // fit until it has left, padding goes in front of the video so that no more bytes arrive
        // before the decoding time than the buffer can hold.
        if (k == videoRemovalPack) {
            const int32_t h = videoPacket->headerLength(vq.nextTimestampKind());
            if (room + videoBufferFullness > h + videoBufferSize) {
                const int64_t d = MuxClock::difference27M(videoDecodeClock, scrClock);
                const auto arriving =
                    static_cast<int64_t>(std::ceil(double(muxRate) * 50 * static_cast<double>(d) / 27000000.0));
                // From the bytes arriving by the decoding time, take the free buffer space and
                // what the pack already holds. With 1000 arriving, 500 free and 30 of headers, 470
                // bytes of padding are needed.
                pad = static_cast<int32_t>(std::min<int64_t>(packSize, arriving)) -
                      (videoBufferSize - videoBufferFullness) - (packSize - room);
                if (pad < 0) pad = 0;
                // A padding packet cannot be shorter than its 7-byte header, so smaller amounts
                // are raised to 7. If the rest could not hold a video header and at least one data
                // byte, padding takes the whole room.
                if (pad >= 1 && pad <= kStuffingLimit) pad = kPaddingHeader;
                if (room - pad <= h) pad = room;
                if (videoBufferUnits.empty()) break;
                // The picture leaves the model now, so planVideo may use the space it frees.
                if (!removeOldest(videoBufferUnits, videoBufferFullness, videoDecodeClock, videoUnitsPerPicture,
                                  videoRemovalPack, first, MuxCondition::VideoUnderflow)) {
                    break;
                }
            }
        }

        // No exit from the loop follows this point, so the audio bytes can safely leave the queue.
        if (audioPlan.dataBytes > 0) {
            commitAudio(audioPlan, first);
            pack->packets[0] = audioPacket.get();
        }
        if (pad >= 1) {
            room -= pad;
            audioPaddingPacket->stuffingBytes = 0;
            audioPaddingPacket->dataBytes = pad - kPaddingHeader;
            audioPaddingPacket->timestampKind = 0;
            audioPaddingPacket->buildHeader();
            pack->packets[1] = audioPaddingPacket.get();
        }

        const int32_t h = videoPacket->headerLength(vq.nextTimestampKind());
        if (vq.remainingBytes() > 0 && videoBufferFullness < videoBufferSize && room > h) {
            const PacketPlan videoPlan = planVideo(room, h);
            if (videoPlan.dataBytes > 0) {
                commitVideo(videoPlan, first);
                pack->packets[2] = videoPacket.get();
                room = videoPlan.roomAfter;
            }
        }
        // Whatever is still open becomes padding, so the pack adds up to exactly packSize.
        if (room >= 1) {
            videoPaddingPacket->stuffingBytes = 0;
            videoPaddingPacket->dataBytes = room - kPaddingHeader;
            videoPaddingPacket->timestampKind = 0;
            videoPaddingPacket->buildHeader();
            pack->packets[3] = videoPaddingPacket.get();
        }

        Mpeg1Pack& pk = *pack;
        pk.scr = static_cast<int64_t>(scrClock.base);
        pk.muxRate = muxRate;
        pk.rateBound = muxRate;
        pk.audioBound = 1;
        pk.fixedFlag = 0;
        pk.cspsFlag = 0;
        pk.systemAudioLockFlag = 1;
        pk.systemVideoLockFlag = 1;
        pk.videoBound = 1;
        pk.streamIds = {audioStreamId, videoStreamId};
        pk.bufferBoundScales = {0, 1};
        pk.bufferSizeBounds = {audioBufferSize / 128, 40};
        pk.buildHeader();
        pk.write(out + int64_t{written} * packSize);
        ++packsWritten;
        ++written;
    }

    int32_t result = written * packSize;
    // The end code closes the stream only once everything queued has gone;
    // written earlier it would end the caller's drain with data left behind.
    if (endCodeWritten == 0 && written == 0 && videoCount == 0 && capacity >= 4 &&
        audioUnits->remainingBytes() == 0 && videoUnits->remainingBytes() == 0) {
        const uint8_t endCode[4] = {0x00, 0x00, 0x01, 0xB9};
        std::memcpy(out, endCode, 4);
        result += 4;
        endCodeWritten = 1;
        muxLog.summarize();
    }
    // The clock advances only after the loop, together with packsWritten, so the next call's first
    // pack again matches packClock.
    packClock.addTicks27M(int64_t{written} * ticksPerPack);
    audioUnits->compact();
    videoUnits->compact();
    return result;
}

}  // namespace torvel::mux
