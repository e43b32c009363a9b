/*
 * Exercises the frame-run list: adding with merging, overlap and inside tests, complement, sorting
 * and copying. The fixture holds two list heads, list for input and out for results, and frees
 * both after each test. Tests fill list through add or RKAppendListItem, call the core function
 * and compare the chain, read as start and end pairs, with literal runs.
 */
#include "CoreServiceDoubles.h"
#include "core/RKClipFileRef.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using coretest::failureOf;
using Runs = std::vector<std::pair<int64_t, int64_t>>;

class coreFrameRuns : public ::testing::Test {
protected:
    _RKFrameRun* list = nullptr;
    _RKFrameRun* out = nullptr;

    void TearDown() override
    {
        RKDisposeFrameRunList(&list);
        RKDisposeFrameRunList(&out);
    }

    static Runs read(const _RKFrameRun* first)
    {
        Runs runs;
        for (; first != nullptr; first = static_cast<const _RKFrameRun*>(first->next))
            runs.emplace_back(first->start, first->end);
        return runs;
    }

    void add(int32_t start, int32_t end)
    {
        // RKAddFrameRun gets the address of the pointer because it takes the run over: a run
        // merged into the list is freed and the pointer set to null, while an appended run leaves
        // it unchanged.
        _RKFrameRun* run = RKNewFrameRun(start, end);
        RKAddFrameRun(&list, &run);
    }
};

TEST_F(coreFrameRuns, AddMergesOverlapsButNotTouchingRuns)
{
    add(0, 5);
    add(15, 30);
    add(10, 20);
    EXPECT_EQ(read(list), (Runs{{0, 5}, {10, 30}}));
    // Frames 6 to 9 lie in the gap between 0-5 and 10-30 and share no frame with either, so the
    // run is appended last. The list therefore keeps insertion order, not frame order.
    add(6, 9);
    EXPECT_EQ(read(list), (Runs{{0, 5}, {10, 30}, {6, 9}}));
    // One run bridging two others folds all three into one.
    add(4, 11);
    EXPECT_EQ(read(list), (Runs{{0, 30}}));
}

TEST_F(coreFrameRuns, AddedRunIsFreedWhenMerged)
{
    add(0, 10);
    _RKFrameRun* run = RKNewFrameRun(5, 15);
    RKAddFrameRun(&list, &run);
    EXPECT_EQ(run, nullptr);
    run = RKNewFrameRun(20, 25);
    RKAddFrameRun(&list, &run);
    EXPECT_NE(run, nullptr) << "an appended run stays the caller's pointer";
    EXPECT_EQ(failureOf([&] { RKAddFrameRun(nullptr, &run); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreFrameRuns, OverlapInsideAndMerge)
{
    _RKFrameRun a{};
    _RKFrameRun b{};
    const struct {
        int64_t a0, a1, b0, b1;
        bool overlap, inside;
    } cases[] = {
        {10, 20, 15, 30, true, false}, {0, 5, 6, 9, false, false}, {5, 5, 5, 5, true, true},
        {12, 14, 10, 20, true, true},  {-5, -1, -3, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a0);
        RKInitFrameRun(&a, c.a0, c.a1);
        RKInitFrameRun(&b, c.b0, c.b1);
        EXPECT_EQ(RKFrameRunsOverlap(&a, &b), c.overlap);
        EXPECT_EQ(RKFrameRunInside(&a, &b), c.inside);
    }
    EXPECT_FALSE(RKFrameRunsOverlap(&a, nullptr));

    RKInitFrameRun(&a, 10, 20);
    RKInitFrameRun(&b, 15, 30);
    // The result may be written into one of the inputs: b is read as 15-30 before it becomes
    // 10-30.
    RKMergeFrameRuns(&a, &b, &b);
    EXPECT_EQ(b.start, 10);
    EXPECT_EQ(b.end, 30);
    // Now a is 0-5 and b is 10-30. They do not overlap, so merging is refused.
    RKInitFrameRun(&a, 0, 5);
    EXPECT_EQ(failureOf([&] { RKMergeFrameRuns(&a, &b, &a); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(coreFrameRuns, SortAndComplement)
{
    list = RKNewFrameRun(30, 40);
    RKAppendListItem(&list, RKNewFrameRun(10, 20));
    RKComplementFrameRuns(&list, &out, 0, 50);
    EXPECT_EQ(read(list), (Runs{{10, 20}, {30, 40}})) << "the used runs are sorted first";
    EXPECT_EQ(read(out), (Runs{{0, 10}, {20, 30}, {40, 50}}));

    RKDisposeFrameRunList(&list);
    // The first call's three runs are still in out, so the null result also shows that old output
    // does not survive.
    RKComplementFrameRuns(&list, &out, 0, 50);
    EXPECT_EQ(out, nullptr) << "no used runs: no complement";

    list = RKNewFrameRun(0, 50);
    RKComplementFrameRuns(&list, &out, 0, 50);
    EXPECT_EQ(out, nullptr);

    RKDisposeFrameRunList(&list);
    for (int32_t start : {50, 10, 40, 0, 30})
        RKAppendListItem(&list, RKNewFrameRun(start, start + 1));
    RKSortFrameRuns(&list);
    EXPECT_EQ(read(list), (Runs{{0, 1}, {10, 11}, {30, 31}, {40, 41}, {50, 51}}));
}

TEST_F(coreFrameRuns, CopiesKeepTheLow32Bits)
{
    list = RKNewFrameRun(-7, 9);
    EXPECT_EQ(list->start, -7);
    // Bit 32 is lost in the copy, which leaves 5 as the end.
    list->end = 0x100000005ll;
    RKCopyFrameRunList(list, &out);
    EXPECT_EQ(read(out), (Runs{{-7, 5}}));
    EXPECT_EQ(RKCopyFrameRun(nullptr), nullptr);
    EXPECT_EQ(failureOf([&] { RKCopyFrameRunList(list, nullptr); }).failureMode, kRKBadArgumentFailure);
}

} // namespace
