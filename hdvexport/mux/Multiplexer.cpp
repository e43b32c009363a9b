/*
 * Restarts the unit queues, shifts the clocks by a start delay and works out how much audio a
 * batch of pictures needs.
 */
#include "hdvexport/mux/Multiplexer.h"

namespace torvel::mux {

void Multiplexer::reset() {
    audioUnitsMuxed = 0;
    videoUnitsMuxed = 0;
    audioUnits = std::make_unique<AccessUnitStream>();
    videoUnits = std::make_unique<AccessUnitStream>();
}

int32_t Multiplexer::audioUnitsNeeded(int32_t videoUnitCount) const {
    if (audioFrameDuration <= 0) return 0;
    MuxClock t = videoInputClock;
    t.addTicks27M(int64_t{videoUnitCount + 1} * videoFramePeriod);
    const int64_t d = MuxClock::difference27M(t, audioInputClock);
    // Ticks times 49 give clock units, rounded up to whole frames: 1080000 ticks with
    // 31752000-unit frames give 2.
    return static_cast<int32_t>((d * 49 + audioFrameDuration - 1) / audioFrameDuration);
}

void Multiplexer::setStartDelay(int32_t delay90k) {
    startDelay = delay90k;
    // Delays add up over repeated calls, while the input and decode clocks are overwritten, losing
    // their own progress.
    audioPacketClock.addTicks90k(delay90k);
    audioPacketClock.addTicks27M(audioStartOffset);
    audioInputClock = audioPacketClock;
    audioDecodeClock = audioPacketClock;
    videoPacketClock.addTicks90k(delay90k);
    videoInputClock = videoPacketClock;
    videoDecodeClock = videoPacketClock;
}

}  // namespace torvel::mux
