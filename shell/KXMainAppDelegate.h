#pragma once
// The one object behind the main window's two tab views (the panes and the
// monitor area): when a pane is left or selected it stops and starts what
// the pane needs, keeps the apply, preview and update buttons of the
// effects, titles and transitions panes in step with the timeline selection
// while one of them shows, and announces the change. It is also the
// delegate of the project save panels, where it checks the name and the
// folder the user chooses, and of the outline views of the titles,
// transitions and effects lists and of the sound-effects list, where it
// decides which rows are selected, opens and closes groups on a click and
// gives the rows their icons and fonts.
#include "platform/loom/foundation/LMNotification.h"
#include "platform/loom/views/LMSavePanel.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMTableView.h"

#include <string_view>

// Posted when a pane switch leaves the audio pane unselected: the music
// browser stops its preview.
inline constexpr std::string_view KXStopSongbankPlaybackNotification = "KXStopSongbankPlaybackNotification";

class KXMainAppDelegate : public LMObject,
                          public LMTabViewDelegate,
                          public LMSavePanelDelegate,
                          public LMOutlineViewDelegate {
public:
    KXMainAppDelegate();
    ~KXMainAppDelegate() override;
    // The delegate made last; nil before the first.
    static KXMainAppDelegate* sharedInstance();

    void setMainWindowTabView(LMTabView* tabView) { mMainWindowTabView = tabView; }
    void setKSCameraTabView(LMTabView* tabView) { mKSCameraTabView = tabView; }
    LMTabView* mainWindowTabView() const noexcept { return mMainWindowTabView; }
    LMTabView* ksCameraTabView() const noexcept { return mKSCameraTabView; }

    void tabViewWillSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item) override;
    void tabViewDidSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item) override;

    void audioTabIsSelected(bool selected);
    void photosTabIsSelected(bool selected);
    void dvdTabIsSelected(bool selected);
    void cameraTabIsSelected(bool selected);
    void movieTabIsSelected(bool selected);
    void effectsTabIsSelected(bool effects, bool titles, bool transitions);

    void updateEffectsTabButtons();
    void updateTitlesTabButtons();
    void updateTransitionsTabButtons();

    // The project name check: the accepted name, or nil to reject it (after
    // one alert). folder is the panel's current folder; it may be moved out
    // of a package.
    LMRef<LMString> userEnteredFilename(LMSavePanel* panel, const LMString* filename, bool confirmed);
    // Whether the save panel lists an entry: project packages and their
    // "Media" folders are hidden.
    bool shouldShowFilename(LMSavePanel* panel, const std::string& path) override;
    bool isValidFilename(LMSavePanel* panel, const std::string& path) override;

    // List items (plug-ins, sound effects) may be selected; a group row
    // never is. Instead, every second question asked while the left button
    // comes up (one click: the outline asks twice) opens a closed group or
    // closes an open one, with the list's selection cleared.
    bool shouldSelectItem(LMOutlineView* outline, LMObject* item) override;
    // The transitions list's rows get the icon of their kind of transition;
    // the sound-effects list's group names are bold.
    void willDisplayCell(LMOutlineView* outline, LMCell* cell, LMTableColumn* column, LMObject* item) override;
    // A selection moved other than by a click in a plug-in list (the
    // keyboard) is handled as a click: the row is scrolled into view and
    // previewed unless the monitor plays.
    void outlineViewSelectionDidChange(LMNotification* notification) override;
    // No cell of these lists is edited in place.
    bool shouldEditTableColumn(LMOutlineView*, LMTableColumn*, LMObject*) override { return false; }
    // The clicks on group rows counted so far (shared by every list).
    static int32_t groupRowClickCount();
    static void setGroupRowClickCount(int32_t count);

private:
    void observeClipSelection(void (KXMainAppDelegate::*update)(), bool withClipList);
    LMTabView* mMainWindowTabView = nullptr;
    LMTabView* mKSCameraTabView = nullptr;
    // The last folder the browsing filter examined, and its answer.
    LMRef<LMString> mLastPathExamined;
    bool mLastPathShown = true;
};
