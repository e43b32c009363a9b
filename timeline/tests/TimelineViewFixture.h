#pragma once
// The timeline view and its video track without a window, over the core:
// the services the view and the track ask for, the view in a container
// with a zoom slider, and a manual clock for the animations.
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipRenderProgress.h"
#include "timeline/KXTimelineScrollView.h"
#include "timeline/KXTimelineTransitionCell.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/KXTransitionTrackCell.h"
#include "timeline/KXVideoClipTrackCell.h"
#include "timeline/tests/CoreFixture.h"
#include "timeline/tests/ManualTrackClock.h"
#include "timeline/tests/ShellNeighboursDouble.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKClip.h"
#include "core/RKEffectsServices.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMValue.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXIdleMainWindowServices.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXNotifications.h"
#include "shell/KXPreferences.h"
#include "shell/KXShellServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace timelinetest {

// Runs a drop through the view as the window system does: entered,
// updated, prepared, performed and concluded, or exited where it is refused
// on the way (an update answering no operation refuses it only when
// updateDecides). Answers the drop's answer.
inline bool runDropThroughView(LMView& view, LMDraggingInfo* info, bool updateDecides)
{
    const bool entered = view.draggingEntered(info) != LMDragOperationNone;
    const bool updated = entered && (view.draggingUpdated(info) != LMDragOperationNone || !updateDecides);
    if (!updated || !view.prepareForDragOperation(info)) {
        view.draggingExited(info);
        return false;
    }
    const bool done = view.performDragOperation(info);
    if (done)
        view.concludeDragOperation(info);
    else
        view.draggingExited(info);
    return done;
}

class ViewAspectMedia : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return 25.0; }
    double getDisplayAspectRatio() override { return aspect; }
    void updateMainMovie() override { ++updates; }
    void rebuildTimelineMovieFromProject(_RKProject*) override { ++rebuilds; }
    double aspect = 4.0 / 3.0;
    int updates = 0;
    int rebuilds = 0;
};

// Filter effects stack along the source links the test sets.
class ViewStackedEffects : public RKEffectsServices {
public:
    bool RKClipHasFilterEffect(_RKClip* clip) override { return clip && clip->filterEffect; }
    _RKClip* effectSourceClips(RKEffectRecord* effect) override { return sources[effect]; }
    _PluginRec* RKGetEffectPlugin(RKEffectRecord*) override { return nullptr; }
    std::map<RKEffectRecord*, _RKClip*> sources;
};

// The main window without a monitor or scrubber.
class IdleMainWindow : public KXIdleMainWindowServices {
public:
    bool monitorIsPlaying() override { return false; }
    float monitorRate() override { return 1.0f; }
    void setMonitorRate(float) override {}
    void monitorStart(LMObject*) override {}
    void monitorStop(LMObject*) override {}
    void scrubberMoveInDirection(char16_t, int32_t) override {}
    void beginMicListener() override {}
    void endMicListener() override {}
    bool isHighDefinitionFormat() override { return false; }
    LMRef<LMString> currentVideoFormatName() override { return nullptr; }
};

class ViewNeighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
    void deselectClipViewerAndShelfTracks() override {}
    void showClipInfo(LMObject*) override { ++clipInfos; }
    LMObject* applicationObject() override { return nullptr; }
    void ensurePluginUserInterfaceInitialized() override {}
    LMMenu* contextualMenuNamed(std::string_view) override { return nullptr; }
    int clipInfos = 0;
};

class TimelineView : public CoreFixture {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }

    void SetUp() override
    {
        CoreFixture::SetUp();
        RKInstallMediaLayerServices(&media);
        RKInstallEffectsServices(&effects);
        KXInstallTimelineNeighbours(&neighbours);
        KXInstallNeighbourServices(&shellNeighbours);
        RKInstallTimelineServices(&coreServices);
        RKInstallShellServices(&shellServices);
        KXPreferences::setEditVolumeLevels(false);
        container = LMMake<LMView>(LMMakeRect(0, 0, 500, 150));
        view = LMMake<KXTimelineView>(LMMakeRect(0, 0, 500, 150), clock);
        container->addSubview(view.get());
        slider = LMMake<LMSlider>(LMMakeRect(0, 0, 80, 15));
        slider->setMinValue(1.0);
        slider->setMaxValue(5.0);
        view->setZoomSlider(slider.get());
    }

    void TearDown() override
    {
        // A click's selection notice runs later and keeps the track alive
        // till then, still listening for list changes with this fixture's
        // clock and services: it runs here, while they exist, and the track
        // goes with the view.
        if (KXTimelineVideoTrack* track = view ? view->videoTrack() : nullptr) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (track->pendingSelectionNotices() > 0 && std::chrono::steady_clock::now() < deadline)
                LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.05).get());
            EXPECT_EQ(track->pendingSelectionNotices(), 0);
        }
        view = nullptr;
        container = nullptr;
        KXCellRepository::freeCellsAndResetRepository();
        KXInstallTimelineNeighbours(nullptr);
        KXInstallNeighbourServices(nullptr);
        RKInstallEffectsServices(nullptr);
        CoreFixture::TearDown();
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
    }

    _RKClip* appendKind(RKClipKind kind, int64_t frames)
    {
        _RKClip* clip = appendClip(&RKGetProject()->timelineClips, 0, frames);
        clip->kind = kind;
        return clip;
    }

    void listChanged() { view->videoTrack()->updateContents(); view->tracksDidChangeAdjustFrame(); }

    // Moves the mode animation on to the time given since its start.
    void tickAt(double seconds)
    {
        clock.time = view->modeTracker().start + seconds;
        view->animateMode();
    }

    LMRect rectOf(size_t index)
    {
        KXTimelineVideoTrack* track = view->videoTrack();
        return track->cellTargetRect(track->cellAtIndex(index));
    }

    ViewAspectMedia media;
    ViewStackedEffects effects;
    ViewNeighbours neighbours;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    KXTimelineCoreServices coreServices;
    KXShellServices shellServices;
    ManualTrackClock clock;
    LMRef<LMView> container;
    LMRef<KXTimelineView> view;
    LMRef<LMSlider> slider;
};

} // namespace timelinetest
