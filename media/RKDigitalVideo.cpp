// The DV layer's start and stop, format utilities and the file probe.
#include "media/RKDigitalVideo.h"
#include "media/RKDVAudio.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKDVAudioTables.h"
#include "media/RKDVDrawPort.h"
#include "media/RKDVFrameLayout.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKException.h"
#include "platform/flint/FLForks.h"

void RKInitDigitalVideo() { RKBuildDVAudioTables(); }

void RKTermDigitalVideo()
{
    RKTermDVAudio();
    RKDisposeBlackDVFrame();
}

// Formats 2 and 6 have 12 sequences a frame; any other id, even an unknown one, gets 10.
std::int32_t RKGetDIFSequenceCount(std::uint8_t formatId) { return formatId == 2 || formatId == 6 ? 12 : 10; }

// Follows the current format: frames of 144000 bytes at 25 a second give 3600000.
double RKGetVideoBytesPerSecond()
{
    return static_cast<double>(rkdv::CurrentFrameSize()) * rkdv::CurrentFrameRate();
}

std::int32_t RKGetMaxFramesForFormat(std::uint8_t) { return 108000; }

// Both ends belong to the range: for 5 to 10, 4 gives 1, 10 gives 0 and 11 gives 2.
std::int32_t RKCompareToRange(std::int32_t value, std::int32_t low, std::int32_t high)
{
    if (value < low)
        return 1;
    if (value > high)
        return 2;
    return 0;
}

std::int16_t RKGetDVFileVideoStandard(const FLRef* file)
{
    FLName dataFork;
    FLGetDataForkName(&dataFork);
    FLIORefNum fork = 0;
    OSErr status = FLOpenFork(file, dataFork.length, dataFork.text, fsRdPerm, &fork);
    std::int16_t standard = kRKVideoStandardUnknown;
    if (status == noErr) {
        std::uint8_t head[4] = {};
        ByteCount read = 0;
        // A file shorter than four bytes, or a failed read, leaves the standard unknown without an
        // error.
        if (FLReadFork(fork, fsFromStart, 0, sizeof head, head, &read) == noErr && read == sizeof head)
            standard = (head[3] & kRKDSFFlag) ? kRKVideoStandard625 : kRKVideoStandard525;
        status = FLCloseFork(fork);
    }
    // A missing file is also just unknown; other failures to open or close the fork throw.
    if (status != noErr && status != fnfErr)
        RKThrowFailure(kRKFileIOFailure, status, "AN ERROR HAPPENED TRYING TO DETERMINE VIDEO STANDARD OF FILE",
                       "RKDVUtils", __LINE__);
    return standard;
}
