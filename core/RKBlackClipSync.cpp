/*
 * Makes the black clips of a target list match those of a source list in three passes, which
 * RKSyncBlackClips runs in order. Matching works across separate records because RKCopyClip keeps
 * the unique identifier of the clip it copies. Records inserted here belong to the target list.
 */
#include "core/RKBlackClipSync.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"

#include <vector>

namespace {

_RKClip* nextClip(const _RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

} // namespace

void RKAddMissingBlackClips(_RKClip* source, _RKClip** target)
{
    if (!source || !target)
        return;
    for (_RKClip* clip = source; clip; clip = nextClip(clip)) {
        if (!RKIsBlackClip(clip))
            continue;
        // The head is read anew for each clip: a run of black clips finds
        // its predecessor already put back.
        if (RKFindClipByUniqueID(*target, clip->uniqueID))
            continue;
        if (clip->prev) {
            const auto* before = static_cast<const _RKClip*>(clip->prev);
            // The anchor is looked up in the target, since the source's own predecessor is another
            // record and cannot serve as a link there.
            _RKClip* anchor = RKFindClipByUniqueID(*target, before->uniqueID);
            if (!anchor)
                continue;
            RKInsertListItemAfter(target, RKCopyClip(clip), anchor);
        } else {
            RKInsertListItemAfter(target, RKCopyClip(clip), nullptr);
        }
    }
}

void RKCopyBlackClipPoints(_RKClip* source, _RKClip* target)
{
    for (_RKClip* clip = source; clip; clip = nextClip(clip)) {
        if (!RKIsBlackClip(clip))
            continue;
        if (_RKClip* match = RKFindClipByUniqueID(target, clip->uniqueID)) {
            RKSetClipInPoint(match, clip->inPoint);
            RKSetClipOutPoint(match, clip->outPoint);
        }
    }
}

void RKRemoveExtraBlackClips(_RKClip* source, _RKClip** target)
{
    if (!target)
        return;
    // Collected first, removed afterwards, so the walk stays valid.
    std::vector<_RKClip*> extra;
    // With a null source the lookup is skipped and each black clip of the target counts as extra.
    for (_RKClip* clip = *target; clip; clip = nextClip(clip))
        if (RKIsBlackClip(clip) && !(source && RKFindClipByUniqueID(source, clip->uniqueID)))
            extra.push_back(clip);
    for (_RKClip* clip : extra) {
        // Unlinking comes first because DisposeClip does not mend the neighbours' links.
        RKRemoveClipFromList(target, clip);
        DisposeClip(clip);
    }
}

void RKSyncBlackClips(_RKClip* source, _RKClip** target)
{
    if (!target)
        return;
    RKAddMissingBlackClips(source, target);
    // The head is read again because the first pass may have put a new record in front.
    RKCopyBlackClipPoints(source, *target);
    RKRemoveExtraBlackClips(source, target);
}
