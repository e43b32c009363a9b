// The play head: stored in the project record, observers told only when a
// project is open after start-up, the selection dropped before the move when
// asked, and nested moves from inside an observer.
#include "CoreFixture.h"

#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineNeighbours.h"

#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"

#include "platform/loom/foundation/LMString.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The service doubles and observers have no link to the fixture, so they log through this pointer.
// It aims at the running test's events list and is null between tests, when note drops what it is
// given.
std::vector<std::string>* gEvents = nullptr;

void note(const std::string& event)
{
    if (gEvents)
        gEvents->push_back(event);
}

class Neighbours : public KXTimelineNeighbours {
public:
    bool launching = false;
    // A string object, because its description is what the observers append after "from" when a
    // move names the application as its sender.
    LMRef<LMObject> application = LMString::string("application");
    bool isLaunching() override { return launching; }
    // Logs the stored frame before clearing the selection, so a test can tell whether the new
    // frame had already been written when the manager asked for this.
    void deselectClipViewerAndShelfTracks() override
    {
        note("deselect at " + std::to_string(RKGetProject()->playHead));
        RKDeselectAllListItems(RKGetProject()->timelineClips);
    }
    // A fixed offset makes the selection-relative position easy to check: play head 45 reads as 45
    // - 40 = 5.
    int32_t monitorOffsetFromFirstClip() override { return 40; }
    LMObject* applicationObject() override { return application.get(); }
};

class Shell : public RKShellServices {
public:
    void resetScrubberSelection() override { note("reset scrubber"); }
    void displayMovieView(bool) override { note("monitor at " + std::to_string(RKGetProject()->playHead)); }
};

class Timeline : public RKTimelineServices {
public:
    // The leading :: is needed: without it the name would find this member and call itself without
    // end.
    int32_t KXGetPlayHead() override { return ::KXGetPlayHead(); }
};

// Notes each notification with what it reads back; may run a nested move.
class Observer : public KXPlayHeadObserver {
public:
    explicit Observer(std::string name) : name(std::move(name)) {}
    std::string name;
    std::function<void()> during;
    void playHeadWasChangedBySender(LMObject* sender) override
    {
        // The format is frame/previous frame/flags, read back from the manager during the call.
        // Flags print in decimal, so 0x12 appears as 18.
        note(name + " " + std::to_string(KXPlayHeadMgr::playHead()) + "/" +
             std::to_string(KXPlayHeadMgr::lastPlayHead()) + "/" + std::to_string(KXPlayHeadMgr::flags()) +
             (sender ? " from " + sender->description() : ""));
        if (during) {
            // The callback is taken out before it runs, because its own move notifies this same
            // observer again. Left in place, it would start another move on each nested call. A
            // moved-from std::function has no specified content, hence the explicit reset.
            auto once = std::move(during);
            during = nullptr;
            once();
        }
    }
};

class timelinePlayHead : public timelinetest::CoreFixture {
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&timeline);
        KXInstallTimelineNeighbours(&neighbours);
        RKSetProjectOpen(1);
        gEvents = &events;
        // The expected event lists depend on first being registered before second.
        KXPlayHeadMgr::addObserver(&first);
        KXPlayHeadMgr::addObserver(&second);
    }
    // The manager was given plain pointers to members of this fixture, so they are withdrawn
    // before the fixture is destroyed. Logging stops before the services are uninstalled.
    void TearDown() override
    {
        KXPlayHeadMgr::removeObserver(&first);
        KXPlayHeadMgr::removeObserver(&second);
        gEvents = nullptr;
        RKSetProjectOpen(0);
        KXInstallTimelineNeighbours(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
        CoreFixture::TearDown();
    }

    Neighbours neighbours;
    Shell shell;
    Timeline timeline;
    Observer first{"first"};
    Observer second{"second"};
    std::vector<std::string> events;
};

