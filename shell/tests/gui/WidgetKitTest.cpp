// The widget kit in a real window: a window holding one of each widget and
// the drawing utilities, saved as a screenshot; themed buttons choosing
// their images by the pointer in a key window, and their tracking
// rectangles; rollover buttons swapping under the pointer.
#include "ShellGuiSupport.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMAppearance.h"
#include "platform/loom/views/LMDisplayFade.h"
#include "shell/EtchedText.h"
#include "shell/GraphicalButton.h"
#include "shell/KXImageUtil.h"
#include "shell/LMImageMatrix.h"
#include "shell/RolloverButton.h"
#include "shell/ScreenFader.h"
#include "shell/UIElement.h"
#include "shell/UserInterfaceUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Handed to the UI element by address, so they live at namespace scope and outlast every fixture.
const LMSelectorName kNormalAction{"paneNormal:"};
const LMSelectorName kSelectedAction{"paneSelected:"};

// A view that draws each of the drawing utilities.
class UtilitiesView : public LMView {
public:
    using LMView::LMView;
    void drawRect(LMRect) override
    {
        LMColor::colorWithDeviceWhite(0.85f, 1.0f)->set();
        LMRectFill(bounds());
        UserInterfaceUtil::drawFancyRenderProgressInRect(LMMakeRect(10, 142, 200, 8), 0.6f);
        UserInterfaceUtil::drawBevelBoxInRect(LMMakeRect(10, 30, 90, 50), LMColor::colorWithDeviceRed(0.2f, 0.3f, 0.5f, 1).get(),
                                              nullptr, LMCompositeSourceOver, 1.0f);
        UserInterfaceUtil::frameRect(LMMakeRect(110, 30, 100, 50), LMColor::redColor().get(), LMColor::greenColor().get(),
                                     LMColor::blueColor().get(), LMColor::yellowColor().get(), LMColor::blackColor().get(),
                                     LMColor::blackColor().get(), LMColor::blackColor().get(), LMColor::blackColor().get(), true);
        UserInterfaceUtil::drawHorzScaledWidgetInRect(
            LMMakeRect(10, 90, 200, 22), KXImageUtil::imageNamed("HorzPushButton-Left-Pressed-Blue").get(),
            KXImageUtil::imageNamed("HorzPushButton-Center-Pressed-Blue").get(),
            KXImageUtil::imageNamed("HorzPushButton-Right-Pressed-Blue").get(), nullptr, LMCompositeSourceOver, 1.0f, true);
        UserInterfaceUtil::drawStringCenteredOverPoint(LMString::string("Centred title").get(), LMMakePoint(110, 124),
                                                       LMFont::boldSystemFontOfSize(13).get(), LMColor::whiteColor().get(),
                                                       LMColor::darkGrayColor().get());
        // A two-digit and a five-digit count, to draw both a short and a long badge.
        UserInterfaceUtil::drawNumericBadgeForCount(42, LMMakeRect(0, 0, 120, 200));
        UserInterfaceUtil::drawNumericBadgeForCount(12345, LMMakeRect(0, 0, 230, 200));
    }
};

LMRef<LMImage> paneArtwork()
{
    // Two columns (resting, pressed) by three rows (normal, selected blue,
    // selected graphite), drawn with the drawing calls.
    LMRef<LMImage> art = LMImage::imageWithSize(LMMakeSize(96, 144));
    // Drawing goes into the image from here until unlockFocus, so the two calls must stay paired
    // around the loops.
    art->lockFocus();
    // Indexed by row, then column, then red, green and blue.
    const float shades[3][2][3] = {{{0.75f, 0.75f, 0.78f}, {0.55f, 0.55f, 0.6f}},
                                   {{0.35f, 0.6f, 0.95f}, {0.2f, 0.4f, 0.8f}},
                                   {{0.6f, 0.65f, 0.7f}, {0.45f, 0.5f, 0.55f}}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
            const float* c = shades[row][column];
            LMColor::colorWithDeviceRed(c[0], c[1], c[2], 1)->set();
            // Each cell is 48 by 48, with a 4-point margin that leaves a 40-point square. Counting
            // rows as 2 - row gives the first row the highest y: row 0 starts at y 100, row 2 at y
            // 4, and column 1 starts at x 52.
            LMRectFill(LMMakeRect(column * 48.0f + 4, (2 - row) * 48.0f + 4, 40, 40));
        }
    art->unlockFocus();
    return art;
}

