/*
 * Turns queued audio frames and pictures into 188-byte transport packets, one per time slot of
 * tspDuration 27 MHz ticks. In each slot multiplex updates two decoder-buffer models, starts new
 * PES packets where the last are finished, and sends the first item that is due: PCR, tables, pack
 * data, audio, video, or a null packet. The models hold back audio and video that would not fit,
 * and when modeFlag is 1 they also steer the slot length. The order of calls is setMode,
 * computeTspDuration, prepare, then multiplex until the queues are drained.
 */
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include "hdvexport/mux/ElementaryStreamReaders.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace torvel::mux {

namespace {

constexpr int64_t kTicksPerSecond = 27000000;
constexpr int32_t kPacket = TransportStreamPacket::Size;
constexpr int32_t kNullPid = 0x1FFF;

std::unique_ptr<TransportStreamPacket> makeCarrier(int32_t kind, int32_t pid) {
    auto p = std::make_unique<TransportStreamPacket>();
    p->kind = kind;
    p->PID = pid;
    p->payload_unit_start_indicator = 1;
    return p;
}

}  // namespace

Mpeg2TsMultiplexer::Mpeg2TsMultiplexer() = default;
Mpeg2TsMultiplexer::~Mpeg2TsMultiplexer() = default;

// Intervals are in 27 MHz ticks, so 1350000 is 50 ms and 675000 is 25 ms. Modes other than 3 and 4
// keep the intervals already set and let multiplex re-time the PCR and the slot length.
// computeTspDuration divides by the intervals, so the mode has to be set before it runs.
void Mpeg2TsMultiplexer::setMode(int32_t newMode) {
    mode = newMode;
    if (newMode == 3) {
        psiInterval = 1350000;
        pcrInterval = 675000;
        modeFlag = 0;
    } else if (newMode == 4) {
        psiInterval = 2700000;
        pcrInterval = 900000;
        modeFlag = 0;
    } else {
        modeFlag = 1;
    }
}

// Sets the slot length and the matching rate in units of 400 bit/s. A given rate is used as it is;
// 0 makes the method estimate one from the stream rates and the packet overhead.
int32_t Mpeg2TsMultiplexer::computeTspDuration(int32_t maximumRate400) {
    if (maximumRate400 != 0) {
        maximumBitrate = maximumRate400;
        // One packet of 188 * 8 bits at rate * 400 bit/s lasts 188 * 540000 / rate ticks, rounded
        // up so the rate is not exceeded. A rate of 62500 gives 1624.32, so 1625.
        tspDuration = static_cast<int32_t>((188u * 540000u + static_cast<uint32_t>(maximumRate400) - 1) /
                                           static_cast<uint32_t>(maximumRate400));
    } else {
        const double c = static_cast<double>(kTicksPerSecond);
        const double fa = audioFrameDuration;
        const double pv = videoFramePeriod;
        if (pv <= 0) throw std::invalid_argument("video frame period must be positive");
        // Without audio frames the audio terms carry nothing.
        const double audioHeaders = fa > 0 ? 112.0 * 49 * c / fa : 0.0;
        const double audioPackets = fa > 0 ? 188.0 * 8 * 49 * c / fa : 0.0;
        // Adds 19 bytes of PES header per picture and 14 per audio frame, scales by 188 / 184 for
        // packet headers, then allows one extra packet per picture and per frame for a part-filled
        // last packet. Three tables per psiInterval and one PCR per pcrInterval come on top.
        double x = (audioBitRate + videoBitRate + 152.0 * c / pv + audioHeaders) * 188.0 / 184.0 +
                   188.0 * 8 * c / pv + audioPackets + 3.0 * 188 * 8 * c / psiInterval +
                   188.0 * 8 * c / pcrInterval;
        if (mode == 4) x += 2.0 * 188 * 10 * 8;
        // Rounding the slot down keeps the capacity at or above the estimate. The rate is then
        // worked out again from the rounded slot so that the two agree.
        tspDuration = std::max(1, static_cast<int32_t>(std::floor(188.0 * 8 * c / x)));
        maximumBitrate = static_cast<int32_t>((188u * 540000u + static_cast<uint32_t>(tspDuration) - 1) /
                                              static_cast<uint32_t>(tspDuration));
    }
    // The computed slot is the starting point for adjustTspDuration, which treats the minimum as a
    // fixed floor and updates the average and the maximum.
    tspDurationMin = tspDurationMax = tspDurationAverage = tspDuration;
    muxLog.print(MuxLogLevel::Note, "tspDuration %d\n", tspDuration);
    muxLog.print(MuxLogLevel::Note, "maximumBitrate %d\n", maximumBitrate);
    return maximumBitrate;
}

