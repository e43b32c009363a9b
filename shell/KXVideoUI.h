#pragma once
// The video format options under the new-project panel: a pop-up of format
// families (tag 90), a second pop-up (91), the chosen format's description
// (93) and its frame height (95) and width (96). Every control is found by
// its tag among the accessory view's direct subviews; the frame rate comes
// from the "DefaultVideoFrameRate" preference, and the chosen format is
// stored as the "DefaultVideoFormat" preference.
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

#include <cstdint>

class KXVideoUI {
public:
    KXVideoUI() = delete;

    // Item tags of the format pop-up.
    static constexpr int32_t kDV = 850, kHDV1080i = 851, kHDV720p = 852, kMPEG4 = 853, kWebCamera = 854,
                             kSecondMenuItem = 855, kDVWide = 859;
    // The check box that shows the options; it stays when they are folded.
    static constexpr int32_t kAdvancedOptionsBox = 7654;

    // The options view with its controls, 101 points high.
    static LMRef<LMView> makeOptionsView(float width);

    static void prepareViewForPrefs(LMView*) {}
    static LMView* getNewProjectWidget(int32_t tag, LMView* view);
    // 0 when there is no such pop-up or nothing is selected.
    static int32_t getNewProjectMenusSelectedItemTag(int32_t tag, LMView* view);
    static void setNewProjectMenusSelectedItemTag(int32_t tag, int32_t itemTag, LMView* view);
    static void setMenuEnabled(int32_t tag, bool enable, LMView* view);
    static LMTextField* getCustomSaveViewTextField(LMView* view);
    static bool prefsAre25fps();
    // The format id the options stand for.
    static int32_t getCurrentId(LMView* view);
    static void updatePictures(LMView* view);
    static void updateNewProjectFormatOptions(LMView* view, bool updatePrefs, bool readFromPrefs);
    static void updateDefaultVideoFormatBasedOnUserChoices(LMView* view);
    // Folds the options down to 13 points (or out to 101), keeping the
    // panel's top edge in place.
    static void hideAdvancedOptionsGuts(bool hide, LMView* view, LMWindow* panel);
};
