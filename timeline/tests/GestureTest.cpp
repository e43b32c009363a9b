// Editing gestures on the timeline without a window: snapping, moving runs
// of clips with ripple and black gaps, trimming edges with their quanta and
// the delayed left trim, and a seeded run of random moves and trims with
// the list's invariants after every step.
#include "timeline/KXBookmark.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/tests/TimelineViewFixture.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/KXClipShelfTrack.h"

#include "core/RKAudioServices.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKEditSurgery.h"
#include "core/RKUndo.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMTrackingEvents.h"
#include "shell/KXPasteboardUtil.h"

#include <cstdlib>
#include <functional>
#include <random>

namespace gesturetest {

using namespace timelinetest;

// Transitions use the clips their kind says: 103 both, 102 the one after
// (a transition at a clip's start), 104 the one before.
class TransitionEffects : public ViewStackedEffects {
public:
    bool RKTransitionNeedsClipBefore(_RKClip* t) override { return t->volume == 103 || t->volume == 104; }
    bool RKTransitionNeedsClipAfter(_RKClip* t) override { return t->volume == 103 || t->volume == 102; }
};

// Black clips are made as the media layer makes them.
class BlackClipMedia : public ViewAspectMedia {
public:
    _RKClip* KXCreateSpecialClip(uint8_t kind) override
    {
        _RKClip* clip = RKCreateClip(1, false);
        clip->kind = static_cast<RKClipKind>(kind);
        return clip;
    }
};

// Thumbnails of trimmed clips are kept as they are.
class ThumbnailShell : public KXShellServices {
public:
    bool KXRestoreClipThumbnail(_RKClip*, int32_t) override { return true; }
    // The monitor and the scrubber, which a drop brings up to date.
    void redisplayMovieView() override {}
    void displayMovieView(bool) override {}
    void resetScrubberSelection() override {}
    void KXTrashUpdateSize(uint8_t, uint8_t) override {}
};

class Gestures : public TimelineView {
protected:
    void SetUp() override
    {
        TimelineView::SetUp();
        RKInstallMediaLayerServices(&blackMedia);
        RKInstallShellServices(&thumbnailShell);
        RKInstallEffectsServices(&transitions);
        KXPreferences::setEnableTimelineSnapping(true);
        view->setMode(KXTimelineMode, false);
        KXPlayHeadMgr::setPlayHead(0, nullptr, 0);
    }
    void TearDown() override
    {
        RKInstallEffectsServices(&effects);
        TimelineView::TearDown();
    }

    // A still clip (its length is free) named by a letter; "-" is a gap.
    _RKClip* add(char name, int64_t frames)
    {
        _RKClip* clip = name == '-' ? RKCreateBlackClip(static_cast<int32_t>(frames)) : appendKind(kRKStillClip, frames);
        if (name == '-')
            RKAppendClip(&RKGetProject()->timelineClips, clip);
        else
            clip->shelfX = name;
        return clip;
    }
    _RKClip* addTransition(int16_t use, int64_t frames)
    {
        _RKClip* clip = appendKind(kRKTransitionClip, frames);
        clip->volume = use;
        clip->shelfX = 'T';
        return clip;
    }
    // The list as "A30 -3 B20": name and played length.
    static std::string layout()
    {
        std::string text;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            if (!text.empty())
                text += ' ';
            text += RKIsBlackClip(clip) ? '-' : static_cast<char>(clip->shelfX);
            text += std::to_string(RKGetClipPlaybackDuration(clip));
        }
        return text;
    }
    static int32_t start(_RKClip* clip)
    {
        return static_cast<int32_t>(RKGetClipStartFrame(RKGetProject()->timelineClips, clip, 0));
    }
    // No two black clips in a row, none of zero length, links consistent.
    static void expectSoundList()
    {
        _RKClip* previous = nullptr;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            ASSERT_EQ(item->prev, previous);
            ASSERT_GE(RKGetClipPlaybackDuration(clip), 1);
            if (previous)
                EXPECT_FALSE(RKIsBlackClip(previous) && RKIsBlackClip(clip)) << layout();
            previous = clip;
        }
    }
    void settle()
    {
        listChanged();
        view->setZoom(view->zoom(), true, nullptr);
    }

    TransitionEffects transitions;
    BlackClipMedia blackMedia;
    ThumbnailShell thumbnailShell;
};

TEST(Snapping, ToleranceNearestAndTies)
{
    for (const auto& [perFrame, tolerance] : std::vector<std::pair<float, int32_t>>{
             {1.0f, 5}, {2.0f, 3}, {0.5f, 10}, {10.0f, 1}, {12.0f, 0}, {0.0f, 0}})
        EXPECT_EQ(KXSnapping::toleranceForPixelsPerFrame(perFrame), tolerance) << perFrame;

    // Equally near: the later wins; an exact hit ends the search at once.
    const std::vector<KXSnapLocation> around = {{97, 1, 0}, {103, 2, 0}, {100, 3, 0}, {100, 4, 0}};
    EXPECT_EQ(KXSnapping::findNear({around.begin(), around.begin() + 2}, 100, 3)->top, 2);
    EXPECT_EQ(KXSnapping::findNear(around, 100, 3)->top, 3);
    EXPECT_EQ(KXSnapping::findNear(around, 110, 3), nullptr);
    EXPECT_EQ(KXSnapping::findNear(around, 100, 0)->top, 3);

    // The nearer end wins and the length is kept; at equal distances the
    // start wins; the line spans the candidates and the dragged item.
    const std::vector<KXSnapLocation> edges = {{0, 50, 0}, {30, 40, 10}, {80, 60, 20}};
    std::vector<KXSnapLine> lines;
    int32_t s = 28, e = 79;
    EXPECT_TRUE(KXSnapping::snap(edges, 5, &s, &e, 45, 15, &lines));
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(29, 80));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (KXSnapLine{80, 60, 15}));
    s = 28, e = 78;
    EXPECT_TRUE(KXSnapping::snap(edges, 5, &s, &e, 45, 15, &lines));
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(30, 80));
    EXPECT_EQ(lines.size(), 2u);
    s = 12;
    EXPECT_FALSE(KXSnapping::snap(edges, 5, &s, nullptr, 45, 15, &lines));
    EXPECT_EQ(s, 12);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Gestures, CandidatesAndThePreference)
{
    int32_t s = 3;
    EXPECT_FALSE(view->snapWithStartFrame(&s, nullptr, 100, 0)); // nothing collected
    view->collectSnapLocations(true, true, false, true, true, nullptr);
    ASSERT_EQ(view->snapLocations().size(), 1u); // the movie start, even with no clips
    EXPECT_TRUE(view->snapWithStartFrame(&s, nullptr, 100, 0));
    EXPECT_EQ(s, 0);
    view->disposeSnapLocations();

    _RKClip* a = add('A', 40);
    add('-', 10);
    _RKClip* b = add('B', 30);
    RKGetProject()->bookmarks = LMMutableArray::array().detach();
    RKGetProject()->bookmarks->addObject(KXBookmark::createBookmarkAtLocation(65));
    settle();
    auto ignored = LMMutableArray::array();
    ignored->addObject(LMRef<LMObject>(KXTimelineVideoTrack::existingCellForRKClip(b)));
    view->collectSnapLocations(true, true, false, true, true, ignored.get());
    std::vector<int32_t> frames;
    for (const KXSnapLocation& location : view->snapLocations())
        frames.push_back(location.frame);
    // The black clip and the ignored cell give none.
    EXPECT_EQ(frames, (std::vector<int32_t>{0, 0, 40, 65}));
    (void)a;
    s = 62;
    KXPreferences::setEnableTimelineSnapping(false);
    EXPECT_FALSE(view->snapWithStartFrame(&s, nullptr, 100, 0));
    EXPECT_EQ(s, 62);
    EXPECT_TRUE(view->snapLines().empty());
    KXPreferences::setEnableTimelineSnapping(true);
    EXPECT_TRUE(view->snapWithStartFrame(&s, nullptr, 100, 0));
    EXPECT_EQ(s, 65);
    EXPECT_EQ(view->snapLines().size(), 1u);
    view->disposeSnapLocations();
    EXPECT_TRUE(view->snapLines().empty());
    RKGetProject()->bookmarks->release();
    RKGetProject()->bookmarks = nullptr;
}