// Resets the run and builds every packet that multiplex sends. The slot length must be known
// because the schedule is aligned to it, and the audio transport rate because it sets the audio
// packet spacing. info may be null, and then the program map keeps its own defaults for the video
// fields.
void Mpeg2TsMultiplexer::prepare(const VideoSequenceInfo* info) {
    if (tspDuration <= 0) throw std::logic_error("computeTspDuration must come before prepare");
    if (videoBitRate <= 0) throw std::invalid_argument("video bit rate must be positive");
    if (audioTransportRate <= 0) throw std::invalid_argument("audio transport rate must be positive");

    Multiplexer::reset();
    videoBufferFullness = 0;
    audioBufferFullness = 0;
    videoUnitSizes.clear();
    audioPacketSizes.clear();
    audioPackFlags.clear();
    videoPackTimes.clear();
    audioPacks.clear();
    videoPacks.clear();
    finalPacketsSent = 0;
    audioUnitsTotal = videoUnitsTotal = 0;

    const bool sony = mode == 4;
    const bool jvcTables = mode == 2 || mode == 3;
    programNumber = sony ? 100 : 1;
    streamCount = sony ? 4 : 2;
    pcrPid = sony ? 0x0134 : 0x0FFF;
    pmtPid = sony ? 0x0081 : 0x006E;
    networkPid = (sony || jvcTables) ? 0x001F : 0;
    audioPid = sony ? 0x0814 : 0x1002;
    videoPid = sony ? 0x0810 : 0x1000;
    const int32_t audioPackPid = 0x0815;
    const int32_t videoPackPid = 0x0811;

    // The null packet is serialised once and copied unchanged into idle slots.
    nullPacket = std::make_unique<TransportStreamPacket>();
    nullPacket->kind = TransportStreamPacket::KindNull;
    nullPacket->PID = kNullPid;
    nullPacket->continuity_counter = 15;
    nullPacket->serialize();

    // Tables do not change during a run, so each is serialised once here, and writeStored later
    // replaces just the continuity counter.
    patSection = std::make_unique<ProgramAssociationSection>();
    patSection->mode = mode;
    patSection->programCount = programCount;
    patSection->transportStreamId = 1;
    patSection->programNumber = programNumber;
    patSection->programMapPid = pmtPid;
    patSection->networkPid = networkPid;
    patSection->serialize();
    patPacket = makeCarrier(TransportStreamPacket::KindPat, 0);
    patPacket->source = patSection->buffer.data();
    patPacket->payloadLength = patSection->size;
    patPacket->serialize();

    pmtSection = std::make_unique<ProgramMapSection>();
    pmtSection->mode = mode;
    pmtSection->programNumber = programNumber;
    pmtSection->pcrPid = pcrPid;
    pmtSection->streamCount = streamCount;
    pmtSection->maximumBitrate = maximumBitrate;
    // Stream types and PIDs pair up by index, and streamCount must equal their number: 2, or 4
    // when mode 4 appends the two pack streams.
    pmtSection->streamTypes = {0x03, 0x02};
    pmtSection->elementaryPids = {audioPid, videoPid};
    if (sony) {
        pmtSection->streamTypes.insert(pmtSection->streamTypes.end(), {0xA0, 0xA1});
        pmtSection->elementaryPids.insert(pmtSection->elementaryPids.end(), {audioPackPid, videoPackPid});
    }
    if (info) {
        pmtSection->frameRateCode = info->frameRateCode;
        pmtSection->profileAndLevel = info->profileAndLevel;
        pmtSection->chromaFormat = info->chromaFormat;
        pmtSection->frameRateExtensionFlag =
            (info->frameRateExtensionN != 0 || info->frameRateExtensionD != 0) ? 1 : 0;
    }
    pmtSection->serialize();
    pmtPacket = makeCarrier(TransportStreamPacket::KindPmt, pmtPid);
    pmtPacket->source = pmtSection->buffer.data();
    pmtPacket->payloadLength = pmtSection->size;
    pmtPacket->serialize();

    // Clearing these first stops a table from an earlier run in another mode from being sent,
    // since multiplex sends it whenever sitPacket is set.
    sitSection.reset();
    sitPacket.reset();
    if (sony || jvcTables) {
        sitSection = std::make_unique<SelectionInformationTable>();
        sitSection->mode = mode;
        sitSection->serviceId = programNumber;
        sitSection->serialize();
        sitPacket = makeCarrier(TransportStreamPacket::KindSit, networkPid);
        sitPacket->source = sitSection->buffer.data();
        sitPacket->payloadLength = sitSection->size;
        sitPacket->serialize();
    }

    // The PCR packet starts no payload unit, so the start flag set by makeCarrier is cleared. It
    // is serialised at each use because its time changes.
    pcrPacket = makeCarrier(TransportStreamPacket::KindPcr, pcrPid);
    pcrPacket->payload_unit_start_indicator = 0;
    pcrPacket->randomAccessIndicator = 1;
    pcrPacket->pcrFlag = 1;

    audioPes = std::make_unique<PacketizedElementaryStreamPacket>();
    audioPes->mode = mode;
    audioPes->kind = PacketizedElementaryStreamPacket::KindAudio;
    audioPes->stream_id = 0xC0;
    audioPes->ptsDtsFlags = 2;
    audioPacket = makeCarrier(TransportStreamPacket::KindAudio, audioPid);

    videoPes = std::make_unique<PacketizedElementaryStreamPacket>();
    videoPes->mode = mode;
    videoPes->kind = PacketizedElementaryStreamPacket::KindVideo;
    videoPes->stream_id = 0xE0;
    videoPes->ptsDtsFlags = 3;
    videoPacket = makeCarrier(TransportStreamPacket::KindVideo, videoPid);

    audioFramePack.reset();
    videoFramePack.reset();
    audioPackPacket.reset();
    videoPackPacket.reset();
    if (sony) {
        audioFramePack = std::make_unique<AudioFramePack>();
        audioPackPacket = makeCarrier(TransportStreamPacket::KindAudioPack, audioPackPid);
        videoFramePack = std::make_unique<VideoFramePack>();
        videoPackPacket = makeCarrier(TransportStreamPacket::KindVideoPack, videoPackPid);
    }

    packetTime = 0;
    packetCount = 0;
    systemClock = MuxClock{};
    patContinuity = pmtContinuity = sitContinuity = audioContinuity = videoContinuity = 0;
    audioPackContinuity = videoPackContinuity = 0;
    // Start times are staggered so that the tables and the PCR do not all compete for the same
    // slot: PAT at 0, PMT one slot later, the others half an interval in.
    nextPatTime = 0;
    nextPmtTime = tspDuration;
    // Intervals are cut to whole slots, because a packet can go out only at a slot boundary. With
    // a slot of 1625 ticks, 675000 becomes 674375.
    pcrInterval -= pcrInterval % tspDuration;
    psiInterval -= psiInterval % tspDuration;
    nextSitTime = psiInterval / 2;
    nextPcrTime = pcrInterval / 2;
    // Audio does not start before the first PCR is due.
    nextAudioTime = std::max(audioPacketSpacing(), nextPcrTime);
    // -1 marks a time as not scheduled; the first unit to enter a model, or a pack flag, sets a
    // real one.
    audioDecodeTime = videoDecodeTime = nextAudioPackTime = -1;

    audioPacketClock = MuxClock{};
    videoPacketClock = MuxClock{};
    setStartDelay(static_cast<int32_t>(90000.0 * (static_cast<double>(videoBufferSize) * 8) / videoBitRate));
}

