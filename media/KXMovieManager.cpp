// The movie manager: the timeline movie's updates, rebuilds, cache, the
// disc-authoring copy and the monitor's play range.
#include "media/KXMovieManager.h"
#include "media/KXKSUtils.h"
#include "media/KXMoviePreloader.h"
#include "media/KXTimelineMovieServices.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLFiles.h"

#include <algorithm>

namespace {

// Used for new builders and for reading the cache alike; the two must agree or the cached movie
// would not be found under this name.
constexpr const char* kKXTimelineBuilderName = "Timeline";
// Converts frame numbers to movie time: frame 25 starts at 2500.
constexpr TimeValue kKXUnitsPerFrameHere = 100;

// The main progress panel, opened when it can be and closed when the work
// ends, however it ends.
class KXProgressScope {
public:
    KXProgressScope(bool determinate, double maxValue)
    {
        RKShellServices& shell = RKShell();
        // When the panel cannot be opened, the work simply runs without one.
        if (shell.KXMainProgressCanOpen()) {
            shell.KXMainProgressOpen(shell.localizedString("progressBuildingMovie").get(), nullptr, nullptr,
                                     determinate ? 0 : 1, maxValue, 0, 1);
            mOpened = true;
        }
    }
    ~KXProgressScope()
    {
        // Closes only a panel opened by this object, so one held by other work stays up.
        if (mOpened)
            RKShell().KXMainProgressClose();
    }
    // A copy would close the same panel a second time.
    KXProgressScope(const KXProgressScope&) = delete;
    KXProgressScope& operator=(const KXProgressScope&) = delete;

private:
    bool mOpened = false;
};

} // namespace

KXMovieManager* KXMovieManager::instance()
{
    static KXMovieManager* manager = new KXMovieManager; // its own reference keeps it for the life of the process
    return manager;
}

KXMovieManager::KXMovieManager()
    : mTimelineMovieBuilder(KXMovieBuilder::movieBuilderWithName(LMString::string(kKXTimelineBuilderName).get()))
{
}

KXMovieManager::~KXMovieManager()
{
    // The pending timer's callback holds a plain pointer to this object, so it must be cancelled
    // before the object goes.
    clearTimelineUpdateTimer();
}

KXKSMovie* KXMovieManager::timelineMovie() const
{
    return mTimelineMovieBuilder ? mTimelineMovieBuilder->movie() : nullptr;
}

LMRef<KXKSMovie> KXMovieManager::copyOfTimelineMovieWithoutAudioClips() const
{
    return mTimelineMovieBuilder ? mTimelineMovieBuilder->copyOfMovieWithoutAudioClips() : nullptr;
}

// Brings the builder up to date with the project's clips, then passes the result to the monitor.
// The inner block closes the progress panel before the movie is returned.
KXKSMovie* KXMovieManager::updateTimelineMovie()
{
    // This update does the work a pending timer was waiting for. It also empties the member when
    // the timer itself made the call, so that a later request can be scheduled.
    clearTimelineUpdateTimer();
    KXTimelineMovieServices& neighbours = KXTimelineMovieNeighbours();
    {
        KXProgressScope progress(false, 100.0);
        // Comes before the track count, so that a movie cleared for a new format is counted in its
        // cleared state.
        startAgainIfTheFormatChanged();
        Movie movie = timelineMovie() ? timelineMovie()->KSMovie() : nullptr;
        const long tracksBefore = movie ? GetMovieTrackCount(movie) : 0;
        _RKProject* project = RKGetProject();
        mTimelineMovieBuilder->updateWithVideoList(project->timelineClips, project->audioClips, false);
        // Fetched again because the update may have changed which movie the builder holds.
        movie = timelineMovie() ? timelineMovie()->KSMovie() : nullptr;
        if (tracksBefore == 0 && movie && GetMovieTrackCount(movie) > 0) {
            // The monitor takes up the movie that has just got content.
            neighbours.setMonitorMovie(nullptr);
            neighbours.setMonitorMovie(timelineMovie());
        }
        // Follows the update because the selection is computed from the movie's new duration.
        updateMovieSelection();
        neighbours.monitorMovieChangedByKestrel();
    }
    return timelineMovie();
}

void KXMovieManager::startAgainIfTheFormatChanged()
{
    // A movie made for another format (the builder outlives the project it
    // was made for) would play at that format's rate: it is built again.
    Movie movie = timelineMovie() ? timelineMovie()->KSMovie() : nullptr;
    const TimeScale scale = rkdv::CurrentTimeScale();
    // The scale is the frame rate times 100, so a movie at 2997 does not fit a format at 2500. A
    // scale of 0 or less gives nothing to compare with, and the movie is kept.
    if (movie && scale > 0 && GetMovieTimeScale(movie) != scale)
        mTimelineMovieBuilder->clearContents();
}

