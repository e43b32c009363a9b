#pragma once
// Chapter markers: frames that start closed GOPs, described to players by a
// text block of user data ("MNFRG_MARKER_INFO 1.0") and, on request, by a
// binary chapter table ("AFRA") handed to the client at the end of a run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace M2X {

// The caller's record of one marker.
struct ChapterMarkerRecord {
    uint32_t reserved0 = 0;
    uint32_t frame = 0;        // display frame, from 0
    uint32_t reserved1 = 0;
    int64_t time = -1;         // 90 kHz ticks; -1: from the frame number
    std::optional<std::string> name;  // UTF-8; copied
};

struct ChapterMarker {
    uint32_t frame = 0;
    int64_t time = -1;
    int64_t bytePosition = 0;   // output bytes before the marker's GOP
    uint32_t timeCodeWord = 0;  // hours << 24 | minutes << 16 | seconds << 8 | frames
    bool named = false;
    std::string name;
};

class ChapterMarkerList {
public:
    // Replaces the list; markers are held by frame, ascending.
    void set(const ChapterMarkerRecord* records, uint32_t count);
    void clear();

    // 90 kHz time of a frame under the timing mode.
    int64_t markerTime(uint32_t frame) const;
    // The marker user data: text, a terminating zero, length without it.
    std::vector<uint8_t> buildUserData(uint32_t* length) const;
    // The chapter table, big-endian: 12 + named count * 44 bytes.
    std::vector<uint8_t> buildChapterTable() const;

    std::vector<ChapterMarker> markers;
    uint32_t namedCount = 0;
    int timingMode = 0;  // 0 by frame rate, 1 NTSC, 2 PAL, 3 NTSC from 23.976 with pulldown
    double frameRate = 0;
};

}  // namespace M2X
