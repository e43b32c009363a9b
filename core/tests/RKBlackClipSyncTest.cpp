// The black clips of a list brought into agreement with a copy of it taken
// earlier: lists are written as letters, "#n" a black clip with identifier n.
#include "CoreServiceDoubles.h"

#include "core/RKBlackClipSync.h"
#include "core/RKClip.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class coreBlackClipSync : public coretest::CoreTest {
protected:
    // The lists go before the base fixture is torn down. The table test has already disposed of
    // its own by then, so this relies on the dispose call leaving the pointers null.
    void TearDown() override
    {
        RKDisposeClipList(&source);
        RKDisposeClipList(&target);
        coretest::CoreTest::TearDown();
    }

    // "A #1 B": file clips by letter (identifier 100 + letter), black clips by
    // number; each gets in point 0 and out point 10 unless given "#1:5-9".
    static _RKClip* build(const std::string& text)
    {
        _RKClip* head = nullptr;
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            _RKClip* clip = RKCreateClip(1, false);
            clip->outPoint = 10;
            if (word[0] == '#' || word[0] == '%') {
                clip->kind = kRKBlackClip;
                // Both marks make the same kind of clip; the full colour flag alone sets "%" apart
                // from "#".
                if (word[0] == '%')
                    clip->clipFlags |= kRKClipIsFullColorClip;
                size_t colon = word.find(':');
                // The count passed is one too many, so "#1:5-9" yields "1:", but the number parser
                // stops at the colon. Without a colon the rest of the word is taken.
                clip->uniqueID = std::stoull(word.substr(1, colon));
                if (colon != std::string::npos) {
                    size_t dash = word.find('-');
                    clip->inPoint = std::stoll(word.substr(colon + 1, dash - colon - 1));
                    clip->outPoint = std::stoll(word.substr(dash + 1));
                }
            } else {
                // The offset keeps letters clear of the small black clip numbers: "A" becomes 165.
                // Only the first character counts for identity.
                clip->uniqueID = 100 + static_cast<uint64_t>(word[0]);
                clip->name = LMString::string(word).detach();
            }
            RKAppendClip(&head, clip);
        }
        return head;
    }

    // Writes a list back in the notation that build reads, leaving out the default points 0-10, so
    // expected results can be compared as plain text.
    static std::string describe(_RKClip* head)
    {
        std::string text;
        for (_RKClip* clip = head; clip; clip = static_cast<_RKClip*>(clip->next)) {
            if (!text.empty())
                text += ' ';
            if (clip->kind == kRKBlackClip) {
                // Clips of both marks reach this branch by kind, so the core's own test is what
                // tells a plain black clip from a coloured one.
                text += (RKIsBlackClip(clip) ? "#" : "%") + std::to_string(clip->uniqueID);
                if (clip->inPoint != 0 || clip->outPoint != 10)
                    text += ":" + std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint);
            } else {
                text += static_cast<char>(clip->uniqueID - 100);
            }
        }
        return text;
    }

    _RKClip* source = nullptr;
    _RKClip* target = nullptr;
};

TEST_F(coreBlackClipSync, TargetEndsWithTheSourcesBlackClips)
{
    struct Case {
        const char* source;
        const char* target;
        const char* expected;
    };
    // A black clip is placed by what precedes it in the source. In the last row #3 goes, #1
    // follows A and #2 follows B wherever those now stand, giving "B #2 A #1". In a run, #2 finds
    // its place after #1, which must be added first.
    const Case cases[] = {
        {"A #1 B", "A #1 B", "A #1 B"},
        {"#1 A B", "A B", "#1 A B"},                 // at the head
        {"A #1 #2 B", "A B", "A #1 #2 B"},           // a run, in order
        {"A C #1 B", "A B", "A B"},                  // its predecessor is absent
        {"", "A #1 B #2", "A B"},                    // an empty source
        {"A #1:3-8 B", "A #1 B", "A #1:3-8 B"},      // points follow the source
        {"A B", "A %4 B", "A %4 B"},                 // a colour clip is no black clip
        {"A %4 B", "A B", "A B"},
        {"A #1 B #2", "B A #3", "B #2 A #1"},        // non-black clips stay where they are
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.source) + " onto " + each.target);
        source = build(each.source);
        target = build(each.target);
        RKSyncBlackClips(source, &target);
        EXPECT_EQ(describe(target), each.expected);
        RKDisposeClipList(&source);
        RKDisposeClipList(&target);
    }
}

TEST_F(coreBlackClipSync, AgreeingTargetKeepsItsRecordsAndOtherFields)
{
    // The black clip differs only in its points, so the sync has to edit the record in place.
    source = build("A #1:2-7 B");
    target = build("A #1 B");
    _RKClip* black = static_cast<_RKClip*>(target->next);
    black->name = LMString::string("kept").detach();
    black->volume = 99;
    std::vector<_RKClip*> before;
    for (_RKClip* clip = target; clip; clip = static_cast<_RKClip*>(clip->next))
        before.push_back(clip);
    RKSyncBlackClips(source, &target);
    std::vector<_RKClip*> after;
    for (_RKClip* clip = target; clip; clip = static_cast<_RKClip*>(clip->next))
        after.push_back(clip);
    // Comparing addresses, not contents, proves that no clip was replaced by an equal copy;
    // callers may hold pointers to these records.
    EXPECT_EQ(after, before);
    EXPECT_EQ(black->inPoint, 2);
    EXPECT_EQ(black->outPoint, 7);
    EXPECT_EQ(black->volume, 99);
    EXPECT_EQ(black->name->utf8(), "kept");
}

TEST_F(coreBlackClipSync, HelpersToleratesMissingLists)
{
    source = build("#1 A");
    // A null source or target address is accepted and does nothing; the target is still empty
    // after the five calls.
    RKAddMissingBlackClips(nullptr, &target);
    RKAddMissingBlackClips(source, nullptr);
    RKRemoveExtraBlackClips(source, nullptr);
    RKCopyBlackClipPoints(source, nullptr);
    RKSyncBlackClips(source, nullptr);
    EXPECT_EQ(target, nullptr);
    // The leading black clip has no predecessor and so goes to the head, even of an empty list. A
    // is not copied, as only black clips are carried over.
    RKAddMissingBlackClips(source, &target);
    EXPECT_EQ(describe(target), "#1");
}

} // namespace
