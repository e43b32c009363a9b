#pragma once
// What the timeline asks of the program: the launch state, the controller's
// deselection and clip information, the window's title, the render hold and
// the contextual menus. The effects engine joins later; until then its
// answers are those of a program without it.
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKServiceRegistry.h"

class TimelineNeighbours final : public KXTimelineNeighbours {
public:
    // Also the core's play head, clip cells and markers, which the
    // timeline keeps.
    TimelineNeighbours()
    {
        KXInstallTimelineNeighbours(this);
        RKInstallTimelineServices(&mCore);
    }
    ~TimelineNeighbours() override
    {
        RKInstallTimelineServices(nullptr);
        KXInstallTimelineNeighbours(nullptr);
    }
    TimelineNeighbours(const TimelineNeighbours&) = delete;
    TimelineNeighbours& operator=(const TimelineNeighbours&) = delete;

    bool isLaunching() override;
    void deselectClipViewerAndShelfTracks() override;
    // Where what the monitor plays begins: the first selected clip's start
    // in its list (timeline or shelf), 0 without one.
    int32_t monitorOffsetFromFirstClip() override;
    LMObject* applicationObject() override;
    void deselectEverything() override;
    void showClipInfo(LMObject*) override {}
    void updateProjectInfo() override;
    // No effect renders: nothing to hold.
    void setRenderingHold(bool) override {}
    // The contextual menus: the menu bar's commands for each kind of clip.
    LMMenu* contextualMenuNamed(std::string_view name) override;
    // No plug-in panes to ready.
    void ensurePluginUserInterfaceInitialized() override {}

private:
    KXTimelineCoreServices mCore;
};
