/*
 * Picks the movie for the monitor from the current selection and moves the play head to a matching
 * frame. The views' cells give the composition, the project's clip lists turn clips into frames,
 * and update passes the result to the outputs. A saved composition and one saved position each for
 * shelf and timeline carry over between updates. They are written before a click is processed and
 * at the end of each update, so the next update can tell whether the user crossed between shelf
 * and timeline.
 */
#include "timeline/KXMainMovie.h"

#include "timeline/KXPlayHeadMgr.h"

#include "core/RKClipTiming.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "platform/media/LMMovie.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/KXDebugFactory.h"
#include "shell/KXMonitorPlayback.h"
#include "shell/KXNotifications.h"

#include <algorithm>
#include <cmath>

namespace {

KXMainMovie* gMainMovie = nullptr;

bool holdsVideoClip(const KXMovieCells& cells, const _RKClip* clip)
{
    return clip && std::any_of(cells.begin(), cells.end(), [clip](const KXMovieCell& c) { return c.videoClip == clip; });
}

} // namespace

// Both interfaces are kept as plain pointers and not freed here, so they must outlive the chooser.
KXMainMovie::KXMainMovie(KXMainMovieViews* views, KXMainMovieOutputs* outputs) : mViews(views), mOutputs(outputs)
{
    gMainMovie = this;
    mDebugContext = KXDebugFactory::registerContext(LMString::string("KXMainMovie").get());
    KXDebugLog("initFully", this, mDebugContext);
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    for (std::string_view name : {KXNotifications::KXAboutToProcessShelfClick,
                                  KXNotifications::KXAboutToProcessTimelineClick,
                                  KXNotifications::KXAboutToProcessMetalClick})
        center.addObserver(this, &KXMainMovie::aboutToClick, name);
}

KXMainMovie::~KXMainMovie()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
    // A newer instance may have taken the place, and it must stay registered.
    if (gMainMovie == this)
        gMainMovie = nullptr;
}

KXMainMovie* KXMainMovie::instance() { return gMainMovie; }

void KXMainMovie::forgetPositions()
{
    // With no composition saved, a following switch to the shelf finds an empty position, matches
    // no cell and starts at the new selection.
    mSavedComposition = KXCompositionNone;
    mSavedTimelinePosition = {};
    mSavedShelfPosition = {};
    mShelfMovie = nullptr;
}

// Saves while the old selection still stands; after the click the composition may be another one
// and the old position could no longer be worked out.
void KXMainMovie::aboutToClick(LMNotification*) { saveCompositionAndPosition(); }

KXComposition KXMainMovie::determineMovieComposition()
{
    const size_t all = mViews->videoTrackCells().size();
    const size_t selected = mViews->videoTrackSelectedCells().size();
    // A timeline selection wins over one on the shelf. With five cells, five selected count as the
    // whole timeline and two as a timeline selection.
    if (selected != 0)
        return selected == all ? KXCompositionTimeline : KXCompositionTimelineSelection;
    return mViews->shelfSelectedCells().empty() ? KXCompositionTimeline : KXCompositionShelf;
}

_RKClip* KXMainMovie::getClipListForComposition()
{
    _RKProject* project = RKGetProject();
    return determineMovieComposition() == KXCompositionShelf ? project->shelfClips : project->timelineClips;
}

KXMoviePosition KXMainMovie::determineMoviePosition()
{
    KXMoviePosition position;
    position.playhead = KXPlayHeadMgr::playHead();
    int32_t offset = 0;
    // Audio is searched only when no video clip lies under the frame. With neither, both pointers
    // stay null and the position matches no cell.
    if (_RKClip* clip = RKFindClipAtFrame(getClipListForComposition(), position.playhead, &offset)) {
        position.videoClip = clip;
        position.framesIntoClip = offset;
    } else if (_RKAudioClip* audio = RKFindAudioClipAtFrame(position.playhead, &offset)) {
        position.audioClip = audio;
        position.framesIntoClip = offset;
    }
    return position;
}

void KXMainMovie::saveCompositionAndPosition()
{
    mSavedComposition = determineMovieComposition();
    const KXMoviePosition position = determineMoviePosition();
    // Only the slot of the present composition is overwritten; the other keeps the place to return
    // to.
    if (mSavedComposition == KXCompositionShelf)
        mSavedShelfPosition = position;
    else
        mSavedTimelinePosition = position;
}

