#include "photos/KXStillFraming.h"

#include <gtest/gtest.h>

namespace {

constexpr LMRect kView{{0, 0}, {200, 150}};

TEST(StillFramingTest, ZoomingOutKeepsTheViewCovered)
{
    // 1.514 → 1.2 at offset (30, 0): the 240 × 180 picture centred on
    // (130, 75) has its left edge at 10, so the offset becomes (20, 0).
    const LMPoint o = KXOffsetAfterZoom(kView, 1.514f, 1.2f, LMMakePoint(30, 0));
    EXPECT_NEAR(o.x, 20.0f, 1e-4);
    EXPECT_NEAR(o.y, 0.0f, 1e-4);
    const LMRect r = KXFramingImageRect(kView, 1.2f, o);
    EXPECT_NEAR(r.origin.x, 0.0f, 1e-4);
    // Raising the zoom never moves the offset; the corner case fixes both axes.
    EXPECT_EQ(KXOffsetAfterZoom(kView, 1.2f, 1.5f, LMMakePoint(30, 20)).x, 30.0f);
    const LMPoint corner = KXOffsetAfterZoom(kView, 2.0f, 1.1f, LMMakePoint(-40, 30));
    const LMRect c = KXFramingImageRect(kView, 1.1f, corner);
    EXPECT_LE(c.origin.x, 0.0f);
    EXPECT_GE(c.origin.x + c.size.width, 200.0f - 1e-3f);
    EXPECT_LE(c.origin.y, 0.0f);
    EXPECT_GE(c.origin.y + c.size.height, 150.0f - 1e-3f);
}

TEST(StillFramingTest, DragStopsWhereThePictureLastTouchedTheView)
{
    // Zoom 1 at (0,0): a drag of 150 still overlaps; one of 250 would leave
    // the view grown by a point, so the last delta stays.
    LMPoint last = KXDragDeltaKeepingSight(kView, 1.0f, LMZeroPoint, LMMakePoint(150, 0), LMZeroPoint);
    EXPECT_EQ(last.x, 150.0f);
    last = KXDragDeltaKeepingSight(kView, 1.0f, LMZeroPoint, LMMakePoint(250, 0), last);
    EXPECT_EQ(last.x, 150.0f);
    // Touching the grown edge (200 + 1) still counts as in sight.
    EXPECT_EQ(KXDragDeltaKeepingSight(kView, 1.0f, LMZeroPoint, LMMakePoint(200.5f, 0), last).x, 200.5f);
}

TEST(StillFramingTest, ShiftLocksTheDragToOneAxis)
{
    KXDragShiftLock lock;
    lock.begin(LMMakePoint(100, 100));
    EXPECT_EQ(lock.follow(LMMakePoint(102, 101), true).x, 102.0f); // the first dragged point anchors
    // Within 6 points in both directions the picture stays at the anchor.
    LMPoint p = lock.follow(LMMakePoint(105, 104), true);
    EXPECT_EQ(p.x, 102.0f);
    EXPECT_EQ(p.y, 101.0f);
    // Farther across than up: horizontal, y held at the anchor.
    p = lock.follow(LMMakePoint(120, 108), true);
    EXPECT_EQ(p.x, 120.0f);
    EXPECT_EQ(p.y, 101.0f);
    // The axis stays while Shift is down, even when the pointer goes up more.
    p = lock.follow(LMMakePoint(121, 160), true);
    EXPECT_EQ(p.x, 121.0f);
    EXPECT_EQ(p.y, 101.0f);
    // Shift let go: free, and the next Shift chooses again (vertical now).
    p = lock.follow(LMMakePoint(121, 160), false);
    EXPECT_EQ(p.y, 160.0f);
    p = lock.follow(LMMakePoint(103, 170), true);
    EXPECT_EQ(p.x, 102.0f);
    EXPECT_EQ(p.y, 170.0f);
}

TEST(StillFramingTest, AnimationTicksOfAFiveSecondMove)
{
    const double tick = KXAnimationTickSeconds(29.97);
    const KXStillFraming start{1.0f, {0, 0}}, end{2.0f, {10, -20}};
    const KXAnimationTick last = KXAnimationAt(149, tick, 5.0f, start, end);
    EXPECT_FALSE(last.finished);
    EXPECT_NEAR(last.moving.zoom, 1.0f + 149 * tick / 5.0, 1e-4);
    EXPECT_EQ(last.endShown, 1);
    EXPECT_TRUE(KXAnimationAt(150, tick, 5.0f, start, end).finished);
    // End shows from the first tick past t = 0.5 (tick 75: 0.5005).
    EXPECT_EQ(KXAnimationAt(74, tick, 5.0f, start, end).endShown, 0);
    EXPECT_EQ(KXAnimationAt(75, tick, 5.0f, start, end).endShown, 1);
    const KXAnimationTick half = KXAnimationAt(75, tick, 5.0f, start, end);
    EXPECT_NEAR(half.moving.offset.y, -20 * 75 * tick / 5.0, 1e-3);
    EXPECT_DOUBLE_EQ(KXAnimationTickSeconds(25), 0.04);
    EXPECT_DOUBLE_EQ(KXAnimationTickSeconds(0), 1.0 / 29.97);
}

TEST(StillFramingTest, DurationsAsSecondsAndFrames)
{
    struct Case {
        float seconds;
        double rate;
        int32_t frames, expected;
    } cases[] = {
        {5.10f, 29.97, 10, 160}, // "5:10": trunc(5 × 29.97 + 0.9999 + 10)
        {5.0f, 25.0, 0, 125},
        {2.0f, 25.0, 0, 50},
        {0.2f, 29.97, 6, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXMoveFrames(c.seconds, c.rate, c.frames), c.expected) << c.seconds << " at " << c.rate;
}

TEST(StillFramingTest, DiskSpaceOfAStillImport)
{
    const uint64_t e = 3600000, frame = 144000;
    EXPECT_EQ(KXStillImportDiskSpace(3, true, 5.0f, e, frame), 600000 + e * 16); // rint(15.5) = 16
    EXPECT_EQ(KXStillImportDiskSpace(2, true, 5.0f, e, frame), 400000 + e * 10); // rint(10.5) = 10
    EXPECT_EQ(KXStillImportDiskSpace(4, false, 5.0f, e, frame), 4 * (200000 + frame));
    EXPECT_EQ(KXStillImportDiskSpace(0, true, 5.0f, e, frame), 0u);
}

TEST(StillFramingTest, SwitchClickRule)
{
    struct Case {
        KXSwitchState state;
        bool mouseUp;
        float x;
        bool flips;
    } cases[] = {
        {KXSwitchState::Start, true, 10, false}, {KXSwitchState::Start, true, 17, true},
        {KXSwitchState::Start, true, 30, true},  {KXSwitchState::End, true, 17, true},
        {KXSwitchState::End, true, 5, true},     {KXSwitchState::End, true, 20, false},
        {KXSwitchState::Start, false, 10, true}, {KXSwitchState::End, false, 30, true},
        {KXSwitchState::DisabledStart, true, 30, false}, {KXSwitchState::DisabledEnd, false, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXSwitchClickFlips(c.state, c.mouseUp, c.x, 17), c.flips) << int(c.state) << " at " << c.x;
}

} // namespace

TEST(StillFramingTest, ZoomTypedWithEitherDecimalSeparator)
{
    struct Case {
        const char* text;
        const char* localeSeparator;
        bool read;
        float zoom;
    };
    const Case cases[] = {
        {"1.5", ".", true, 1.5f},   {"1.5", ",", true, 1.5f},  {"1,5", ",", true, 1.5f},
        {" 2,25 ", ",", true, 2.25f}, {"+3", ".", true, 3.0f}, {"1,5", ".", false, 0},
        {"", ",", false, 0},        {"abc", ",", false, 0},    {"1.5x", ".", false, 0},
        {"1\u066b5", "\u066b", true, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float zoom = -1;
        EXPECT_EQ(KXZoomFromText(c.text, c.localeSeparator, &zoom), c.read);
        if (c.read)
            EXPECT_FLOAT_EQ(zoom, c.zoom);
        else
            EXPECT_EQ(zoom, -1);
    }
}
