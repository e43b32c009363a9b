#pragma once
// The preferences window: a strip of three tab buttons (General, Importing,
// Playback) over a tab view without tabs, the window's height fitted to the
// shown tab. Each control shows and writes one preference at once; the
// controller adds what the stored values cannot say alone: choices the
// machine or the project's format cannot use are disabled or hidden, the
// default frame rate pop-up follows its preference, the playback quality
// shows the HDV or the DV choice, clips are redrawn after a display
// preference changed and the video play-through is re-applied.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMWindowController.h"

#include <string>
#include <string_view>
#include <vector>

class KXPreferencesController : public LMWindowController {
public:
    KXPreferencesController();

    // The tab buttons' identifiers and the tabs they show, in order.
    struct ToolbarItem {
        const char* identifier;
        const char* labelKey;
        const char* imageName;
        const char* tab;
    };
    static const std::vector<ToolbarItem>& toolbarItems();
    // The HDV quality titles' keys for a format (720p for 4 and 9).
    static std::pair<const char*, const char*> hdvQualityTitleKeys(int32_t formatId);
    // The window height that keeps the margin above the controls below them
    // too: U the union of the tab view's subviews' frames, B its bounds,
    // chrome everything of the window's height that is not the tab view.
    static float fittedWindowHeight(LMRect unionOfSubviews, LMRect bounds, float chrome);

    void showWindow(LMObject* sender) override;
    bool windowIsVisible();
    void closeWindow();
    void makeSureFrameRateIsSetCorrectly();
    // Shows the tab and fits the window to it, keeping its top edge.
    void switchToTab(std::string_view identifier, bool animate);

    void frameRatePrefChanged(LMObject* sender);
    void prefChangedSoRedrawClips(LMObject* sender);
    void videoPlayThroughChanged(LMObject* sender);

    // Outlets of the layout.
    LMRef<LMTabView> mTabView;
    LMRef<LMButton> mKeepPlayHeadCenteredCB;
    LMRef<LMPopUpButton> mDefaultFrameRateButton;
    LMRef<LMButton> mFieldBlendingButtonCell;
    LMRef<LMTabView> mQualityHDV_DVTabView;
    LMRef<LMButton> mQualityHDV_HighCell;
    LMRef<LMButton> mQualityHDV_HighestCell;
    // The tab strip's buttons, in toolbar order.
    std::vector<LMRef<LMButton>> mToolbarButtons;
    // The check boxes and radio groups and the preference each shows.
    struct Binding {
        LMRef<LMButton> button;
        std::string key;
        int32_t value; // a radio button's value; -1 for a check box
    };
    std::vector<Binding> mBindings;

    // Reads every bound control's value from the stored preferences.
    void readControls();

private:
    void chooseToolbarItem(std::string_view tab);
};
