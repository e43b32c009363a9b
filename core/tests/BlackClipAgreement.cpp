/*
 * Syncs an older copy of a timeline with the live list's black clips and reports through gtest
 * whatever went wrong. Each call works on the copy the previous call kept and leaves a fresh one
 * for the next, so calls must follow the edits step by step. The sync is given copies, not the
 * live list.
 */
#include "BlackClipAgreement.h"

#include "core/RKBlackClipSync.h"
#include "core/RKClipCopies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace coretest {

namespace {

_RKClip* nextOf(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

// The test's media layer makes black clips without identifiers; a copy of
// such a clip is named by the live record's address instead, so that the
// copies of one step and of the next still match.
_RKClip* copyOfList(_RKClip* head)
{
    _RKClip* copy = nullptr;
    for (_RKClip* clip = head; clip; clip = nextOf(clip)) {
        _RKClip* each = RKCopyClip(clip);
        // The set top bit keeps the name from being 0: a record at address 0x1000 becomes
        // 0x8000000000001000.
        if (each->uniqueID == 0)
            each->uniqueID = (uint64_t{1} << 63) | reinterpret_cast<uintptr_t>(clip);
        RKAppendClip(&copy, each);
    }
    return copy;
}

std::vector<const _RKClip*> nonBlack(_RKClip* head)
{
    std::vector<const _RKClip*> clips;
    for (_RKClip* clip = head; clip; clip = nextOf(clip))
        if (!RKIsBlackClip(clip))
            clips.push_back(clip);
    return clips;
}

} // namespace

BlackClipAgreement::~BlackClipAgreement()
{
    RKDisposeClipList(&mEarlier);
}

bool BlackClipAgreement::check(_RKClip* timeline, const std::string& context)
{
    _RKClip* source = copyOfList(timeline);
    // The old copy passes from mEarlier to target, which is freed below. On the first call it is
    // null, so the sync starts from an empty list.
    _RKClip* target = mEarlier;
    mEarlier = copyOfList(timeline);
    const std::vector<const _RKClip*> othersBefore = nonBlack(target);
    RKSyncBlackClips(source, &target);

    // The vectors compare addresses in order, so a clip swapped for an identical copy fails just
    // as a moved one does.
    bool held = nonBlack(target) == othersBefore;
    EXPECT_TRUE(held) << context << ": the black-clip agreement moved or dropped other clips";
    std::set<uint64_t> present;
    const _RKClip* previous = nullptr;
    for (_RKClip* clip = target; clip; previous = clip, clip = nextOf(clip)) {
        const bool linked = clip->prev == previous;
        EXPECT_TRUE(linked) << context << ": the agreed list's links disagree";
        held = held && linked;
        present.insert(clip->uniqueID);
        if (!RKIsBlackClip(clip))
            continue;
        // A black clip that the live list no longer has finds no match here, so leftovers fail
        // too.
        const _RKClip* match = RKFindClipByUniqueID(source, clip->uniqueID);
        const bool agrees = match && RKIsBlackClip(match) && match->inPoint == clip->inPoint &&
                            match->outPoint == clip->outPoint;
        EXPECT_TRUE(agrees) << context << ": black clip " << clip->uniqueID << " disagrees with the live list";
        held = held && agrees;
    }
    // A black clip comes back wherever its predecessor in the live list is there.
    for (_RKClip* clip = source; clip; clip = nextOf(clip)) {
        if (!RKIsBlackClip(clip))
            continue;
        const auto* before = static_cast<const _RKClip*>(clip->prev);
        // A black clip at the head has no predecessor and is demanded unconditionally.
        if (before && !present.count(before->uniqueID))
            continue;
        const bool restored = present.count(clip->uniqueID) != 0;
        EXPECT_TRUE(restored) << context << ": black clip " << clip->uniqueID << " was not restored";
        held = held && restored;
        // Matters after a failure: the missing clip counts as present, so a black clip right
        // behind it is still checked instead of skipped.
        present.insert(clip->uniqueID);
    }
    RKDisposeClipList(&source);
    RKDisposeClipList(&target);
    return held;
}

} // namespace coretest