// Every kind of candidate in the order the view collects them: the movie
// start, the clips' edges, chapter markers, bookmarks and the ghost play
// head last, so that of equally near candidates the ghost wins.
TEST_F(Gestures, CandidatesComeInTheirOrderWithChaptersAndTheGhostLast)
{
    _RKClip* a = add('A', 400);
    add('-', 100);
    add('B', 300);
    if (!a->chapterMarkers)
        a->chapterMarkers = LMMutableArray::array().detach();
    a->chapterMarkers->addObject(LMMake<KXChapterMarker>(120, LMString::string("One").get()));
    RKGetProject()->bookmarks = LMMutableArray::array().detach();
    RKGetProject()->bookmarks->addObject(KXBookmark::createBookmarkAtLocation(650));
    settle();
    view->playHeadOverlay()->turnOnGhostPlayHeadAtFrame(124);
    const LMRect bar = view->timeBarRect();
    const float mid = bar.origin.y + bar.size.height / 2;
    const struct {
        bool video, chapters, bookmarks, ghost;
        std::vector<int32_t> frames;
    } rows[] = {
        {true, true, true, true, {0, 0, 400, 500, 800, 120, 650, 124}},
        {false, true, false, false, {0, 120}},
        {false, false, false, true, {0, 124}},
        {true, false, true, false, {0, 0, 400, 500, 800, 650}},
    };
    for (const auto& row : rows) {
        view->collectSnapLocations(row.video, false, row.chapters, row.bookmarks, row.ghost, nullptr);
        std::vector<int32_t> frames;
        for (const KXSnapLocation& location : view->snapLocations())
            frames.push_back(location.frame);
        EXPECT_EQ(frames, row.frames) << row.video << row.chapters << row.bookmarks << row.ghost;
        view->disposeSnapLocations();
    }
    // A chapter marker spans the time bar's upper half.
    view->collectSnapLocations(false, false, true, false, false, nullptr);
    ASSERT_EQ(view->snapLocations().size(), 2u);
    EXPECT_EQ(view->snapLocations()[1].top, mid);
    EXPECT_EQ(view->snapLocations()[1].bottom, bar.origin.y);
    view->disposeSnapLocations();

    // Equally near the chapter and the ghost, the start lands on the
    // ghost, which comes later; nearer the chapter, on the chapter.
    ASSERT_GE(KXSnapping::toleranceForPixelsPerFrame(view->pixelsPerFrame()), 2);
    view->collectSnapLocations(true, true, true, true, true, nullptr);
    int32_t s = 122;
    EXPECT_TRUE(view->snapWithStartFrame(&s, nullptr, 100, 0));
    EXPECT_EQ(s, 124);
    s = 121;
    EXPECT_TRUE(view->snapWithStartFrame(&s, nullptr, 100, 0));
    EXPECT_EQ(s, 120);
    view->playHeadOverlay()->turnOffGhostPlayHead();
    view->disposeSnapLocations();
    view->collectSnapLocations(true, true, true, true, true, nullptr);
    s = 122;
    EXPECT_TRUE(view->snapWithStartFrame(&s, nullptr, 100, 0));
    EXPECT_EQ(s, 120) << "without the ghost the chapter takes it";
    view->disposeSnapLocations();
    RKGetProject()->bookmarks->release();
    RKGetProject()->bookmarks = nullptr;
}

