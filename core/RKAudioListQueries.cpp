// Questions about the project's audio list: which clip ends last, which clip
// has a name.
#include "core/RKAudioClip.h"

#include "core/RKException.h"
#include "platform/loom/LMString.h"

_RKAudioClip* RKFindLastAudioClip(_RKAudioClip* first, bool usePlayedEnd, int32_t* end)
{
    _RKAudioClip* last = nullptr;
    int64_t lastEnd = 0;
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        if (!RKIsAudioClipItem(item))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        const int64_t clipEnd = usePlayedEnd ? static_cast<int64_t>(clip->startFrame) + clip->outPoint
                                             : static_cast<int64_t>(clip->startFrame) + clip->trimmedEndFrame;
        // Strictly greater: the first of equal ends wins.
        if (clipEnd > lastEnd) {
            lastEnd = clipEnd;
            last = clip;
        }
    }
    if (end != nullptr)
        *end = static_cast<int32_t>(lastEnd);
    return last;
}

int32_t RKGetAudioListEndFrame(_RKAudioClip* first, bool usePlayedEnd)
{
    int32_t end = 0;
    RKFindLastAudioClip(first, usePlayedEnd, &end);
    return end;
}

_RKAudioClip* RKFindAudioClipByName(_RKAudioClip* first, LMString* name)
{
    if (first != nullptr && !RKIsValidListItem(first))
        RKThrowArgumentFailure();
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        if (!RKIsAudioClipItem(item))
            continue;
        if (clip->name == nullptr || name == nullptr) {
            if (clip->name == name)
                return clip;
            continue;
        }
        if (clip->name->utf8() == name->utf8())
            return clip;
    }
    return nullptr;
}
