// The movie manager under the real event loop (update coalescing and
// cancelling), its play range, cache and disc-authoring copy; the preloader's
// idle rules and pacing with a fake clock.
#include "media/KXMovieManager.h"
#include "media/KXMoviePreloader.h"
#include "media/tests/TimelineFixture.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/runloop/LMRunLoop.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace timelinetest;
namespace fs = std::filesystem;

// A manager working on the project's own lists.
class MovieManager : public TimelineBuilder {
protected:
    // Made after the base class, whose scope has by then installed the services.
    LMRef<KXMovieManager> manager = LMMake<KXMovieManager>();
    ~MovieManager() override
    {
        // The project only borrows the fixture's list, so its pointer is cleared before the base
        // class goes. The manager is released here too, while the scope's services are still there
        // for its teardown.
        RKGetProject()->timelineClips = nullptr;
        manager = nullptr;
    }
    // Hands over the list's head, not a copy, so the project and the fixture share the same clips.
    // Tests publish again after appending, since the first clip changes the head.
    void Publish() { RKGetProject()->timelineClips = list; }
    void RunLoopBriefly()
    {
        // Real time, long enough for a postponed update to fire.
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.05).get());
    }
    std::pair<TimeValue, TimeValue> Selection()
    {
        // Starting from -1 makes a selection that was not filled in differ from the empty one,
        // which is 0 and 0.
        TimeValue start = -1, duration = -1;
        GetMovieSelection(manager->timelineMovie()->KSMovie(), &start, &duration);
        return {start, duration};
    }
};

TEST_F(MovieManager, EventualUpdatesCoalesceAndADirectUpdateCancelsThem)
{
    LMRunLoop::currentRunLoop();
    for (int i = 0; i < 3; ++i)
        Append(0, 10);
    Publish();
    // Two requests before the loop runs must end in one change at the monitor, and none may come
    // before it runs.
    manager->updateTimelineMovieEventually();
    manager->updateTimelineMovieEventually();
    EXPECT_TRUE(manager->hasPendingUpdate());
    EXPECT_EQ(scope.neighbours.monitorChanges, 0);
    RunLoopBriefly();
    EXPECT_EQ(scope.neighbours.monitorChanges, 1);
    EXPECT_FALSE(manager->hasPendingUpdate());
    EXPECT_TRUE(manager->timelineMovieBuilder()->doesMovieExactlyMatchVideoList(list));
    // The movie got content: the monitor let go of it and took it again.
    ASSERT_EQ(scope.neighbours.monitorMovies.size(), 2u);
    EXPECT_EQ(scope.neighbours.monitorMovies[0], nullptr);
    EXPECT_EQ(scope.neighbours.monitorMovies[1], manager->timelineMovie());
    EXPECT_EQ(scope.shell.opened, scope.shell.closed);
    Append(0, 5);
    Publish();
    manager->updateTimelineMovieEventually();
    // The direct update accounts for the second change. The count staying at 2 after the loop has
    // run shows that the postponed one was dropped. The movie had content already, so the monitor
    // is not given it anew.
    manager->updateTimelineMovie();
    EXPECT_FALSE(manager->hasPendingUpdate());
    RunLoopBriefly();
    EXPECT_EQ(scope.neighbours.monitorChanges, 2);
    EXPECT_EQ(scope.neighbours.monitorMovies.size(), 2u);
    // A manager that goes with an update pending takes the update with it.
    manager->updateTimelineMovieEventually();
    // The assignment releases the old manager, whose update is still waiting in the run loop.
    manager = LMMake<KXMovieManager>();
    RunLoopBriefly();
    EXPECT_EQ(scope.neighbours.monitorChanges, 2);
}