TEST_F(Gestures, MovesRippleUseGapsAndOverwriteWithTheModifier)
{
    // Snapping off, so the frames asked for are the frames moved.
    KXPreferences::setEnableTimelineSnapping(false);
    const struct {
        const char* name;
        std::string before;
        int32_t frames;
        bool modifier;
        std::string after;
        int32_t count;
    } rows[] = {
        // The gap goes, then the rest is pushed.
        {"right with a gap", "A30 B20 -3 C40", 5, false, "A30 -5 B20 C40", 5},
        {"a second gap absorbs the push", "A30 B20 -3 C40 -10 D5", 5, false, "A30 -5 B20 C40 -8 D5", 5},
        {"overwrite", "A30 B20 C40", 3, true, "A30 -3 B20 C37", 3},
        {"left with no gap moves nothing", "A4 B20 C10", -5, false, "A4 B20 C10", 0},
        {"left with the modifier eats down to 2 frames", "A4 B20 C10", -5, true, "A2 B20 C10", -2},
        {"left uses the gap before", "A10 -4 B20 C10", -3, false, "A10 -1 B20 -3 C10", -3},
        {"left pulls from a gap upstream", "A10 -4 Z5 B20 C10", -2, false, "A10 -2 Z5 B20 -2 C10", -2},
        {"to the end", "A10 B20", 4, false, "A10 -4 B20", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RKDisposeClipList(&RKGetProject()->timelineClips);
        _RKClip* moved = nullptr;
        for (size_t at = 0; at < row.before.size();) {
            const size_t space = row.before.find(' ', at);
            const std::string token = row.before.substr(at, space == std::string::npos ? std::string::npos : space - at);
            _RKClip* clip = add(token[0], std::stoi(token.substr(1)));
            if (token[0] == 'B')
                moved = clip;
            at = space == std::string::npos ? row.before.size() : space + 1;
        }
        settle();
        const int32_t total = RKGetClipListDuration(RKGetProject()->timelineClips);
        EXPECT_EQ(view->videoTrack()->moveClips(row.frames, moved, moved, row.modifier), row.count);
        view->videoTrack()->doneDragging();
        EXPECT_EQ(layout(), row.after);
        expectSoundList();
        if (row.modifier && row.frames > 0)
            EXPECT_EQ(RKGetClipListDuration(RKGetProject()->timelineClips), total); // nothing pushed
    }
}

TEST_F(Gestures, ADraggedClipBecomesTheSelectionAndTheSelectionLineIsTold)
{
    KXPreferences::setEnableTimelineSnapping(false);
    add('A', 30);
    add('-', 10);
    _RKClip* moved = add('B', 20);
    add('C', 40);
    settle();
    ASSERT_EQ(RKGetCurrentSelection(), nullptr);
    int notices = 0;
    LMNotificationCenter::defaultCenter().addObserver(
        this, [&](LMNotification*) { ++notices; }, KXNotifications::RKSelectionChangedNotification, nullptr);
    KXTimelineVideoTrack* track = view->videoTrack();
    DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(moved);
    const LMRect rect = track->cellPresentRect(cell);
    const LMPoint at = view->convertPointToView(LMMakePoint(LMMidX(rect), LMMidY(rect)), nullptr);
    auto down = LMEvent::mouseEventWithType(LMLeftMouseDown, at, 0, 0, nullptr, 1);
    track->startDragging();
    track->dragCell(cell, down.get(), down.get(), down.get());
    EXPECT_TRUE(moved->selected);
    const _RKSelection* selection = RKGetCurrentSelection();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->firstSelectedItem, reinterpret_cast<_RKListBaseItem*>(moved));
    EXPECT_GE(notices, 1); // the selection line no longer says nothing is selected
    EXPECT_EQ(track->moveClips(-4, moved, moved, false), -4);
    track->doneDragging();
    LMNotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(layout(), "A30 -6 B20 -4 C40");
    EXPECT_TRUE(moved->selected); // still the selection after the move
}

TEST_F(Gestures, TransitionsTravelWithTheRunAndThePlayHeadFollows)
{
    KXPreferences::setEnableTimelineSnapping(false);
    add('A', 30);
    _RKClip* b = add('B', 20);
    _RKClip* t = addTransition(103, 10);
    _RKClip* c = add('C', 20);
    add('-', 6);
    add('D', 10);
    settle();
    EXPECT_EQ(KXTimelineVideoTrack::determineBeginClipForMove(b), b);
    EXPECT_EQ(KXTimelineVideoTrack::determineEndClipForMove(b), c);
    EXPECT_EQ(KXTimelineVideoTrack::determineBeginClipForMove(c), b);
    EXPECT_EQ(KXTimelineVideoTrack::determineBeginClipForMove(t), b);
    KXPlayHeadMgr::setPlayHead(start(t) + 2, nullptr, 0);
    const int32_t offset = KXPlayHeadMgr::playHead() - start(b);
    EXPECT_EQ(view->videoTrack()->moveClips(4, b, c, false), 4);
    EXPECT_EQ(layout(), "A30 -4 B20 T10 C20 -2 D10");
    EXPECT_EQ(KXPlayHeadMgr::playHead() - start(b), offset);
    // A play head outside the run stays.
    KXPlayHeadMgr::setPlayHead(5, nullptr, 0);
    EXPECT_EQ(view->videoTrack()->moveClips(-2, b, c, false), -2);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 5);
}

TEST(Trimming, QuantaAndZones)
{
    _RKClip clip{};
    for (const auto& [speed, quantum] : std::vector<std::pair<float, int32_t>>{{0.0f, 1}, {2.0f, 1}, {-1.0f, 2}, {-2.0f, 3}})
    {
        clip.clipSpeed = speed;
        EXPECT_EQ(KXTimelineVideoTrack::getTrimQuantum(&clip), quantum) << speed;
    }
    EXPECT_EQ(KXTimelineVideoTrack::bestQuantum(2, 2), 2);
    EXPECT_EQ(KXTimelineVideoTrack::bestQuantum(1, 2), 2);
    EXPECT_EQ(KXTimelineVideoTrack::bestQuantum(4, 6), 24);
    EXPECT_EQ(KXTimelineVideoTrack::bestQuantum(3, 2), 6);
    EXPECT_EQ(KXTimelineVideoTrack::trimZoneWidth(12.0f), 4.0f);
    EXPECT_EQ(KXTimelineVideoTrack::trimZoneWidth(60.0f), 5.0f);
}

