// Which transitions an edit would break, and taking them out.
#include "EditTestSupport.h"

#include "core/RKEditSurgery.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using edittest::EditTest;

// Layout strings stand for whole timelines here: build() appends one item per word, and the tests
// compare what the checks report or what is left of the list after a removal.
class coreTransitionChecks : public EditTest {
protected:
    // Builds a list from words: a letter is a 100-frame clip; "X103" a
    // transition whose plug-in has that kind; "X0/15" one without a plug-in
    // that took 0 frames before and 15 after it. "*" marks a selected item.
    void build(_RKClip** list, const char* layout)
    {
        std::istringstream words(layout);
        std::string word;
        while (words >> word) {
            // The star is taken off before the word's length is looked at, so "A*" shrinks to one
            // letter and still becomes a clip.
            const bool selected = word.back() == '*';
            if (selected)
                word.pop_back();
            const std::string name = word.substr(0, 1);
            if (word.size() == 1) {
                add(list, name.c_str(), 0, 100, 0, selected);
                continue;
            }
            // "X0/15" has its slash at position 3 and yields 0 before and 15 after. This must be
            // tried before the kind is read, because std::stoi would stop at the slash and return
            // 0 as a kind.
            const size_t slash = word.find('/');
            if (slash != std::string::npos) {
                addTransition(list, name.c_str(), 0, std::stoi(word.substr(1, slash - 1)),
                              std::stoi(word.substr(slash + 1)), selected);
                continue;
            }
            // A transition at a clip's start takes frames after it alone, one at a clip's end
            // takes frames before it alone, and other kinds take 10 on both sides. So X103, a
            // transition between clips, is 20 frames long.
            const int kind = std::stoi(word.substr(1));
            const int32_t before = kind == kRKPluginKindTransitionAtStart ? 0 : 10;
            const int32_t after = kind == kRKPluginKindTransitionAtEnd ? 0 : 10;
            addTransition(list, name.c_str(), static_cast<uint8_t>(kind), before, after, selected);
        }
    }
};