// One manager serves project after project: each project's movie runs at
// its own format's rate, whatever format the builder was first made for.
TEST_F(MovieManager, EachProjectsMovieRunsAtItsOwnFormatsRate)
{
    struct Step {
        uint8_t format;
        TimeScale scale;
    };
    // The steps go from one rate to another, stay there once, and go back by way of a different
    // format with the first rate, all with the same manager.
    for (const Step step : {Step{2, 2500}, Step{1, 2997}, Step{1, 2997}, Step{6, 2500}}) {
        SCOPED_TRACE(int(step.format));
        scope.SetFormat(step.format);
        Append(0, 10);
        Publish();
        Movie movie = manager->updateTimelineMovie()->KSMovie();
        EXPECT_EQ(GetMovieTimeScale(movie), step.scale);
        EXPECT_TRUE(manager->timelineMovieBuilder()->doesMovieExactlyMatchVideoList(list));
        // A frame lasts 100 units at either rate. The list grows by ten frames each step, so the
        // durations are 1000, 2000, 3000 and 4000.
        EXPECT_EQ(GetMovieDuration(movie), TimeValue{100} * 10 * RKCountListItems(list));
    }
}

TEST_F(MovieManager, PlayRangeIsTheSelectionOrTheMovieLessItsLastFrame)
{
    manager->updateTimelineMovie();
    // An empty movie plays nothing, never a range of -100.
    EXPECT_EQ(Selection(), std::make_pair(TimeValue{0}, TimeValue{0}));
    EXPECT_TRUE(scope.neighbours.playsSelectionOnly);
    _RKClip* first = Append(0, 100);
    Append(0, 20);
    Publish();
    manager->updateTimelineMovie();
    // 120 frames are 12000 units, less 100 for the last frame.
    EXPECT_EQ(Selection(), std::make_pair(TimeValue{0}, TimeValue{11900}));
    RKSelectListItem(first);
    manager->updateMovieSelection();
    // The selected clip covers 0 to 10000, and its own last frame is left out: 9900.
    EXPECT_EQ(Selection(), std::make_pair(TimeValue{0}, TimeValue{9900}));
    RKDeselectListItem(first);
    RKSelectListItem(At(1));
    manager->updateMovieSelection();
    // The second clip begins at 100 frames, 10000 units. Its 20 frames are 2000 units, less 100.
    EXPECT_EQ(Selection(), std::make_pair(TimeValue{10000}, TimeValue{1900}));
    RKDeselectListItem(At(1));
}

TEST_F(MovieManager, CacheAndTheDiscAuthoringCopy)
{
    torvel::testsupport::TempFolder folder;
    // No cache: a new empty builder named "Timeline".
    EXPECT_FALSE(manager->readTimelineMovieFromCache());
    EXPECT_EQ(manager->timelineMovieBuilder()->name()->utf8(), "Timeline");
    EXPECT_EQ(GetMovieTrackCount(manager->timelineMovie()->KSMovie()), 0);
    scope.neighbours.cacheFolder = folder.path();
    scope.neighbours.platterlyFolder = folder / "Platterly";
    fs::create_directory(scope.neighbours.platterlyFolder);
    Append(0, 10);
    Publish();
    manager->rebuildTimelineMovieFromProject(RKGetProject());
    manager->writeTimelineMovieToCache();
    // An empty project name gives the localized default name.
    scope.shell.projectNameText = "";
    manager->makeCopyOfTimelineMovieForPlatterly();
    EXPECT_TRUE(fs::exists(folder / "Platterly/Share_DefaultFileName.mov"));
    scope.shell.projectNameText = "Holiday";
    manager->makeCopyOfTimelineMovieForPlatterly();
    EXPECT_TRUE(fs::exists(folder / "Platterly/Holiday.mov"));
    // A second manager starts with a builder of its own, so a match with the list can only have
    // come from the cache file.
    auto other = LMMake<KXMovieManager>();
    EXPECT_TRUE(other->readTimelineMovieFromCache());
    EXPECT_TRUE(other->timelineMovieBuilder()->doesMovieExactlyMatchVideoList(list));
}

