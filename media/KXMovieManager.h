#pragma once
// The one place through which the rest of the system gets the timeline
// movie: it owns the builder "Timeline" and brings the movie in step with
// the project now or at the next turn of the run loop (requests in between
// are absorbed), rebuilds it with a progress panel, reads it from and
// writes it to the project's cache, hands a copy with chapters to the
// disc-authoring application, tells the monitor which part to play, and
// cuts the movie loose from files about to be deleted. Main thread only.
#include "media/KXMovieBuilder.h"
#include "platform/loom/runloop/LMTimer.h"

class KXMovieManager : public LMObject {
public:
    // Made on first use and kept for the life of the process.
    static KXMovieManager* instance();
    // A manager with its own builder "Timeline" (the application uses the
    // one instance).
    KXMovieManager();
    ~KXMovieManager() override;

    KXMovieBuilder* timelineMovieBuilder() const noexcept { return mTimelineMovieBuilder.get(); }
    void setTimelineMovieBuilder(KXMovieBuilder* builder) { mTimelineMovieBuilder = builder; }
    KXKSMovie* timelineMovie() const;
    LMRef<KXKSMovie> copyOfTimelineMovieWithoutAudioClips() const;

    // Brings the movie in step with the project's lists now, cancelling a
    // pending update; answers the movie.
    KXKSMovie* updateTimelineMovie();
    // One update at the next turn of the run loop.
    void updateTimelineMovieEventually();
    void fireTimelineUpdateTimer(LMTimer* timer);
    void clearTimelineUpdateTimer();
    bool hasPendingUpdate() const noexcept { return mTimelineUpdateTimer != nullptr; }

    // Full rebuild with progress (nothing but stopping the preloader when
    // no project is open).
    void rebuildTimelineMovieFromProject(_RKProject* project);
    // Replaces the builder by the cached one; false (with a new empty
    // builder) when there is none.
    bool readTimelineMovieFromCache();
    void writeTimelineMovieToCache();
    void makeCopyOfTimelineMovieForPlatterly();
    // The monitor plays the selected clips or frames less the last frame,
    // else the whole movie less its last frame.
    void updateMovieSelection();
    void removeReferencesToFilesInArray(LMArray* paths);

private:
    void startAgainIfTheFormatChanged();

    LMRef<KXMovieBuilder> mTimelineMovieBuilder;
    LMRef<LMTimer> mTimelineUpdateTimer;
};