TEST_F(Gestures, TrimPoliciesAndTheDelayedLeftTrim)
{
    KXPreferences::setEnableTimelineSnapping(false);
    KXTimelineVideoTrack* track = view->videoTrack();
    const auto build = [&](const std::vector<std::pair<char, int64_t>>& clips) {
        RKDisposeClipList(&RKGetProject()->timelineClips);
        _RKClip* b = nullptr;
        for (const auto& [name, frames] : clips) {
            _RKClip* clip = add(name, frames);
            if (name == 'B')
                b = clip;
        }
        settle();
        return b;
    };
    const auto grab = [&](_RKClip* clip, bool left, bool modifier) {
        DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip);
        const LMRect rect = track->cellPresentRect(cell);
        const float x = left ? rect.origin.x + 1.0f : rect.origin.x + rect.size.width - 1.0f;
        EXPECT_TRUE(track->tryToStartTrimming(cell, clip, x, modifier));
        EXPECT_EQ(track->trimmingLeft(), left);
        return cell;
    };

    // Shortening the left edge: a gap keeps the clip in place during the
    // drag; at the end the clip and all after it move left.
    _RKClip* b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    DynamicTrackCell* cell = grab(b, true, false);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 30); // the first frame shows
    EXPECT_EQ(track->trimClip(cell, b, 10.0f, false, true), 10);
    EXPECT_EQ(layout(), "A30 -10 B30 C20");
    track->stopTrimming();
    EXPECT_EQ(layout(), "A30 B30 C20");
    // With the modifier the gap stays.
    b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    cell = grab(b, true, true);
    EXPECT_EQ(track->trimClip(cell, b, 10.0f, true, true), 10);
    track->stopTrimming();
    EXPECT_EQ(layout(), "A30 -10 B30 C20");

    // Lengthening the left edge into a previous clip of 3 frames stops after
    // one frame; the previous clip gets it back at the end.
    b = build({{'A', 3}, {'B', 40}, {'C', 20}});
    cell = grab(b, true, false);
    EXPECT_EQ(track->trimClip(cell, b, -4.0f, false, true), -1);
    EXPECT_EQ(layout(), "A2 B41 C20");
    track->stopTrimming();
    EXPECT_EQ(layout(), "A3 B41 C20");
    // Out and back in within one drag: the previous clip first gets back
    // what it gave, then a gap opens, and at the end the gap closes: no
    // frame of the previous clip is lost and no black is left.
    b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    cell = grab(b, true, false);
    EXPECT_EQ(track->trimClip(cell, b, -3.0f, false, true), -3);
    EXPECT_EQ(layout(), "A27 B43 C20");
    EXPECT_EQ(track->trimClip(cell, b, 8.0f, false, true), 8);
    EXPECT_EQ(layout(), "A30 -5 B35 C20");
    track->stopTrimming();
    EXPECT_EQ(layout(), "A30 B35 C20");
    // Out, in by less, out again: the previous clip ends as long as it was.
    b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    cell = grab(b, true, false);
    EXPECT_EQ(track->trimClip(cell, b, -6.0f, false, true), -6);
    EXPECT_EQ(track->trimClip(cell, b, 2.0f, false, true), 2);
    EXPECT_EQ(track->trimClip(cell, b, -1.0f, false, true), -1);
    EXPECT_EQ(layout(), "A25 B45 C20");
    track->stopTrimming();
    EXPECT_EQ(layout(), "A30 B45 C20");
    // The first clip grows at the head and pushes everything.
    b = build({{'B', 40}, {'C', 20}});
    cell = grab(b, true, false);
    EXPECT_EQ(track->trimClip(cell, b, -5.0f, false, true), -5);
    track->stopTrimming();
    EXPECT_EQ(layout(), "B45 C20");

    // The right edge: a gap after is filled first, then the next clip is
    // pushed (ripple) or overwritten (modifier); shortening leaves a gap only
    // with the modifier.
    b = build({{'A', 30}, {'B', 40}, {'-', 2}, {'C', 20}});
    cell = grab(b, false, false);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 69); // the last frame shows
    EXPECT_EQ(track->trimClip(cell, b, 5.0f, false, true), 5);
    EXPECT_EQ(layout(), "A30 B45 C20");
    track->stopTrimming();
    b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    cell = grab(b, false, true);
    EXPECT_EQ(track->trimClip(cell, b, 5.0f, true, true), 5);
    EXPECT_EQ(layout(), "A30 B45 C15");
    EXPECT_EQ(track->trimClip(cell, b, -8.0f, true, true), -8);
    EXPECT_EQ(layout(), "A30 B37 -8 C15");
    track->stopTrimming();
    b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    cell = grab(b, false, false);
    EXPECT_EQ(track->trimClip(cell, b, -8.0f, false, true), -8);
    EXPECT_EQ(layout(), "A30 B32 C20");
    track->stopTrimming();

    // A half-speed clip trims in steps of 2 played frames; 1 does nothing.
    b = build({{'A', 30}, {'B', 40}, {'C', 20}});
    b->clipSpeed = -1.0f;
    settle();
    cell = grab(b, false, false);
    EXPECT_EQ(track->trimClip(cell, b, 1.0f, false, true), 0);
    EXPECT_EQ(track->trimClip(cell, b, 5.0f, false, true), 4);
    track->stopTrimming();
}

// Notes every clip's in and out points each time the monitor's movie is
// built from the lists.
class MovieNotingMedia : public BlackClipMedia {
public:
    // 25 frames a second of 100 units each.
    int32_t KXGetTimeUnitsPerFrame() override { return 100; }
    int32_t KXGetVideoTimescale() override { return 2500; }
    void updateMainMovie() override
    {
        ++updates;
        std::string text;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            if (!text.empty())
                text += ' ';
            text += std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint);
        }
        builds.push_back(text);
    }
    std::vector<std::string> builds;
};

class TrimMonitor : public Gestures {
protected:
    void SetUp() override
    {
        Gestures::SetUp();
        RKInstallMediaLayerServices(&noting);
        KXPreferences::setEnableTimelineSnapping(false);
        media200 = RKNewClipFileRef();
        RKSetClipFileFrameCount(media200, 200);
    }
    void TearDown() override
    {
        // The clips let go of the media before it goes.
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next)
            static_cast<_RKClip*>(item)->clipFileRef = nullptr;
        RKDisposeClipFileRef(media200);
        RKInstallMediaLayerServices(&blackMedia);
        Gestures::TearDown();
    }
    // A clip of 200 frames of media, playing in to out.
    _RKClip* addMovie(char name, int64_t in, int64_t out, bool reversed = false)
    {
        _RKClip* clip = appendKind(kRKFileClip, out);
        clip->inPoint = in;
        clip->clipFileRef = media200;
        RKUpdateClipMediaTime(clip);
        clip->reverseDirection = reversed ? 1 : 0;
        clip->shelfX = name;
        return clip;
    }
    static std::string points()
    {
        std::string text;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next) {
            auto* clip = static_cast<_RKClip*>(item);
            text += (text.empty() ? "" : " ") + std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint);
        }
        return text;
    }
    DynamicTrackCell* grab(_RKClip* clip, bool left)
    {
        KXTimelineVideoTrack* track = view->videoTrack();
        DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip);
        const LMRect rect = track->cellPresentRect(cell);
        EXPECT_TRUE(track->tryToStartTrimming(cell, clip, left ? rect.origin.x + 1.0f : LMMaxX(rect) - 1.0f, false));
        return cell;
    }

    MovieNotingMedia noting;
    _RKClipFileRef* media200 = nullptr;
};

// While an edge is dragged the monitor's movie holds the clip's media beyond
// both edges (the previous clip pays for the frames before it), so the frame
// at the dragged edge shows; the lists keep their state, and the movie is
// built from them again when the gesture ends, trimmed or not.
TEST_F(TrimMonitor, TheMovieHoldsTheMediaBeyondTheEdgesWhileAnEdgeIsDragged)
{
    KXTimelineVideoTrack* track = view->videoTrack();
    add('A', 60);
    _RKClip* b = addMovie('B', 50, 150);
    add('C', 20);
    settle();
    const std::string before = points();
    DynamicTrackCell* cell = grab(b, true);
    // A gave 50 of its 60 frames, B took its 50 frames before the in point
    // and its 50 after the out point.
    ASSERT_EQ(noting.builds.size(), 1u);
    EXPECT_EQ(noting.builds[0], "0-10 0-200 0-20");
    EXPECT_EQ(points(), before);
    EXPECT_TRUE(track->movieIsPreparedForTrimming());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 60); // B's first frame
    EXPECT_EQ(track->trimClip(cell, b, -5.0f, false, true), -5);
    track->doneDragging();
    ASSERT_EQ(noting.builds.size(), 2u);
    EXPECT_EQ(noting.builds[1], "0-60 45-150 0-20"); // the lists as trimmed
    EXPECT_FALSE(track->movieIsPreparedForTrimming());

    // The right edge: the last frame shows; released untouched, the movie
    // still goes back to the lists.
    settle();
    grab(b, false);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 60 + 105 - 1);
    track->doneDragging();
    ASSERT_EQ(noting.builds.size(), 4u);
    EXPECT_EQ(noting.builds[3], "0-60 45-150 0-20");
}

