/*
 * Reads just enough video and audio syntax for packet timing. The sequence header is parsed once
 * into the caller's VideoSequenceInfo, and its rate fields then serve every later call. Each
 * picture yields its type and vbv_delay, and the last one also a forecast of the delay of the
 * picture that follows the call.
 */
#include "hdvexport/mux/ElementaryStreamReaders.h"

#include "hdvexport/mux/FrameRateTable.h"

#include <cstring>

namespace torvel::mux {

namespace {

// Reads the sequence header and, when one follows, its extension. Every read
// stays inside the unit: a header cut short counts as no header.
void readSequenceHeaderAt(VideoSequenceInfo& info, const uint8_t* b, int32_t size) {
    info = VideoSequenceInfo{};
    if (size < 12 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xB3) return;
    info.parsed = 1;
    // Width and height take 12 bits each and share the middle byte: 5A 04 38 in hex gives 1440 and
    // 1080.
    info.horizontalSize = b[4] << 4 | b[5] >> 4;
    info.verticalSize = (b[5] & 15) << 8 | b[6];
    info.aspectRatioInformation = static_cast<uint8_t>(b[7] >> 4);
    info.frameRateCode = static_cast<uint8_t>(b[7] & 15);
    info.bitRate = b[8] << 10 | b[9] << 2 | b[10] >> 6;
    info.vbvBufferSize = (b[10] & 31) << 5 | b[11] >> 3;
    info.constrainedParametersFlag = static_cast<uint8_t>((b[11] >> 2) & 1);

    int32_t next = 12;
    const bool intraMatrix = (b[11] & 2) != 0;
    bool nonIntraMatrix = false;
    if (intraMatrix) {
        if (size < 76) return;
        // The intra matrix starts at the lowest bit but one of byte 11's end, so its 64 bytes run
        // into byte 75 and the next flag is that byte's last bit.
        nonIntraMatrix = (b[75] & 1) != 0;
    } else {
        nonIntraMatrix = (b[11] & 1) != 0;
    }
    // The extension therefore starts at byte 12, 76 or 140.
    next += (intraMatrix ? 64 : 0) + (nonIntraMatrix ? 64 : 0);
    if (size < next + 10 || b[next + 3] != 0xB5) {
        info.isMpeg2 = 0;
        return;
    }
    const uint8_t* e = b + next;
    info.isMpeg2 = 1;
    info.profileAndLevel = static_cast<uint8_t>((e[4] << 4 | e[5] >> 4) & 255);
    info.progressiveSequence = static_cast<uint8_t>((e[5] >> 3) & 1);
    info.chromaFormat = static_cast<uint8_t>((e[5] >> 1) & 3);
    // The extension carries the high bits of values begun in the header: bits 12 and 13 of the
    // sizes, 18 and up of the bit rate, 10 and up of the buffer size.
    info.horizontalSize |= (e[5] & 1) << 13 | ((e[6] >> 7) & 1) << 12;
    info.verticalSize |= ((e[6] >> 5) & 3) << 12;
    info.bitRate |= (e[6] & 31) << 25 | (e[7] >> 1) << 18;
    info.vbvBufferSize |= e[8] << 10;
    info.lowDelay = static_cast<int8_t>(e[9] >> 7);
    info.frameRateExtensionN = static_cast<int8_t>((e[9] >> 5) & 3);
    info.frameRateExtensionD = static_cast<int8_t>(e[9] & 31);
}

}  // namespace

void readVideoAccessUnits(VideoSequenceInfo* info, uint8_t* typesOut, uint32_t* vbvDelaysOut,
                          int32_t* nextVbvDelayOut, const uint8_t* const* units, int32_t firstUnitOffset,
                          int32_t n, const int32_t* sizes, const int32_t* headerSizes) {
    if (n <= 0) return;
    // Until a header has been found each call tries again; after that the stored one is kept, even
    // if the stream carries another.
    if (info->parsed == 0) {
        readSequenceHeaderAt(*info, units[0] + firstUnitOffset, sizes[0] - firstUnitOffset);
    }
    for (int32_t i = 0; i < n; ++i) {
        // A picture header too short to hold the coding type reads as type 0
        // (no picture kind), never as bytes beyond the unit.
        const int32_t at = headerSizes[i];
        if (at < 0 || at + 4 > sizes[i]) {
            typesOut[i] = 0;
            if (vbvDelaysOut) vbvDelaysOut[i] = 0;
            continue;
        }
        const uint8_t* h = units[i] + at;
        // The byte holds the type in bits 5 to 3 and the top three bits of vbv_delay below it. 0F
        // FF F8 gives type 1 and a delay of 65535.
        typesOut[i] = static_cast<uint8_t>((h[1] >> 3) & 3);
        if (vbvDelaysOut) vbvDelaysOut[i] = static_cast<uint32_t>((h[1] & 7) << 13 | h[2] << 5 | h[3] >> 3);
    }
    if (info->parsed && nextVbvDelayOut && vbvDelaysOut) {
        const int64_t p = framePeriod27M(nullptr, info->frameRateCode, info->isMpeg2, info->frameRateExtensionN,
                                         info->frameRateExtensionD);
        const int64_t r = info->bitRate;
        // Bytes from the last picture's header to the next one's, taking the next header to lie as
        // deep in its unit as the first picture's does here.
        const int64_t s = int64_t{sizes[n - 1]} - headerSizes[n - 1] + headerSizes[0];
        // The delay grows by one frame period and shrinks by the time s bytes take at r * 50 bytes
        // per second, in 90 kHz ticks. With p = 900900, r = 62500 and s = 100000 that is 3003 -
        // 2880 = 123. Without a bit rate the last delay is carried on.
        const int64_t q = r > 0 ? (p * r * 50 - s * 27000000) / (300 * r * 50) : 0;
        *nextVbvDelayOut = static_cast<int32_t>(vbvDelaysOut[n - 1] + q);
    }
}

int32_t framePeriod27M(char* rateTextOut, int32_t frameRateCode, int32_t useExtension, int32_t extensionN,
                       int32_t extensionD) {
    const bool known = frameRateCode >= 1 && frameRateCode < static_cast<int32_t>(kFrameRateTable.size());
    // An unknown code falls back to entry 0, with period 0 and empty text, so callers have to
    // expect a zero period.
    const FrameRateEntry& entry = kFrameRateTable[known ? frameRateCode : 0];
    if (rateTextOut) std::strcpy(rateTextOut, entry.text);
    // The extension scales the rate by (N + 1) / (D + 1), so the period scales the other way:
    // 900900 with N = 1 and D = 0 becomes 450450.
    if (useExtension) return entry.period27M * (extensionD + 1) / (extensionN + 1);
    return entry.period27M;
}

// Both codes sit in the third header byte, so at least three bytes must be readable. E4 in hex
// gives bit-rate index 14 and sampling code 1.
void readAudioHeaderCodes(uint8_t* bitrateIndexOut, uint8_t* samplingFrequencyOut, const uint8_t* frameHeader) {
    *bitrateIndexOut = static_cast<uint8_t>(frameHeader[2] >> 4);
    *samplingFrequencyOut = static_cast<uint8_t>((frameHeader[2] >> 2) & 3);
}

}  // namespace torvel::mux
