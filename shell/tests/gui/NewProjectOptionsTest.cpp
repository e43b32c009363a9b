// The new-project panel's format options: the check box folds them down to
// its own row and out again with the panel's top edge kept, and the choice
// made there is the format stored for the next project.
#include "ShellGuiSupport.h"

#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "shell/KXPreferences.h"
#include "shell/KXVideoUI.h"

#include <gtest/gtest.h>

namespace {

class NewProjectOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toolkit's application comes before the first view.
        LMApplication::sharedApplication();
        view = KXVideoUI::makeOptionsView(420);
    }
    void TearDown() override { LMLateReleasePool drain; }
    ShellGui::Services services;
    LMRef<LMView> view;
    LMButton* box() { return static_cast<LMButton*>(KXVideoUI::getNewProjectWidget(KXVideoUI::kAdvancedOptionsBox, view.get())); }
};

TEST_F(NewProjectOptionsTest, FoldingKeepsTheCheckBoxAndThePanelsTopEdge)
{
    auto panel = LMMake<LMPanel>(LMMakeRect(100, 100, 640, 521), LMTitledWindowMask);
    panel->contentView()->addSubview(view.get());
    ASSERT_NE(box(), nullptr);
    const float top = panel->frame().origin.y + panel->frame().size.height;
    const float full = panel->frame().size.height;

    KXVideoUI::hideAdvancedOptionsGuts(true, view.get(), panel.get());
    EXPECT_EQ(view->frame().size.height, 13);
    EXPECT_EQ(panel->frame().size.height, full - 88);
    EXPECT_EQ(panel->frame().origin.y + panel->frame().size.height, top);
    // Only the check box shows, whole, inside the folded view.
    for (const LMRef<LMView>& subview : view->subviews())
        EXPECT_EQ(subview->isHidden(), subview.get() != box()) << "tag " << subview->tag();
    EXPECT_GE(box()->frame().origin.y, 0);
    EXPECT_LE(box()->frame().origin.y + box()->frame().size.height, 13);

    // Folding a folded view changes no frame.
    const LMRect folded = panel->frame();
    KXVideoUI::hideAdvancedOptionsGuts(true, view.get(), panel.get());
    EXPECT_EQ(panel->frame().size.height, folded.size.height);
    EXPECT_EQ(panel->frame().origin.y, folded.origin.y);

    KXVideoUI::hideAdvancedOptionsGuts(false, view.get(), panel.get());
    EXPECT_EQ(view->frame().size.height, 101);
    EXPECT_EQ(panel->frame().size.height, full);
    EXPECT_EQ(panel->frame().origin.y + panel->frame().size.height, top);
    EXPECT_FALSE(box()->isHidden());
    EXPECT_EQ(box()->frame().origin.y, 88);
    // Nothing shown overlaps the check box's row.
    for (const LMRef<LMView>& subview : view->subviews())
        if (subview.get() != box() && !subview->isHidden())
            EXPECT_LE(subview->frame().origin.y + subview->frame().size.height, 88) << "tag " << subview->tag();
    panel->close();
}

TEST_F(NewProjectOptionsTest, TheChosenFamilyAndFrameRateGiveTheStoredFormat)
{
    struct Case {
        int32_t itemTag;
        long rateMenuItem; // 1: 25 frames a second, 0: 29.97
        int32_t format;
        const char* width;
        const char* height;
    };
    for (const Case& c : {Case{KXVideoUI::kDV, 1, 2, "720", "576"}, Case{KXVideoUI::kDV, 0, 1, "720", "480"},
                          Case{KXVideoUI::kDVWide, 1, 6, "720", "576"}, Case{KXVideoUI::kHDV1080i, 1, 10, "1440", "1080"},
                          Case{KXVideoUI::kHDV720p, 0, 4, "1280", "720"}, Case{KXVideoUI::kMPEG4, 1, 3, "640", "480"}}) {
        KXPreferences::setDefaultVideoFrameRate(c.rateMenuItem);
        KXVideoUI::setNewProjectMenusSelectedItemTag(90, c.itemTag, view.get());
        KXVideoUI::updateNewProjectFormatOptions(view.get(), true, false);
        EXPECT_EQ(KXPreferences::defaultVideoFormat(), c.format) << c.itemTag << " at " << c.rateMenuItem;
        auto* width = static_cast<LMControl*>(KXVideoUI::getNewProjectWidget(96, view.get()));
        auto* height = static_cast<LMControl*>(KXVideoUI::getNewProjectWidget(95, view.get()));
        EXPECT_EQ(width->stringValue()->utf8(), c.width);
        EXPECT_EQ(height->stringValue()->utf8(), c.height);
        // MPEG-4 has no second choice.
        auto* second = static_cast<LMControl*>(KXVideoUI::getNewProjectWidget(91, view.get()));
        EXPECT_EQ(second->isEnabled(), c.itemTag != KXVideoUI::kMPEG4);
    }
}

} // namespace