TEST_F(TrimMonitor, TheFirstClipAndAReversedClipTakeTheMediaOnTheirPlayedSides)
{
    KXTimelineVideoTrack* track = view->videoTrack();
    // The first clip has nothing before it to pay: only its end grows.
    _RKClip* a = addMovie('A', 50, 150);
    add('C', 20);
    settle();
    grab(a, true);
    ASSERT_EQ(noting.builds.size(), 1u);
    EXPECT_EQ(noting.builds[0], "50-200 0-20");
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
    track->doneDragging();

    // A reversed clip plays its media's end first: the media after its out
    // point lies before its played start, the media before its in point
    // after its played end.
    RKDisposeClipList(&RKGetProject()->timelineClips);
    noting.builds.clear();
    add('A', 100);
    _RKClip* b = addMovie('B', 20, 150, true);
    settle();
    grab(b, false);
    ASSERT_EQ(noting.builds.size(), 1u);
    EXPECT_EQ(noting.builds[0], "0-50 0-200");
    EXPECT_EQ(points(), "0-100 20-150");
    track->doneDragging();
}

// Option on a clip's edge starts a varispeed trim: one undo step of its own
// (the gesture's step takes its name), the view's playback under the mouse,
// then the clean-up: no trim left, the movie built from the lists again, the
// play head on the edge.
TEST_F(TrimMonitor, OptionOnAnEdgeIsAVarispeedTrim)
{
    KXTimelineVideoTrack* track = view->videoTrack();
    add('A', 60);
    _RKClip* b = addMovie('B', 50, 150);
    add('C', 20);
    settle();
    LMQueuedTrackingEvents events; // the playback ends at once
    view->playHeadOverlay()->setTrackingEvents(&events);
    RKClearUndoStack();
    const int16_t level = RKGetUndoLevel();
    DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(b);
    const LMRect rect = track->cellPresentRect(cell);
    const LMPoint at = view->convertPointToView(LMMakePoint(LMMaxX(rect) - 1.0f, LMMidY(rect)), nullptr);
    auto down = LMEvent::mouseEventWithType(LMLeftMouseDown, at, LMAlternateKeyMask, 0, nullptr, 1);
    auto drag = LMEvent::mouseEventWithType(LMLeftMouseDragged, LMMakePoint(at.x - 20.0f, at.y), LMAlternateKeyMask,
                                            0, nullptr, 1);
    track->startDragging();
    EXPECT_TRUE(track->dragCell(cell, down.get(), drag.get(), down.get()));
    track->doneDragging();
    view->playHeadOverlay()->setTrackingEvents(nullptr);
    EXPECT_FALSE(track->isVarispeeding());
    EXPECT_FALSE(track->trimming());
    EXPECT_EQ(RKGetUndoLevel(), level + 1);
    EXPECT_EQ(RKGetUndoStepKind(), 11);
    // Prepared for the right edge, then built from the lists again.
    ASSERT_EQ(noting.builds.size(), 2u);
    EXPECT_EQ(noting.builds[0], "0-10 0-200 0-20");
    EXPECT_EQ(noting.builds[1], "0-60 50-150 0-20");
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 60 + 100 - 1);
    // Afterwards the play head no longer trims.
    KXPlayHeadMgr::setPlayHead(100, nullptr, 0);
    EXPECT_EQ(points(), "0-60 50-150 0-20");
}

// Random moves and trims through the gesture entry points, each with the
// list's invariants: no frame lost or made beyond what the step answers,
// no two gaps in a row, no empty clip, the clips' order kept.
TEST_F(Gestures, SeededRandomMovesAndTrimsKeepTheListSound)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 5011u;
    std::mt19937 random(seed);
    SCOPED_TRACE("TORVEL_SEED=" + std::to_string(seed));
    KXTimelineVideoTrack* track = view->videoTrack();
    std::vector<_RKClip*> clips;
    for (char name = 'A'; name <= 'F'; ++name) {
        clips.push_back(add(name, 10 + random() % 30));
        if (random() % 2)
            add('-', 1 + random() % 6);
    }
    settle();
    const auto order = [] {
        std::string names;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next)
            if (!RKIsBlackClip(static_cast<_RKClip*>(item)))
                names += static_cast<char>(static_cast<_RKClip*>(item)->shelfX);
        return names;
    };
    for (int step = 0; step < 200; ++step) {
        _RKClip* clip = clips[random() % clips.size()];
        const bool modifier = random() % 3 == 0;
        const int32_t frames = static_cast<int32_t>(random() % 15) - 7;
        const int32_t length = static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
        const int32_t from = start(clip);
        SCOPED_TRACE(std::to_string(step) + ": " + layout());
        if (random() % 2) {
            KXPreferences::setEnableTimelineSnapping(random() % 2);
            const int32_t moved = track->moveClips(frames, clip, clip, modifier);
            track->doneDragging();
            EXPECT_EQ(RKGetClipPlaybackDuration(clip), length); // a moved clip keeps its length
            EXPECT_EQ(start(clip), from + moved);
        } else {
            DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip);
            const LMRect rect = track->cellPresentRect(cell);
            const bool left = random() % 2;
            track->tryToStartTrimming(cell, clip, left ? rect.origin.x : rect.origin.x + rect.size.width, modifier);
            if (track->trimming()) {
                const int32_t trimmed = track->trimClip(cell, clip, static_cast<float>(frames), modifier, true);
                EXPECT_EQ(RKGetClipPlaybackDuration(clip), length + (left ? -trimmed : trimmed));
                // With the modifier a left trim keeps the end in place (the
                // first clip of the timeline grows at the head instead).
                if (left && modifier && (trimmed > 0 || clip->prev))
                    EXPECT_EQ(start(clip) + RKGetClipPlaybackDuration(clip), from + length);
            }
            track->doneDragging();
        }
        expectSoundList();
        EXPECT_EQ(order(), "ABCDEF");
        settle();
        if (HasFailure())
            break;
    }
}

// A shelf track as the source of dragged clips: it gives them up, or
// refuses to.
class SourceShelfTrack : public KXClipShelfTrack {
public:
    using KXClipShelfTrack::KXClipShelfTrack;
    using DynamicTrack::setDraggedCells;
    bool refuse = false;
    bool relinquishOwnershipOfDraggedData(DynamicTrack* receiver, const std::string& type) override
    {
        return !refuse && KXClipShelfTrack::relinquishOwnershipOfDraggedData(receiver, type);
    }
};

