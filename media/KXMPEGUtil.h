#pragma once
// MPEG-4 media files: whether a file or a clip's media file is one (by its
// stored type or its name), and when such a file was recorded, on the clock
// of the DV record-date packs (local time, seconds since 1 January 1904),
// since MPEG-4 files carry no record-date packs.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

class KXMPEGUtil {
public:
    KXMPEGUtil() = delete;

    // The name ends in ".mpeg4", ".mpg4" or ".mp4", in any case.
    static bool isMPEG4Guts(const FLRef* file);
    // The media file's stored type is 'mpg4', else its name says so.
    static bool isMPEG4Clip(_RKClip* clip);
    // The file's creation date (else its modification date), read without
    // following a symbolic link; 0 for no file or any failure.
    static uint32_t creationDateSecondsForMPEG4File(const FLRef* file);
    // Seconds since 1 January 2001 GMT as local seconds since 1 January
    // 1904 (the zone's offset now), truncated into 32 bits.
    static uint32_t localSecondsSince1904(double secondsSince2001, int64_t zoneOffsetSeconds);
};

// The core's entry points.
bool KXIsMPEG4Clip(_RKClip* clip);
uint32_t KXCreationDateSecondsForMPEG4File(const FLRef* file);
