#pragma once
// A reader of our transport streams that follows the transport-stream system
// target decoder: per elementary stream a transport buffer drained at Rx and
// a decoder buffer (multiplex and elementary buffer together) from which
// each access unit leaves at its DTS (or PTS). Byte arrival times come from
// the PCRs, interpolated linearly between them. No Debian tool checks this.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvel::mux::testing {

struct TStdStream {
    int32_t pid = 0;
    double leakBitsPerSecond = 0;  // Rx out of the transport buffer
    int64_t bufferBytes = 0;       // decoder buffer for elementary bytes
};

struct TStdStreamReport {
    int32_t pid = 0;
    int64_t accessUnits = 0;
    int64_t elementaryBytes = 0;
    int64_t maxTransportBuffer = 0;
    int64_t maxDecoderBuffer = 0;
    std::vector<int64_t> decodeTimes;  // 27 MHz ticks, in stream order
};

struct TStdReport {
    int64_t packets = 0;
    int64_t pcrCount = 0;
    int64_t maxPcrGap = 0;  // 27 MHz ticks
    std::vector<TStdStreamReport> streams;
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
};

TStdReport checkTStd(const uint8_t* ts, size_t size, int32_t pcrPid, const std::vector<TStdStream>& streams);

}  // namespace torvel::mux::testing
