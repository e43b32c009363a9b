// The overlay base's coordinate mapping and redisplay, and the time-code
// label's text, size and side of the play head.
#include "timeline/KXTimeCodeDisplay.h"
#include "timeline/ViewOverlay.h"
#include "timeline/tests/RecordServices.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMView.h"

#include <gtest/gtest.h>

namespace {

// The shared application is set up once, before the first test of the suite. Fixtures derived from
// this one get it the same way.
class OverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
};

TEST_F(OverlayTest, MapsBetweenViewAndLocalCoordinates)
{
    auto overlay = LMMake<ViewOverlay>();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->isEnabled());
    EXPECT_EQ(overlay->coordinateSpace(), LMMakeRect(0, 0, 1, 1));
    overlay->setCoordinateSpace(LMMakeRect(0, 0, 1000, 1));
    overlay->setFrame(LMMakeRect(10, 20, 500, 40));
    // A scale is the frame's size over the space's size: 500 / 1000 = 0.5 across and 40 / 1 = 40
    // up. Local (250, 0.5) then maps to 10 + 250 * 0.5 = 135 and 20 + 0.5 * 40 = 40.
    EXPECT_FLOAT_EQ(overlay->horzScale(), 0.5f);
    EXPECT_FLOAT_EQ(overlay->vertScale(), 40.0f);
    const LMPoint view = overlay->viewPointFromLocalPoint({250, 0.5f});
    EXPECT_FLOAT_EQ(view.x, 135.0f);
    EXPECT_FLOAT_EQ(view.y, 40.0f);
    struct Case {
        LMPoint viewPoint;
        bool limit;
        LMPoint local;
    };
    // Unlimited, x 760 gives (760 - 10) / 0.5 = 1500 and y 0 gives (0 - 20) / 40 = -0.5, both
    // outside the space. With the limit they are held to its edges, 1000 and 0. The last case lies
    // inside, so the limit leaves it alone.
    for (const Case& c : {Case{{760, 0}, false, {1500, -0.5f}}, Case{{760, 0}, true, {1000, 0}},
                          Case{{0, 100}, true, {0, 1}}, Case{{135, 40}, true, {250, 0.5f}}}) {
        const LMPoint local = overlay->localPointFromViewPoint(c.viewPoint, c.limit);
        EXPECT_FLOAT_EQ(local.x, c.local.x) << c.viewPoint.x << " limit " << c.limit;
        EXPECT_FLOAT_EQ(local.y, c.local.y) << c.viewPoint.y << " limit " << c.limit;
    }
    // A space of no width: every x maps to the one origin.
    overlay->setCoordinateSpace(LMMakeRect(7, 0, 0, 1));
    // The scale is 0 rather than a division by the empty width. Both directions then fall back to
    // an origin: 7 in the space, 10 in the frame.
    EXPECT_EQ(overlay->horzScale(), 0.0f);
    EXPECT_FLOAT_EQ(overlay->localPointFromViewPoint({400, 20}, false).x, 7.0f);
    EXPECT_FLOAT_EQ(overlay->viewPointFromLocalPoint({99, 0}).x, 10.0f);
    EXPECT_FALSE(overlay->mouseDown(nullptr));
}

TEST_F(OverlayTest, AsksItsOwnerToRedrawOnlyOnChange)
{
    auto owner = LMMake<LMView>(LMMakeRect(0, 0, 600, 100));
    auto overlay = LMMake<ViewOverlay>();
    overlay->setFrame(LMMakeRect(10, 20, 500, 40));
    // No owner: nothing asked, nothing fails.
    overlay->setIsVisible(false);
    overlay->setOwnerView(owner.get());
    // Clears the mark left by setting up, so that the next check sees only what the call under
    // test asks for. The same reset comes before the later steps.
    owner->setNeedsDisplay(false);
    // The overlay is already hidden, so setting the same value asks for nothing.
    overlay->setIsVisible(false);
    EXPECT_FALSE(owner->needsDisplay());
    overlay->setIsVisible(true);
    EXPECT_TRUE(owner->needsDisplay());
    owner->setNeedsDisplay(false);
    overlay->setIsEnabled(false);
    EXPECT_TRUE(owner->needsDisplay());
    owner->setNeedsDisplay(false);
    // An overlay with no width covers nothing, so neither the new frame nor the explicit request
    // marks the owner.
    overlay->setFrame(LMMakeRect(10, 20, 0, 40));
    overlay->setNeedsDisplay();
    EXPECT_FALSE(owner->needsDisplay());
}

