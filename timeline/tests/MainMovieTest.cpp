// What the monitor plays and where the play head goes: the composition from
// the timeline and shelf selections, the offsets into the composition movie,
// the play head carried over a change or put at the new selection, and the
// positions kept when moving between the timeline and the shelf.
#include "CoreFixture.h"

#include "timeline/KXMainMovie.h"
#include "timeline/KXPlayHeadMgr.h"

#include "core/RKClipTiming.h"
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "shell/KXNotifications.h"

#include <gtest/gtest.h>

namespace {

class Views final : public KXMainMovieViews {
public:
    KXMovieCells video, selected, audio, shelf, shelfSelected;
    uint8_t mode = 0;
    LMRect visible = LMMakeRect(0, 0, 1000, 100);
    float ppf = 2.0f;
    KXMovieCells videoTrackCells() override { return video; }
    KXMovieCells videoTrackSelectedCells() override { return selected; }
    KXMovieCells audioTrackCells() override { return audio; }
    KXMovieCells shelfCells() override { return shelf; }
    KXMovieCells shelfSelectedCells() override { return shelfSelected; }
    uint8_t timelineMode() override { return mode; }
    LMRect timelineVisibleRect() override { return visible; }
    float pixelsPerFrame() override { return ppf; }
    float frameXCoordinate(int32_t frame) override { return static_cast<float>(frame) * ppf; }
};

class Outputs final : public KXMainMovieOutputs {
public:
    int timelineUpdates = 0, shelfMovies = 0, monitorMovies = 0, clipChanges = 0;
    KXKSMovie* updatedTimelineMovie() override
    {
        ++timelineUpdates;
        return nullptr;
    }
    LMRef<KXKSMovie> shelfMovieFromCells(const KXMovieCells&) override
    {
        ++shelfMovies;
        return nullptr;
    }
    void setMonitorMovie(KXKSMovie*) override { ++monitorMovies; }
    void scrubberClipChanged() override { ++clipChanges; }
};

// Five timeline clips of 50 frames (A to E, starting at 0, 50, ... 200) and
// three shelf clips of 30 frames.
class timelineMainMovie : public timelinetest::CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        _RKProject* project = RKGetProject();
        for (int i = 0; i < 5; ++i)
            timeline.push_back(appendClip(&project->timelineClips, 0, 50));
        for (int i = 0; i < 3; ++i)
            shelf.push_back(appendClip(&project->shelfClips, 10, 40));
        for (_RKClip* clip : timeline)
            views.video.push_back(cell(clip));
        for (_RKClip* clip : shelf)
            views.shelf.push_back(cell(clip));
    }
    static KXMovieCell cell(_RKClip* clip) { return {reinterpret_cast<LMObject*>(clip), clip, nullptr}; }
    void selectTimeline(std::initializer_list<int> indexes)
    {
        views.selected.clear();
        for (_RKClip* clip : timeline)
            clip->selected = 0;
        for (int i : indexes) {
            timeline[i]->selected = 1;
            views.selected.push_back(cell(timeline[i]));
        }
    }
    void selectShelf(std::initializer_list<int> indexes)
    {
        views.shelfSelected.clear();
        for (_RKClip* clip : shelf)
            clip->selected = 0;
        for (int i : indexes) {
            shelf[i]->selected = 1;
            views.shelfSelected.push_back(cell(shelf[i]));
        }
    }

    Views views;
    Outputs outputs;
    std::vector<_RKClip*> timeline, shelf;
    LMRef<KXMainMovie> chooser = LMMake<KXMainMovie>(&views, &outputs);
};

