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
#include "timeline/KXChapterReference.h"
#include "timeline/KXClipRecordValues.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXVideoClipTrackCell.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace {

bool shiftIsDown()
{
    // With no current event the key counts as up.
    LMEvent* event = LMApplication::sharedApplication().currentEvent();
    return event && (event->modifierFlags() & LMShiftKeyMask) != 0;
}

// The dragged cells and their audio clips, looked up once per candidate.
struct IgnoredCells {
    explicit IgnoredCells(const LMArray* ignored)
    {
        // A null list leaves both sets empty, so nothing is ignored. The elements are cast without
        // a check: the list must hold track cells only.
        for (size_t i = 0; ignored && i < ignored->count(); ++i) {
            auto* cell = static_cast<const DynamicTrackCell*>(ignored->objectAtIndex(i));
            cells.insert(cell);
            if (const _RKAudioClip* clip = KXAudioClipTrackCell::audioClipOf(cell))
                audioClips.insert(clip);
        }
    }
    bool holds(const LMObject* cell) const { return cells.count(cell) != 0; }
    bool holdsAudioClip(const _RKAudioClip* clip) const { return audioClips.count(clip) != 0; }
    std::unordered_set<const LMObject*> cells;
    std::unordered_set<const _RKAudioClip*> audioClips;
};

} // namespace

// Rebuilds the candidate list for one drag. It has to run before snapWithStartFrame, which refuses
// to snap until mSnapCollected is set, and disposeSnapLocations ends its use. Order matters, since
// the later of two equally near candidates wins. Asking for video, audio or bookmarks requires a
// project. Frames may appear more than once.
void KXTimelineView::collectSnapLocations(bool video, bool audio, bool chapters, bool bookmarks, bool ghostPlayHead,
                                          const LMArray* ignoredCells)
{
    const LMRect visible = visibleRect();
    // Lines for the movie start, clips and ghost play head begin just below the time bar. Those
    // for chapters and bookmarks cover only the bar's lower half, from barMid down to its origin.
    const float top = visible.origin.y + visible.size.height - kTimeBarHeight;
    const float barMid = mTimeBarRect.origin.y + mTimeBarRect.size.height / 2.0f;
    mSnapArray.clear();
    mSnapCollected = true;
    // The movie start is always a candidate.
    mSnapArray.push_back({0, top, visible.origin.y});
    _RKProject* project = RKGetProject();
    const IgnoredCells ignored(ignoredCells);
    if (video) {
        // Each clip's start in the list, from one walk: the cells follow the
        // list, and asking the core for every start walks it every time.
        std::unordered_map<const _RKClip*, int64_t> starts;
        // The running sum of playback durations gives each clip's start: clips of 100, 50 and 80
        // frames start at 0, 100 and 150. Clips skipped as candidates below are still counted
        // here, because they take up time in the movie.
        int64_t position = 0;
        for (_RKListBaseItem* item = project->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            starts.emplace(clip, position);
            position += RKGetClipPlaybackDuration(clip);
        }
        const float bottom = mVideoTrack->occupiedRect().origin.y;
        for (size_t i = 0; i < mVideoTrack->numberOfCells(); ++i) {
            DynamicTrackCell* cell = mVideoTrack->cellAtIndex(i);
            _RKClip* clip = cell->rkClip();
            // Dragged cells must not offer their own edges, or a drag would snap to where it
            // began. Black clips and cells without a clip give no candidates either.
            if (!clip || ignored.holds(cell) || RKIsBlackClip(clip))
                continue;
            const auto found = starts.find(clip);
            const int64_t first = found == starts.end() ? -1 : found->second;
            const auto start = static_cast<int32_t>(first);
            const auto end = static_cast<int32_t>(first + RKGetClipPlaybackDuration(clip));
            // Both edges are added, so neighbours share a frame: clips at 0 to 100 and 100 to 150
            // give 0, 100, 100 and 150.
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
                if (clip->track != track || ignored.holdsAudioClip(clip))
                    continue;
                // In and out points count from the clip's start frame, so a clip starting at 200
                // with points 30 and 90 offers 230 and 290, the edges of what is heard. The snap
                // line spans only the clip's own row.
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
                    // This part walks the cells and not the project's clips, because it is the
                    // cell that supplies the locations. Cells of another type and dragged ones are
                    // left out.
                    if (auto* audio = dynamic_cast<KXAudioClipTrackCell*>(cell); audio && !ignored.holds(cell))
                        audio->addWaveSnapLocs(&mSnapArray, occupied);
                }
            }
        }
    }
    if (chapters) {
        // The chapter markers of the whole movie, in their list's order.
        const LMRef<LMMutableArray> references = KXChapterReference::createChapterReferenceArrayForProject();
        for (size_t i = 0; i < references->count(); ++i)
            mSnapArray.push_back({KXChapterReferenceAt(references.get(), i)->globalLocation(), barMid,
                                  mTimeBarRect.origin.y});
    }
    if (bookmarks && project->bookmarks) {
        for (const LMRef<LMObject>& bookmark : *project->bookmarks) {
            // Entries that are not bookmarks are passed over.
            if (auto* mark = dynamic_cast<KXBookmark*>(bookmark.get()))
                mSnapArray.push_back({mark->location(), barMid, mTimeBarRect.origin.y});
        }
    }
    // The ghost play head comes last: of equally near candidates it wins.
    if (ghostPlayHead && mPlayHeadOverlay->isGhostPlayHeadOn())
        mSnapArray.push_back({mPlayHeadOverlay->ghostPlayHeadFrame(), top, visible.origin.y});
}

// Tries to snap a dragged range and brings the shown lines up to date with the outcome. The frames
// go to KXSnapping::snap by pointer, so the caller's range can be changed; the result tells
// whether it snapped. Before candidates are collected nothing is touched.
bool KXTimelineView::snapWithStartFrame(int32_t* start, int32_t* end, float top, float bottom)
{
    if (!mSnapCollected)
        return false;
    bool enabled = KXPreferences::shouldEnableTimelineSnapping();
    // Shift reverses the preference while it is held: it suspends snapping that is on and enables
    // snapping that is off.
    if (shiftIsDown())
        enabled = !enabled;
    std::vector<KXSnapLine> lines;
    // With snapping disabled, snap is not called: the range stays as it was and lines stays empty,
    // which clears lines left from the previous move below.
    const bool snapped =
        enabled && KXSnapping::snap(mSnapArray, KXSnapping::toleranceForPixelsPerFrame(mPixelsPerFrame), start, end,
                                    top, bottom, &lines);
    // Skipped only when there were no lines before and there are none now. Otherwise the overlay
    // is emptied and refilled, so lines from an earlier position cannot pile up.
    if (lines != mSnapLines || !lines.empty()) {
        mSnapLines = std::move(lines);
        mSnapOverlay->deleteSnapLines();
        for (const KXSnapLine& line : mSnapLines)
            mSnapOverlay->addSnapLineAtFrame(line.frame, line.top, line.bottom);
        setNeedsDisplay(true);
    }
    return snapped;
}

// Ends the drag's snapping: later calls to snapWithStartFrame return false until candidates are
// collected again. A redraw is requested only if lines were showing.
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
    // The frame and coordinate space must be current before drawing, because the lines are stored
    // by frame and are placed through them. The visibility follows separately, since
    // fitOverlaysToTimeline leaves it alone for this overlay.
    fitOverlaysToTimeline();
    mSnapOverlay->setIsVisible(shown);
    mSnapOverlay->drawInRect(rect);
}
