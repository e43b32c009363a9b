// Live previews driving the echo plug-in over black clips on a fake screen
// and a fake clock: the frames shown and their pacing, the user's press
// stopping the loop, the monitor's own movie given back, where a transition
// starts, and what an effect without a clip or with a fade-in shows.
#include "core/RKProject.h"
#include "effects/RKEffectPreview.h"
#include "effects/RKFilterSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "media/KXKSMovie.h"
#include "platform/loom/foundation/LMBundle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The screen: pictures counted (drawing costs clock time), movies set kept.
struct FakeScreen final : RKPreviewScreen {
    struct Clock* clock = nullptr;
    bool monitor = true;
    LMRef<KXKSMovie> own = KXKSMovie::createEmptyKXKSMovie();
    LMRef<KXKSMovie> shown = own;
    int pictures = 0;
    int firstFrames = 0;
    std::uint64_t drawCost = 0;
    LMSize size() override { return {320, 240}; }
    bool isMainMonitor() override { return monitor; }
    LMRef<KXKSMovie> movie() override { return shown; }
    void setMovie(KXKSMovie* movie) override { shown = LMRef<KXKSMovie>(movie); }
    void showFrame() override {}
    void showPicture(GWorldPtr, bool firstFrame) override;
};

// The clock only moves when the loop sleeps or a picture is drawn; a press
// comes at the given check.
struct Clock final : RKPreviewHost {
    std::uint64_t now = 1000;
    std::uint64_t slept = 0;
    int checks = 0;
    int pressAt = -1;
    std::uint64_t microseconds() override { return now; }
    void sleepMicroseconds(std::uint32_t us) override
    {
        now += us;
        slept += us;
    }
    bool userInterrupted() override { return ++checks == pressAt; }
};

void FakeScreen::showPicture(GWorldPtr, bool firstFrame)
{
    ++pictures;
    firstFrames += firstFrame ? 1 : 0;
    clock->now += drawCost;
}

class EffectPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginBundleSpec spec;
        spec.name = "Preview";
        spec.table = {"1 103 0", "2 105 0"};
        bundle = LMBundle::bundleWithPath(MakePluginBundle(project.folder(), spec, EchoPlugInPath()));
        ASSERT_NE(nullptr, bundle);
        transition = NewPluginRecord(bundle, 1, kRKPluginKindTransitionBetween);
        transition->itemType = kRKTransitionPluginItem;
        effect = NewPluginRecord(bundle, 2, kRKPluginKindEffect);
        effect->itemType = kRKPluginItem;
        Script(12, 6, 6);
        project.AppendBlackClip(60, "A");
        project.AppendBlackClip(60, "B");
        screen.clock = &clock;
        RKSetPreviewHost(&clock);
        gRKCurrentFilterInfo = RKPluginFilterInfo{};
    }
    void TearDown() override
    {
        RKSetPreviewHost(nullptr);
        RKDisposePreviewWorlds();
    }
    void Script(int duration, int before, int after)
    {
        EchoScript script{};
        script.lengths[0] = duration;
        script.lengths[1] = before;
        script.lengths[2] = after;
        script.lengthsSet = 1;
        script.noOverlap = 1;
        ScriptEcho(bundle, script);
    }
    // The frame offsets driven, and whether Begin and End were sent.
    std::vector<int> Drives(bool* begun, bool* ended)
    {
        std::vector<int> offsets;
        const EchoLog& log = EchoLogOf(bundle);
        *begun = *ended = false;
        for (int i = 0; i < log.count; ++i) {
            if (log.messages[i] == kRKPluginMessageDrive)
                offsets.push_back(log.frameOffsets[i]);
            *begun |= log.messages[i] == kRKPluginMessageBegin;
            *ended |= log.messages[i] == kRKPluginMessageEnd;
        }
        return offsets;
    }

    RenderTestServices services;
    RenderProject project{services, 1};
    LMBundle* bundle = nullptr;
    std::unique_ptr<_PluginRec> transition, effect;
    Clock clock;
    FakeScreen screen;
};