TEST_F(timelinePlayHead, MovesClampToZeroAndRepeatsNotifyAgain)
{
    KXPlayHeadMgr::setPlayHead(30, nullptr, 0x08);
    // The negative frame is stored as 0, while the previous position becomes 30.
    KXPlayHeadMgr::setPlayHead(-5, nullptr, 0);
    EXPECT_EQ(RKGetProject()->playHead, 0);
    EXPECT_EQ(KXPlayHeadMgr::lastPlayHead(), 30);
    events.clear();
    // A move to the frame already held still notifies, and the previous position becomes 0 as
    // well, hence 0/0.
    KXPlayHeadMgr::setPlayHead(0, nullptr, 0x01);
    EXPECT_EQ(events, (std::vector<std::string>{"first 0/0/1", "second 0/0/1"}));
    KXPlayHeadMgr::addObserver(&first); // already present: told once
    KXPlayHeadMgr::addObserver(nullptr);
    events.clear();
    KXPlayHeadMgr::setPlayHeadAtMovieBeginWithSender(nullptr); // at 0: nothing at all
    EXPECT_TRUE(events.empty());
    KXPlayHeadMgr::setPlayHead(9, nullptr, 0x04);
    events.clear();
    KXPlayHeadMgr::setPlayHeadAtMovieBeginWithSender(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"first 0/9/0", "second 0/9/0"}));
    // The comma operator makes the move first and then reads the time: 45 frames give 1.5 seconds,
    // which is 30 frames a second.
    EXPECT_FLOAT_EQ((KXPlayHeadMgr::setPlayHead(45, nullptr), KXPlayHeadMgr::playHeadTime()), 1.5f);
    EXPECT_EQ(KXPlayHeadMgr::playHeadRelativeToSelection(), 5);
}

TEST_F(timelinePlayHead, NobodyIsToldWhileLaunchingOrWithoutAProject)
{
    // Round 0 is launching with a project open, round 1 is not launching with none open, so each
    // condition is shown to silence the observers by itself. The frame, previous frame and flags
    // are still recorded.
    for (int situation = 0; situation < 2; ++situation) {
        SCOPED_TRACE(situation);
        neighbours.launching = situation == 0;
        RKSetProjectOpen(situation == 0 ? 1 : 0);
        KXPlayHeadMgr::setPlayHead(10, nullptr, 0);
        events.clear();
        KXPlayHeadMgr::setPlayHead(20 + situation, nullptr, 0x08);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(KXPlayHeadMgr::playHead(), 20 + situation);
        EXPECT_EQ(KXPlayHeadMgr::lastPlayHead(), 10);
        EXPECT_EQ(KXPlayHeadMgr::flags(), 0x08u);
    }
}

TEST_F(timelinePlayHead, CoreMovesComeFromTheApplicationWithTheFrameAlreadyStored)
{
    // The core's setter stores the frame itself, then calls the bridge.
    RKGetProject()->playHead = 77;
    KXSetPlayHead(77);
    // The previous position also reads 77, since the frame was overwritten before the manager saw
    // the move.
    EXPECT_EQ(events, (std::vector<std::string>{"first 77/77/0 from application", "second 77/77/0 from application"}));
    EXPECT_EQ(KXGetPlayHead(), 77);
}