// Ticks between audio packets at the audio transport rate, taken as 188 times the whole ticks per
// byte. At 384000 bit/s a byte lasts 562.5 ticks, cut to 562, so packets are 105656 ticks apart
// and run slightly ahead of the nominal rate.
int64_t Mpeg2TsMultiplexer::audioPacketSpacing() const {
    return 188 * static_cast<int64_t>(static_cast<uint32_t>(kTicksPerSecond * 8) /
                                      static_cast<uint32_t>(audioTransportRate));
}

// Bounds the output by the time from systemClock to the end of the queued and new pictures, with
// an allowance of two picture periods less one audio frame and a 20% margin. The cap keeps the
// cast within range.
int32_t Mpeg2TsMultiplexer::maxOutputSize(int32_t videoUnitCount) {
    const int64_t queued = videoUnits ? videoUnits->count - videoUnits->nextIndex : 0;
    const int64_t t = (queued + videoUnitCount) * videoFramePeriod;
    int64_t d = t + 2 * int64_t{videoFramePeriod} - audioFrameDuration / 49;
    if (d <= t) d = t;
    if (d <= 0) d = 0;
    MuxClock last = videoPacketClock;
    last.addTicks27M(d);
    const int64_t e = MuxClock::difference27M(last, systemClock);
    const double bytes = static_cast<double>(maximumBitrate) * 1.2 * 50 * static_cast<double>(e) / 27000000.0;
    const double capped = std::min(bytes, static_cast<double>(INT32_MAX - kPacket));
    // The closing PCR, video and audio packets go out together in one call;
    // a smaller buffer would end the drain without them.
    return std::max(3 * kPacket, static_cast<int32_t>(capped));
}