// RecordNames stands in for the time-code service: it notes the frames it is asked about, and the
// tests count on the text 0:01:12 whatever the frame.
class TimeCodeTest : public OverlayTest {
protected:
    timelinetest::RecordNames names;
    LMRef<LMView> view = LMMake<LMView>(LMMakeRect(0, 0, 250, 30));

    // Measures the expected text with the same font call, so the expectations hold whatever the
    // metrics of the system font are.
    float textWidth(float size)
    {
        LMStringAttributes attributes;
        attributes.font = LMFont::systemFontOfSize(size);
        return LMStringSize("0:01:12", attributes).width;
    }
};

TEST_F(TimeCodeTest, LabelSitsRightOfThePlayHeadAndFlipsWhenThereIsNoRoom)
{
    const float width = textWidth(10);
    ASSERT_GT(width, 0.0f);
    const LMRect bounds = LMMakeRect(0, 5, 400, 30);
    // The visible right edge (250) limits before the strip's (400).
    struct Case {
        float playHeadX;
        float expectedX;
    };
    // The label starts 2 points past the 4-point play head, at exact + 6, and so ends right at
    // 250. One point further on it no longer fits and flips to the left, ending 2 points before
    // the play head.
    const float exact = 250 - 2 - width - 4; // room exactly the text's width
    for (const Case& c : {Case{100, 106}, Case{exact, exact + 6}, Case{exact + 1, exact + 1 - width - 2},
                          Case{240, 240 - width - 2}}) {
        const LMRect rect =
            KXTimeCodeDisplay::rectForFrames(1812, view.get(), 10, bounds, LMMakeRect(c.playHeadX, 0, 4, 40));
        EXPECT_FLOAT_EQ(rect.origin.x, c.expectedX) << c.playHeadX;
        EXPECT_FLOAT_EQ(rect.origin.y, 5.0f);
        EXPECT_FLOAT_EQ(rect.size.width, width);
    }
    // The frame count reaches the time-code service unchanged.
    EXPECT_EQ(names.timecodeFrames.back(), 1812);
    // A strip lower than the text clips the height, never the width.
    const LMRect low = KXTimeCodeDisplay::rectForFrames(0, view.get(), 10, LMMakeRect(0, 0, 400, 3),
                                                        LMMakeRect(10, 0, 4, 40));
    EXPECT_FLOAT_EQ(low.size.height, 3.0f);
    EXPECT_FLOAT_EQ(low.size.width, width);
}

TEST_F(TimeCodeTest, PointSizeZeroIsTheSmallSystemSizeAndNullAddressesAreLeftAlone)
{
    LMRect rect{};
    LMRef<LMString> text;
    LMStringAttributes attributes;
    KXTimeCodeDisplay::getTimeCodeInfoForFrames(3, view.get(), 0, LMMakeRect(0, 0, 400, 30),
                                                LMMakeRect(0, 0, 4, 30), &rect, &text, &attributes);
    EXPECT_EQ(text->utf8(), "0:01:12");
    ASSERT_TRUE(attributes.font);
    // Size 0 must lead to a real font in the returned attributes, and the width is checked against
    // that same size, so text and rectangle agree.
    EXPECT_EQ(attributes.font->pointSize(), LMFont::smallSystemFontSize());
    EXPECT_FLOAT_EQ(rect.size.width, textWidth(LMFont::smallSystemFontSize()));
    // Emptied first, so that the check below shows that with no address to fill not even the time
    // code is asked for.
    names.timecodeFrames.clear();
    KXTimeCodeDisplay::getTimeCodeInfoForFrames(3, view.get(), 10, LMMakeRect(0, 0, 400, 30),
                                                LMMakeRect(0, 0, 4, 30), nullptr, nullptr, nullptr);
    EXPECT_TRUE(names.timecodeFrames.empty());
}

} // namespace
