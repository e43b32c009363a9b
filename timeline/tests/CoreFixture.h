#pragma once
// The editing core as the timeline's tests use it: a media layer that
// answers the frame rate, clip records made and freed by the core, and the
// project record reset around each test.
#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMArray.h"

#include <gtest/gtest.h>

namespace timelinetest {

class FrameRateMedia : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return 30.0; }
    void updateMainMovie() override { ++mainMovieUpdates; }
    int mainMovieUpdates = 0;
};

class CoreFixture : public ::testing::Test {
protected:
    void SetUp() override { RKInstallMediaLayerServices(&mMedia); }
    void TearDown() override
    {
        // Every list the project holds goes: deleted clips wait in the
        // trash lists, and after an undo those lists are the snapshot's
        // copies, which nothing else frees.
        _RKProject* project = RKGetProject();
        RKDisposeClipList(&project->timelineClips);
        RKDisposeClipList(&project->shelfClips);
        RKDisposeClipList(&project->videoTrashClips);
        if (project->audioClips)
            RKDisposeAudioClipLIst(&project->audioClips);
        if (project->audioTrashClips)
            RKDisposeAudioClipLIst(&project->audioTrashClips);
        KXReleaseObject(project->bookmarks);
        *project = _RKProject{};
        RKInstallMediaLayerServices(nullptr);
    }

    // A file clip of the given media span appended to the list.
    static _RKClip* appendClip(_RKClip** list, int64_t inPoint, int64_t outPoint, float speed = 0.0f)
    {
        _RKClip* clip = RKCreateClip(1, true);
        clip->inPoint = inPoint;
        clip->outPoint = outPoint;
        clip->clipSpeed = speed;
        RKAppendClip(list, clip);
        return clip;
    }

    static _RKAudioClip* appendAudioClip(int32_t startFrame, int64_t inPoint, int64_t outPoint,
                                         int32_t trimmedStart, int32_t trimmedEnd)
    {
        _RKAudioClip* clip = RKCreateAudioClip();
        clip->startFrame = startFrame;
        clip->inPoint = inPoint;
        clip->outPoint = outPoint;
        clip->trimmedStartFrame = trimmedStart;
        clip->trimmedEndFrame = trimmedEnd;
        RKAppendListItem(&RKGetProject()->audioClips, clip);
        return clip;
    }

    FrameRateMedia& media() { return mMedia; }

private:
    FrameRateMedia mMedia;
};

} // namespace timelinetest
