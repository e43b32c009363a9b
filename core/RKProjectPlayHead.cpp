// Storing the project's play head, clamped to what the selected list holds.
#include "core/RKProjectFile.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKTimelineServices.h"

void RKSetProjectPlayHead(_RKProject* project, int32_t frame)
{
    RKAssertNotNull(project, "core/RKProjectPlayHead.cpp", __LINE__);
    auto* shelfClip = static_cast<_RKClip*>(project->selection.firstSelectedItem);
    if (RKIsShelfSelection() && shelfClip != nullptr && RKIsClipItem(shelfClip)) {
        // The offset handed over is the duration less one, the clip's last frame: a duration of
        // 100 asks for frame 99.
        const int64_t lastFrame =
            RKGetClipStartFrame(project->shelfClips, shelfClip, RKGetClipPlaybackDuration(shelfClip) - 1);
        if (lastFrame >= 0 && frame > lastFrame)
            frame = static_cast<int32_t>(lastFrame);
    } else if (frame < 0 || frame >= RKGetMovieLength(true)) {
        // A frame out of range goes to the start, not to the nearer end: with a length of 500,
        // frame 499 stays and 500 becomes 0.
        frame = 0;
    }
    project->playHead = frame;
    // Another project's record may be changed without moving the timeline.
    if (project == RKGetProject())
        RKTimeline().KXSetPlayHead(frame);
}
