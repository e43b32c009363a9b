/*
 * Checks how core events become named notifications, and the capture, busy and video format state
 * behind some of them. Each test calls a free function and then reads a NotificationLog or the
 * service doubles (shell, media, audio, timeline) that the fixture inherits. A new log is opened
 * for each step whose posts must be counted alone. Capture state is kept outside those doubles, so
 * the fixture returns it to 0 after every test.
 */
#include "CoreServiceDoubles.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKCoreState.h"
#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMNumber.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using coretest::NotificationLog;

class coreNotificationsBridge : public coretest::CoreTest {
protected:
    void TearDown() override
    {
        // A test that stops early at a failed assertion would otherwise leave capturing on for the
        // next one. The reset comes before the base teardown because a change of state posts a
        // notification and the fixture should still be set up for it.
        RKSetCaptureState(0);
        CoreTest::TearDown();
    }
};

TEST_F(coreNotificationsBridge, WaveformInvalidationPostsThreeInOrder)
{
    NotificationLog log;
    // The value needs 47 bits. Passed through a 32-bit integer it would arrive as 0x34567890, so
    // the comparison below catches a narrowed address.
    const uintptr_t address = static_cast<uintptr_t>(0x7f1234567890ull);
    KXPostWaveformInvalidated(address);
    ASSERT_EQ(log.names(), (std::vector<std::string>{"RKWaveformInvalidatedNotification",
                                                     "RKListChangedNotification", "RKListChangedNotification"}));
    const auto* number = dynamic_cast<const LMNumber*>(log.entries[0].object.get());
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(static_cast<uintptr_t>(number->integerValue()), address) << "the whole address travels";
    EXPECT_EQ(log.entries[1].object.get(), RKClipListKey());
    EXPECT_EQ(log.entries[2].object.get(), RKMusicTrackKey());
}

TEST_F(coreNotificationsBridge, SinglePosts)
{
    // The table holds plain function pointers without arguments. A lambda that captures nothing
    // converts to one, which is how the call that needs a file reference number fits in.
    const struct {
        void (*post)();
        const char* name;
    } cases[] = {
        {KXPostVideoClipCellSelectionChanged, "KXVideoClipCellSelectionStateDidChangeNotification"},
        {KXPostVideoStandardDidChange, "KXVideoStandardDidChangeNotification"},
        {KXPostCaptureStateChanged, "KXCaptureStateDidChangeNotification"},
        {[] { KXPostClipFileRefUpdated(42); }, "RKClipFileRefUpdatedNotification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop so that every case starts from an empty list; the exact comparison
        // would otherwise see the earlier names too.
        NotificationLog log;
        c.post();
        EXPECT_EQ(log.names(), (std::vector<std::string>{c.name}));
    }
    auto cell = LMMake<coretest::TestMarker>(0);
    NotificationLog log;
    KXPostVideoClipCellDidUpdate(cell.get());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].name, "KXVideoClipCellDidUpdateNotification");
    EXPECT_EQ(log.entries[0].object.get(), cell.get());
    EXPECT_NE(RKClipListKey(), RKShelfListKey());
    EXPECT_EQ(RKShelfListKey()->utf8(), "RKShelfListKey");
}

TEST_F(coreNotificationsBridge, MonitorIsLeftAloneOverARenderingClip)
{
    _RKProject* project = RKGetProject();
    _RKClip* first = appendClip(&project->timelineClips, 30);
    _RKClip* second = appendClip(&project->timelineClips, 30);
    // With 30 frames each, the first clip covers frames 0 to 29 and the second 30 to 59. Both are
    // rendering, but the second is a still, and only the first holds the monitor back: play head
    // 10 gives no display, while 40 and 500, past the end, do.
    first->runtimeState.flags |= kRKClipRendering;
    second->runtimeState.flags |= kRKClipRendering;
    second->kind = kRKStillClip;

    const struct {
        int32_t playHead;
        bool redisplays;
    } cases[] = {{10, false}, {40, true}, {500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playHead);
        timeline.playHead = c.playHead;
        shell.movieViewDisplays.clear();
        const int updatesBefore = media.mainMovieUpdates;
        KXUpdateMovieView(1);
        EXPECT_EQ(shell.movieViewDisplays.size(), c.redisplays ? 1u : 0u);
        EXPECT_EQ(media.mainMovieUpdates, updatesBefore + 1) << "the main movie is always brought up to date";
    }
    shell.movieViewDisplays.clear();
    // The play head is still at 500 from the last case, so no rendering clip lies under it and
    // exactly one display is expected.
    KXUpdateMovieViewAtPlayHead();
    EXPECT_EQ(shell.movieViewDisplays, (std::vector<bool>{false}));
}