// Builds a fresh window with all the widgets for each test and makes it key before the body runs.
// The tests share no widgets, so each may change states and hide the window freely.
class WidgetKitWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = LMMake<LMWindow>(LMMakeRect(80, 80, 520, 360), LMTitledWindowMask);
        LMView* content = window->contentView();

        utilities = LMMake<UtilitiesView>(LMMakeRect(10, 190, 240, 160));
        content->addSubview(utilities.get());

        graphical = LMMake<GraphicalButton>(LMMakeRect(280, 300, 60, 30));
        KXStateImageNames names;
        // Three different existing images stand for the states. The pointer test recognises the
        // state being shown by comparing image pointers, so off and offRollover must not name the
        // same image.
        names.off = "clip_badge-count1-99";
        names.offRollover = "clip_badge-count100-999";
        names.on = "clip_badge-count10000";
        graphical->setImageNamesForTheme(LMAppearanceBlueThemeIdentifier, names);
        graphical->setButtonType(LMPushOnPushOffButton);
        content->addSubview(graphical.get());

        push = LMMake<HorzGraphicalPushButton>(LMMakeRect(270, 240, 160, 30));
        push->setTitle("Share Movie");
        content->addSubview(push.get());

        // The frame is 48 by 48 to match one cell of the artwork: 96 / 2 columns by 144 / 3 rows.
        rollover = RolloverButton::rolloverButtonWithFrame(LMMakeRect(280, 130, 48, 48));
        content->addSubview(rollover.get());
        // The size is a count of cells, columns first, and must agree with the layout paneArtwork
        // draws.
        matrix = LMMake<LMImageMatrix>(paneArtwork().get(), LMMakeSize(2, 3));
        element = UIElement::elementWithView(rollover.get());
        element->configureRolloverWith2By3(matrix.get(), &kNormalAction, &kSelectedAction);
        // Set once the images are configured; the drawing test reads this state back.
        element->setState("Selected");

        etched = LMMake<EtchedText>(LMMakeRect(270, 80, 200, 20));
        etched->setStringValue("12.4 GB available");
        etched->setTextColor(LMColor::colorWithDeviceWhite(0.25f, 1).get());
        etched->setHasBoldFont(true);
        content->addSubview(etched.get());

        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        // The tracking checks depend on the window being key.
        ASSERT_TRUE(LMTestInput::showAndWaitForKey(window.get()));
    }
    void TearDown() override
    {
        // Takes the window off the screen before the fixture's members let go of it. The themed
        // button test has already hidden it by this point.
        window->orderOut(nullptr);
        LMLateReleasePool drain;
    }

    // Declared first, so destroyed last: the doubles stay installed while the widgets and the
    // window below are released.
    ShellGui::Services services;
    LMRef<LMWindow> window;
    LMRef<UtilitiesView> utilities;
    LMRef<GraphicalButton> graphical;
    LMRef<HorzGraphicalPushButton> push;
    LMRef<RolloverButton> rollover;
    LMRef<LMImageMatrix> matrix;
    LMRef<UIElement> element;
    LMRef<EtchedText> etched;
};

TEST_F(WidgetKitWindow, OneOfEachWidgetIsDrawn)
{
    // Gives the loop time to draw. The push button composes its images while drawing, so the image
    // checks further down would fail without it.
    LMTestInput::spin(0.3);
    const std::string shot = LMTestInput::saveScreenshot(window.get(), "shell-widget-kit");
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(LMTestInput::nonBlankShare(shot), 0.05);
    EXPECT_EQ(element->state(), "Selected");
    EXPECT_TRUE(push->image()) << "the push button composed its images when drawn";
    // The image has a whole number of points, so the frame's width is rounded down before
    // comparing; here 160 stays 160.
    EXPECT_EQ(push->image()->size().width, std::floor(push->frame().size.width));
}

TEST_F(WidgetKitWindow, ThemedButtonFollowsThePointerInTheKeyWindow)
{
    LMTestInput::spin(0.2);
    EXPECT_NE(graphical->trackingTag(), 0) << "installed while the window is key and visible";
    std::string key, alternate;
    // The pointer is placed and a move event is sent to the same spot, the middle of the 60 by 30
    // button. The other test of pointer tracking sends move events alone.
    LMTestInput::warpPointer(graphical.get(), LMMakePoint(30, 15));
    LMTestInput::move(graphical.get(), LMMakePoint(30, 15));
    LMTestInput::spin(0.2);
    // Fills in two keys, one for the image at rest and one for the pressed image. The first part
    // follows the button's state, off or on, and "Rollover" is added to the resting key while the
    // pointer is over the button.
    graphical->getAppropriateKey(&key, &alternate);
    EXPECT_EQ(key, ".offRollover");
    EXPECT_EQ(alternate, ".offPressed");
    // The swap arrives through the run loop, so this polls for up to 2 seconds. Its result is
    // ignored because the expectation after it decides, and reports both pointers on failure.
    LMTestInput::waitFor([&] { return graphical->image() == KXImageUtil::imageNamed("clip_badge-count100-999").get(); }, 2);
    EXPECT_EQ(graphical->image(), KXImageUtil::imageNamed("clip_badge-count100-999").get());

    // The pointer has not moved, so changing the state alone must turn .offRollover into
    // .onRollover.
    graphical->setState(LMOnState);
    graphical->getAppropriateKey(&key, &alternate);
    EXPECT_EQ(key, ".onRollover");
    EXPECT_EQ(alternate, ".onPressed");

    // Window position (15, 195), well clear of the button, which spans x 280 to 340 and y 300 to
    // 330.
    LMTestInput::warpPointer(utilities.get(), LMMakePoint(5, 5));
    LMTestInput::move(utilities.get(), LMMakePoint(5, 5));
    LMTestInput::spin(0.2);
    graphical->getAppropriateKey(&key, &alternate);
    EXPECT_EQ(key, ".on");
    graphical->setState(LMOffState);
    graphical->getAppropriateKey(&key, &alternate);
    EXPECT_EQ(key, ".off");

    window->orderOut(nullptr);
    LMTestInput::spin(0.2);
    // Called directly so that the check does not depend on the button noticing by itself that its
    // window has gone.
    graphical->rebuildTrackingRect();
    EXPECT_EQ(graphical->trackingTag(), 0) << "removed once the window is no longer key and visible";
}

