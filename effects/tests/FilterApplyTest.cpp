// Applying an effect to the selection over black clips with the echo
// plug-in: the fades go to the run's ends only and come back afterwards, and
// a frame range inside one clip is split off so that only it is filtered.
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "effects/RKFilterApply.h"
#include "effects/RKFilterSettings.h"
#include "effects/tests/RenderTestHost.h"
#include "platform/loom/foundation/LMBundle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class FilterApplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginBundleSpec spec;
        spec.name = "Filter";
        spec.table = {"1 105 0"};
        bundle = LMBundle::bundleWithPath(MakePluginBundle(project.folder(), spec, EchoPlugInPath()));
        ASSERT_NE(nullptr, bundle);
        effect = NewPluginRecord(bundle, 1, kRKPluginKindEffect);
        effect->itemType = kRKPluginItem;
        gRKCurrentFilterInfo = RKPluginFilterInfo{{0.1f, 0.2f, 0.3f}, 30, 60};
        std::string failure;
        ASSERT_TRUE(MakeDVClipFile(project.folder() / "source.dv", false, 40, 440, "testsrc", &failure)) << failure;
    }
    // A 40-frame clip of the source file at the timeline's end.
    void Clip(const char* name) { project.AppendFileClip(project.folder() / "source.dv", 0, 40, name); }
    // The echo effect lasts, and takes from the clip it is applied to, as
    // many frames as that clip has.
    void Script(int duration)
    {
        EchoScript script{};
        script.lengths[0] = duration;
        script.lengths[2] = duration;
        script.lengthsSet = 1;
        script.noOverlap = 1;
        ScriptEcho(bundle, script);
    }
    void TearDown() override { gRKCurrentFilterInfo = RKPluginFilterInfo{}; }
    // Each clip of the timeline: its played length and, for a filter clip,
    // its fades (-1 otherwise).
    std::vector<std::pair<std::int64_t, std::pair<int, int>>> Timeline()
    {
        std::vector<std::pair<std::int64_t, std::pair<int, int>>> out;
        for (_RKClip* c = RKGetProject()->timelineClips; c; c = static_cast<_RKClip*>(c->next)) {
            const RKPluginFilterInfo* info = c->filterEffect ? c->filterEffect->filterInfo : nullptr;
            out.push_back({RKGetClipPlaybackDuration(c), info ? std::make_pair(info->fadeInFrames, info->fadeOutFrames)
                                                               : std::make_pair(-1, -1)});
        }
        return out;
    }

    RenderTestServices services;
    RenderProject project{services, 1};
    LMBundle* bundle = nullptr;
    std::unique_ptr<_PluginRec> effect;
};

TEST_F(FilterApplyTest, OnlyTheFirstClipFadesInAndOnlyTheLastFadesOut)
{
    for (const char* name : {"A", "B", "C"})
        Clip(name);
    for (_RKClip* c = RKGetProject()->timelineClips; c; c = static_cast<_RKClip*>(c->next))
        c->selected = 1;
    RKAdoptListSelection(RKGetProject()->timelineClips, true, nullptr);
    Script(40);
    services.chapterMarkers = LMMutableArray::array();
    services.chapterMarkers->addObject(LMString::stringWithUTF8String("chapter").get());
    RKApplyFilterEffect(effect.get(), 32, nullptr);
    using Row = std::pair<std::int64_t, std::pair<int, int>>;
    EXPECT_EQ((std::vector<Row>{{40, {30, 0}}, {40, {0, 0}}, {40, {0, 60}}}), Timeline());
    // The chapter markers taken before the clips were replaced are put back
    // on the list as it stands afterwards (placeholders in their places).
    ASSERT_EQ(1u, services.appliedChapters.size());
    EXPECT_EQ(services.chapterMarkers.get(), services.appliedChapters[0].first.get());
    EXPECT_EQ(RKGetProject()->timelineClips, services.appliedChapters[0].second);
    EXPECT_EQ(30, gRKCurrentFilterInfo.fadeInFrames);
    EXPECT_EQ(60, gRKCurrentFilterInfo.fadeOutFrames);
    for (const RKException& failure : services.failures)
        ADD_FAILURE() << Describe(failure);
    for (const std::string& alert : services.alerts)
        ADD_FAILURE() << "alert: " << alert;
}

TEST_F(FilterApplyTest, AFrameRangeInsideOneClipIsSplitOffAndFilteredAlone)
{
    Clip("A");
    Clip("B");
    _RKClip* b = static_cast<_RKClip*>(RKGetProject()->timelineClips->next);
    b->selected = 1;
    RKAdoptListSelection(RKGetProject()->timelineClips, true, nullptr);
    RKSetFrameSelection(&RKGetCurrentSelection()->frameSel, 50, 69); // frames 10..29 of B
    Script(20);
    RKApplyFilterEffect(effect.get(), 32, nullptr);
    using Row = std::pair<std::int64_t, std::pair<int, int>>;
    EXPECT_EQ((std::vector<Row>{{40, {-1, -1}}, {10, {-1, -1}}, {20, {30, 60}}, {10, {-1, -1}}}), Timeline());
    _RKClip* head = static_cast<_RKClip*>(RKGetProject()->timelineClips->next);
    _RKClip* tail = static_cast<_RKClip*>(head->next->next);
    EXPECT_TRUE(head->clipFlags & kRKClipEatenByFilter);
    EXPECT_TRUE(tail->clipFlags & kRKClipEatenByFilter);
    EXPECT_FALSE(head->selected);
    EXPECT_FALSE(tail->selected);
    for (const RKException& failure : services.failures)
        ADD_FAILURE() << Describe(failure);
    for (const std::string& alert : services.alerts)
        ADD_FAILURE() << "alert: " << alert;
}

} // namespace
