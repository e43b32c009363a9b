/*
 * Parses a transport stream in one pass, then replays a receiver's buffers and records what goes
 * wrong as text. The pass collects the PCRs, the payload arrivals of the listed PIDs and the
 * access units those payloads form. The replay needs two PCRs or more, because packet times are
 * interpolated between them. For a listed stream, packets first queue in a transport buffer
 * drained at a fixed rate, and the times at which they are through then drive a walk over the
 * decoder buffer.
 */
#include "hdvexport/mux/tests/TStdChecker.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace torvel::mux::testing {

namespace {

constexpr int32_t kTransportBufferBytes = 512;
// Later problems are dropped once 20 are stored, so a badly broken stream cannot flood the report;
// ok() is false from the first one on.
constexpr size_t kMaxProblems = 20;

struct PacketView {
    int32_t pid = 0;
    bool unitStart = false;
    int32_t continuity = 0;
    bool hasPayload = false;
    int32_t payloadOffset = 4;
    bool hasPcr = false;
    int64_t pcr = 0;
};

// Reads no further than byte 11 of the packet. payloadOffset comes straight from the length byte
// and can reach 5 + 255 = 260, so the caller has to reject values above 188 before using it.
PacketView parsePacket(const uint8_t* p) {
    PacketView v;
    v.pid = (p[1] & 0x1F) << 8 | p[2];
    v.unitStart = (p[1] & 0x40) != 0;
    v.continuity = p[3] & 15;
    const int control = (p[3] >> 4) & 3;
    v.hasPayload = (control & 1) != 0;
    if (control & 2) {
        const int length = p[4];
        v.payloadOffset = 5 + length;
        // A PCR needs 7 bytes of adaptation field: one for the flags, six for the value. Value
        // bytes 00 00 00 00 FE 00 give base 1 (the top bit of FE) and extension 0, so pcr = 1 *
        // 300 + 0 = 300.
        if (length > 0 && (p[5] & 0x10) && length >= 7) {
            const int64_t base = int64_t{p[6]} << 25 | int64_t{p[7]} << 17 | int64_t{p[8]} << 9 |
                                 int64_t{p[9]} << 1 | p[10] >> 7;
            const int64_t extension = (p[10] & 1) << 8 | p[11];
            v.hasPcr = true;
            v.pcr = base * 300 + extension;
        }
    }
    return v;
}

// Joins the 3 + 15 + 15 bits of a 33-bit time stamp, dropping the marker bit that ends each group.
// 21 00 01 17 77 gives 23 * 128 + 59 = 3003 ticks of 90 kHz.
int64_t readTimestamp(const uint8_t* b) {
    return int64_t{(b[0] >> 1) & 7} << 30 | int64_t{b[1]} << 22 | int64_t{b[2] >> 1} << 15 | int64_t{b[3]} << 7 |
           (b[4] >> 1);
}

struct Arrival {
    int64_t packetIndex;
    int32_t payloadBytes;   // bytes of the PES run in this packet
    int32_t headerBytes;    // of which PES header
    bool unitStart;
};

struct AccessUnit {
    int64_t decodeTime;  // 27 MHz
    int64_t bytes = 0;
};

}  // namespace

