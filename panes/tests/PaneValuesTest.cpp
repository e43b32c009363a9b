// The panes' numbers: durations and slider positions, fades, the speed
// effect's rate, the titles' typed text, the effects' slider memory and
// the outlines' grouping of a plug-in list.
#include "panes/KXPaneValues.h"
#include "panes/KXPluginController.h"

#include "shell/KXListDataSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

TEST(PaneValues, TransitionSliderAndSecondsFollowEachOther)
{
    constexpr float frame = 0.04f; // one frame at 25 frames per second
    EXPECT_FLOAT_EQ(frame, KXTransitionSecondsForSlider(0, frame));
    EXPECT_FLOAT_EQ(10.0f, KXTransitionSecondsForSlider(1, frame));
    EXPECT_FLOAT_EQ((5 - frame) / 9.96f, KXTransitionSliderForSeconds(5, frame));
    // The slider's start value is a little under a second.
    EXPECT_NEAR(0.97f, KXTransitionSecondsForSlider(0.093496f, frame), 0.005f);
    EXPECT_NEAR(0.965f, KXTransitionSecondsForSlider(0.093496f, 1 / 29.97f), 0.005f);
}

TEST(PaneValues, SliderFromFramesOnlyWithinTenSeconds)
{
    struct Case {
        int32_t frames;
        bool invert;
        bool set;
        float value;
    } cases[] = {{250, false, true, 1.0f}, {250, true, true, 0.0f}, {125, false, true, 0.5f},
                 {252, false, false, 0}, {-1, false, false, 0}, {251, false, true, 251 / 250.0f}};
    for (const Case& c : cases) {
        float value = -7;
        EXPECT_EQ(c.set, KXSliderValueForFrames(c.frames, 25.0, c.invert, &value)) << c.frames;
        EXPECT_FLOAT_EQ(c.set ? c.value : -7, value) << c.frames;
    }
}

TEST(PaneValues, FadesAreEvenFrames)
{
    constexpr double ntsc = 30000.0 / 1001.0;
    EXPECT_EQ(148, KXFadeInFramesForSlider(0.5f, ntsc));  // 149 is odd and short: one less
    EXPECT_EQ(180, KXFadeInFramesForSlider(0.6f, ntsc));  // 179 is odd and long: one more
    EXPECT_EQ(150, KXFadeOutFramesForSlider(0.5f, ntsc)); // 149: one more
    EXPECT_EQ(0, KXFadeOutFramesForSlider(1.0f, 25.0));   // the right end: no fade-out
    EXPECT_EQ(250, KXFadeOutFramesForSlider(0.0f, 25.0)); // the left end: 10 seconds
}

TEST(PaneValues, SpeedPreviewRates)
{
    EXPECT_FLOAT_EQ(1.0f, KXSpeedPreviewRate(0, false));
    EXPECT_FLOAT_EQ(5.0f, KXSpeedPreviewRate(-4, false));
    EXPECT_FLOAT_EQ(0.2f, KXSpeedPreviewRate(4, false));
    EXPECT_FLOAT_EQ(-0.5f, KXSpeedPreviewRate(1, true));
}

TEST(PaneValues, FractionOfARangeIsClampedAndNeverUndefined)
{
    EXPECT_FLOAT_EQ(0.0f, KXFractionOfRange(2, 2, 6));
    EXPECT_FLOAT_EQ(1.0f, KXFractionOfRange(6, 2, 6));
    EXPECT_FLOAT_EQ(0.5f, KXFractionOfRange(4, 2, 6));
    EXPECT_FLOAT_EQ(1.0f, KXFractionOfRange(60, 2, 6));
    EXPECT_FLOAT_EQ(0.0f, KXFractionOfRange(1, 2, 6));
    // A style whose range is one value, or none, gives 0 rather than NaN.
    EXPECT_FLOAT_EQ(0.0f, KXFractionOfRange(3, 3, 3));
    EXPECT_FLOAT_EQ(0.0f, KXFractionOfRange(3, 0, -1));
    EXPECT_FLOAT_EQ(0.0f, KXFractionOfRange(std::numeric_limits<float>::quiet_NaN(), 0, 1));
}

