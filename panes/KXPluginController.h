#pragma once
// What the titles, transitions and effects panes share: the plug-in lists
// built once and shown as outlines grouped by menu group, a click in a list
// (the plug-in selected, its information loaded into the pane, a preview),
// the render timer that the panes start after applying, and the base of the
// three pane controllers (the pane's page, its custom and file buttons,
// tagged controls shown and hidden, a plug-in always selected).
#include "effects/RKPluginRecords.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/views/LMTextField.h"

#include <cstdint>
#include <mutex>

class KXListDataSource;
class KXPluginDirectionView;
class KXTimelineVideoTrack;

// What the panes share: the timeline's video track (nil before the
// timeline is made), the current format's frame rate (25 without one) and
// a caption label of the size at the frame in the page.
KXTimelineVideoTrack* KXPaneVideoTrack();
double KXPaneFrameRate();
LMRef<LMTextField> KXPaneCaption(LMView* page, LMRect frame, float size);
// A seconds:frames formatter from minimum to maximum seconds.
LMRef<LMNumberFormatter> KXPaneDurationFormatter(double minimum, double maximum);
// Either a pane's live preview or its black placeholder in front.
void KXShowLivePreview(LMView* live, LMView* black, bool showLive);

// The outlines' tags, also the tags of previewLarge's senders.
enum : int32_t { kKXEffectsListTag = 0, kKXTransitionsListTag = 1, kKXTitlesListTag = 2 };
// Tags within a pane's page.
enum : int32_t { kKXCustomButtonTag = 30, kKXFileButtonTag = 31 };

// The rows of an outline over a plug-in list: each record wrapped in a
// KXListItem, appended to the group row named by its group header (made
// where the header or the first member comes) or to the rows themselves.
LMRef<LMMutableArray> KXPluginRowsForList(_PluginRec* first);
// The members of the group row with that name, made at the end when there
// is none.
LMMutableArray* KXItemsForGroupName(const LMString* name, LMMutableArray* rows);

// How a pane's plug-in is previewed in a view: the plug-in, the view (a
// pane's live preview or the monitor's view), the preview type (1 one
// frame, 2 the whole effect), the quality and whether a click started it;
// answers whether it ran. The program installs the live previewer; without
// one nothing is previewed and the panes keep their black placeholders.
using KXPluginPreviewer = bool (*)(_PluginRec* plugin, LMView* view, int32_t type, int32_t quality, bool activeClick);
void KXSetPluginPreviewer(KXPluginPreviewer previewer);

class KXPluginControllerCommon : public LMResponder {
public:
    // The pane's page in the plug-in tab view.
    LMView* tabView() const noexcept { return mTabView.get(); }
    void setTabView(LMView* view);
    LMButton* customButton() const noexcept { return mCustomButton.get(); }
    LMButton* fileButton() const noexcept { return mFileButton.get(); }

    virtual _PluginRec* selectedPlugin() { return nullptr; }
    virtual LMOutlineView* outlineView() { return nullptr; }

    // Hides the first view of the page with the tag.
    void removeControlWithTag(int32_t tag);
    // Sets the control's value and shows it.
    void addControl(LMControl* control, float value);
    // The custom button (titled by the plug-in) with flags 0x1000, the file
    // button with 0x800; neither without information.
    void updateCustomAndFileButtons(const _RKAppPluginInfo* info);
    // Selects the first plug-in row when nothing is selected and handles it
    // as a click without preview.
    void insureItemSelected();

protected:
    // The pane's page at the frame's size (made once); nil when it was made
    // before.
    LMView* beginPage(LMRect frame);
    // The outline in a scroll view at the frame, its rows filled by the
    // shared controller; the custom and file buttons at their frames.
    LMOutlineView* makeOutline(LMView* page, LMRect frame, int32_t tag);
    void makeCustomAndFileButtons(LMView* page, LMRect custom, LMRect file);

    LMRef<LMView> mTabView;
    LMRef<LMButton> mCustomButton;
    LMRef<LMButton> mFileButton;
    LMRef<LMScrollView> mOutlineScroll;
    LMRef<LMOutlineView> mOutline;
};

class KXPluginController {
public:
    static KXPluginController& sharedInstance();

    // Builds the plug-in lists and fills the three outlines once; later
    // calls only pass the lock.
    void ensurePluginUserInterfaceInitialized();
    // The outline's rows, cells and data source over the list.
    void loadOutlineView(LMOutlineView* outline, _PluginRec* first);

    // The outlines' action: previews unless the monitor plays.
    void pluginsOutlineClicked(LMOutlineView* outline);
    void pluginsOutlineClicked(LMOutlineView* outline, bool preview, bool activeClick);
    // The pane's selected plug-in (by the sender's tag) in the monitor.
    void previewLarge(int32_t tag);

    bool previewPlugin(_PluginRec* plugin, LMView* view, int32_t type, int32_t quality, bool activeClick = false);
    bool previewPluginQuick(_PluginRec* plugin, LMView* view) { return previewPlugin(plugin, view, 2, 256); }

    // The allowed and default directions of the plug-in, made current.
    void setDirectionFromInfo(const _RKAppPluginInfo& info, KXPluginDirectionView* view);
    // The field shows the UTF-8 text (empty for none).
    static void setLabel(LMTextField* field, const char* text);
    // A slider spanning 0 to 10 seconds, from frames at the format's rate.
    static void setSlider(LMSlider* slider, int32_t frames, bool invert);

    // Starts the render timer unless it runs; after anything is queued.
    void renderPlugins();
    // The render timer found the queue empty: the effects pane's Apply and
    // the viewer movie follow the new clips.
    void renderingFinished();

private:
    KXPluginController() = default;
    std::mutex mInitLock;
    bool mPluginUserInterfaceInitialized = false;
    // The rows of the three outlines, kept while the outlines show them.
    LMRef<LMMutableArray> mRows[3];
    LMRef<KXListDataSource> mSources[3];
};