// Lost sync or fewer than two PCRs ends the check early with report.streams empty, so look at
// problems before indexing streams. Otherwise there is one entry per requested stream, in the
// order given.
TStdReport checkTStd(const uint8_t* ts, size_t size, int32_t pcrPid, const std::vector<TStdStream>& streams) {
    TStdReport report;
    auto problem = [&](const std::string& text) {
        if (report.problems.size() < kMaxProblems) report.problems.push_back(text);
    };
    if (size % 188 != 0) problem("stream length is not a whole number of packets");
    const int64_t count = static_cast<int64_t>(size / 188);
    report.packets = count;

    std::vector<std::pair<int64_t, int64_t>> pcrs;  // packet index, PCR
    std::map<int32_t, int32_t> lastContinuity;
    std::map<int32_t, std::vector<Arrival>> arrivals;
    std::map<int32_t, std::vector<AccessUnit>> units;
    for (const auto& s : streams) {
        // Creating the entries up front makes the arrivals lookup below double as the filter for
        // requested PIDs.
        arrivals[s.pid];
        units[s.pid];
    }

    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = ts + i * 188;
        if (p[0] != 0x47) {
            problem("lost sync at packet " + std::to_string(i));
            return report;
        }
        const PacketView v = parsePacket(p);
        if (v.payloadOffset > 188) {
            problem("adaptation field overruns packet " + std::to_string(i));
            continue;
        }
        // The counter advances only with payload, so packets carrying just an adaptation field are
        // left out, as are null packets. After 15 the mask expects (15 + 1) & 15 = 0.
        if (v.hasPayload && v.pid != 0x1FFF) {
            auto it = lastContinuity.find(v.pid);
            if (it != lastContinuity.end() && v.continuity != ((it->second + 1) & 15)) {
                problem("continuity jump on PID " + std::to_string(v.pid) + " at packet " + std::to_string(i));
            }
            lastContinuity[v.pid] = v.continuity;
        }
        // Must come before the payload test below, because a PCR may travel in a packet without
        // payload.
        if (v.pid == pcrPid && v.hasPcr) pcrs.emplace_back(i, v.pcr);
        auto a = arrivals.find(v.pid);
        if (a == arrivals.end() || !v.hasPayload) continue;
        const uint8_t* payload = p + v.payloadOffset;
        const int32_t n = 188 - v.payloadOffset;
        int32_t header = 0;
        if (v.unitStart) {
            // The closing packets of the stream start a unit with a single
            // zero byte: no PES follows.
            if (n >= 9 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1) {
                header = 9 + payload[8];
                if (header > n) {
                    problem("PES header split across packets on PID " + std::to_string(v.pid));
                    header = n;
                }
                const int flags = payload[7] >> 6;
                int64_t t = -1;
                if (flags == 3 && n >= 19) {
                    t = readTimestamp(payload + 14);
                } else if (flags >= 2 && n >= 14) {
                    t = readTimestamp(payload + 9);
                }
                // t is still -1 when no stamp was read. The unit is recorded anyway, so that its
                // bytes are not added to the unit before it.
                if (t < 0) problem("PES without time stamp on PID " + std::to_string(v.pid));
                units[v.pid].push_back({t * 300, 0});
            } else {
                header = n;  // not elementary data
            }
        }
        if (!units[v.pid].empty()) units[v.pid].back().bytes += n - header;
        a->second.push_back({i, n, header, v.unitStart});
    }

    report.pcrCount = static_cast<int64_t>(pcrs.size());
    if (pcrs.size() < 2) {
        problem("fewer than two PCRs");
        return report;
    }
    for (size_t k = 1; k < pcrs.size(); ++k) {
        const int64_t gap = pcrs[k].second - pcrs[k - 1].second;
        report.maxPcrGap = std::max(report.maxPcrGap, gap);
        if (gap <= 0) problem("PCR does not advance at packet " + std::to_string(pcrs[k].first));
    }
    if (report.maxPcrGap > 2700000) problem("PCRs more than 100 ms apart");

    // Arrival time of a packet: linear between the PCRs around it, extended
    // with the rate of the nearest pair outside them.
    auto arrivalTime = [&](int64_t index) {
        auto hi = std::upper_bound(pcrs.begin(), pcrs.end(), index,
                                   [](int64_t v, const std::pair<int64_t, int64_t>& e) { return v < e.first; });
        if (hi == pcrs.begin()) hi = pcrs.begin() + 1;
        if (hi == pcrs.end()) hi = pcrs.end() - 1;
        const auto lo = hi - 1;
        const double rate = double(hi->second - lo->second) / double(hi->first - lo->first);
        return static_cast<int64_t>(double(lo->second) + rate * double(index - lo->first));
    };

    for (const auto& s : streams) {
        TStdStreamReport r;
        r.pid = s.pid;
        const std::vector<AccessUnit>& aus = units[s.pid];
        r.accessUnits = static_cast<int64_t>(aus.size());
        for (const auto& u : aus) {
            r.elementaryBytes += u.bytes;
            r.decodeTimes.push_back(u.decodeTime);
        }
        // Elementary bytes leave the transport buffer in order at Rx; record
        // the time each packet's bytes are all through.
        std::vector<std::pair<int64_t, int64_t>> entered;  // time, cumulative elementary bytes
        double drainedUntil = 0;
        int64_t cumulative = 0;
        // 27 MHz ticks one byte takes to leave: 108 at 2000000 bit/s. The leak rate must be set
        // above zero.
        const double ticksPerByte = 8.0 * 27000000.0 / s.leakBitsPerSecond;
        for (const Arrival& a : arrivals[s.pid]) {
            const double t = double(arrivalTime(a.packetIndex));
            // drainedUntil is when the queue runs empty, so the time left gives the bytes still
            // waiting. At 108 ticks per byte, 184-byte payloads arriving 2056 ticks apart fill the
            // buffer to 184, then 165 + 184 = 349, then 330 + 184 = 514, which overflows.
            const double backlog = std::max(0.0, drainedUntil - t) / ticksPerByte;
            const auto fill = static_cast<int64_t>(backlog + 0.5) + a.payloadBytes;
            r.maxTransportBuffer = std::max(r.maxTransportBuffer, fill);
            if (fill > kTransportBufferBytes) {
                std::ostringstream text;
                text << "transport buffer overflow on PID " << s.pid << " at packet " << a.packetIndex << ": "
                     << fill << " bytes";
                problem(text.str());
            }
            drainedUntil = std::max(drainedUntil, t) + a.payloadBytes * ticksPerByte;
            // PES headers take room in the transport buffer but are not counted in the decoder
            // buffer.
            cumulative += a.payloadBytes - a.headerBytes;
            entered.emplace_back(static_cast<int64_t>(drainedUntil), cumulative);
        }
        // Walk entries and removals in time order.
        size_t e = 0;
        int64_t in = 0;
        int64_t removed = 0;
        // The extra round after the last unit has no time limit: it takes in the remaining
        // entries, so their fill is checked too, and then leaves before a removal.
        for (size_t u = 0; u <= aus.size(); ++u) {
            const int64_t until = u < aus.size() ? aus[u].decodeTime : INT64_MAX;
            while (e < entered.size() && entered[e].first <= until) {
                in = entered[e].second;
                const int64_t fill = in - removed;
                r.maxDecoderBuffer = std::max(r.maxDecoderBuffer, fill);
                if (fill > s.bufferBytes) {
                    std::ostringstream text;
                    text << "decoder buffer overflow on PID " << s.pid << ": " << fill << " of " << s.bufferBytes
                         << " bytes";
                    problem(text.str());
                }
                ++e;
            }
            if (u == aus.size()) break;
            if (in - removed < aus[u].bytes) {
                std::ostringstream text;
                text << "decoder buffer underflow on PID " << s.pid << " at unit " << u << ": "
                     << (in - removed) << " of " << aus[u].bytes << " bytes there at its decoding time";
                problem(text.str());
            }
            // The full size is removed even after an underflow. With 800 of 1000 bytes there, in -
            // removed drops to -200 and returns to 0 once the late 200 arrive, so later units are
            // still measured correctly.
            removed += aus[u].bytes;
        }
        report.streams.push_back(std::move(r));
    }
    return report;
}

}  // namespace torvel::mux::testing