TEST_F(WidgetKitWindow, RolloverButtonSwapsUnderThePointer)
{
    LMTestInput::spin(0.2);
    // Read before the move event, as the image that must come back when the pointer leaves. Both
    // comparisons are of identity, not of pixels.
    LMImage* resting = rollover->image();
    ASSERT_TRUE(rollover->rolloverImage());
    EXPECT_NE(rollover->trackingTag(), 0);
    LMTestInput::move(rollover.get(), LMMakePoint(20, 20));
    LMTestInput::waitFor([&] { return rollover->image() == rollover->rolloverImage(); }, 2);
    EXPECT_EQ(rollover->image(), rollover->rolloverImage());
    // The event goes to another view, yet the button has to notice that the pointer left it.
    LMTestInput::move(utilities.get(), LMMakePoint(5, 5));
    LMTestInput::waitFor([&] { return rollover->image() == resting; }, 2);
    EXPECT_EQ(rollover->image(), resting);
}

} // namespace

namespace {

TEST(ScreenFader, FadesOutAndBackAndForgetsARefusedReservation)
{
    ScreenFader::fadeOutWithDuration(0.1f, true, 30.0f);
    // Kept by the test because the next fade-out overwrites the fader's own token with 0. Without
    // this copy nothing could fade the displays back in or release them.
    const uint32_t held = ScreenFader::reservationToken();
    // Fatal, since the rest of the test works with this token.
    ASSERT_NE(held, 0u);
    EXPECT_FLOAT_EQ(LMDisplayFadeBlend(), 1.0f);

    // A second fade-out is refused while the displays are reserved: its
    // token is 0, so the fade-in after it does nothing.
    ScreenFader::fadeOutWithDuration(0.1f, true, 5.0f);
    EXPECT_EQ(ScreenFader::reservationToken(), 0u);
    ScreenFader::fadeInWithDuration(0.1f, true);
    EXPECT_FLOAT_EQ(LMDisplayFadeBlend(), 1.0f);

    // The holder's own token still fades back and gives the displays up.
    EXPECT_TRUE(LMDisplayFade(held, 0.1f, 1.0f, 0.0f, 0, 0, 0, true));
    EXPECT_FLOAT_EQ(LMDisplayFadeBlend(), 0.0f);
    EXPECT_TRUE(LMReleaseDisplayFadeReservation(held));
    // A token is good for one release; the second attempt is turned down.
    EXPECT_FALSE(LMReleaseDisplayFadeReservation(held));

    // This fade is started with false, so only the token is checked after it: the blend may still
    // be on its way to 1.
    ScreenFader::fadeOutWithDuration(0.05f, false, 20.0f);
    EXPECT_NE(ScreenFader::reservationToken(), 0u);
    ScreenFader::fadeInWithDuration(0.05f, true);
    // A fade-in with a valid token also gives up the reservation, which the acquisition below
    // confirms.
    EXPECT_EQ(ScreenFader::reservationToken(), 0u);
    EXPECT_FLOAT_EQ(LMDisplayFadeBlend(), 0.0f);
    EXPECT_NE(LMAcquireDisplayFadeReservation(0.5f), 0u) << "free again";
    // The token just acquired was not kept, so that reservation can end only by running out: 0.7
    // seconds outlasts its 0.5.
    LMTestInput::spin(0.7);
    EXPECT_NE(LMAcquireDisplayFadeReservation(0.5f), 0u) << "an expired reservation gives itself up";
    // Lets the last reservation expire too, so that the displays are not left reserved for
    // whatever test runs next.
    LMTestInput::spin(0.7);
}

} // namespace