// Removes frames whose decoding time has passed. Entries are whole PES packet sizes, since audio
// fullness is raised by all payload bytes, PES header included. On underflow the frame and its
// time stay, so the next slot tries again.
void Mpeg2TsMultiplexer::decodeAudioInModel() {
    while (audioDecodeTime >= 0 && packetTime > audioDecodeTime) {
        if (audioPacketSizes.empty()) {
            audioDecodeTime = -1;
            return;
        }
        const int32_t size = audioPacketSizes.front();
        if (audioBufferFullness < size) {
            muxLog.warnOnce(MuxCondition::AudioUnderflow, "Warning: audio buffer underflow %d.\n", audioBufferFullness - size);
            return;
        }
        audioBufferFullness -= size;
        audioPacketSizes.pop_front();
        audioDecodeTime += audioFrameDuration / 49;
    }
}

// Same scheme as for audio, but the entries are bare picture sizes, because video fullness counts
// elementary bytes without PES headers. Using the other measure on either side would make the
// fullness drift.
void Mpeg2TsMultiplexer::decodeVideoInModel() {
    while (videoDecodeTime >= 0 && packetTime > videoDecodeTime) {
        if (videoUnitSizes.empty()) {
            videoDecodeTime = -1;
            return;
        }
        const int32_t size = videoUnitSizes.front();
        if (videoBufferFullness < size) {
            muxLog.warnOnce(MuxCondition::VideoUnderflow, "Warning: video buffer underflow %d.\n", videoBufferFullness - size);
            return;
        }
        if (videoBufferFullness > videoBufferSize) {
            muxLog.warnOnce(MuxCondition::VideoOverflow,
                            "Warning: video buffer overflow %d.\nvideo frame %d decoded. buffer size before "
                            "decoding: %d. buffer capacity: %d\n",
                            videoBufferFullness - size, videoUnitsMuxed, videoBufferFullness, videoBufferSize);
        }
        videoBufferFullness -= size;
        videoUnitSizes.pop_front();
        videoDecodeTime += videoFramePeriod;
    }
}

// Wraps the next audio frame in a PES packet and enters it in the buffer model. It may run only
// when the previous PES is fully sent, because audioPes is reused.
void Mpeg2TsMultiplexer::startAudioPes() {
    AccessUnitStream& q = *audioUnits;
    // There is one flag per frame in mode 4, and it must be taken for empty frames too, or flags
    // and frames fall out of step. A flag of 1 schedules pack data one slot ahead of the next
    // audio packet, though not in the past.
    auto takeFlag = [&] {
        if (audioPackFlags.empty()) return;
        const int32_t flag = audioPackFlags.front();
        audioPackFlags.pop_front();
        if (flag == 1) nextAudioPackTime = std::max(nextAudioTime - tspDuration, packetTime);
    };
    // An empty frame (the audio drain can hand one over) has no bytes to
    // carry: it gets no PES packet, but its time passes all the same.
    while (q.skipEmptyUnit()) {
        audioPacketClock.addUnits(audioFrameDuration);
        takeFlag();
    }
    if (q.nextIndex >= q.count) return;
    const int32_t size = q.unitSize(q.nextIndex);
    ++audioUnitsMuxed;
    PacketizedElementaryStreamPacket& pes = *audioPes;
    pes.payload = q.peekBytes(size);
    pes.payloadSize = size;
    pes.pts = audioPacketClock.base;
    pes.ptsDtsFlags = 2;
    pes.serialize();
    pes.sentBytes = 0;
    audioPacket->payload_unit_start_indicator = 1;
    audioPacket->randomAccessIndicator = 1;
    // With nothing in the model, decoding restarts at this frame's time. The clock must be read
    // before it moves on to the next frame below.
    if (audioBufferFullness == 0) audioDecodeTime = audioPacketClock.ticks27M();
    audioPacketSizes.push_back(pes.packetSize);
    audioPacketClock.addUnits(audioFrameDuration);
    q.advance(size);
    takeFlag();
}