// Files are imported at a list position.
class DropImports : public DynamicMatrixNeighbours {
public:
    bool monitorIsPlaying() override { return false; }
    void stopMonitor(LMObject*) override {}
    bool audioFilesOnPasteboard(LMPasteboard* board) override { return KXPasteboardUtil::audioFilesOnPasteboard(board); }
    std::vector<std::string> filesUsedByClips(const std::vector<_RKClip*>&) override { return {}; }
    void importFiles(const std::vector<std::string>& names, _RKClip**, _RKAudioClip**, LMPoint at, bool) override
    {
        imported = names;
        importedAt = at;
    }
    std::vector<std::string> imported;
    LMPoint importedAt = LMMakePoint(-9, -9);
};

// No microphone records while a drop is undone.
class QuietAudio : public RKAudioServices {
public:
    bool RKIsMicrophoneRecording() override { return false; }
    void RKStopMicrophoneRecording() override {}
};

class Drops : public Gestures {
protected:
    void SetUp() override
    {
        Gestures::SetUp();
        RKInstallAudioServices(&audio);
        DynamicMatrixInstallNeighbours(&imports);
        shelfTrack = LMMake<SourceShelfTrack>(clock);
    }
    void TearDown() override
    {
        shelfTrack = nullptr;
        DynamicMatrixInstallNeighbours(nullptr);
        RKInstallAudioServices(nullptr);
        Gestures::TearDown();
    }
    _RKClip* addToShelf(char name, int64_t frames)
    {
        _RKClip* clip = appendClip(&RKGetProject()->shelfClips, 0, frames);
        clip->kind = kRKStillClip;
        clip->shelfX = name;
        return clip;
    }
    static std::string shelfNames()
    {
        std::string names;
        for (_RKListBaseItem* item = RKGetProject()->shelfClips; item; item = item->next)
            names += static_cast<char>(static_cast<_RKClip*>(item)->shelfX);
        return names;
    }
    static std::string selectedNames()
    {
        std::string names;
        for (_RKListBaseItem* item = RKGetProject()->timelineClips; item; item = item->next)
            if (item->selected)
                names += static_cast<char>(static_cast<_RKClip*>(item)->shelfX);
        return names;
    }
    // The point in the video row just right of a clip's left edge, or past
    // the last cell's middle.
    LMPoint before(_RKClip* clip)
    {
        KXTimelineVideoTrack* track = view->videoTrack();
        const LMRect row = track->bounds();
        if (!clip) {
            // A drop gives the timeline back its zoom, at which the clips
            // can fill the visible width: then the last clip's end is used.
            const LMRect all = track->cellUnionRect();
            const float x = std::min(LMMaxX(all) + 20, LMMaxX(view->visibleRect()) - 1);
            return LMMakePoint(x, row.origin.y + row.size.height / 2);
        }
        const LMRect rect = track->cellPresentRect(KXTimelineVideoTrack::existingCellForRKClip(clip));
        return LMMakePoint(rect.origin.x, row.origin.y + row.size.height / 2);
    }
    // Clip pointers of the records on a drag pasteboard, the shelf track
    // dragging their cells.
    LMRef<LMPasteboard> pointerBoard(const std::vector<_RKClip*>& records)
    {
        auto board = LMPasteboard::pasteboardWithUniqueName();
        board->declareTypes({std::string(KXVideoClipPointerPboardType)}, nullptr);
        LMRef<LMMutableArray> cells = LMMutableArray::array();
        for (_RKClip* clip : records)
            cells->addObject(KXTimelineVideoTrack::cellForRKClip(clip));
        shelfTrack->setDraggedCells(cells.get());
        KXClipShelfTrack::writeClipPointers(cells.get(), board.get());
        return board;
    }
    // Enters, moves to the point and drops, through the view, as the
    // framework does; the drop's answer (false when refused before).
    bool drop(LMPasteboard* board, LMPoint at, uint32_t mask, DynamicTrack* source)
    {
        DynamicTrackDragSource dragSource(source);
        auto info = LMMake<LMDraggingInfo>(LMRef<LMPasteboard>(board), view->convertPointToView(at, nullptr), mask,
                                           source ? &dragSource : nullptr, nullptr, nullptr, ++sequence);
        return timelinetest::runDropThroughView(*view, info.get(), false);
    }

    QuietAudio audio;
    DropImports imports;
    LMRef<SourceShelfTrack> shelfTrack;
    int32_t sequence = 0;
    static constexpr uint32_t kLocal = LMDragOperationCopy | LMDragOperationMove | LMDragOperationDelete;
};

TEST_F(Drops, ShelfClipsAreMovedInOrderSelectedAndUndone)
{
    add('A', 30);
    _RKClip* b = add('B', 20);
    add('C', 10);
    _RKClip* x = addToShelf('X', 5);
    _RKClip* y = addToShelf('Y', 6);
    _RKClip* z = addToShelf('Z', 7);
    settle();
    ASSERT_TRUE(drop(pointerBoard({x, y, z}).get(), before(b), kLocal, shelfTrack.get()));
    EXPECT_EQ(layout(), "A30 X5 Y6 Z7 B20 C10");
    EXPECT_EQ(selectedNames(), "XYZ");
    EXPECT_EQ(shelfNames(), "");
    EXPECT_EQ(RKGetUndoStepKind(), KXTimelineVideoTrack::kDropClipsUndoKind);
    EXPECT_EQ(view->videoTrack()->numberOfCells(), 6u);
    RKUndoLastEdit();
    settle();
    EXPECT_EQ(layout(), "A30 B20 C10");
    EXPECT_EQ(shelfNames(), "XYZ");
    RKRedoLastEdit();
    settle();
    EXPECT_EQ(layout(), "A30 X5 Y6 Z7 B20 C10");

    // A copy past the last cell is appended; the shelf keeps its clip.
    _RKClip* w = addToShelf('W', 4);
    ASSERT_TRUE(drop(pointerBoard({w}).get(), before(nullptr), LMDragOperationCopy, shelfTrack.get()));
    EXPECT_EQ(layout(), "A30 X5 Y6 Z7 B20 C10 W4");
    EXPECT_EQ(shelfNames(), "W");
    EXPECT_NE(static_cast<_RKClip*>(RKGetLastListItem(RKGetProject()->timelineClips))->uniqueID, w->uniqueID);
    expectSoundList();
}

