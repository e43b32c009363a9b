// The timeline view's snap candidates for one drag and the snap lines it
// shows while a dragged edge sits on one of them.
#include "timeline/KXTimelineView.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "shell/KXPreferences.h"
#include "timeline/KXAudioClipTrackCell.h"
#include "timeline/KXBookmark.h"
#include "timeline/KXClipRecordValues.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"

#include <algorithm>
#include <cmath>

namespace {

bool shiftIsDown()
{
    LMEvent* event = LMApplication::sharedApplication().currentEvent();
    return event && (event->modifierFlags() & LMShiftKeyMask) != 0;
}

bool isIgnored(const LMArray* ignored, const LMObject* cell)
{
    return ignored && ignored->indexOfObjectIdenticalTo(cell) != LMNotFound;
}

bool isIgnoredAudioClip(const LMArray* ignored, const _RKAudioClip* clip)
{
    for (size_t i = 0; ignored && i < ignored->count(); ++i)
        if (KXAudioClipTrackCell::audioClipOf(static_cast<const DynamicTrackCell*>(ignored->objectAtIndex(i))) == clip)
            return true;
    return false;
}

} // namespace

void KXTimelineView::collectSnapLocations(bool video, bool audio, bool chapters, bool bookmarks, bool ghostPlayHead,
                                          const LMArray* ignoredCells)
{
    const LMRect visible = visibleRect();
    const float top = visible.origin.y + visible.size.height - kTimeBarHeight;
    const float barMid = mTimeBarRect.origin.y + mTimeBarRect.size.height / 2.0f;
    mSnapArray.clear();
    mSnapCollected = true;
    // The movie start is always a candidate.
    mSnapArray.push_back({0, top, visible.origin.y});
    _RKProject* project = RKGetProject();
    if (video) {
        const float bottom = mVideoTrack->occupiedRect().origin.y;
        for (size_t i = 0; i < mVideoTrack->numberOfCells(); ++i) {
            DynamicTrackCell* cell = mVideoTrack->cellAtIndex(i);
            _RKClip* clip = cell->rkClip();
            if (!clip || isIgnored(ignoredCells, cell) || RKIsBlackClip(clip))
                continue;
            const auto start = static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, clip, 0));
            const auto end = static_cast<int32_t>(start + RKGetClipPlaybackDuration(clip));
            mSnapArray.push_back({start, top, bottom});
            mSnapArray.push_back({end, top, bottom});
        }
    }
    if (audio) {
        // The audio clips' audible ends, the voice row's first, then the
        // music row's; the dragged clips give none.
        for (const auto& [track, row] : {std::pair{kRKVoiceTrack, mVoiceTrack.get()},
                                         std::pair{kRKMusicTrack, mMusicTrack.get()}}) {
            const LMRect occupied = row->occupiedRect();
            for (_RKListBaseItem* item = project->audioClips; item; item = item->next) {
                auto* clip = static_cast<_RKAudioClip*>(item);
                if (clip->track != track || isIgnoredAudioClip(ignoredCells, clip))
                    continue;
                mSnapArray.push_back({static_cast<int32_t>(clip->startFrame + clip->inPoint),
                                      occupied.origin.y + occupied.size.height, occupied.origin.y});
                mSnapArray.push_back({static_cast<int32_t>(clip->startFrame + clip->outPoint),
                                      occupied.origin.y + occupied.size.height, occupied.origin.y});
            }
        }
        // The quiet stretches of the shown waveforms, voice row first.
        if (KXPreferences::shouldShowWaveforms()) {
            for (DynamicTrack* row : {static_cast<DynamicTrack*>(mVoiceTrack.get()),
                                      static_cast<DynamicTrack*>(mMusicTrack.get())}) {
                const LMRect occupied = row->occupiedRect();
                for (size_t i = 0; i < row->numberOfCells(); ++i) {
                    DynamicTrackCell* cell = row->cellAtIndex(i);
                    if (auto* audio = dynamic_cast<KXAudioClipTrackCell*>(cell); audio && !isIgnored(ignoredCells, cell))
                        audio->addWaveSnapLocs(&mSnapArray, occupied);
                }
            }
        }
    }
    (void)chapters;      // chapter markers join with their overlay
    if (ghostPlayHead && mPlayHeadOverlay->isGhostPlayHeadOn())
        mSnapArray.push_back({mPlayHeadOverlay->ghostPlayHeadFrame(), top, visible.origin.y});
    if (bookmarks && project->bookmarks) {
        for (const LMRef<LMObject>& bookmark : *project->bookmarks) {
            if (auto* mark = dynamic_cast<KXBookmark*>(bookmark.get()))
                mSnapArray.push_back({mark->location(), barMid, mTimeBarRect.origin.y});
        }
    }
}

bool KXTimelineView::snapWithStartFrame(int32_t* start, int32_t* end, float top, float bottom)
{
    if (!mSnapCollected)
        return false;
    bool enabled = KXPreferences::shouldEnableTimelineSnapping();
    if (shiftIsDown())
        enabled = !enabled;
    std::vector<KXSnapLine> lines;
    const bool snapped =
        enabled && KXSnapping::snap(mSnapArray, KXSnapping::toleranceForPixelsPerFrame(mPixelsPerFrame), start, end,
                                    top, bottom, &lines);
    if (lines != mSnapLines || !lines.empty()) {
        mSnapLines = std::move(lines);
        mSnapOverlay->deleteSnapLines();
        for (const KXSnapLine& line : mSnapLines)
            mSnapOverlay->addSnapLineAtFrame(line.frame, line.top, line.bottom);
        setNeedsDisplay(true);
    }
    return snapped;
}

void KXTimelineView::disposeSnapLocations()
{
    mSnapCollected = false;
    mSnapArray.clear();
    if (!mSnapLines.empty()) {
        mSnapLines.clear();
        mSnapOverlay->deleteSnapLines();
        setNeedsDisplay(true);
    }
}

void KXTimelineView::drawSnapLines(LMRect rect)
{
    // Local x counts the movie's frames, local y is the view's own.
    const bool shown = mViewerMode == KXTimelineMode && mTimelineVsClipViewerRatio == 1.0f && mPixelsPerFrame > 0.0f;
    fitOverlaysToTimeline();
    mSnapOverlay->setIsVisible(shown);
    mSnapOverlay->drawInRect(rect);
}
