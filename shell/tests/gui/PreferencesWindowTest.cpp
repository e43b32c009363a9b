// The preferences window: what showing it disables or stores for the
// machine and the project's format, the frame-rate pop-up, and the window
// fitted to each tab with its top edge kept.
#include "ShellGuiSupport.h"

#include "platform/loom/runloop/LMLateReleasePool.h"
#include "shell/KXPreferences.h"
#include "shell/KXPreferencesController.h"
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

namespace {

using ShellGui::text;

class FormatServices : public ShellGui::Services {
public:
    // Tests change this before showWindow, which is where the controller is expected to read it.
    // The starting 1 is a format that needs no tweencode.
    uint8_t format = 1;
    uint8_t KXGetVideoFormatId() override { return format; }
    bool formatRequiresTweencode(uint8_t formatId) override
    {
        // These are the four ids for which the quality test expects the HDV tab. Any other id,
        // such as 1 or 6, answers false and leads to the DV tab.
        return formatId == 4 || formatId == 7 || formatId == 9 || formatId == 10;
    }
};

class PreferencesWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        controller->closeWindow();
        LMLateReleasePool drain;
    }
    // Declared before the controller, so the services exist when the controller is made and
    // outlast the fixture's reference to it.
    FormatServices services;
    LMRef<KXPreferencesController> controller = LMMake<KXPreferencesController>();
};

TEST_F(PreferencesWindowTest, ASlowMachineTurnsCentringOffAndKeepsItOff)
{
    // Starting from true means that the false read back below can only come from showing the
    // window.
    KXPreferences::setCenterPlayHeadDuringPlayback(true);
    services.neighbours().fastMachine = false;
    controller->showWindow(nullptr);
    EXPECT_FALSE(KXPreferences::shouldCenterPlayHeadDuringPlayback());
    EXPECT_FALSE(controller->mKeepPlayHeadCenteredCB->isEnabled());
    EXPECT_EQ(controller->mKeepPlayHeadCenteredCB->state(), 0);
    // The box is judged anew on each show, so the same controller has to enable it again once the
    // machine counts as fast.
    services.neighbours().fastMachine = true;
    controller->showWindow(nullptr);
    EXPECT_TRUE(controller->mKeepPlayHeadCenteredCB->isEnabled());
}

TEST_F(PreferencesWindowTest, TheQualityChoiceFollowsTheProjectFormat)
{
    struct Case {
        uint8_t format;
        const char* tab;
        const char* high;
        const char* highest;
    };
    // All cases run on one controller, so each show has to replace what the last one left: the
    // titles change between 720p and 1080i, and the DV cases at the end have to leave the HDV tab
    // again.
    for (const Case& c : {Case{4, "HDV", "PrefsQuality_HDV720pHigh", "PrefsQuality_HDV720pHighest"},
                          Case{9, "HDV", "PrefsQuality_HDV720pHigh", "PrefsQuality_HDV720pHighest"},
                          Case{7, "HDV", "PrefsQuality_HDV1080iHigh", "PrefsQuality_HDV1080iHighest"},
                          Case{10, "HDV", "PrefsQuality_HDV1080iHigh", "PrefsQuality_HDV1080iHighest"},
                          Case{1, "DV", nullptr, nullptr}, Case{6, "DV", nullptr, nullptr}}) {
        SCOPED_TRACE(c.format);
        services.format = c.format;
        controller->showWindow(nullptr);
        EXPECT_EQ(controller->mQualityHDV_DVTabView->selectedTabViewItem()->identifier(), c.tab);
        // The DV cases carry null titles, so the HDV cells are compared only where a title key
        // exists.
        if (c.high) {
            EXPECT_EQ(controller->mQualityHDV_HighCell->title()->utf8(), text(c.high));
            EXPECT_EQ(controller->mQualityHDV_HighestCell->title()->utf8(), text(c.highest));
        }
    }
}

TEST_F(PreferencesWindowTest, WithoutFieldBlendingItsQualityBecomesHigh)
{
    for (const bool blending : {true, false}) {
        SCOPED_TRACE(blending);
        // Stored again on each pass, so that both start from 2. With blending the 2 stays and its
        // cell is on; without it the show itself stores 1 and leaves the cell disabled and off.
        KXPreferences::setPlaybackQuality(2);
        services.neighbours().fieldBlending = blending;
        controller->showWindow(nullptr);
        EXPECT_EQ(KXPreferences::playbackQuality(), blending ? 2 : 1);
        EXPECT_EQ(controller->mFieldBlendingButtonCell->isEnabled(), blending);
        EXPECT_EQ(controller->mFieldBlendingButtonCell->state(), blending ? 1 : 0);
    }
}

TEST_F(PreferencesWindowTest, TheFrameRatePopUpStoresItsTagAndShowsTheStoredOne)
{
    controller->showWindow(nullptr);
    LMPopUpButton& popup = *controller->mDefaultFrameRateButton;
    // Going from 1 to 0 and back makes the later passes change the stored tag, so a default that
    // happens to equal the first tag cannot carry the test.
    for (const int32_t tag : {1, 0, 1}) {
        SCOPED_TRACE(tag);
        popup.selectItemWithTag(tag);
        popup.sendAction();
        EXPECT_EQ(KXPreferences::getDefaultVideoFrameRateMenuItem(), tag);
        // Selects the other tag, 0 for 1 and 1 for 0, without sending the action. The pop-up now
        // disagrees with the preference, and only a show that reloads the stored tag can bring it
        // back.
        popup.selectItemWithTag(1 - tag);
        controller->showWindow(nullptr);
        EXPECT_EQ(popup.selectedItem()->tag(), tag);
    }
}

TEST_F(PreferencesWindowTest, EachTabFitsTheWindowUnderItsTopEdge)
{
    // The expected height is 272: the first rectangle's height 150, its y origin 20 counted twice,
    // the 80 passed last, and 2 more.
    EXPECT_FLOAT_EQ(KXPreferencesController::fittedWindowHeight(LMMakeRect(20, 100, 200, 150), LMMakeRect(0, 0, 400, 270), 80),
                    150 + 2 * 20 + 80 + 2);
    controller->showWindow(nullptr);
    LMWindow* window = controller->window();
    const LMRect general = window->frame();
    EXPECT_EQ(controller->mTabView->selectedTabViewItem()->identifier(), "General");
    controller->switchToTab("Playback", true);
    const LMRect playback = window->frame();
    EXPECT_EQ(controller->mTabView->selectedTabViewItem()->identifier(), "Playback");
    EXPECT_LT(playback.size.height, general.size.height);
    // The top edge is origin.y plus height, so a window that gets 50 shorter has to have its
    // origin raised by 50 to keep that edge in place.
    EXPECT_FLOAT_EQ(playback.origin.y + playback.size.height, general.origin.y + general.size.height);
    EXPECT_FLOAT_EQ(playback.origin.x, general.origin.x);
    // Choosing the tab that is already selected must not fit the window a second time with another
    // result, or its height would drift with repeated clicks.
    controller->switchToTab("Playback", true);
    EXPECT_EQ(window->frame().size.height, playback.size.height);
    controller->switchToTab("General", false);
    EXPECT_FLOAT_EQ(window->frame().size.height, general.size.height);
    EXPECT_EQ(KXPreferencesController::toolbarItems().size(), 3u);
}

} // namespace
