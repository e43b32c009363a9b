/*
 * Walks the start codes of an MPEG-2 elementary stream into a list of pictures with their byte
 * extents and coded delays, then replays the pictures through a model of the decoder's buffer and
 * reports the first one that breaks it. CheckVbv calls ParseStream and stops with its error if the
 * layout is not ok. If some picture carries a real vbv_delay, the pictures are turned into bit
 * positions for CheckConstantRate; otherwise CheckVbv runs the variable-rate model itself. A
 * report's ok is set as the last step, so an early return leaves it false beside an error text.
 */
#include "VbvCheck.h"

#include <algorithm>
#include <cmath>

namespace EncoderTest {

namespace {

// Reads bit fields, most significant bit first, from a byte offset. It holds a reference to the
// vector, so it must not outlive the stream.
class BitReader {
public:
    BitReader(const std::vector<uint8_t>& s, size_t byte) : data(s), bit(byte * 8) {}
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const size_t byte = bit / 8;
            // Bits past the end read as 0, so a header cut short gives zero fields instead of an
            // access out of range.
            const uint32_t b = byte < data.size() ? (data[byte] >> (7 - bit % 8)) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    }

private:
    const std::vector<uint8_t>& data;
    size_t bit;
};

double RateOfCode(uint32_t code) {
    static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    // Code 0 and codes above 8 give 0, which ParseStream rejects before anything divides by the
    // rate.
    return code <= 8 ? kRates[code] : 0;
}

}  // namespace

StreamLayout ParseStream(const std::vector<uint8_t>& s) {
    StreamLayout layout;
    uint32_t rateValue = 0, bufferValue = 0;
    size_t pendingHeaders = SIZE_MAX;  // first header after the last picture's data
    bool pendingGop = false;
    uint32_t pendingClosed = 0;
    StreamPicture* current = nullptr;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const uint8_t code = s[i + 3];
        BitReader r(s, i + 4);
        if (code >= 0x01 && code <= 0xAF) {  // slices
            // Three here and one from the loop step over the start code. Slices leave
            // pendingHeaders alone and so stay within the current picture's extent.
            i += 3;
            continue;
        }
        if (code == 0xB3 || code == 0xB8 || code == 0xB2 || code == 0xB7 || code == 0x00) {
            // With sequence, GOP and picture headers in a row, the first of them ends the old
            // picture and starts the new one. A picture with no header before it starts at its own
            // start code.
            if (pendingHeaders == SIZE_MAX) {
                pendingHeaders = i;
                if (current) current->endByte = i;
            }
        }
        if (code == 0xB3) {
            layout.width = r.get(12);
            layout.height = r.get(12);
            r.get(4);
            layout.frameRate = RateOfCode(r.get(4));
            // Assigned, not or-ed: a repeated sequence header clears the high bits, and the
            // sequence extension after it puts them back.
            rateValue = r.get(18);
            r.get(1);
            bufferValue = r.get(10);
        } else if (code == 0xB5) {
            const uint32_t id = r.get(4);
            if (id == 1) {
                r.get(8);
                layout.progressiveSequence = r.get(1) != 0;
                r.get(2 + 2 + 2);
                rateValue |= r.get(12) << 18;
                r.get(1);
                bufferValue |= r.get(8) << 10;
            } else if (id == 8 && current) {
                r.get(16 + 2);
                current->pictureStructure = r.get(2);
                current->topFieldFirst = r.get(1);
                r.get(1 + 1 + 1 + 1);
                current->alternateScan = r.get(1);
                current->repeatFirstField = r.get(1);
            }
        } else if (code == 0xB8) {
            r.get(25);
            pendingClosed = r.get(1);
            pendingGop = true;
        } else if (code == 0x00) {
            StreamPicture p;
            p.firstByte = pendingHeaders;
            p.startCodeEnd = i + 4;
            p.temporalReference = r.get(10);
            p.type = r.get(3);
            p.vbvDelay = r.get(16);
            p.gopStart = pendingGop;
            p.closedGop = pendingClosed;
            pendingGop = false;
            layout.pictures.push_back(p);
            // push_back may move the pictures, so the pointer is taken afresh after each one.
            current = &layout.pictures.back();
            pendingHeaders = SIZE_MAX;
        }
        i += 3;
    }
    // The last picture runs to the end of the stream, even if a sequence end code had already
    // closed it.
    if (current) current->endByte = s.size();
    // The header counts in units of 400 bit/s and 16384 bits: values of 15000 and 112 give
    // 6,000,000 bit/s and 1,835,008 bits.
    layout.bitRate = double(rateValue) * 400;
    layout.vbvBufferBits = uint64_t{bufferValue} * 16384;
    if (layout.pictures.empty() || layout.bitRate == 0 || layout.frameRate == 0) {
        layout.error = "no pictures, bit rate or frame rate";
        return layout;
    }
    layout.ok = true;
    return layout;
}