void KXMovieManager::updateTimelineMovieEventually()
{
    // Requests made while a timer is waiting are merged into it, so a burst of edits costs one
    // update.
    if (mTimelineUpdateTimer)
        return;
    // An interval of 0 without repetition runs the update once, after the current code has
    // returned to the run loop.
    mTimelineUpdateTimer =
        LMTimer::scheduledTimerWithTimeInterval(0.0, [this](LMTimer* timer) { fireTimelineUpdateTimer(timer); }, false);
}

void KXMovieManager::fireTimelineUpdateTimer(LMTimer*)
{
    updateTimelineMovie();
}

void KXMovieManager::clearTimelineUpdateTimer()
{
    // Moving the reference out empties the member that updateTimelineMovieEventually tests, and
    // the local one keeps the timer alive while it is invalidated.
    if (LMRef<LMTimer> pending = std::move(mTimelineUpdateTimer))
        pending->invalidate();
}

// Builds anew from both clip lists rather than updating. Without an open project nothing is
// rebuilt, but the preloader is stopped in either case.
void KXMovieManager::rebuildTimelineMovieFromProject(_RKProject* project)
{
    if (RKIsProjectOpen() && project) {
        clearTimelineUpdateTimer();
        KXProgressScope progress(true, 1.0);
        RKShellServices& shell = RKShell();
        // One step per clip: 12 timeline clips and 3 audio clips give a maximum of 15.
        shell.progressBeginSubtaskWithMaxValue(static_cast<double>(RKCountListItems(project->timelineClips)) +
                                               static_cast<double>(RKCountListItems(project->audioClips)));
        mTimelineMovieBuilder->rebuildWithVideoList(project->timelineClips, project->audioClips);
        shell.progressEndSubtask();
    }
    KXMoviePreloader::instance()->stopLoading();
}

// Replaces the builder whether or not a cached one is found. False means that the new builder has
// only its name and still needs the project's clips.
bool KXMovieManager::readTimelineMovieFromCache()
{
    // An update still pending would otherwise run against the builder installed below.
    clearTimelineUpdateTimer();
    LMRef<LMString> name = LMString::string(kKXTimelineBuilderName);
    if (LMRef<KXMovieBuilder> cached = KXMovieBuilder::readCachedMovieBuilderWithName(name.get())) {
        setTimelineMovieBuilder(cached.get());
        return true;
    }
    setTimelineMovieBuilder(KXMovieBuilder::movieBuilderWithName(name.get()).get());
    return false;
}

void KXMovieManager::writeTimelineMovieToCache()
{
    if (mTimelineMovieBuilder)
        mTimelineMovieBuilder->writeToCache();
}

// Each step needs the result of the one before, and a failure ends the work quietly. The name
// comes from the project, or from a localized default when the project gives none.
void KXMovieManager::makeCopyOfTimelineMovieForPlatterly()
{
    RKShellServices& shell = RKShell();
    LMRef<LMString> name = shell.projectName(RKGetProject());
    if (!name || name->empty())
        name = shell.localizedString("Share_DefaultFileName");
    if (!name || !mTimelineMovieBuilder)
        return;
    LMRef<LMString> path = KXTimelineMovieNeighbours().pathForSharedPlatterlyMovieWithName(
        LMString::stringWithFormat("%@.mov", name.get()).get());
    if (!path || !mTimelineMovieBuilder->makeCopyOfCachedMovieToPath(path.get()))
        return;
    FLRef file;
    // A file reference can be made only for a file that exists, hence after the copy.
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path->UTF8String()), &file, nullptr) != noErr)
        return;
    KXKSMovie::copyChaptersFromProjectIntoMovieFile(&file);
    KXKSUtils::addWideUserDataToMovieAtPath(path.get());
}

// Without a movie the monitor's setting is left untouched as well.
void KXMovieManager::updateMovieSelection()
{
    Movie movie = timelineMovie() ? timelineMovie()->KSMovie() : nullptr;
    if (!movie)
        return;
    KXTimelineMovieNeighbours().setMonitorPlaysSelectionOnly(true);
    int32_t start = 0, end = 0;
    // The end is exclusive. Frames 10 to 20 give last = 19, so the selection starts at 1000 and
    // lasts 900 units; a single frame gives a length of 0. With no selected range, a movie of 3000
    // units is selected from 0 for 2900.
    if (RKGetSelectedVideoExtent(&start, &end)) {
        // The selected range less its last frame.
        const int64_t last = end - 1 < start ? start : int64_t{end} - 1;
        // Multiplied in 64 bits and narrowed only afterwards, so the product itself cannot
        // overflow.
        SetMovieSelection(movie, static_cast<TimeValue>(int64_t{start} * kKXUnitsPerFrameHere),
                          static_cast<TimeValue>((last - start) * kKXUnitsPerFrameHere));
    } else {
        // The whole movie less its last frame; none of a movie without one.
        SetMovieSelection(movie, 0, std::max<TimeValue>(GetMovieDuration(movie) - kKXUnitsPerFrameHere, 0));
    }
}

void KXMovieManager::removeReferencesToFilesInArray(LMArray* paths)
{
    if (mTimelineMovieBuilder)
        mTimelineMovieBuilder->removeReferencesToFilesInArray(paths);
}