TEST_F(coreNotificationsBridge, CaptureStatePostsOnlyOnAChange)
{
    NotificationLog log;
    RKSetCaptureState(2);
    // The repeated value is no change and must stay silent; the later return to 0 is a change and
    // brings the second entry.
    RKSetCaptureState(2);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"KXCaptureStateDidChangeNotification"}));
    EXPECT_TRUE(RKIsCapturing());
    EXPECT_TRUE(RKIsAppBusy());
    RKSetCaptureState(0);
    EXPECT_EQ(log.entries.size(), 2u);
    EXPECT_FALSE(RKIsAppBusy());
}

TEST_F(coreNotificationsBridge, BusyStates)
{
    EXPECT_FALSE(RKIsAppBusy());
    audio.recording = true;
    EXPECT_TRUE(RKIsAppBusy());
    // Recording is switched off before exporting is switched on, so the next busy answer can come
    // only from the export flag.
    audio.recording = false;
    RKSetExportingToCamera(true);
    EXPECT_TRUE(RKIsExportingToCamera());
    EXPECT_TRUE(RKIsAppBusy());
    RKSetExportingToCamera(false);
    EXPECT_FALSE(RKGetIgnoreCroppedPixels());
}

TEST_F(coreNotificationsBridge, VideoFormatOfTheProject)
{
    // Valid ids run from 1 to 10; both loops test the values on either side of those limits.
    for (int id : {0, 11})
        EXPECT_FALSE(RKIsValidVideoFormatId(static_cast<uint8_t>(id)));
    for (int id : {1, 10})
        EXPECT_TRUE(RKIsValidVideoFormatId(static_cast<uint8_t>(id)));

    shell.defaultVideoFormat = 2;
    EXPECT_EQ(RKGetProjectVideoFormat(), 2) << "an unset project format falls back to the preference";

    // Project and media layer are brought to the same format first, so that setting 2 again has
    // nothing to do: it succeeds without a post or a reconfiguration.
    RKGetProject()->videoStandard = 2;
    media.formatId = 2;
    {
        NotificationLog log;
        EXPECT_TRUE(RKSetProjectVideoFormat(2));
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(media.reconfigureCount, 0);
    }
    {
        NotificationLog log;
        EXPECT_TRUE(RKSetProjectVideoFormat(5));
        EXPECT_EQ(log.names(), (std::vector<std::string>{"KXVideoStandardDidChangeNotification"}));
        EXPECT_EQ(media.reconfigureCount, 1);
        EXPECT_EQ(shell.defaultVideoFormat, 5);
        EXPECT_EQ(RKGetProject()->videoStandard, 5);
    }
    // The refused id is still stored in the project. The getter then finds 11 out of range and
    // answers the preference, which the previous step left at 5.
    EXPECT_FALSE(RKSetProjectVideoFormat(11));
    EXPECT_EQ(RKGetProject()->videoStandard, 11);
    EXPECT_EQ(RKGetProjectVideoFormat(), 5) << "an invalid project format answers the preference";
    EXPECT_TRUE(RKProjectVideoFormatIsValid());
}

TEST(coreTextEncoding, FixedBeforeTheProgramStarts)
{
    EXPECT_NE(RKGetProcessTextEncoding(), 0u);
}

} // namespace

namespace {

// Without a sound server there is no input device: the source stays 0 and
// nothing is written back; the format becomes DV-NTSC and the 1990 epoch is
// the host's seconds of that day.
TEST_F(coreNotificationsBridge, SoundInputSourceWithoutAnInputDevice)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/torvel-no-server", 1);
    RKGetProject()->videoStandard = 2;
    media.formatId = 2;
    // Project and media layer both start at 2, so the 1 read afterwards must have been set by this
    // call.
    RKReadSoundInputSource();
    EXPECT_EQ(1, RKGetProject()->videoStandard);
    EXPECT_EQ(0, RKGetSavedSoundInputSource());
    DateTimeRec date{};
    date.year = 1990;
    date.month = 1;
    date.day = 1;
    std::uint32_t seconds = 0;
    DateToSeconds(&date, &seconds);
    EXPECT_EQ(seconds, RKGetRecordingDateEpoch());
    // The 86 years hold 22 leap days, which makes 31412 days, and times 86400 that is 2713996800
    // seconds. The day taken off leaves a margin.
    EXPECT_GT(seconds, 2713996800u - 86400u) << "86 years and a day or so after 1904";
    RKWriteSoundInputSource(); // nothing saved: no device is opened
    unsetenv("PULSE_SERVER");
}

} // namespace