// Wraps the next picture in a PES packet and enters it in the model, on the same terms as
// startAudioPes. Empty pictures get no packet, but their period still passes.
void Mpeg2TsMultiplexer::startVideoPes() {
    AccessUnitStream& q = *videoUnits;
    while (q.skipEmptyUnit()) videoPacketClock.addTicks27M(videoFramePeriod);
    if (q.nextIndex >= q.count) return;
    const int32_t index = q.nextIndex;
    const int32_t size = q.unitSize(index);
    const uint8_t type = q.types[index];
    // A negative reorder distance counts as 0, so the PTS never precedes the DTS. With distance 3
    // and a period of 900900 ticks, it lies 2702700 ticks later, or 9009 at 90 kHz.
    const int32_t r = std::max(q.reorderDistance[index], 0);
    ++videoUnitsMuxed;
    MuxClock presentation = videoPacketClock;
    presentation.addTicks27M(int64_t{r} * videoFramePeriod);
    PacketizedElementaryStreamPacket& pes = *videoPes;
    pes.payload = q.peekBytes(size);
    pes.payloadSize = size;
    pes.dts = videoPacketClock.base;
    pes.pts = presentation.base;
    // Type 3 pictures carry a PTS alone, other types both stamps; type 1 pictures are marked as
    // random access points.
    pes.ptsDtsFlags = type == 3 ? 2 : 3;
    pes.serialize();
    pes.sentBytes = 0;
    videoPacket->payload_unit_start_indicator = 1;
    videoPacket->randomAccessIndicator = type == 1 ? 1 : 0;
    if (videoBufferFullness == 0) videoDecodeTime = videoPacketClock.ticks27M();
    videoUnitSizes.push_back(size);
    videoPacketClock.addTicks27M(videoFramePeriod);
    q.advance(size);
}

void Mpeg2TsMultiplexer::writePcr(uint8_t* at) {
    // The PCR splits into a 90 kHz base and a 27 MHz remainder: time 1000000 gives base 3333 and
    // extension 100.
    pcrPacket->pcrBase = static_cast<uint64_t>(packetTime / 300);
    pcrPacket->pcrExtension = static_cast<uint32_t>(packetTime % 300);
    pcrPacket->serialize();
    pcrPacket->copyTo(at);
}

// Sends a table packet already serialised by prepare. The continuity counter has 4 bits, so it
// wraps from 15 to 0, and each PID keeps its own.
void Mpeg2TsMultiplexer::writeStored(TransportStreamPacket& packet, int32_t& continuity, uint8_t* at) {
    packet.setStoredContinuity(static_cast<uint8_t>(continuity));
    packet.copyTo(at);
    continuity = (continuity + 1) % 16;
}

// Sends the next part of a PES packet; serialize answers how many of its bytes went in.
void Mpeg2TsMultiplexer::writePes(TransportStreamPacket& packet, PacketizedElementaryStreamPacket& pes,
                                  int32_t& continuity, uint8_t* at) {
    packet.source = pes.bytesAt(pes.sentBytes);
    packet.payloadLength = pes.unsentBytes();
    packet.continuity_counter = static_cast<uint8_t>(continuity);
    const int32_t n = packet.serialize();
    packet.copyTo(at);
    // This must be worked out before sentBytes moves. If 184 bytes go out and 19 of them are PES
    // header, the picture contributes 165; in later packets, once the header is gone, all bytes
    // count.
    const int32_t headerStillUnsent = std::max(0, pes.headerLength - pes.sentBytes);
    packet.elementaryBytes = std::max(0, n - headerStillUnsent);
    pes.sentBytes += n;
    continuity = (continuity + 1) % 16;
}

// Builds a closing packet that starts a new payload unit with a single zero byte. The counter
// comes by value, so the caller's stays unchanged.
void Mpeg2TsMultiplexer::writeEndPacket(TransportStreamPacket& packet, int32_t continuity, uint8_t* at) {
    static constexpr uint8_t kZero[1] = {0};
    packet.payload_unit_start_indicator = 1;
    packet.randomAccessIndicator = 0;
    packet.source = kZero;
    packet.payloadLength = 1;
    packet.continuity_counter = static_cast<uint8_t>(continuity);
    packet.serialize();
    packet.copyTo(at);
}

