// The idle-time opener of the timeline clips' movies.
#include "media/KXMoviePreloader.h"
#include "media/KXTimelineMovieServices.h"
#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMDate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// User input younger than this keeps the preloader waiting.
constexpr double kKXRecentInputSeconds = 3.0;
// Compared with the horizontal and the vertical movement separately, so a move of 0.9 both ways
// still counts as standing still.
constexpr double kKXMouseStillDistance = 1.0;

// With TORVEL_TRACE_PRELOADER set, each start and each stop of a walk under
// way is written on standard error.
void trace(const char* what)
{
    // The environment is read once, at the first trace; setting the variable later in the process
    // has no effect.
    static const bool tracing = std::getenv("TORVEL_TRACE_PRELOADER") != nullptr;
    if (tracing) {
        std::fprintf(stderr, "movie preloader: %s\n", what);
        std::fflush(stderr);
    }
}

} // namespace

KXMoviePreloader* KXMoviePreloader::instance()
{
    static KXMoviePreloader* preloader = new KXMoviePreloader; // its own reference keeps it for the life of the process
    return preloader;
}

KXMoviePreloader::~KXMoviePreloader()
{
    // The timer's block holds a bare pointer to this object, so the timer must be invalidated
    // before the object goes.
    setTimer(nullptr);
}

void KXMoviePreloader::startLoading()
{
    trace("starts");
    mClipIndex = 0;
    // With the position reset, a mouse resting elsewhere makes the first tick that gets this far
    // only record it; loading then begins at a later tick.
    mLastMouseLocation = {};
    setTimer(LMTimer::scheduledTimerWithTimeInterval(kIdleInterval, [this](LMTimer* timer) { serviceTimer(timer); },
                                                     true)
                 .get());
}

void KXMoviePreloader::stopLoading()
{
    if (mTimer)
        trace("stops");
    setTimer(nullptr);
    mClipIndex = 0;
    mLastMouseLocation = {};
}

void KXMoviePreloader::setTimer(LMTimer* timer)
{
    // The old timer is moved into a local reference so that it lives until it has been
    // invalidated, after the new one is in place. Passing the timer already held changes nothing,
    // because the identity test spares it.
    LMRef<LMTimer> old = std::move(mTimer);
    mTimer = timer;
    if (old && old.get() != timer)
        old->invalidate();
}

bool KXMoviePreloader::mayWork()
{
    KXTimelineMovieServices& neighbours = KXTimelineMovieNeighbours();
    // The project test comes first: with no project open the remaining conditions are not
    // evaluated, so a service that is not provided cannot raise here.
    return RKIsProjectOpen() && neighbours.isProjectWindowVisible() && !neighbours.isMonitorPlaying() &&
           !RKIsAppBusy() && !neighbours.isMouseButtonDown() && !neighbours.isClipViewerAnimating() &&
           !neighbours.isModalWindowUp() && !neighbours.projectWindowHasSheet() &&
           RKEffects().RKCountEffectRenders() == 0 && !RKMediaLayer().panZoomRendersInProgress() &&
           neighbours.isApplicationActive();
}

void KXMoviePreloader::serviceTimer(LMTimer*)
{
    bool loaded = false;
    // The steps sit in a lambda so that an early return ends only the clip work and still reaches
    // the rescheduling below.
    [&] {
        if (!mayWork())
            return;
        KXTimelineMovieServices& neighbours = KXTimelineMovieNeighbours();
        KXEventSummary event;
        // An event stamped 100.0 holds the work back at 102.5 but no longer at 103.0; events of
        // kind other never do.
        if (neighbours.currentEvent(&event) && event.kind != KXEventKind::other &&
            neighbours.secondsSinceStartup() - event.timestamp < kKXRecentInputSeconds)
            return;
        const LMPoint mouse = neighbours.mouseLocation();
        // The stored location changes only when the limit is reached, so slow drift adds up: at
        // 0.6 a tick the second tick sees 1.2 and waits.
        if (std::fabs(mouse.x - mLastMouseLocation.x) >= kKXMouseStillDistance ||
            std::fabs(mouse.y - mLastMouseLocation.y) >= kKXMouseStillDistance) {
            mLastMouseLocation = mouse;
            return;
        }
        // The clip at the index, counted in 32 bits (a 16-bit position
        // would end the loading at clip 32,768 of a longer timeline).
        _RKProject* project = RKGetProject();
        _RKClip* clip = project ? project->timelineClips : nullptr;
        // The walk restarts from the head of the list at each tick, as only an index is kept; no
        // clip pointer can go stale when the list is edited between ticks. An index past the end
        // leaves clip null.
        for (uint32_t index = 0; clip && index < mClipIndex; ++index)
            clip = static_cast<_RKClip*>(clip->next);
        // Advanced before the clip is judged, so a clip passed over because it is rendering or has
        // no cell does not hold up the ones after it, and is not tried again in this walk.
        ++mClipIndex;
        if (!clip) {
            stopLoading();
            return;
        }
        const bool rendering = (clip->runtimeState.flags & kRKClipRendering) != 0;
        if (rendering && clip->kind != kRKStillClip && clip->kind != kRKPanZoomClip)
            return;
        if (LMObject* cell = clip->clipCell) {
            // A cell that already has its movie counts as loaded too, which keeps the short
            // interval while the walk passes over it.
            if (!neighbours.cellHasMovie(cell))
                RKTimeline().cellMovie(cell);
            loaded = true;
        }
    }();
    // After the last clip stopLoading has cleared mTimer, so nothing is rescheduled. Otherwise the
    // next tick comes 0.05 seconds after a clip with a cell and 3 seconds after a tick that
    // stepped aside.
    if (mTimer && mTimer->isValid())
        mTimer->setFireDate(LMDate::dateWithTimeIntervalSinceNow(loaded ? kLoadingInterval : kIdleInterval).get());
}