TEST_F(MovieManager, RebuildingWithNoProjectOpenOnlyStopsThePreloader)
{
    Append(0, 10);
    Publish();
    // This is the shared preloader, the one the manager stops. The timer is asserted first, as its
    // absence later would otherwise prove nothing.
    KXMoviePreloader::instance()->startLoading();
    ASSERT_NE(KXMoviePreloader::instance()->timer(), nullptr);
    RKSetProjectOpen(0);
    manager->rebuildTimelineMovieFromProject(RKGetProject());
    // One clip is published, yet the builder stays empty because the project counts as closed.
    EXPECT_EQ(manager->timelineMovieBuilder()->videoClipInfoArray()->count(), 0u);
    EXPECT_EQ(KXMoviePreloader::instance()->timer(), nullptr);
    RKSetProjectOpen(1);
    // Started once more, so that the rebuild of an open project is also seen to stop it.
    KXMoviePreloader::instance()->startLoading();
    manager->rebuildTimelineMovieFromProject(RKGetProject());
    EXPECT_EQ(manager->timelineMovieBuilder()->videoClipInfoArray()->count(), 1u);
    EXPECT_EQ(KXMoviePreloader::instance()->timer(), nullptr);
}

// ---- Preloader -------------------------------------------------------------

class Preloader : public MovieManager {
protected:
    // A separate preloader, so these tests leave the shared instance alone.
    LMRef<KXMoviePreloader> preloader = LMMake<KXMoviePreloader>();
    // Another name for the scope's neighbours: what a test sets here is what the preloader sees at
    // its next tick.
    Neighbours& idle = scope.neighbours;

    void SetUp() override
    {
        LMRunLoop::currentRunLoop();
        scope.timeline.openMovies = true;
    }
    // Stops the timer while the services still exist, so it cannot fire in the run loop of a later
    // test.
    ~Preloader() override { preloader->stopLoading(); }
    // A timeline whose cells have not opened their movies.
    void Unopened(int count)
    {
        // Append gives each clip a cell with a movie. Taking the movie away leaves the preloader
        // something to load.
        for (int i = 0; i < count; ++i)
            static_cast<movietest::TestCell*>(Append(0, 10)->clipCell)->movie = nullptr;
        Publish();
    }
    // Seconds until the timer fires, by the real clock, hence the tolerances in the tests. It
    // needs a timer, so it must not be called once the preloader has stopped.
    double NextTickIn() const
    {
        return preloader->timer()->fireDate()->timeIntervalSinceReferenceDate() -
               LMDate::timeIntervalSinceReferenceDateNow();
    }
    // Runs a tick at once instead of waiting for the timer, so a test decides when each one
    // happens.
    void Tick() { preloader->serviceTimer(preloader->timer()); }
};

TEST_F(Preloader, AnEmptyTimelineStopsItAtTheFirstWorkingTick)
{
    preloader->startLoading();
    EXPECT_NEAR(NextTickIn(), 3.0, 0.5);
    // While the movie plays, the tick does not get as far as finding the timeline empty, so the
    // timer survives. The next, idle tick stops it.
    idle.playing = true;
    Tick();
    ASSERT_NE(preloader->timer(), nullptr);
    idle.playing = false;
    Tick();
    EXPECT_EQ(preloader->timer(), nullptr);
    EXPECT_EQ(preloader->clipIndex(), 0u);
}

TEST_F(Preloader, LoadsClipByClipQuicklyWhileLoading)
{
    Unopened(2);
    preloader->startLoading();
    Tick();
    EXPECT_EQ(preloader->clipIndex(), 1u);
    // The margin separates the quick pace of 0.05 seconds from the waiting pace of 3 seconds.
    EXPECT_NEAR(NextTickIn(), 0.05, 0.04);
    EXPECT_TRUE(idle.cellHasMovie(At(0)->clipCell));
    EXPECT_FALSE(idle.cellHasMovie(At(1)->clipCell));
    // A clip whose cell has its movie already counts as loaded too.
    static_cast<movietest::TestCell*>(At(1)->clipCell)->movie = MakeNumberedClipMovie(77, 5);
    // The count is taken just before the tick, to show that a cell with a movie is passed without
    // asking the timeline for one.
    const int requests = scope.timeline.movieRequests;
    Tick();
    EXPECT_EQ(scope.timeline.movieRequests, requests);
    EXPECT_NEAR(NextTickIn(), 0.05, 0.04);
    // Both clips are done, so this tick finds none left and ends the loading.
    Tick();
    EXPECT_EQ(preloader->timer(), nullptr);
}

