#pragma once
// What the MPEG-1 system-stream and MPEG-2 transport-stream multiplexers
// share: stream timing, the two access-unit queues, the video sequence
// record and six clocks on one exact time line.

#include "hdvexport/mux/AccessUnitStream.h"
#include "hdvexport/mux/MpegSystemsObject.h"
#include "hdvexport/mux/MuxClock.h"
#include "hdvexport/mux/MuxLog.h"
#include "hdvexport/mux/VideoSequenceInfo.h"

#include <cstdint>
#include <memory>

namespace torvel::mux {

class Multiplexer : public MpegSystemsObject {
public:
    Multiplexer() = default;
    ~Multiplexer() override = default;

    virtual void setMode(int32_t newMode) { mode = newMode; }
    // Bytes the next multiplex call may write when it is given
    // videoUnitCount further pictures; the caller sizes its buffer with it.
    virtual int32_t maxOutputSize(int32_t videoUnitCount) = 0;
    // Appends the units and writes as much stream into out as the rules
    // allow; returns the bytes written, negative on failure. videoTypes has
    // videoCount + 1 bytes (a final 1). With every count 0 it drains.
    virtual int32_t multiplex(uint8_t* out, int32_t capacity, const uint8_t* const* audioData, int32_t audioCount,
                              const int32_t* audioSizes, const uint8_t* const* videoData, int32_t videoCount,
                              const int32_t* videoSizes, const uint8_t* videoTypes,
                              const int32_t* videoHeaderSizes) = 0;
    virtual void reset();
    virtual void setModeFlag(int32_t flag) { modeFlag = flag; }

    // Audio frames still to hand in with the next videoUnitCount pictures
    // so that audio reaches one frame period past them; 0 or negative when
    // the audio is ahead already.
    int32_t audioUnitsNeeded(int32_t videoUnitCount) const;
    void setStartDelay(int32_t delay90k);

    int32_t mode = 0;
    int32_t modeFlag = 0;
    int32_t startDelay = 0;
    int32_t audioStartOffset = 0;  // 27 MHz ticks from the first picture to the first audio frame
    int32_t audioUnitsMuxed = 0;
    int32_t videoUnitsMuxed = 0;
    int32_t audioFrameDuration = 0;  // clock units (1/49 tick)
    int32_t videoFramePeriod = 0;    // 27 MHz ticks
    int32_t audioBitRate = 0;
    int32_t videoBitRate = 0;
    std::unique_ptr<AccessUnitStream> audioUnits;
    std::unique_ptr<AccessUnitStream> videoUnits;
    MuxClock audioPacketClock;
    MuxClock videoPacketClock;
    MuxClock audioInputClock;
    MuxClock videoInputClock;
    MuxClock audioDecodeClock;
    MuxClock videoDecodeClock;
    VideoSequenceInfo videoInfo;
    // Warnings and statistics; see MuxLog.h.
    MuxLog muxLog;
};

}  // namespace torvel::mux
