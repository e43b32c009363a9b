#pragma once
// What the timeline asks of the application controller and the monitor,
// which stand above it: the program installs one implementation at start-up,
// tests install a double. Asking while nothing is installed raises
// LMGenericException naming the entry point.
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <string_view>

class LMMenu;

class KXTimelineNeighbours {
public:
    virtual ~KXTimelineNeighbours() = default;

    // From process start until the end of the start-up sequence.
    virtual bool isLaunching();
    // `deselectAllTracks` of the controller's clip viewer and shelf.
    virtual void deselectClipViewerAndShelfTracks();
    // The monitor's `offsetFromFirstClip`: the timeline frame at which the
    // movie it shows begins.
    virtual int32_t monitorOffsetFromFirstClip();
    // The application object, the sender of the core's play-head moves.
    virtual LMObject* applicationObject();
    // The controller's `deselectEverything`.
    virtual void deselectEverything();
    // The controller's `getClipInfo:` (a double click on a cell).
    virtual void showClipInfo(LMObject* sender);
    // The controller's `updateProjectInfoGuts:` with YES (window title and
    // represented file), after a gesture on a track.
    virtual void updateProjectInfo();
    // The effects engine's render hold (`RKSetRenderingFlag` and
    // `RKClearRenderingFlag`): no finished render is put into its clip while
    // a press on a track lasts.
    virtual void setRenderingHold(bool hold);
    // The contextual menu of the controller's interface file by its name
    // ("timelineVideoClipMenu", "timelineTitleClipMenu", ...); none when
    // the program has no such menu.
    virtual LMMenu* contextualMenuNamed(std::string_view name);
    // The plug-in controller readies the panes before a title, transition
    // or filtered clip is selected.
    virtual void ensurePluginUserInterfaceInitialized();
};

// Keeps the pointer (not owned); null uninstalls.
void KXInstallTimelineNeighbours(KXTimelineNeighbours* neighbours);
KXTimelineNeighbours& KXTimelineNeighbour();
