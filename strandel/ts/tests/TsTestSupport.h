#pragma once
// Shared pieces of the transport-stream tests: streams
// made with ffmpeg (and turned into HDV streams by hdv_fixture.py), their
// packets as ffprobe lists them, a small transport-stream writer for hand-made
// cases, and a run of the parser that collects every access unit.

#include "testsupport/TempFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tstest {

using torvel::testsupport::TempFolder;

// A stream made once per build (cached under the test's build folder).
// Names: "1080i" (1440x1080 interlaced, 25 frames/s, 2 s), "720p" (1280x720,
// 29.97 frames/s, time stamps beyond 2^32), and their HDV variants made by
// `variant`: the arguments to hdv_fixture.py.
std::string fixtureStream(const std::string& base);
std::string fixtureVariant(const std::string& base, const std::string& name, const std::string& toolArguments);

struct ProbePacket {
    int64_t pts = -1;
    int64_t dts = -1;
    int64_t size = 0;
};
// ffprobe's packets of the first video and the first audio stream.
void probePackets(const std::string& path, std::vector<ProbePacket>* video, std::vector<ProbePacket>* audio);

struct UnitRecord {
    int64_t pts = -1;
    int64_t dts = -1;
    int32_t size = 0;
    int32_t clipNumber = 0;
    int32_t recordDate[3] = {-1, -1, -1};
    int32_t recordTime[4] = {-1, -1, -1, -1};
    uint32_t checksum = 0;
    bool startsWithSequenceOrGop = false;
    bool followsGap = false;
    bool gopHeader = false;  // the unit holds a group-of-pictures header
    bool closedGop = false;  // its flags
    bool brokenLink = false;
    int pictureCodingType = 0;
};

// The pictures the decoder shows of a parsed stream: all but the B pictures
// without their forward reference (before the second reference picture
// after a gap, unless their group of pictures is closed).
std::vector<bool> picturesShown(const std::vector<UnitRecord>& video);


// Drains both streams on two threads until each ends; returns false when
// the parser did not start.
struct ParsedStream {
    int32_t mode = 0;
    int64_t bytesSkipped = 0;
    int32_t damagedPackets = 0;
    std::vector<UnitRecord> video;
    std::vector<UnitRecord> audio;
    double lastVideoProgress = 0;
};
bool parseFile(const std::string& path, ParsedStream* out);

// Hand-made transport streams.
class TsWriter {
public:
    void pat(uint16_t pmtPid);
    // `streams`: pairs of stream type and PID.
    void pmt(uint16_t pmtPid, const std::vector<uint8_t>& programDescriptors,
             const std::vector<std::pair<uint8_t, uint16_t>>& streams);
    // Splits the PES bytes into packets, the last one filled up by stuffing.
    void pes(uint16_t pid, const std::vector<uint8_t>& pesBytes);
    void raw(const uint8_t* packet) { bytes.insert(bytes.end(), packet, packet + 188); }
    std::vector<uint8_t> bytes;

private:
    void section(uint16_t pid, std::vector<uint8_t> body);
    void packet(uint16_t pid, bool unitStart, const uint8_t* payload, size_t length);
    uint8_t continuity[8192] = {};
};

// A PES packet: stream id, PTS and DTS (-1: none), payload.
std::vector<uint8_t> makePes(uint8_t streamId, int64_t pts, int64_t dts, const std::vector<uint8_t>& payload,
                             bool zeroLength = false);

uint32_t checksum(const uint8_t* data, size_t length);

} // namespace tstest