TEST_F(Drops, RefusedDropsChangeNothing)
{
    _RKClip* a = add('A', 30);
    addTransition(103, 5);
    _RKClip* b = add('B', 20);
    _RKClip* x = addToShelf('X', 5);
    settle();
    RKClearUndoStack();
    const auto kindBefore = RKGetUndoStepKind();
    _RKClip* loose = RKCreateClip(1, true);
    const auto files = [](std::vector<const char*> paths) {
        auto board = LMPasteboard::pasteboardWithUniqueName();
        board->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
        LMRef<LMMutableArray> names = LMMutableArray::array();
        for (const char* path : paths)
            names->addObject(LMString::string(path).get());
        board->setPropertyList(names.get(), LMFilenamesPboardType);
        return board;
    };
    struct Case {
        const char* what;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"a record of no list", [&] { return drop(pointerBoard({loose}).get(), before(nullptr), kLocal, shelfTrack.get()); }},
        {"a source that keeps its clips",
         [&] {
             shelfTrack->refuse = true;
             return drop(pointerBoard({x}).get(), before(nullptr), kLocal, shelfTrack.get());
         }},
        {"a move of clips still in a list", [&] { return drop(pointerBoard({x}).get(), before(nullptr), kLocal, nullptr); }},
        {"beside a transition that needs its clips",
         [&] { return drop(pointerBoard({x}).get(), before(b), kLocal, shelfTrack.get()); }},
        {"audio files", [&] { return drop(files({"/tmp/a.mov", "/tmp/b.aif"}).get(), before(a), 1, nullptr); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_FALSE(each.run());
        shelfTrack->refuse = false;
        EXPECT_EQ(layout(), "A30 T5 B20");
        EXPECT_EQ(shelfNames(), "X");
        EXPECT_EQ(RKGetUndoStepKind(), kindBefore);
        EXPECT_TRUE(imports.imported.empty());
    }
    DisposeClip(loose);

    // Files are handed to the importer at the drop's list index, -1 past
    // the end.
    EXPECT_TRUE(drop(files({"/tmp/a.mov"}).get(), before(a), 1, nullptr));
    EXPECT_EQ(imports.imported, std::vector<std::string>{"/tmp/a.mov"});
    EXPECT_EQ(imports.importedAt, LMMakePoint(0, -1));
    EXPECT_TRUE(drop(files({"/tmp/a.mov"}).get(), before(nullptr), 1, nullptr));
    EXPECT_EQ(imports.importedAt, LMMakePoint(-1, -1));
}

// A move the shelf gave up only in part (one record is still on the
// timeline) is refused after the give-up: the shelf's clip goes back to the
// shelf, not into no list at all.
TEST_F(Drops, ARefusalAfterTheGiveUpPutsTheClipsBack)
{
    _RKClip* a = add('A', 30);
    add('B', 20);
    _RKClip* x = addToShelf('X', 5);
    addToShelf('Y', 6);
    settle();
    RKClearUndoStack();
    EXPECT_FALSE(drop(pointerBoard({x, a}).get(), before(nullptr), kLocal, shelfTrack.get()));
    EXPECT_EQ(layout(), "A30 B20");
    EXPECT_EQ(shelfNames(), "XY");
    EXPECT_EQ(RKGetUndoStepKind(), kRKNothingToUndo);
    expectSoundList();
}

// The window system tells no drag from another program apart from the
// next (both come without a sequence number): a drop refused over the
// video track leaves nothing that the next drag would follow, even when
// the view heard nothing after the refusal. A refused drop is heard as
// the drag leaving: the ghost play head goes and the play head is back
// where the drag found it.
TEST_F(Drops, TheDragAfterARefusedDropStartsAnew)
{
    _RKClip* a = add('A', 30);
    addTransition(103, 5);
    _RKClip* b = add('B', 20);
    settle();
    KXPlayHeadMgr::setPlayHead(7, nullptr, 0);
    const auto files = [](std::vector<const char*> paths) {
        auto board = LMPasteboard::pasteboardWithUniqueName();
        board->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
        LMRef<LMMutableArray> names = LMMutableArray::array();
        for (const char* path : paths)
            names->addObject(LMString::string(path).get());
        board->setPropertyList(names.get(), LMFilenamesPboardType);
        return board;
    };
    const auto foreign = [&](LMPasteboard* board, LMPoint at) {
        return LMMake<LMDraggingInfo>(LMRef<LMPasteboard>(board), view->convertPointToView(at, nullptr),
                                      LMDragOperationCopy, nullptr, nullptr, nullptr, 0);
    };
    // Between the transition and the clip it needs: the track offers a
    // copy, then refuses the drop; nothing more is heard of that drag.
    auto first = foreign(files({"/tmp/a.mov"}).get(), before(b));
    EXPECT_EQ(view->draggingEntered(first.get()), LMDragOperationCopy);
    EXPECT_FALSE(view->prepareForDragOperation(first.get()));
    // Sound files among the next drag's files: not taken.
    auto second = foreign(files({"/tmp/c.mov", "/tmp/d.aif"}).get(), before(a));
    EXPECT_EQ(view->draggingEntered(second.get()), LMDragOperationNone);
    EXPECT_EQ(view->draggingUpdated(second.get()), LMDragOperationNone);
    view->draggingExited(second.get());
    EXPECT_TRUE(imports.imported.empty());
    EXPECT_FALSE(view->playHeadOverlay()->isGhostPlayHeadOn());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 7);
    EXPECT_EQ(view->videoTrack()->insertMode(), static_cast<uint32_t>(kInsertModeNone));
    // A drag that can be taken still is.
    EXPECT_TRUE(timelinetest::runDropThroughView(*view, foreign(files({"/tmp/e.mov"}).get(), before(a)).get(), true));
    EXPECT_EQ(imports.imported, std::vector<std::string>{"/tmp/e.mov"});
    EXPECT_FALSE(view->playHeadOverlay()->isGhostPlayHeadOn());
}