TEST(PaneValues, TitleLinesJoinAndCutAtACharacterBoundary)
{
    EXPECT_EQ("FirstSecond", KXJoinTitleLines("First\n   Second"));
    EXPECT_EQ("OneTwo", KXJoinTitleLines("  One\r\n\tTwo\n"));
    // "é" is two bytes: a limit that would split it drops it whole.
    EXPECT_EQ("ab", KXJoinTitleLines("ab\xC3\xA9", 4));
    EXPECT_EQ("ab\xC3\xA9", KXJoinTitleLines("ab\xC3\xA9", 5));
    const std::string longTitle(300, 'x');
    EXPECT_EQ(254u, KXJoinTitleLines(longTitle).size());
    EXPECT_EQ("a\rb\r", KXTextBlockForStorage("a\nb\n"));
}

TEST(PaneValues, EachEffectKeepsItsOwnSliders)
{
    KXEffectSliderMemory memory;
    RKPluginFilterInfo settings{{0.1f, 0.2f, 0.3f}, 0, 0};
    EXPECT_FALSE(memory.recall("Blur", &settings));
    settings.sliders[0] = 0.7f;
    memory.remember("Blur", 0, settings);
    RKPluginFilterInfo other{{0.5f, 0.5f, 0.5f}, 0, 0};
    memory.remember("Sepia", 1, other);
    settings.sliders[1] = 0.9f; // only slider 2 of Blur is stored now
    memory.remember("Blur", 1, settings);
    RKPluginFilterInfo back{{0, 0, 0}, 0, 0};
    ASSERT_TRUE(memory.recall("Blur", &back));
    EXPECT_FLOAT_EQ(0.7f, back.sliders[0]);
    EXPECT_FLOAT_EQ(0.9f, back.sliders[1]);
    EXPECT_FLOAT_EQ(0.3f, back.sliders[2]);
}

// A plug-in list: records linked in list order, group members pointing at
// their header record.
class PluginList {
public:
    _PluginRec* add(const char* name, _PluginRec* header = nullptr, bool isHeader = false)
    {
        auto record = std::make_unique<_PluginRec>();
        record->programmerName = LMString::stringWithUTF8String(name);
        record->menuName = record->programmerName;
        record->groupHeader = header;
        record->itemType = kRKPluginItem;
        record->isGroupHeader = isHeader ? 1 : 0;
        record->next = nullptr;
        record->prev = mRecords.empty() ? nullptr : mRecords.back().get();
        if (!mRecords.empty())
            mRecords.back()->next = record.get();
        mRecords.push_back(std::move(record));
        return mRecords.back().get();
    }
    _PluginRec* first() { return mRecords.empty() ? nullptr : mRecords.front().get(); }

private:
    std::vector<std::unique_ptr<_PluginRec>> mRecords;
};

std::string Describe(const LMArray* rows)
{
    std::string out;
    for (size_t i = 0; i < rows->count(); ++i) {
        LMObject* row = rows->objectAtIndex(i);
        if (!out.empty())
            out += " ";
        if (LMArray* members = KXListDataSource::groupChildren(row)) {
            out += KXListDataSource::groupName(row)->utf8() + "[" + Describe(members) + "]";
        } else if (auto* item = LMCast<KXListItem>(row)) {
            out += item->pluginRecord()->programmerName->utf8();
        }
    }
    return out;
}

TEST(PluginOutline, GroupsStandWhereTheirHeaderOrFirstMemberComes)
{
    PluginList list;
    _PluginRec* header = nullptr;
    // A member that comes before its header: the group is made there.
    auto earlyHeader = std::make_unique<_PluginRec>();
    earlyHeader->programmerName = LMString::stringWithUTF8String("Wipes");
    list.add("Cross Dissolve");
    list.add("Wipe Left", earlyHeader.get());
    list.add("Fade In");
    header = list.add("Wipes", nullptr, true);
    list.add("Wipe Right", header);
    list.add("Pushes", nullptr, true);
    EXPECT_EQ("Cross Dissolve Wipes[Wipe Left Wipe Right] Fade In Pushes[]", Describe(KXPluginRowsForList(list.first()).get()));
    EXPECT_EQ("", Describe(KXPluginRowsForList(nullptr).get()));
}

} // namespace