TEST_F(EffectPreviewTest, ATransitionShowsEveryFrameAtMostAtEightyThreePercentOfRealTime)
{
    services.playHead = 10; // first half of A: starts at A's start
    EXPECT_EQ(1, RKPreviewEffect(transition.get(), screen, kRKPreviewEveryFrame, 256, true));
    bool begun = false, ended = false;
    const std::vector<int> drives = Drives(&begun, &ended);
    EXPECT_TRUE(begun);
    EXPECT_TRUE(ended);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), drives);
    EXPECT_EQ(12, screen.pictures);
    EXPECT_EQ(1, screen.firstFrames);
    const double period = 1'000'000.0 / (30000.0 / 1001.0);
    EXPECT_GE(static_cast<double>(clock.now - 1000), 12 * 1.2 * period);
    EXPECT_LT(static_cast<double>(clock.now - 1000), 12 * (1.2 * period + 31));
    // The monitor shows its own movie again.
    EXPECT_EQ(screen.own.get(), screen.shown.get());
}

TEST_F(EffectPreviewTest, APressStopsThePreviewWithinAFrameAndEndIsStillSent)
{
    services.playHead = 10;
    clock.pressAt = 3;
    EXPECT_EQ(0, RKPreviewEffect(transition.get(), screen, kRKPreviewRealTime, 256, true));
    bool begun = false, ended = false;
    EXPECT_EQ(3u, Drives(&begun, &ended).size());
    EXPECT_TRUE(ended);
    EXPECT_EQ(2, screen.pictures);
    EXPECT_EQ(screen.own.get(), screen.shown.get());
    // Another view is left without a movie.
    screen.monitor = false;
    clock.pressAt = clock.checks + 1;
    EXPECT_EQ(0, RKPreviewEffect(transition.get(), screen, kRKPreviewRealTime, 256, true));
    EXPECT_EQ(nullptr, screen.shown.get());
}

TEST_F(EffectPreviewTest, RealTimeSkipsLateFramesButNeverMoreThanFive)
{
    services.playHead = 10;
    const double period = 1'000'000.0 / (30000.0 / 1001.0);
    struct Case {
        double cost;
        std::vector<int> drives;
    };
    for (const Case& c : {Case{3.5, {0, 4, 8}}, Case{20, {0, 5, 10}}, Case{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}}) {
        Script(12, 6, 6);
        screen.drawCost = static_cast<std::uint64_t>(c.cost * period);
        EXPECT_EQ(1, RKPreviewEffect(transition.get(), screen, kRKPreviewRealTime, 256, true));
        bool begun = false, ended = false;
        EXPECT_EQ(c.drives, Drives(&begun, &ended)) << "drawing " << c.cost << " periods";
    }
}

TEST_F(EffectPreviewTest, OneFrameAndTheEffectsRanges)
{
    // Past the middle of A the transition starts before A's end.
    services.playHead = 31;
    EXPECT_EQ(1, RKPreviewEffect(transition.get(), screen, kRKPreviewOneFrame, 256, true));
    EXPECT_EQ(1, screen.pictures);
    // An effect with no clip under the play head shows nothing and begins nothing.
    services.playHead = 500;
    Script(12, 6, 6);
    EXPECT_EQ(1, RKPreviewEffect(effect.get(), screen, kRKPreviewEveryFrame, 256, true));
    bool begun = true, ended = true;
    EXPECT_TRUE(Drives(&begun, &ended).empty());
    EXPECT_FALSE(begun);
    // Over B without a selection the effect runs B's 60 frames.
    services.playHead = 70;
    screen.pictures = 0;
    EXPECT_EQ(1, RKPreviewEffect(effect.get(), screen, kRKPreviewEveryFrame, 256, true));
    EXPECT_EQ(60, screen.pictures);
}

TEST(EffectPreviewLimit, AnEffectPreviewsTheLongerOfTenSecondsAndItsFadeIn)
{
    EXPECT_EQ(375, RKEffectPreviewFrameLimit(375, 25.0)); // 15 s fade-in
    EXPECT_EQ(250, RKEffectPreviewFrameLimit(50, 25.0));  // 2 s fade-in: 10 s
    EXPECT_EQ(299, RKEffectPreviewFrameLimit(0, 30000.0 / 1001.0));
}

} // namespace