TEST_F(timelinePlayHead, ClipRelativeMovesConvertBySpeedAndAudioMovesUseTheirOwnFlags)
{
    _RKClip** list = &RKGetProject()->timelineClips;
    appendClip(list, 0, 100);
    _RKClip* fast = appendClip(list, 0, 200, 1.0f);  // factor 2, starts at 100
    _RKClip* slow = appendClip(list, 0, 100, -1.0f); // factor 0.5, starts at 200
    // Clip frame 10 at factor 2 is 5 timeline frames in, so 100 + 5 = 105. For the slow clip
    // below, 10 / 0.5 = 20, so 200 + 20 = 220.
    KXPlayHeadMgr::setPlayHeadAtFrameInVideoClip(10, fast, nullptr, 0x02);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 105);
    EXPECT_EQ(KXPlayHeadMgr::flags(), 0x02u);
    KXPlayHeadMgr::setPlayHeadAtFrameInVideoClip(10, slow, nullptr, 0);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 220);

    _RKAudioClip* audio = appendAudioClip(300, 10, 50, 5, 60);
    KXPlayHeadMgr::setPlayHeadAtFrameInAudioClip(7, audio, nullptr, 0x13);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 312);
    // The caller passed 0x13 but 0x12 is recorded: the lowest bit does not survive an audio move.
    EXPECT_EQ(KXPlayHeadMgr::flags(), 0x12u);
    // Offsets past the end of the frame range (damaged records) stop there.
    audio->startFrame = INT32_MAX;
    KXPlayHeadMgr::setPlayHeadAtFrameInAudioClip(7, audio, nullptr, 0);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), INT32_MAX);
    // At factor 0.5 the offset doubles, well past the int32 range, so the result must saturate
    // instead of wrapping to a negative frame.
    KXPlayHeadMgr::setPlayHeadAtFrameInVideoClip(INT32_MAX, slow, nullptr, 0);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), INT32_MAX);

    // With no clip selected the play head goes to 0. Once slow is selected, it goes to that clip's
    // start, 200.
    KXPlayHeadMgr::setPlayHeadAtFirstSelectedRKClipWithSender(nullptr);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 0);
    slow->selected = 1;
    KXPlayHeadMgr::setPlayHeadAtFirstSelectedRKClipWithSender(nullptr);
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 200);
    EXPECT_EQ(KXPlayHeadMgr::playHeadOffsetWithinClips({}), 200);
    // The offset is counted from the given clip's start, 200 - 100 = 100; the empty list above
    // counts from frame 0.
    EXPECT_EQ(KXPlayHeadMgr::playHeadOffsetWithinClips({fast}), 100);
}

TEST_F(timelinePlayHead, AdjustingTheSelectionRunsBeforeTheFrameIsStored)
{
    _RKClip** list = &RKGetProject()->timelineClips;
    appendClip(list, 0, 100);
    appendClip(list, 0, 100, 0.0f)->selected = 1; // 100..200
    appendClip(list, 0, 100);                      // 200..300
    KXPlayHeadMgr::setPlayHead(150, nullptr, 0);
    events.clear();
    // 199 is the last frame of the selected clip, whose end at 200 is exclusive, so the selection
    // stays and only the observers are told.
    KXPlayHeadMgr::setPlayHead(199, nullptr, KXPlayHeadFlagAdjustSelection);
    EXPECT_EQ(events, (std::vector<std::string>{"first 199/150/16", "second 199/150/16"}));
    events.clear();
    // 250 lies outside the selected clip. The deselection, scrubber reset and monitor update all
    // still see 199, and only then do the observers read 250. The 18 is both flags combined, 16 +
    // 2.
    KXPlayHeadMgr::setPlayHead(250, nullptr, KXPlayHeadFlagAdjustSelection | KXPlayHeadFlagScrollMinimal);
    EXPECT_EQ(events, (std::vector<std::string>{"deselect at 199", "reset scrubber", "monitor at 199",
                                                "first 250/199/18", "second 250/199/18"}));
    EXPECT_FALSE(RKHasSelectedTimelineClip());
}

TEST_F(timelinePlayHead, AnObserverMayMoveThePlayHeadAgainFromInsideItsNotification)
{
    KXPlayHeadMgr::setPlayHead(5, nullptr, 0);
    events.clear();
    first.during = [] { KXPlayHeadMgr::setPlayHead(60, nullptr, 0x04); };
    // This fires inside the pass that first's move to 60 starts, so the moves nest three deep: 50,
    // then 60, then 70.
    second.during = [] { KXPlayHeadMgr::setPlayHead(70, nullptr, 0x08); };
    KXPlayHeadMgr::setPlayHead(50, nullptr, 0x01);
    // Whoever is told first moves it on; the nested pass runs whole, and the
    // rest of the outer pass reads the newer values.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], "first 50/5/1");
    EXPECT_EQ(events[1], "first 60/50/4");
    EXPECT_EQ(events[2], "second 60/50/4");
    EXPECT_EQ(events[3], "first 70/60/8");
    EXPECT_EQ(events[4], "second 70/60/8");
    // This is the outermost pass finally reaching second. It was started for frame 50 but reports
    // 70/60/8, because observers read the manager's current state.
    EXPECT_EQ(events[5], "second 70/60/8");
    EXPECT_EQ(KXPlayHeadMgr::playHead(), 70);
}

} // namespace