// Queues the new units, then fills one slot per pass while there is enough input and capacity, and
// returns the bytes written. A call with videoCount 0 drains what is left, and the first such call
// that finds nothing to send writes the closing packets.
int32_t Mpeg2TsMultiplexer::multiplex(uint8_t* out, int32_t capacity, const uint8_t* const* audioData,
                                      int32_t audioCount, const int32_t* audioSizes,
                                      const uint8_t* const* videoData, int32_t videoCount,
                                      const int32_t* videoSizes, const uint8_t* videoTypes,
                                      const int32_t* videoHeaderSizes) {
    if (!patPacket) throw std::logic_error("prepare must come before multiplex");
    if (audioCount < 0 || videoCount < 0) throw std::invalid_argument("negative access unit count");

    // Packs are built from this call's arrays and queued before the units, because queueHdvPacks
    // needs videoInputClock to stand at the first new picture; the clock moves on further down.
    if (mode == 4 && videoCount > 0) {
        const HdvPackEntries entries = buildHdvPacks(audioData, audioCount, audioSizes, videoData, videoCount,
                                                     videoSizes, videoHeaderSizes);
        queueHdvPacks(entries, audioCount, videoCount);
    }
    if (audioCount > 0) {
        const std::vector<uint8_t> zeroTypes(static_cast<size_t>(audioCount) + 1, 0);
        audioUnits->append(audioData, audioCount, audioSizes, zeroTypes.data());
    }
    if (videoCount > 0) videoUnits->append(videoData, videoCount, videoSizes, videoTypes);
    audioInputClock.addUnits(int64_t{audioCount} * audioFrameDuration);
    videoInputClock.addTicks27M(int64_t{videoCount} * videoFramePeriod);

    int32_t written = 0;
    for (;;) {
        // Bytes in a PES packet that is started but not finished have left the queue, so they are
        // added to what remains.
        const int64_t aq = int64_t{audioUnits->remainingBytes()} + audioPes->unsentBytes();
        const int64_t vq = int64_t{videoUnits->remainingBytes()} + videoPes->unsentBytes();
        // In mode 4, with both streams being fed, writing also waits until pack data is queued for
        // both.
        const bool packsReady = mode != 4 || (!audioPacks.empty() && !videoPacks.empty());
        const bool go = (aq > kPacket && vq > kPacket && packsReady) || (audioCount == 0 && vq > kPacket) ||
                        (videoCount == 0 && (aq > 0 || vq > 0));
        if (!go) break;
        if (int64_t{written + 1} * kPacket > capacity) break;

        // The models are brought up to the current time before new units start and before the
        // checks on free space, which would otherwise see units already decoded.
        decodeAudioInModel();
        decodeVideoInModel();
        if (audioPes->unsentBytes() == 0) startAudioPes();
        if (videoPes->unsentBytes() == 0) startVideoPes();

        uint8_t* at = out + int64_t{written} * kPacket;
        // The order of these branches is the priority. One packet goes out per slot, so an item
        // that is due but loses waits for a later slot.
        if (nextPcrTime <= packetTime) {
            writePcr(at);
            // The schedule advances from its own value and not from packetTime, so a late packet
            // does not push back the later ones.
            nextPcrTime += pcrInterval;
            if (modeFlag == 1) {
                // Re-time only against a decode still ahead: with none
                // pending (or one overdue after an underflow) the formula
                // puts the next PCR in the past, every slot becomes a PCR
                // slot and nothing else is ever sent.
                if (videoDecodeTime > packetTime) {
                    // Puts the next PCR as far after the coming decode as now is before it: with
                    // now at 1000000 and the decode at 1400000, the limit is 1800000.
                    const int64_t x = 2 * videoDecodeTime - packetTime;
                    if (nextPcrTime > x) {
                        nextPcrTime = x;
                        pcrInterval = videoFramePeriod;
                    }
                }
                // Runs after the re-timing because it plans the slot length over the PCR interval
                // just chosen.
                adjustTspDuration();
            }
        } else if (nextPatTime <= packetTime) {
            writeStored(*patPacket, patContinuity, at);
            nextPatTime += psiInterval;
        } else if (nextPmtTime <= packetTime) {
            writeStored(*pmtPacket, pmtContinuity, at);
            nextPmtTime += psiInterval;
        } else if (sitPacket && nextSitTime <= packetTime) {
            writeStored(*sitPacket, sitContinuity, at);
            nextSitTime += psiInterval;
        } else if (nextAudioPackTime >= 0 && nextAudioPackTime <= packetTime && !audioPacks.empty()) {
            // The pack's PES packet is dropped after a single transport packet, so it has to fit
            // in one packet's payload.
            writePes(*audioPackPacket, *audioPacks.front(), audioPackContinuity, at);
            audioPacks.pop_front();
            nextAudioPackTime = -1;
        } else if (!videoPackTimes.empty() && videoPackTimes.front() <= packetTime && !videoPacks.empty()) {
            videoPackTimes.pop_front();
            writePes(*videoPackPacket, *videoPacks.front(), videoPackContinuity, at);
            videoPacks.pop_front();
        } else if (nextAudioTime <= packetTime && audioPes->unsentBytes() > 0 &&
                   audioBufferFullness + kPacket <= audioBufferSize) {
            // The space check uses the full 188 bytes although the payload is smaller, which errs
            // on the side of no overflow.
            writePes(*audioPacket, *audioPes, audioContinuity, at);
            audioBufferFullness += audioPacket->payloadBytes;
            // The start and random access flags belong to the first packet of a PES; startAudioPes
            // sets them again for the next one.
            audioPacket->payload_unit_start_indicator = 0;
            audioPacket->randomAccessIndicator = 0;
            // Counted from the actual time, so audio that was held up does not follow in a burst.
            nextAudioTime = packetTime + audioPacketSpacing();
        } else if (videoPes->unsentBytes() > 0 && videoBufferFullness + kPacket <= videoBufferSize) {
            // Video takes any slot left over as long as its buffer has space, with no pacing of
            // its own.
            writePes(*videoPacket, *videoPes, videoContinuity, at);
            videoBufferFullness += videoPacket->elementaryBytes;
            videoPacket->payload_unit_start_indicator = 0;
            videoPacket->randomAccessIndicator = 0;
        } else {
            // An idle slot still sends a packet, which keeps packet positions and packetTime in
            // step.
            nullPacket->copyTo(at);
        }
        ++written;
        // A slot length changed in this pass takes effect at once, between this packet and the
        // next.
        packetTime += tspDuration;
        ++packetCount;
    }

    audioUnitsTotal += audioCount;
    videoUnitsTotal += videoCount;

    // With room for three packets and no new video, a loop that wrote nothing means both queues
    // and both PES packets are empty, so this really is the end of the data.
    if (finalPacketsSent == 0 && videoCount == 0 && written == 0 && capacity >= 3 * kPacket) {
        muxLog.print(MuxLogLevel::Note, "send a final PCR packet at clock cycle %lld\n", static_cast<long long>(packetTime));
        writePcr(out);
        writeEndPacket(*videoPacket, videoContinuity, out + kPacket);
        writeEndPacket(*audioPacket, audioContinuity, out + 2 * kPacket);
        written = 3;
        packetTime += 3 * int64_t{tspDuration};
        packetCount += 3;
        muxLog.print(MuxLogLevel::Note, "%d audio access units and %d video access units are muxed.\n",
                     audioUnitsTotal, videoUnitsTotal);
        muxLog.summarize();
        finalPacketsSent = 1;
    }

    // From here on systemClock and packetTime name the same moment, which the next queueHdvPacks
    // relies on to turn clock times into slot times.
    systemClock = MuxClock::fromTicks27M(packetTime);
    // The caller's unit buffers live only for this call.
    audioPes->makeSelfContained();
    videoPes->makeSelfContained();
    audioUnits->compact();
    videoUnits->compact();
    return written * kPacket;
}