VbvReport CheckConstantRate(const std::vector<BufferPicture>& pictures, double R, double B, double frameRate,
                            uint64_t streamBits) {
    VbvReport report;
    report.constantRate = true;
    report.lowestFullness = B;
    report.highestFullness = 0;
    auto fail = [&](size_t n, const std::string& what) {
        report.error = "picture " + std::to_string(n) + ": " + what;
        return report;
    };
    if (pictures.empty()) return fail(0, "no pictures");
    // Times in 90 kHz ticks; decode times from whole counts of half frames.
    const double half = 45000.0 / frameRate, perBit = 90000.0 / R;
    // Time 0 is the arrival of the stream's first bit. At 25 frames per second, half is 1800
    // ticks.
    const double firstDecode = double(pictures[0].startCodeEnd) * perBit + pictures[0].vbvDelay;
    int64_t halves = 0;
    uint32_t step = 0;        // from the picture before to this one
    uint32_t anchorHalves = 0;  // duration of the last anchor frame
    for (size_t n = 0; n < pictures.size(); ++n) {
        const BufferPicture& p = pictures[n];
        halves += step;
        // A B picture or a field leaves after its own duration; an anchor
        // frame after the anchor frame before it (the first after itself).
        if (p.anchor && p.halves > 1) {
            // Coded I, P, B, P lasting 2, 3, 2, 2 halves leave at 0, 2, 4 and 6, and the picture
            // after them at 9: the last P waits out the 3 halves of the P before it.
            step = anchorHalves == 0 ? p.halves : anchorHalves;
            anchorHalves = p.halves;
        } else {
            step = p.halves;
        }
        const double decode = firstDecode + double(halves) * half;
        if (p.vbvDelay == 0xFFFF) return fail(n, "vbv_delay 0xFFFF in a constant-rate stream");
        const double modelDelay = decode - double(p.startCodeEnd) * perBit;
        // The coded delay is a whole number of ticks while the model's is not, hence the tolerance
        // of one tick.
        if (std::fabs(modelDelay - p.vbvDelay) > 1.0)
            return fail(n, "vbv_delay " + std::to_string(p.vbvDelay) + " where the model has " +
                               std::to_string(modelDelay));
        if (double(p.endBit) * perBit > decode + 1.0) return fail(n, "underflow: its last bit arrives after it is decoded");
        const double arrived = std::min(decode / perBit, double(streamBits));
        // Earlier pictures have already left, so what remains starts at this one's first bit. At
        // 6,000,000 bit/s, a decode time of 45000 ticks means 3,000,000 bits arrived; with
        // firstBit at 2,000,000, the buffer holds 1,000,000.
        const double before = arrived - double(p.firstBit);
        if (before > B + 8) return fail(n, "overflow: " + std::to_string(before) + " bits in the buffer");
        report.highestFullness = std::max(report.highestFullness, before);
        // Once the whole stream is in, the buffer only empties.
        if (decode / perBit < double(streamBits))
            report.lowestFullness = std::min(report.lowestFullness, arrived - double(p.endBit));
    }
    report.ok = true;
    return report;
}

VbvReport CheckVbv(const std::vector<uint8_t>& stream) {
    VbvReport report;
    const StreamLayout layout = ParseStream(stream);
    if (!layout.ok) {
        report.error = layout.error;
        return report;
    }
    const double R = layout.bitRate, B = double(layout.vbvBufferBits), T = 1.0 / layout.frameRate;
    const auto& pictures = layout.pictures;
    // One real delay is enough to choose the constant-rate model, which then fails on a picture
    // with 0xFFFF.
    report.constantRate = std::any_of(pictures.begin(), pictures.end(), [](const StreamPicture& p) { return p.vbvDelay != 0xFFFF; });
    report.lowestFullness = B;
    report.highestFullness = 0;
    auto fail = [&](size_t n, const std::string& what) {
        report.error = "picture " + std::to_string(n) + ": " + what;
        return report;
    };
    if (report.constantRate) {
        std::vector<BufferPicture> model;
        for (const StreamPicture& p : pictures) {
            BufferPicture b;
            b.firstBit = uint64_t{p.firstByte} * 8;
            b.startCodeEnd = uint64_t{p.startCodeEnd} * 8;
            b.endBit = uint64_t{p.endByte} * 8;
            b.vbvDelay = p.vbvDelay;
            b.anchor = p.type != 3;
            // A field lasts one half. In a progressive sequence a repeat adds whole frames, giving
            // 2 or 3 frames (4 or 6 halves); otherwise it adds one field.
            if (p.pictureStructure != 3) b.halves = 1;
            else if (layout.progressiveSequence) b.halves = p.repeatFirstField ? (p.topFieldFirst ? 6 : 4) : 2;
            else b.halves = p.repeatFirstField ? 3 : 2;
            model.push_back(b);
        }
        return CheckConstantRate(model, R, B, layout.frameRate, uint64_t{stream.size()} * 8);
    } else {
        // Variable rate: bits enter at R until the buffer is full.
        double fullness = 0, time = 0;
        double delivered = 0;  // bits of the stream that have entered
        const double total = double(stream.size()) * 8;
        auto fill = [&](double until) {
            double room = B - fullness, available = total - delivered, wanted = R * (until - time);
            // Input stops at a full buffer or at the end of the stream. Bits held back by a full
            // buffer are not lost: delivered falls behind, and they enter in a later call.
            const double taken = std::min({room, available, wanted});
            fullness += taken;
            delivered += taken;
            time = until;
        };
        // The first picture leaves once the buffer is full (or the stream is in).
        const double firstDecode = std::min(B, total) / R;
        for (size_t n = 0; n < pictures.size(); ++n) {
            const StreamPicture& p = pictures[n];
            fill(firstDecode + double(n) * T);
            const double size = double(p.endByte - p.firstByte) * 8;
            // delivered counts from the stream's start, so it compares directly with the picture's
            // end. The small margin absorbs floating-point rounding.
            if (delivered + 1e-6 < double(p.endByte) * 8) return fail(n, "underflow");
            report.highestFullness = std::max(report.highestFullness, fullness);
            fullness -= size;
            report.lowestFullness = std::min(report.lowestFullness, fullness);
        }
    }
    report.ok = true;
    return report;
}

}  // namespace EncoderTest