KXMovieCells KXMainMovie::getTimelineCells(bool includeAudio)
{
    KXMovieCells cells = mViews->videoTrackCells();
    if (includeAudio) {
        const KXMovieCells audio = mViews->audioTrackCells();
        cells.insert(cells.end(), audio.begin(), audio.end());
    }
    return cells;
}

KXMovieCells KXMainMovie::getSelectedCellsAndHoles()
{
    const KXMovieCells all = mViews->videoTrackCells();
    const KXMovieCells selected = mViews->videoTrackSelectedCells();
    auto isSelected = [&](const KXMovieCell& c) { return std::find(selected.begin(), selected.end(), c) != selected.end(); };
    const auto first = std::find_if(all.begin(), all.end(), isSelected);
    if (first == all.end())
        return {};
    // The base of the reverse iterator is one past the last selected cell. With B and D selected
    // among A to E the result is B, C, D, unselected C included.
    const auto last = std::find_if(all.rbegin(), all.rend(), isSelected).base();
    return KXMovieCells(first, last);
}

KXMovieCells KXMainMovie::getCellsUsedForBuildingKsMovie(KXComposition composition)
{
    switch (composition) {
    case KXCompositionTimeline:
        return getTimelineCells(true);
    case KXCompositionShelf:
        return mViews->shelfSelectedCells();
    case KXCompositionTimelineSelection:
        return getSelectedCellsAndHoles();
    default:
        return {};
    }
}

KXMovieCells KXMainMovie::getCellsUsedForSettingPlayhead()
{
    // On the shelf this takes every cell, not just the selected ones the movie is built from,
    // because the play head counts frames over the whole shelf.
    return determineMovieComposition() == KXCompositionShelf ? mViews->shelfCells() : getTimelineCells(true);
}

int32_t KXMainMovie::getStartingFrameFromCells(const KXMovieCells& cells, _RKClip* list)
{
    // Stays at kNoStartingFrame when no cell has a video clip with a start of 0 or more in the
    // list.
    int64_t best = kNoStartingFrame;
    for (const KXMovieCell& cell : cells) {
        if (!cell.videoClip)
            continue;
        const int64_t start = RKGetClipStartFrame(list, cell.videoClip, 0);
        if (start >= 0 && start < best)
            best = start;
        if (best == 0)
            break;
    }
    return static_cast<int32_t>(best);
}

int32_t KXMainMovie::getMovieOffsetToPlayhead(int32_t frame)
{
    _RKClip* list = getClipListForComposition();
    int32_t offset = 0;
    _RKClip* clip = RKFindClipAtFrame(list, frame, &offset);
    if (!clip || !holdsVideoClip(getCellsUsedForSettingPlayhead(), clip))
        return -1;
    // Turns a frame of the list into a time in the built movie: if only a shelf clip starting at
    // 100 is selected, frame 130 gives 30.
    return frame - getStartingFrameFromCells(getCellsUsedForBuildingKsMovie(determineMovieComposition()), list);
}

int32_t KXMainMovie::getCompositionOffsetToClip(_RKClip* clip)
{
    const KXMovieCells cells = getCellsUsedForSettingPlayhead();
    if (!holdsVideoClip(cells, clip))
        return -1;
    _RKClip* list = getClipListForComposition();
    return static_cast<int32_t>(RKGetClipStartFrame(list, clip, 0) - getStartingFrameFromCells(cells, list));
}

int32_t KXMainMovie::getShelfStartFrameWithSelectedCells(const KXMovieCells& cells, int32_t playhead)
{
    int32_t offset = 0;
    // Without cells there is no starting frame to subtract, so the movie starts at 0.
    if (cells.empty() || !RKFindClipAtFrame(RKGetProject()->shelfClips, playhead, &offset))
        return 0;
    return getMovieOffsetToPlayhead(playhead);
}

bool KXMainMovie::cellsContainClipAtPosition(const KXMovieCells& cells, const KXMoviePosition& position)
{
    return std::any_of(cells.begin(), cells.end(), [&](const KXMovieCell& c) {
        // The null tests matter: a cell without a clip would otherwise equal a position without
        // one.
        return (c.videoClip && c.videoClip == position.videoClip) || (c.audioClip && c.audioClip == position.audioClip);
    });
}

int32_t KXMainMovie::getNewPlayhead(const KXMoviePosition& position)
{
    if (position.videoClip) {
        const int32_t offset = getCompositionOffsetToClip(position.videoClip);
        // The play head follows its clip through edits. A clip that moved from 150 to 120 with the
        // play head 15 frames in gives 135 instead of 165.
        if (offset != -1)
            return offset + position.framesIntoClip;
    }
    int32_t offset = 0;
    if (_RKAudioClip* audio = RKFindAudioClipAtFrame(position.playhead, &offset))
        return static_cast<int32_t>(audio->startFrame + offset + RKGetAudioClipInPoint(audio));
    return 0;
}