TEST_F(Preloader, EveryBusyStateKeepsItWaiting)
{
    Unopened(1);
    // set(true) brings the busy state about and set(false) takes it back, so the cases can share
    // one preloader.
    struct Case {
        const char* what;
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"project closed", [](bool on) { RKSetProjectOpen(on ? 0 : 1); }},
        {"window hidden", [&](bool on) { idle.windowVisible = !on; }},
        {"playing", [&](bool on) { idle.playing = on; }},
        {"mouse down", [&](bool on) { idle.mouseDown = on; }},
        {"clip viewer animating", [&](bool on) { idle.animating = on; }},
        {"modal window", [&](bool on) { idle.modal = on; }},
        {"sheet", [&](bool on) { idle.sheet = on; }},
        {"effect renders", [&](bool on) { scope.effects.renders = on ? 1 : 0; }},
        {"pan-and-zoom renders", [&](bool on) { scope.format.panZoomRendering = on; }},
        {"application inactive", [&](bool on) { idle.active = !on; }},
    };
    preloader->startLoading();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(true);
        Tick();
        EXPECT_EQ(preloader->clipIndex(), 0u);
        EXPECT_NEAR(NextTickIn(), 3.0, 0.5);
        c.set(false);
    }
    // With every state undone the same clip loads at last, so it was the states that held it back.
    Tick();
    EXPECT_EQ(preloader->clipIndex(), 1u);
}

TEST_F(Preloader, RecentInputAndAMovingMouseKeepItWaiting)
{
    Unopened(3);
    preloader->startLoading();
    idle.haveEvent = true;
    // Key input one second old still holds loading back. An event of another kind and the same age
    // does not, and neither does scrolling three seconds old.
    idle.event = {KXEventKind::key, idle.now - 1.0};
    Tick();
    EXPECT_EQ(preloader->clipIndex(), 0u);
    idle.event = {KXEventKind::other, idle.now - 1.0}; // not input
    Tick();
    EXPECT_EQ(preloader->clipIndex(), 1u);
    idle.event = {KXEventKind::scrollWheel, idle.now - 3.0}; // old enough
    Tick();
    EXPECT_EQ(preloader->clipIndex(), 2u);
    // While the mouse moves a point or more between ticks nothing loads.
    for (int i = 1; i <= 3; ++i) {
        // Each tick compares the mouse with where the tick before found it. These steps are 100
        // points apart; the half point afterwards is too little to count as movement.
        idle.mouse = {100.0f * static_cast<float>(i), 50.0f};
        Tick();
        EXPECT_EQ(preloader->clipIndex(), 2u);
        EXPECT_NEAR(NextTickIn(), 3.0, 0.5);
    }
    idle.mouse.x += 0.5;
    Tick();
    EXPECT_EQ(preloader->clipIndex(), 3u);
}

TEST_F(Preloader, RenderingClipsArePassedOverExceptStills)
{
    Unopened(3);
    // Both clips carry the rendering flag, so only the kind set on the second can make the
    // difference.
    At(0)->runtimeState.flags |= kRKClipRendering;
    At(1)->runtimeState.flags |= kRKClipRendering;
    At(1)->kind = kRKStillClip;
    preloader->startLoading();
    Tick();
    // The index moves on although nothing was loaded, and the next tick comes at the waiting pace.
    // The still then loads and brings back the quick one.
    EXPECT_EQ(preloader->clipIndex(), 1u);
    EXPECT_FALSE(idle.cellHasMovie(At(0)->clipCell));
    EXPECT_NEAR(NextTickIn(), 3.0, 0.5);
    Tick();
    EXPECT_TRUE(idle.cellHasMovie(At(1)->clipCell));
    EXPECT_NEAR(NextTickIn(), 0.05, 0.04);
    // A new start begins again at the first clip.
    preloader->startLoading();
    EXPECT_EQ(preloader->clipIndex(), 0u);
}

} // namespace