TEST_F(coreTransitionChecks, EditsReportTheTransitionsTheyWouldBreak)
{
    // In the rows that expect flags, 2 and 8 stand for a transition just before or just after the
    // edited run, 1 and 4 for a selected transition missing its clip before or after. The shelf
    // paste breaks with no flag at all, so the return value has to be checked apart from the
    // flags.
    struct Case {
        const char* what;
        const char* layout;
        int32_t rangeStart; // -1: no frame range
        int32_t rangeEnd;
        int16_t code;
        bool breaks;
        uint32_t flags;
    };
    // A crop keeps the range, so its answers are the reverse of those for code 1. With "A X0/15
    // B", B starts at 100 + 15 = 115: removing from 115 takes B's first frame, while cropping from
    // 116 loses it. With "A X15/0 B", A's last frame is 99, so a crop ending at 98 breaks the
    // transition.
    const Case cases[] = {
        {"a range from a clip's first frame after a transition", "A X0/15 B", 115, 130, 1, true, 2},
        {"a range from the second frame", "A X0/15 B", 116, 130, 1, false, 0},
        {"a crop from the second frame", "A X0/15 B", 116, 130, 6, true, 2},
        {"a crop from the first frame", "A X0/15 B", 115, 130, 6, false, 0},
        {"a range to a clip's last frame before a transition", "A X15/0 B", 50, 99, 1, true, 8},
        {"a crop to that frame", "A X15/0 B", 50, 99, 6, false, 0},
        {"a crop ending earlier", "A X15/0 B", 50, 98, 6, true, 8},
        {"a deleted clip before a transition between clips", "A* X103 B", -1, -1, 1, true, 8},
        {"a deleted clip after a transition at a clip's start", "X102 A* B", -1, -1, 1, true, 2},
        {"a deleted clip before a transition at a clip's start", "A* X102 B", -1, -1, 1, false, 0},
        {"the transition selected too", "A* X103* B", -1, -1, 1, false, 0},
        {"a filtered clip after a transition between clips", "X103 A* B", -1, -1, 4, true, 2},
        {"a selected transition whose clip before is not", "A X104* B*", -1, -1, 8, true, 1},
        {"the same transition when clips are removed", "A X104* B*", -1, -1, 1, false, 0},
        {"a selected transition whose clip after is not", "A* X102* B", -1, -1, 8, true, 4},
        {"a transition without a plug-in by the frames it took", "A* X10/0 B", -1, -1, 8, true, 8},
        {"a paste into the shelf with a transition", "A* X103* B*", -1, -1, 3, true, 0},
        {"a paste into the timeline of the same list", "A* X103* B*", -1, -1, 2, false, 0},
        {"mixed edits ignore transitions without plug-ins", "A* X10/0 B", -1, -1, 5, false, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        build(&project->timelineClips, each.layout);
        if (each.rangeStart >= 0)
            RKSetFrameSelection(&project->selection.frameSel, each.rangeStart, each.rangeEnd);
        // Starting from 0xFFFF shows that the check writes the flags itself, also in the rows that
        // expect 0.
        uint32_t flags = 0xFFFF;
        EXPECT_EQ(RKCheckTransitionsForEdit(nullptr, each.code, &flags), each.breaks);
        EXPECT_EQ(flags, each.flags);
        // The timeline passed by name must give the same answer as nullptr, and the flags may be
        // left out.
        EXPECT_EQ(RKCheckTransitionsForEdit(project->timelineClips, each.code, nullptr), each.breaks);
        // The range and the clips go before the next row, or they would take part in its answer.
        RKClearFrameSelection(&project->selection.frameSel);
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreTransitionChecks, RemovingTakesOutOnlyTheTransitionsNamed)
{
    // Where both bits of a side are set, the selected transition goes and its neighbour stays: 3
    // takes out X and leaves A, while 2 alone takes out A. At the other end 12 takes out Y, and 8
    // alone takes out C.
    struct Case {
        uint32_t flags;
        const char* expected;
    };
    const Case cases[] = {
        {3, "A0-100 B0-100* Y0-20* C0-100"},
        {2, "X0-20* B0-100* Y0-20* C0-100"},
        {12, "A0-100 X0-20* B0-100* C0-100"},
        {8, "A0-100 X0-20* B0-100* Y0-20* D0-100"},
        {0, "A0-100 X0-20* B0-100* Y0-20* C0-100"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.flags);
        // The run's ends are transitions; the items beside them stand in for
        // the transitions before and after the run.
        add(&project->timelineClips, "A", 0, 100)->kind = kRKTransitionClip;
        RKSetClipName(LMString::string("A").get(), project->timelineClips);
        build(&project->timelineClips, "X103* B* Y103*");
        add(&project->timelineClips, "C", 0, 100)->kind = kRKTransitionClip;
        add(&project->timelineClips, "D", 0, 100);
        RKRemoveBrokenTransitions(&project->timelineClips, each.flags);
        std::string text = timelineText();
        // The expected texts leave out the closing D, except for flags 8, where C is gone and D
        // shows what follows the run.
        if (each.flags != 8)
            text = text.substr(0, text.rfind(" D0-100"));
        EXPECT_EQ(text, each.expected);
        RKDisposeClipList(&project->timelineClips);
    }
}

TEST_F(coreTransitionChecks, PiecesOfARemovedTransitionComeBack)
{
    _RKClipFileRef* media = file(500);
    add(&project->timelineClips, "A", 0, 90)->clipFileRef = media;
    _RKClip* transition = addTransition(&project->timelineClips, "X", kRKPluginKindTransitionBetween, 10, 10);
    // The transition covers the last 10 frames before the cut and the first 10 after it, and keeps
    // them as P and Q. Removing it must put them back as clips of their own, so the timeline runs
    // 90 + 10 + 10 + 90 frames.
    keep(transition, "P", 90, 100, file(500));
    keep(transition, "Q", 0, 10, file(500));
    // B is selected because deleting it is what breaks the transition in front of it.
    add(&project->timelineClips, "B", 10, 100, 0, true)->clipFileRef = media;
    uint32_t flags = 0;
    ASSERT_TRUE(RKCheckTransitionsForEdit(nullptr, 1, &flags));
    RKRemoveBrokenTransitions(&project->timelineClips, flags);
    EXPECT_EQ(timelineText(), "A0-90 P90-100 Q0-10 B10-100*");
}

} // namespace