int32_t KXMainMovie::getPlayheadForNewSelection()
{
    _RKProject* project = RKGetProject();
    auto* selected = static_cast<_RKClip*>(RKGetFirstSelectedListItem(project->timelineClips));
    if (!selected) {
        auto* shelf = static_cast<_RKClip*>(RKGetFirstSelectedListItem(project->shelfClips));
        return shelf ? static_cast<int32_t>(RKGetClipStartFrame(project->shelfClips, shelf, 0)) : 0;
    }
    const int32_t start = static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, selected, 0));
    if (mViews->timelineMode() != 0)
        return start;
    const float x = mViews->frameXCoordinate(start);
    const LMRect v = mViews->timelineVisibleRect();
    float d = 0;
    // The clip's start is scrolled off to the left, so the play head goes 1.2 times the gap
    // further, but not past the clip's end. With the start at frame 100 and x 200, the view from
    // 300 and 2 pixels per frame, d is 120 and the result frame 160.
    if (v.origin.x > x) {
        d = 1.2f * (v.origin.x - x);
        const float xEnd =
            mViews->frameXCoordinate(start + static_cast<int32_t>(RKGetClipPlaybackDuration(selected)));
        if (x + d > xEnd)
            d = xEnd - x;
    } else if (v.origin.x + v.size.width < x) {
        d = 1.2f * (x - (v.origin.x + v.size.width));
    } else {
        return start;
    }
    const float pixels = mViews->pixelsPerFrame();
    // A scale of 0 or less leaves the play head at the clip's start.
    const int32_t n = pixels > 0 ? static_cast<int32_t>(std::trunc(d / pixels)) : 0;
    return start + n;
}

void KXMainMovie::update()
{
    KXMoviePosition position = determineMoviePosition();
    const KXComposition composition = determineMovieComposition();
    // After a crossing the play head still holds a frame of the composition just left, so the clip
    // looked up in the new list means nothing. The position saved for the side being entered
    // replaces it.
    if (mSavedComposition != KXCompositionShelf && composition == KXCompositionShelf)
        position = mSavedShelfPosition;
    else if (mSavedComposition == KXCompositionShelf && composition != KXCompositionShelf)
        position = mSavedTimelinePosition;

    KXKSMovie* timelineMovie = mOutputs->updatedTimelineMovie();
    const KXMovieCells playheadCells = getCellsUsedForSettingPlayhead();
    const KXMovieCells movieCells = getCellsUsedForBuildingKsMovie(composition);

    KXKSMovie* movie = nullptr;
    if (!movieCells.empty()) {
        if (composition == KXCompositionShelf) {
            // The member holds the reference that keeps the new movie alive, as movie is only a
            // plain pointer.
            mShelfMovie = mOutputs->shelfMovieFromCells(movieCells);
            movie = mShelfMovie.get();
        } else {
            movie = timelineMovie;
        }
    }
    if (composition != KXCompositionShelf)
        mShelfMovie = nullptr;

    // A play head on a clip outside the movie's cells jumps to the selection. This includes audio
    // clips when part of the timeline is selected, since those cells hold no audio tracks.
    const int32_t playhead = cellsContainClipAtPosition(movieCells, position) && !playheadCells.empty()
                                 ? getNewPlayhead(position)
                                 : getPlayheadForNewSelection();
    if (movie && movie->KSMovie()) {
        // The shelf movie holds only the selected clips, so the frame has to be converted; the
        // timeline movie takes the play head as it is, even for a partial selection.
        const int32_t t = composition == KXCompositionShelf ? getShelfStartFrameWithSelectedCells(movieCells, playhead)
                                                            : playhead;
        // A play head at or past the end shows the movie's last frame.
        KXSetMovieTimeClamped(movie->KSMovie(), static_cast<TimeValue>(KXMovieStartTimeForPlayHead(
                                                    t, GetMovieDuration(movie->KSMovie()))));
    }
    mOutputs->setMonitorMovie(movie);
    KXPlayHeadMgr::setPlayHead(playhead, this, 0);
    mOutputs->scrubberClipChanged();
    // Comes last so that it records the new play head, and the composition the next update
    // compares with.
    saveCompositionAndPosition();
}