// A drag entering the timeline shows the ghost play head where the play
// head stands; leaving puts the play head back there. Sound files entering
// the clip viewer switch it to the timeline.
TEST_F(Drops, TheGhostFollowsTheDragAndSoundFilesOpenTheTimeline)
{
    add('A', 30);
    _RKClip* b = add('B', 20);
    settle();
    KXPlayHeadMgr::setPlayHead(4, nullptr, 0);
    const auto board = [](const char* path) {
        auto pasteboard = LMPasteboard::pasteboardWithUniqueName();
        pasteboard->declareTypes({std::string(LMFilenamesPboardType)}, nullptr);
        LMRef<LMMutableArray> names = LMMutableArray::array();
        names->addObject(LMString::string(path).get());
        pasteboard->setPropertyList(names.get(), LMFilenamesPboardType);
        return pasteboard;
    };
    auto over = LMMake<LMDraggingInfo>(board("/tmp/a.mov"), view->convertPointToView(before(b), nullptr),
                                       LMDragOperationCopy, nullptr, nullptr, nullptr, 0);
    EXPECT_NE(view->draggingEntered(over.get()), LMDragOperationNone);
    ASSERT_TRUE(view->playHeadOverlay()->isGhostPlayHeadOn());
    EXPECT_EQ(view->playHeadOverlay()->ghostPlayHeadFrame(), 4);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 30) << "the play head shows the drop position's clip";
    view->draggingExited(over.get());
    EXPECT_FALSE(view->playHeadOverlay()->isGhostPlayHeadOn());
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 4);

    const struct {
        const char* path;
        uint8_t mode;
    } rows[] = {{"/tmp/song.aif", KXTimelineMode}, {"/tmp/song.mp3", KXTimelineMode}, {"/tmp/a.mov", KXClipViewerMode}};
    for (const auto& row : rows) {
        view->setMode(KXClipViewerMode, false);
        auto info = LMMake<LMDraggingInfo>(board(row.path), LMMakePoint(5, 5), LMDragOperationCopy, nullptr, nullptr,
                                           nullptr, 0);
        view->draggingEntered(info.get());
        EXPECT_EQ(view->mode(), row.mode) << row.path;
        EXPECT_FALSE(view->playHeadOverlay()->isGhostPlayHeadOn()) << "no ghost over the clip viewer";
        view->draggingExited(info.get());
    }
}

// The trash window as the drag source: it gives its dragged video clips up
// when the video track takes them, or keeps them and the drop is refused.
class VideoTrashSource : public LMDraggingSource, public KXClipDragOwner {
public:
    LMDragOperation draggingSourceOperationMaskForLocal(bool) override { return LMDragOperationMove; }
    bool relinquishOwnershipOfDraggedData(const void*, std::string_view type) override
    {
        if (refuse || type != KXVideoClipPointerPboardType)
            return false;
        _RKProject* project = RKGetProject();
        for (_RKClip* clip : clips)
            if (RKListContainsItem(project->videoTrashClips, clip))
                RKRemoveListItem(&project->videoTrashClips, clip);
        return true;
    }
    std::vector<_RKClip*> clips;
    bool refuse = false;
};

TEST_F(Drops, ClipsOfTheTrashWindowComeBackOntoTheTimeline)
{
    add('A', 30);
    _RKClip* b = add('B', 20);
    _RKProject* project = RKGetProject();
    VideoTrashSource trash;
    _RKClip* t = appendClip(&project->videoTrashClips, 0, 12);
    t->kind = kRKStillClip;
    t->shelfX = 'T';
    trash.clips = {t};
    settle();
    const auto board = [&] {
        auto pasteboard = LMPasteboard::pasteboardWithUniqueName();
        pasteboard->declareTypes({std::string(KXVideoClipPointerPboardType)}, nullptr);
        pasteboard->setData(KXPasteboardUtil::dataForVideoClips({t}).get(), KXVideoClipPointerPboardType);
        return pasteboard;
    };
    auto dropFromTrash = [&](LMPoint at) {
        auto info = LMMake<LMDraggingInfo>(board(), view->convertPointToView(at, nullptr), LMDragOperationMove, &trash,
                                           nullptr, nullptr, ++sequence);
        return timelinetest::runDropThroughView(*view, info.get(), false);
    };
    trash.refuse = true;
    EXPECT_FALSE(dropFromTrash(before(b)));
    EXPECT_EQ(layout(), "A30 B20");
    EXPECT_EQ(project->videoTrashClips, t);
    trash.refuse = false;
    ASSERT_TRUE(dropFromTrash(before(b)));
    EXPECT_EQ(layout(), "A30 T12 B20");
    EXPECT_EQ(project->videoTrashClips, nullptr);
    EXPECT_EQ(selectedNames(), "T");
    expectSoundList();
}

// The seeded run of drops from the shelf (moves and copies at random
// places), moves of runs and undo, with the list sound after every step and
// every undo giving back the list as it was.
TEST_F(Drops, SeededRandomDropsMovesAndUndoKeepTheListSound)
{
    const char* seedText = std::getenv("TORVEL_SEED");
    const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 5015u;
    std::mt19937 random(seed);
    SCOPED_TRACE("TORVEL_SEED=" + std::to_string(seed));
    for (char name = 'A'; name <= 'D'; ++name) {
        add(name, 10 + random() % 30);
        if (random() % 2)
            add('-', 1 + random() % 6);
    }
    for (char name = 'P'; name <= 'W'; ++name)
        addToShelf(name, 3 + random() % 12);
    settle();
    const auto total = [] { return RKGetClipListDuration(RKGetProject()->timelineClips); };
    const auto count = [] { return RKCountListItems(RKGetProject()->timelineClips); };
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(std::to_string(step) + ": " + layout() + " | " + shelfNames());
        const std::string was = layout();
        const std::string shelfWas = shelfNames();
        const int32_t lengthWas = total();
        const uint32_t countWas = count();
        const uint32_t what = random() % 3;
        if (what < 2 && RKGetProject()->shelfClips) {
            auto* pick = static_cast<_RKClip*>(RKGetNthListItem(RKGetProject()->shelfClips,
                                                                static_cast<int16_t>(random() % RKCountListItems(RKGetProject()->shelfClips))));
            const int64_t length = RKGetClipPlaybackDuration(pick);
            const uint32_t at = random() % (countWas + 1);
            _RKClip* anchor = at < countWas ? static_cast<_RKClip*>(RKGetNthListItem(RKGetProject()->timelineClips,
                                                                                      static_cast<int16_t>(at)))
                                            : nullptr;
            const bool copy = what == 1;
            ASSERT_TRUE(drop(pointerBoard({pick}).get(), before(anchor), copy ? LMDragOperationCopy : kLocal,
                             shelfTrack.get()));
            EXPECT_EQ(total(), lengthWas + length);
            EXPECT_EQ(count(), countWas + 1);
            EXPECT_EQ(shelfNames().size(), shelfWas.size() - (copy ? 0 : 1));
        } else {
            auto* clip = static_cast<_RKClip*>(RKGetNthListItem(RKGetProject()->timelineClips,
                                                                static_cast<int16_t>(random() % countWas)));
            if (RKIsBlackClip(clip))
                continue;
            KXTimelineVideoTrack* track = view->videoTrack();
            track->startDragging();
            track->moveClips(static_cast<int32_t>(random() % 15) - 7, clip, clip, random() % 3 == 0);
            track->doneDragging();
        }
        expectSoundList();
        settle();
        if (random() % 2) {
            RKUndoLastEdit();
            settle();
            EXPECT_EQ(layout(), was);
            EXPECT_EQ(shelfNames(), shelfWas);
        }
        RKClearUndoStack();
        if (HasFailure())
            break;
    }
}

} // namespace gesturetest