TEST_F(timelineMainMovie, CompositionFollowsTheSelectionsWithTheTimelineFirst)
{
    struct Case {
        const char* what;
        std::initializer_list<int> timeline, shelf;
        KXComposition composition;
        size_t movieCells;
    };
    const Case cases[] = {
        {"nothing selected", {}, {}, KXCompositionTimeline, 5},
        {"every timeline cell", {0, 1, 2, 3, 4}, {}, KXCompositionTimeline, 5},
        {"some timeline cells", {1, 3}, {}, KXCompositionTimelineSelection, 3},
        {"timeline and shelf cells", {2}, {0}, KXCompositionTimelineSelection, 1},
        {"shelf cells only", {}, {0, 2}, KXCompositionShelf, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        selectTimeline(c.timeline);
        selectShelf(c.shelf);
        EXPECT_EQ(chooser->determineMovieComposition(), c.composition);
        EXPECT_EQ(chooser->getCellsUsedForBuildingKsMovie(c.composition).size(), c.movieCells);
    }
    // Cells and holes run from the first selected cell to the last.
    selectTimeline({1, 3});
    selectShelf({});
    EXPECT_EQ(chooser->getSelectedCellsAndHoles(),
              (KXMovieCells{cell(timeline[1]), cell(timeline[2]), cell(timeline[3])}));
    EXPECT_TRUE(chooser->getCellsUsedForBuildingKsMovie(KXCompositionNone).empty());
}

TEST_F(timelineMainMovie, OffsetsCountFromTheFirstClipOfTheComposition)
{
    // The starting frame of cells without a video clip is the largest one.
    EXPECT_EQ(chooser->getStartingFrameFromCells({{nullptr, nullptr, nullptr}}, RKGetProject()->timelineClips),
              KXMainMovie::kNoStartingFrame);
    EXPECT_EQ(chooser->getStartingFrameFromCells({cell(timeline[3]), cell(timeline[1])},
                                                  RKGetProject()->timelineClips),
              50);
    // On the timeline, with part of it selected: the movie is the timeline
    // movie, so the play-head cells are the whole track.
    selectTimeline({2, 3});
    EXPECT_EQ(chooser->getMovieOffsetToPlayhead(130), 30);
    EXPECT_EQ(chooser->getCompositionOffsetToClip(timeline[3]), 150);
    EXPECT_EQ(chooser->getMovieOffsetToPlayhead(400), -1);
    // On the shelf: frames of the shelf list, from the first selected clip.
    selectTimeline({});
    selectShelf({1, 2});
    EXPECT_EQ(chooser->getMovieOffsetToPlayhead(70), 40);
    EXPECT_EQ(chooser->getCompositionOffsetToClip(shelf[2]), 60);
    EXPECT_EQ(chooser->getCompositionOffsetToClip(timeline[0]), -1);
    EXPECT_EQ(chooser->getShelfStartFrameWithSelectedCells(views.shelfSelected, 70), 40);
    EXPECT_EQ(chooser->getShelfStartFrameWithSelectedCells({}, 70), 0);
    EXPECT_EQ(chooser->getShelfStartFrameWithSelectedCells(views.shelfSelected, 500), 0);
}

TEST_F(timelineMainMovie, PlayHeadForANewSelectionFollowsTheVisibleArea)
{
    struct Case {
        const char* what;
        uint8_t mode;
        float visibleLeft, visibleWidth, ppf;
        int selected;
        int32_t expected;
    };
    // Clip C starts at frame 100. At 2 pixels a frame it starts at x 200 and
    // ends at x 300 (50 frames).
    const Case cases[] = {
        {"inside the view", 0, 0, 1000, 2, 2, 100},
        {"clip viewer mode", 1, 500, 100, 2, 2, 100},
        // 1.2 x 50 pixels = 60 pixels = 30 frames in.
        {"starts left of the view", 0, 250, 500, 2, 2, 130},
        // 1.2 x 100 = 120 pixels, more than the clip's 100: its end.
        {"starts far left of the view", 0, 300, 500, 2, 2, 150},
        // Right edge at 150: 1.2 x 50 = 60 pixels = 30 frames.
        {"starts right of the view", 0, 0, 150, 2, 2, 130},
        // A tenth of a frame is no frame.
        // At 2.5 pixels a frame the clip starts at x 250: 1.2 pixels in.
        {"less than a frame", 0, 251, 500, 2.5f, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        selectTimeline({c.selected});
        views.mode = c.mode;
        views.visible = LMMakeRect(c.visibleLeft, 0, c.visibleWidth, 100);
        views.ppf = c.ppf;
        EXPECT_EQ(chooser->getPlayheadForNewSelection(), c.expected);
    }
    selectTimeline({});
    selectShelf({2});
    EXPECT_EQ(chooser->getPlayheadForNewSelection(), 60);
    selectShelf({});
    EXPECT_EQ(chooser->getPlayheadForNewSelection(), 0);
}

TEST_F(timelineMainMovie, UpdatesCarryThePlayHeadAndReturnToTheTimelinePosition)
{
    // 10 frames into B on the timeline.
    KXPlayHeadMgr::setPlayHead(60, nullptr, 0);
    chooser->update();
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 60);
    EXPECT_EQ(chooser->savedComposition(), KXCompositionTimeline);
    EXPECT_EQ(chooser->savedTimelinePosition(), (KXMoviePosition{timeline[1], nullptr, 10, 60}));
    EXPECT_EQ(outputs.timelineUpdates, 1);
    EXPECT_EQ(outputs.monitorMovies, 1);
    EXPECT_EQ(outputs.clipChanges, 1);

    // A shelf click: the position before it is kept, then the shelf
    // selection plays from its first clip.
    LMNotificationCenter::defaultCenter().postNotificationName(KXNotifications::KXAboutToProcessShelfClick);
    selectShelf({1});
    chooser->update();
    EXPECT_EQ(chooser->savedComposition(), KXCompositionShelf);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 30);
    EXPECT_EQ(outputs.shelfMovies, 1);

    // While the shelf plays, B moves after C on the timeline; back on the
    // timeline the play head is 10 frames into B again.
    RKRemoveListItem(reinterpret_cast<_RKListBaseItem**>(&RKGetProject()->timelineClips), timeline[1]);
    RKInsertListItemAt(reinterpret_cast<_RKListBaseItem**>(&RKGetProject()->timelineClips), timeline[1], 2);
    std::swap(views.video[1], views.video[2]);
    selectShelf({});
    chooser->update();
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 110);

    // The clip under the play head is not in the new composition: the play
    // head goes to the new selection's start.
    selectTimeline({4});
    views.mode = 1;
    chooser->update();
    EXPECT_EQ(chooser->savedComposition(), KXCompositionTimelineSelection);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 200);

    // No cells at all: no movie, the play head at 0.
    views.video.clear();
    views.selected.clear();
    selectTimeline({});
    const int before = outputs.monitorMovies;
    chooser->update();
    EXPECT_EQ(outputs.monitorMovies, before + 1);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
}

} // namespace
