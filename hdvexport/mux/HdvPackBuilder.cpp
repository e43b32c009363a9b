// The pack builder of the 1080i transport stream: one video pack for every
// I and P picture of a call, and one audio pack for the first audio frame
// that starts after such a picture's decoding interval.

#include "hdvexport/mux/ElementaryStreamReaders.h"
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace torvel::mux {

namespace {

// Time stamps have 33 bits and wrap, so the running 64-bit times are masked only when they are
// stored in a pack.
constexpr uint64_t kTimestampMask = (uint64_t{1} << 33) - 1;

// types needs n + 1 entries, the last a sentinel that closes a trailing run. Types 1, 3, 3, 2, 3,
// 3 with sentinel 1 give 3, 0, 0, 3, 0, 0.
std::vector<int32_t> reorderDistancesOf(const std::vector<uint8_t>& types, int32_t n) {
    std::vector<int32_t> distance(static_cast<size_t>(n), 0);
    int32_t run = 0;
    for (int32_t j = 0; j <= n; ++j) {
        if (types[j] == 3) {
            ++run;
            continue;
        }
        if (j > 0) {
            // A run of type 3 pictures at the very start has no earlier picture in this call, so
            // nothing is stored for it.
            if (j >= run + 1) distance[j - run - 1] = run + 1;
            run = 0;
        }
    }
    return distance;
}

}  // namespace

// Returns one fixed-size slot per audio frame and per picture, at the same index as the unit. A
// slot left all zero means the unit has no pack, since a filled one starts with a nonzero Id. Two
// cursors walk forward together, tv over the pictures and ta over the audio frames, both in 90 kHz
// ticks from the input clocks. The pack objects and videoInfo are members, so fields not set here
// keep their earlier values.
Mpeg2TsMultiplexer::HdvPackEntries Mpeg2TsMultiplexer::buildHdvPacks(
    const uint8_t* const* audioData, int32_t audioCount, const int32_t* audioSizes, const uint8_t* const* videoData,
    int32_t videoCount, const int32_t* videoSizes, const int32_t* videoHeaderSizes) {
    HdvPackEntries entries;
    const int32_t a = std::max(audioCount, 0);
    const int32_t n = std::max(videoCount, 0);
    entries.audio.assign(static_cast<size_t>(a) * AudioFramePack::Size, 0);
    entries.video.assign(static_cast<size_t>(n) * VideoFramePack::Size, 0);
    if (n == 0 || !audioFramePack || !videoFramePack) return entries;

    std::vector<uint8_t> types(static_cast<size_t>(n) + 1, 1);
    std::vector<uint32_t> vbvDelays(static_cast<size_t>(n), 0);
    int32_t nextVbvDelay = 0;
    readVideoAccessUnits(&videoInfo, types.data(), vbvDelays.data(), &nextVbvDelay, videoData, 0, n, videoSizes,
                         videoHeaderSizes);
    // The call ends as if a type 1 picture followed; with type 3 here the last reference picture
    // would keep distance 0.
    types[n] = 1;

    VideoFramePack& vp = *videoFramePack;
    AudioFramePack& ap = *audioFramePack;
    if (videoInfo.parsed) {
        // Bits 6 to 3 survive from before, bit 7 takes the progressive flag and the low three bits
        // the rate code.
        vp.byte16 = static_cast<uint8_t>((vp.byte16 & 0x78) | (videoInfo.progressiveSequence & 1) << 7 |
                                         (videoInfo.frameRateCode & 7));
        vp.searchDataMode = 0x16;
        vp.horizontalSize = static_cast<uint32_t>(videoInfo.horizontalSize);
        vp.verticalSize = static_cast<uint32_t>(videoInfo.verticalSize);
        vp.aspectRatio = videoInfo.aspectRatioInformation;
        vp.frameRate = videoInfo.frameRateCode;
        vp.bitRate = static_cast<uint32_t>(videoInfo.bitRate);
        vp.vbvBufferSize = static_cast<uint32_t>(videoInfo.vbvBufferSize);
        vp.profile = static_cast<uint8_t>(videoInfo.profileAndLevel >> 4);
        vp.level = static_cast<uint8_t>(videoInfo.profileAndLevel & 15);
        vp.videoFormat = 0;
        vp.chroma = static_cast<uint8_t>(videoInfo.chromaFormat & 3);
        vp.cgms = 0;
    }

    const std::vector<int32_t> distance = reorderDistancesOf(types, n);

    int64_t tv = static_cast<int64_t>(videoInputClock.base);
    int64_t ta = static_cast<int64_t>(audioInputClock.base);
    // 27 MHz ticks become 90 kHz ticks: 900900 gives 3003.
    const int64_t period90 = videoFramePeriod / 300;
    // The duration is held in 49ths of a 27 MHz tick, so a 24 ms frame, 31,752,000, comes to 2160.
    const int64_t frame90 = audioFrameDuration / 300 / 49;
    int32_t k = 0;

    // The codes are in byte 2, so a shorter first frame is not read and the pack keeps its earlier
    // codes.
    if (a > 0 && audioSizes[0] >= 3) {
        readAudioHeaderCodes(&ap.bitRateIndex, &ap.samplingFrequency, audioData[0]);
    }
    // Rounded to a whole rate for the time code: 900900 gives 30. A missing period gives 0, which
    // turns the time code off below and avoids a division by zero.
    const int32_t fps = videoFramePeriod > 0 ? static_cast<int32_t>(std::rint(27000000.0 / videoFramePeriod)) : 0;

    // tv advances in the loop header, so pictures passed over by continue still take up their
    // period.
    for (int32_t i = 0; i < n; ++i, tv += period90) {
        const uint8_t type = types[i];
        if (type != 1 && type != 2) continue;
        const int32_t r = distance[i];

        uint32_t etn = 0;
        const uint8_t code = videoInfo.frameRateCode;
        if (code == 4 && period90 > 0) {
            // Counts 10 per frame here and 12 per frame for code 3: a tv of 15015 with period 3003
            // gives 50.
            etn = static_cast<uint32_t>(tv * 10 / period90);
        } else if (code == 3 && period90 > 0) {
            etn = static_cast<uint32_t>(tv * 12 / period90);
        } else {
            muxLog.warnOnce(MuxCondition::UnknownFrameRate, "Error in video frame rate. frame_rate_code: %d\n", code);
        }
        vp.etn = etn;

        // Audio frames starting before this picture's decoding interval
        // ends get no pack; a unit without a duration cannot be placed.
        if (frame90 > 0) {
            // k and ta never move back, so an audio frame gets at most one pack. With tv and ta at
            // 0, a period of 3003 and frames of 2160, frames 0 and 1 are passed over and frame 2
            // gets the pack at 4320.
            while (k < a && ta < tv + period90) {
                ++k;
                ta += frame90;
            }
            if (k < a) {
                ap.etn = etn;
                // Counts, rounded up, the audio frames that start before tv + (r + 1) periods.
                // Going on from the example with r = 3, (12012 - 4320) / 2160 rounds up to 4; the
                // next line caps it at the frames left in this call.
                const int64_t upToDisplay = (tv + (r + 1) * period90 - ta + frame90 - 1) / frame90;
                ap.audioFrameCount = static_cast<uint32_t>(std::min<int64_t>(a - k, upToDisplay));
                ap.pts = static_cast<uint64_t>(ta) & kTimestampMask;
                ap.serialize();
                std::memcpy(entries.audio.data() + int64_t{k} * AudioFramePack::Size, ap.buffer.data(),
                            AudioFramePack::Size);
                // The frame just used is stepped over, or the next picture could overwrite its
                // slot.
                ++k;
                ta += frame90;
            }
        }

        vp.numberOfVideoFrames = static_cast<uint8_t>(r);
        vp.dataH = type == 1 ? 1 : 3;
        vp.vbvDelay = vbvDelays[i];
        // Rounded up to units of 34 bytes: a header offset of 100 gives 104 / 34, stored as 4.
        vp.headerSize = static_cast<uint8_t>(std::ceil((videoHeaderSizes[i] + 4) / 34.0));
        vp.dts = static_cast<uint64_t>(tv) & kTimestampMask;
        vp.byte16 = static_cast<uint8_t>((vp.byte16 | 0x40) & ~0x20);
        vp.gopN = static_cast<int8_t>(n);
        vp.gopM = static_cast<int8_t>(r);
        vp.byte31 = 0x01;
        vp.bf = 0;
        if (fps > 0) {
            // Pictures are numbered in coded order across calls, type 3 included. At 30 per second
            // number 5000 becomes 00:02:46:20.
            const int64_t number = int64_t{videoUnitsTotal} + i;
            vp.ttcFrames = static_cast<int8_t>(number % fps);
            vp.ttcSeconds = static_cast<int8_t>((number / fps) % 60);
            vp.ttcMinutes = static_cast<int8_t>((number / (60 * fps)) % 60);
            vp.ttcHours = static_cast<int8_t>(number / (3600 * fps));
        }
        vp.serialize();
        std::memcpy(entries.video.data() + int64_t{i} * VideoFramePack::Size, vp.buffer.data(),
                    VideoFramePack::Size);
    }
    return entries;
}

}  // namespace torvel::mux