// Chooses the slot length until the next PCR so that the video buffer fills as far as it can
// without overflowing. A longer slot means slower delivery, so the overflow limit is a lower bound
// and the need to keep the buffer filled an upper one. Which bounds apply depends on when the next
// picture is decoded relative to the next two PCRs.
void Mpeg2TsMultiplexer::adjustTspDuration() {
    const int64_t now = packetTime;
    const int64_t t = pcrInterval;
    const int64_t p = videoFramePeriod;
    const int64_t d = videoDecodeTime;
    const int64_t freeBytes = int64_t{videoBufferSize} - videoBufferFullness;
    const int64_t n = static_cast<int64_t>(videoUnitSizes.size());
    const int64_t f = videoUnitSizes.empty() ? 0 : videoUnitSizes.front();
    const int64_t minimum = tspDurationMin;
    const int64_t maximum = tspDurationMax;
    const int64_t average = tspDurationAverage;
    // A divisor of 0 leaves the rule without a value; the slot length then
    // stays as it is.
    const int64_t keep = tspDuration;
    auto divide = [keep](int64_t a, int64_t b) { return b == 0 ? keep : a / b; };

    int64_t c = 0;
    const int64_t videoLeft = int64_t{videoUnits->remainingBytes()} + videoPes->unsentBytes();
    if (videoLeft <= 0) {
        // Without video, the rate drops by the video bit rate. A remaining 6000000 bit/s gives 188
        // * 8 * 27000000 / 6000000 = 6768 ticks.
        const int64_t r = int64_t{maximumBitrate} * 400 - videoBitRate;
        muxLog.print(MuxLogLevel::Detail, "bit rate with no video: %d bps\n", static_cast<int32_t>(r));
        c = r > 0 ? static_cast<int64_t>(188.0 * 8 * 27000000.0 / static_cast<double>(r)) : keep;
    } else if (d < now + t) {
        if (n == 0) {
            c = minimum;
        } else if (now + t > d + p) {
            // More than one picture leaves before the next PCR, so go as fast as allowed; the
            // final clamp turns 0 into the minimum.
            c = 0;
        } else {
            // c1 is the lower bound: the free space must not fill before the decode, nor the free
            // space plus the leaving picture before the next PCR.
            const int64_t q1 = divide(d - now, freeBytes / 184);
            const int64_t c1 = std::max(divide(t, (freeBytes + f) / 184), q1);
            // q2 counts the packets that can still arrive between the next PCR and the following
            // decode at full speed. What they cannot fill has to arrive in this interval, which
            // gives the upper bound c2; a negative rest sets no such demand, so the maximum
            // applies.
            const int64_t q2 = divide((d + p) - (now + t), minimum);
            const int64_t rem = freeBytes + f - q2 * 184;
            const int64_t c2 = rem < 0 ? maximum : divide(t, rem / 184);
            if (c1 < c2) {
                // The blend leans on the running average to avoid jumps, then is held between the
                // bounds. An average of 2000 with bounds 1000 and 3000 gives 38000 / 20 = 1900.
                const int64_t s = (16 * average + 3 * c1 + c2) / 20;
                c = std::max(c1, std::min(s, c2));
            } else {
                // The bounds contradict each other here. With at most two pictures buffered,
                // delivery speed wins; with more, avoiding overflow does.
                c = n <= 2 ? c2 : c1;
            }
        }
    } else if (d < now + 2 * t) {
        // The decode comes after the next PCR, so no picture frees space during this interval and
        // f is left out of both bounds.
        const int64_t q1 = divide(d - now, freeBytes / 184);
        const int64_t q2 = divide(d - (now + t), minimum);
        const int64_t rem = freeBytes - q2 * 184;
        const int64_t c2 = rem < 0 ? maximum : divide(t, rem / 184);
        if (q1 < c2) {
            const int64_t s = (16 * average + 3 * q1 + c2) / 20;
            c = std::max(q1, std::min(s, c2));
        } else {
            c = n <= 2 ? c2 : q1;
        }
    } else {
        // The next decode is at least two intervals away, so the free space is spread over two
        // intervals.
        c = divide(2 * t, freeBytes / 184);
    }
    c = std::min<int64_t>(c, INT32_MAX);
    // The minimum keeps delivery from going faster than the rate set by computeTspDuration.
    tspDuration = static_cast<int32_t>(std::max(minimum, c));
    // Each new value moves the average by one hundredth of the difference, while the maximum can
    // only grow.
    tspDurationAverage = static_cast<int32_t>((99 * average + tspDuration) / 100);
    tspDurationMax = std::max(tspDurationMax, tspDuration);
    muxLog.print(MuxLogLevel::Detail, "%6d  %6d\n", tspDurationAverage, tspDurationMax);
}

