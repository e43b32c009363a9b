// The monitor's rules on their own: its frame at the format's aspect above
// the bottom margin, the scrubber bar under it, the bottom margin taken once
// the window is loaded, where Play starts and which tracks a movie mutes,
// movie time and the play head both ways, and how often the play head
// follows playback.
#include "timeline/KXMovieIWView.h"

#include "core/RKClip.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXMonitorPlayback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The largest rectangle of the aspect inside r, centred.
std::function<LMRect(LMRect)> fitAspect(double aspect)
{
    return [aspect](LMRect r) {
        float w = r.size.width, h = static_cast<float>(w / aspect);
        if (h > r.size.height) {
            h = r.size.height;
            w = static_cast<float>(h * aspect);
        }
        return LMMakeRect(r.origin.x + (r.size.width - w) / 2, r.origin.y + (r.size.height - h) / 2, w, h);
    };
}

bool sameRect(LMRect a, LMRect b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

TEST(timelineMonitorRules, TheMonitorFillsTheAspectAboveTheBottomMargin)
{
    struct Case {
        const char* what;
        LMRect super;
        float offset;
        double aspect;
        LMRect expected;
    };
    const Case cases[] = {
        {"4:3 exactly fills", LMMakeRect(0, 0, 640, 520), 40, 4.0 / 3.0, LMMakeRect(0, 40, 640, 480)},
        {"too wide: centred across", LMMakeRect(0, 0, 800, 520), 40, 4.0 / 3.0, LMMakeRect(80, 40, 640, 480)},
        {"too tall: centred up and down", LMMakeRect(0, 0, 640, 620), 40, 4.0 / 3.0, LMMakeRect(0, 90, 640, 480)},
        {"16:9", LMMakeRect(0, 0, 640, 400), 40, 16.0 / 9.0, LMMakeRect(0, 40, 640, 360)},
        {"no margin yet", LMMakeRect(10, 10, 640, 480), 0, 4.0 / 3.0, LMMakeRect(10, 10, 640, 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(sameRect(KXMovieIWView::refitFrame(c.super, c.offset, fitAspect(c.aspect)), c.expected));
    }
}

TEST(timelineMonitorRules, TheScrubberHangsUnderTheMonitorWithItsMargins)
{
    struct Case {
        LMRect monitor;
        float height, margin;
        LMRect expected;
    };
    const Case cases[] = {
        {LMMakeRect(100, 200, 400, 300), 20, 8, LMMakeRect(92, 180, 416, 20)},
        {LMMakeRect(8, 80, 635, 476), 14, 0, LMMakeRect(8, 66, 635, 14)},
        // Made integral outwards.
        {LMMakeRect(10.5f, 80.25f, 100, 50), 14, 0, LMMakeRect(10, 66, 101, 15)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameRect(KXMovieIWView::scrubberFrameUnder(c.monitor, c.height, c.margin), c.expected));
}

TEST(timelineMonitorRules, TheBottomMarginIsTakenOnceTheWindowIsLoaded)
{
    LMApplication::sharedApplication();
    KXMovieIWView::resetBottomOffset();
    bool loaded = false;
    int scrubberAsked = 0;
    KXMovieIWView::Neighbours neighbours{[&] { return loaded; },
                                         [&]() -> LMView* {
                                             ++scrubberAsked;
                                             return nullptr;
                                         },
                                         [] { return 0.0f; }, fitAspect(4.0 / 3.0)};
    auto super = LMMake<LMView>(LMMakeRect(0, 0, 640, 560));
    auto view = LMMake<KXMovieIWView>(LMMakeRect(0, 80, 640, 480), neighbours);
    super->addSubview(view.get());
    view->awakeFromLayout();
    view->setFrame(LMMakeRect(0, 60, 600, 450));
    EXPECT_EQ(KXMovieIWView::bottomOffset(), 0.0f);
    EXPECT_TRUE(sameRect(view->frame(), LMMakeRect(0, 60, 600, 450)));
    loaded = true;
    view->setFrame(LMMakeRect(0, 40, 600, 450));
    EXPECT_EQ(KXMovieIWView::bottomOffset(), 40.0f);
    // Later frames keep it; the superview's growth refits the monitor.
    view->setFrame(LMMakeRect(0, 30, 600, 450));
    EXPECT_EQ(KXMovieIWView::bottomOffset(), 40.0f);
    super->setFrame(LMMakeRect(0, 0, 800, 640));
    EXPECT_TRUE(sameRect(view->frame(), LMMakeRect(0, 40, 800, 600)));
    // Without a window the scrubber is never asked for.
    EXPECT_EQ(scrubberAsked, 0);
    KXMovieIWView::resetBottomOffset();
}

TEST(timelineMonitorRules, PlayStartsAtThePlayHeadUnlessOnTheLastTwoFrames)
{
    // A movie of 100 frames: frames 98 and 99 start from the beginning.
    const int64_t duration = 100 * 100;
    const std::pair<int32_t, int64_t> cases[] = {{0, 0}, {50, 5000}, {97, 9700}, {98, 0}, {99, 0}, {150, 0}, {-3, 0}};
    for (const auto& [frame, start] : cases)
        EXPECT_EQ(KXPlayStartTime(frame, duration), start) << "frame " << frame;
    EXPECT_EQ(KXPlayStartTime(0, 0), 0);
}

TEST(timelineMonitorRules, MutedTracksBecomeAudioBarsExceptOnTheShelf)
{
    _RKProject project{};
    EXPECT_TRUE(KXMutedAudioBars(&project, false).empty());
    project.videoTrackMuted = 1;
    project.audioTrack1Muted = 1;
    project.audioTrack2Muted = 1;
    EXPECT_EQ(KXMutedAudioBars(&project, false), (std::vector<int32_t>{255, 1, 0}));
    EXPECT_TRUE(KXMutedAudioBars(&project, true).empty());
    project.videoTrackMuted = 0;
    project.audioTrack1Muted = 0;
    EXPECT_EQ(KXMutedAudioBars(&project, false), (std::vector<int32_t>{0}));
}

TEST(timelineMonitorRules, MovieTimeAndThePlayHeadFollowEachOther)
{
    // A movie of 300 frames from the timeline (offset 0).
    const int64_t duration = 300 * 100;
    EXPECT_EQ(KXMovieTimeForPlayHead(250, 0, duration), 25000);
    EXPECT_EQ(KXMovieTimeForPlayHead(400, 0, duration), 30000);
    EXPECT_EQ(KXMovieTimeForPlayHead(-5, 0, duration), 0);
    EXPECT_EQ(KXMovieTimeForPlayHead(160, 150, duration), 1000);
    EXPECT_EQ(KXMovieTimeForPlayHead(100, 150, duration), 0); // before a shelf movie's start
    // A movie handed over starts one frame before its end when the play
    // head is at or past it; a movie shorter than a frame starts at 0.
    EXPECT_EQ(KXMovieStartTimeForPlayHead(250, duration), 25000);
    EXPECT_EQ(KXMovieStartTimeForPlayHead(300, duration), 29900);
    EXPECT_EQ(KXMovieStartTimeForPlayHead(1000, duration), 29900);
    EXPECT_EQ(KXMovieStartTimeForPlayHead(5, 50), 0);
    // Playback's movie time back to the play head.
    EXPECT_EQ(KXPlayHeadForMovieTime(1000, 150), 160);
    EXPECT_EQ(KXPlayHeadForMovieTime(1099, 0), 10);
    EXPECT_EQ(KXPlayHeadForMovieTime(0, -20), 0);
}

TEST(timelineMonitorRules, AShelfSelectionStartsAfterTheClipsBeforeIt)
{
    // Clips of 100, 50, 80 and 40 played frames; the third and fourth are
    // selected.
    _RKClip clips[4]{};
    const int32_t lengths[] = {100, 50, 80, 40};
    for (int i = 0; i < 4; ++i) {
        clips[i].outPoint = lengths[i];
        clips[i].next = i < 3 ? &clips[i + 1] : nullptr;
    }
    EXPECT_EQ(KXOffsetOfFirstSelectedClip(clips), 0); // nothing selected
    clips[2].selected = 1;
    clips[3].selected = 1;
    EXPECT_EQ(KXOffsetOfFirstSelectedClip(clips), 150);
    clips[0].selected = 1;
    EXPECT_EQ(KXOffsetOfFirstSelectedClip(clips), 0);
    EXPECT_EQ(KXOffsetOfFirstSelectedClip(nullptr), 0);
}

TEST(timelineMonitorRules, ThePlayHeadFollowsAtTheMachinesPace)
{
    struct Case {
        const char* what;
        bool midSpeed;
        int64_t clock;
        long tracks;
        double interval;
        bool exporting = false;
    };
    const Case cases[] = {
        {"700 MHz middle class", true, 700000000, 1, 0.25},
        {"700 MHz middle class, many tracks", true, 700000000, 9, 0.25},
        {"1.25 GHz, 5 tracks", true, 1250000000, 5, 1.0 / 30.0},
        {"1.25 GHz, 6 tracks", true, 1250000000, 6, 0.1},
        {"just at 990 MHz less one", true, 989999999, 0, 0.25},
        {"slow machine, 4 tracks", false, 2000000000, 4, 0.25},
        {"slow machine, 5 tracks", false, 400000000, 5, 0.5},
        // Exporting to a camera, a machine below the middle class leaves
        // the play head where it is; the middle class keeps its pace.
        {"slow machine exporting to a camera", false, 400000000, 1, 0.0, true},
        {"slow, fast-clocked machine exporting", false, 2000000000, 9, 0.0, true},
        {"700 MHz middle class exporting", true, 700000000, 1, 0.25, true},
        {"1.25 GHz middle class exporting", true, 1250000000, 2, 1.0 / 30.0, true},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(KXPlayHeadTimerInterval(c.midSpeed, c.clock, c.tracks, c.exporting), c.interval) << c.what;
}

} // namespace
