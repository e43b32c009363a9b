/*
 * Pins down the wrapping arithmetic of the multiplexer's clock and the scheduling built on it. A
 * clock holds a 33-bit count of 90 kHz ticks, an extension of 300 steps to the tick, and a
 * fraction of 49 units to each 27 MHz step. The multiplexer tests set clocks and fields directly
 * and feed no stream.
 */
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"
#include "hdvexport/mux/MuxClock.h"

#include <gtest/gtest.h>

namespace torvel::mux {
namespace {

TEST(MuxClock, AddingPastTheTopWrapsAndKeepsExtensionAndFraction) {
    MuxClock c;
    c.base = (uint64_t{1} << 33) - 1;
    c.extension = 299;
    c.fraction = 40;
    // 49 x 300 units carry the base by one, from its highest value to 0. The other 5 take the
    // fraction from 40 to 45, still under 49, so the extension stays at 299.
    c.addUnits(49 * 300 + 5);  // one 90 kHz tick and five units
    EXPECT_EQ(c.base, 0u);
    EXPECT_EQ(c.extension, 299u);
    EXPECT_EQ(c.fraction, 45u);
}

TEST(MuxClock, MovingBackPastTheOriginWrapsToTheTop) {
    MuxClock c;
    c.addTicks27M(-300);
    EXPECT_EQ(c.base, (uint64_t{1} << 33) - 1);
    EXPECT_EQ(c.extension, 0u);
    EXPECT_EQ(c.fraction, 0u);
}

TEST(MuxClock, DifferenceTakesTheShortWayRound) {
    MuxClock before;
    before.base = (uint64_t{1} << 33) - 10;
    MuxClock after;
    after.base = 5;
    after.extension = 7;
    EXPECT_EQ(MuxClock::difference27M(after, before), 15 * 300 + 7);
    EXPECT_EQ(MuxClock::difference27M(before, after), -(15 * 300 + 7));
    MuxClock a = MuxClock::fromTicks27M(1000000);
    MuxClock b = MuxClock::fromTicks27M(250);
    EXPECT_EQ(MuxClock::difference27M(a, b), 999750);
}

struct NeededCase {
    int32_t pictures;
    int64_t audioAheadTicks;
    // A negative value stands for "zero or less", not for an exact result.
    int32_t expected;
};

TEST(Multiplexer, AudioUnitsNeededCoversOneFramePeriodBeyondThePictures) {
    const NeededCase cases[] = {
        {0, 0, 2},               // ceil(900900 x 49 / 31752000)
        {1, 0, 3},               // ceil(2 x 900900 x 49 / 31752000)
        {15, 0, 23},             // ceil(16 x 900900 x 49 / 31752000)
        {0, 2 * 900900, -1},     // audio a frame period ahead: nothing more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures);
        Mpeg2TsMultiplexer m;
        m.audioFrameDuration = 31752000;
        m.videoFramePeriod = 900900;
        m.audioInputClock.addTicks27M(c.audioAheadTicks);
        const int32_t got = m.audioUnitsNeeded(c.pictures);
        if (c.expected < 0) {
            EXPECT_LE(got, 0);
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(Multiplexer, StartDelayPlacesAudioOneOffsetAfterVideo) {
    Mpeg2TsMultiplexer m;
    m.audioStartOffset = 900900;
    m.setStartDelay(27000);
    // The delay is given in 90 kHz ticks and the offset in 27 MHz ticks, hence 27000 x 300 =
    // 8100000 for video and 9000900 for audio.
    EXPECT_EQ(m.videoPacketClock.ticks27M(), 27000 * 300);
    EXPECT_EQ(m.audioPacketClock.ticks27M(), 27000 * 300 + 900900);
    EXPECT_EQ(m.videoDecodeClock, m.videoPacketClock);
    EXPECT_EQ(m.audioInputClock, m.audioPacketClock);
}

TEST(Multiplexer, ResetDropsQueuedUnitsAndCounters) {
    Mpeg2TsMultiplexer m;
    m.reset();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const uint8_t* units[1] = {bytes};
    const int32_t sizes[1] = {4};
    const uint8_t types[2] = {1, 1};
    m.videoUnits->append(units, 1, sizes, types);
    // Gives the second reset something to clear, since a new object could pass with its initial
    // values.
    m.videoUnitsMuxed = 3;
    m.reset();
    EXPECT_EQ(m.videoUnits->count, 0);
    EXPECT_EQ(m.videoUnitsMuxed, 0);
}

}  // namespace
}  // namespace torvel::mux