// Wraps the pack records of this call in PES packets. The entries hold one fixed-size record per
// unit, and a record whose first byte is not the expected id has no pack. Audio still stores a
// flag of 0 for it, since startAudioPes takes one flag per frame.
void Mpeg2TsMultiplexer::queueHdvPacks(const HdvPackEntries& entries, int32_t audioCount, int32_t videoCount) {
    auto makePack = [&](const uint8_t* bytes, int32_t size, int32_t kind) {
        auto pes = std::make_unique<PacketizedElementaryStreamPacket>();
        pes->mode = mode;
        pes->kind = kind;
        pes->stream_id = 0xBF;
        pes->payload = bytes;
        pes->payloadSize = size;
        pes->serialize();
        pes->sentBytes = 0;
        return pes;
    };
    for (int32_t i = 0; i < audioCount; ++i) {
        const uint8_t* entry = entries.audio.data() + int64_t{i} * AudioFramePack::Size;
        if (entry[0] == AudioFramePack::Id) {
            audioPacks.push_back(makePack(entry, AudioFramePack::Size, PacketizedElementaryStreamPacket::KindAudioPack));
            audioPackFlags.push_back(1);
        } else {
            audioPackFlags.push_back(0);
        }
    }
    for (int32_t i = 0; i < videoCount; ++i) {
        const uint8_t* entry = entries.video.data() + int64_t{i} * VideoFramePack::Size;
        if (entry[0] != VideoFramePack::Id) continue;
        videoPacks.push_back(makePack(entry, VideoFramePack::Size, PacketizedElementaryStreamPacket::KindVideoPack));
        MuxClock t = videoInputClock;
        t.addTicks27M(int64_t{i} * videoFramePeriod);
        // Pack data is due three and a half picture periods before its picture's input time. Clock
        // units are 49ths of a tick, hence the factor: a period of 900900 gives 3153150 ticks.
        t.addUnits(-(int64_t{videoFramePeriod} * 49 * 7 / 2));
        const auto d = static_cast<int32_t>(MuxClock::difference27M(t, systemClock));
        // The difference is taken from systemClock, which equals packetTime between calls, so
        // adding it to packetTime gives the due time on the slot scale.
        const int64_t due = packetTime + d;
        if (due <= packetTime) {
            muxLog.warnOnce(MuxCondition::LateVideoPack, "%lld < %lld\n", static_cast<long long>(packetTime),
                            static_cast<long long>(due));
        }
        // A late pack is still queued after the warning, and its past due time makes it eligible
        // at once.
        videoPackTimes.push_back(due);
    }
}

}  // namespace torvel::mux
