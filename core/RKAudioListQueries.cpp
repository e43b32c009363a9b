// Questions about an audio list: which clip ends last or starts first,
// which clip lies under a frame or has a name, and how many clips sound at
// once.
#include "core/RKAudioClip.h"

#include "core/RKException.h"
#include "core/RKProject.h"
#include "core/RKRecordFields.h"
#include "platform/loom/foundation/LMString.h"

namespace {

// Walks an audio list, changing nothing in it, to find clips by end, start, frame or name and to
// count how many overlap. Movie frames come from startFrame plus an offset into the audio: the
// trimmed ends bound the kept span, the in and out points the played part, and the searches differ
// in which they use. Searches for selected clips start from the project's list, while some others
// take the list head from the caller, where null means an empty list. A search without a match
// returns null.
_RKAudioClip* projectAudioList()
{
    return RKGetProject()->audioClips;
}

int64_t clipEnd(const _RKAudioClip* clip, bool usePlayedEnd)
{
    return usePlayedEnd ? static_cast<int64_t>(clip->startFrame) + clip->outPoint
                        : static_cast<int64_t>(clip->startFrame) + clip->trimmedEndFrame;
}

int32_t clipStart(const _RKAudioClip* clip)
{
    return clip->startFrame + clip->trimmedStartFrame;
}

// The clip with the greatest end among those the filter takes; the first of
// equal ends wins, and only ends after frame 0 count.
template <class Filter>
_RKAudioClip* findLastEnding(_RKAudioClip* first, bool usePlayedEnd, int32_t* end, Filter takes)
{
    _RKAudioClip* last = nullptr;
    int64_t lastEnd = 0;
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        if (!RKIsAudioClipItem(item) || !takes(item))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        const int64_t thisEnd = clipEnd(clip, usePlayedEnd);
        if (thisEnd > lastEnd) {
            lastEnd = thisEnd;
            last = clip;
        }
    }
    // Written even without a match, as 0, so RKGetAudioListEndFrame gives 0 for an empty list.
    if (end != nullptr)
        *end = static_cast<int32_t>(lastEnd);
    return last;
}

_RKAudioClip* findFirstSelectedStart(bool audioItemsOnly)
{
    _RKAudioClip* first = nullptr;
    for (_RKListBaseItem* item = projectAudioList(); item != nullptr; item = item->next) {
        if (!item->selected || (audioItemsOnly && !RKIsAudioClipItem(item)))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        // Compares trimmed starts, so startFrame 40 with trimmedStartFrame 5 comes before
        // startFrame 30 with 20. The first of equal starts wins, and starts before frame 0 count
        // too.
        if (first == nullptr || clipStart(clip) < clipStart(first))
            first = clip;
    }
    return first;
}

// The played part, from the low 32 bits of the in and out points.
bool playedPartContains(const _RKAudioClip* clip, int32_t frame)
{
    const int32_t playedStart = clip->startFrame + static_cast<int32_t>(clip->inPoint);
    const int32_t playedEnd = clip->startFrame + static_cast<int32_t>(clip->outPoint);
    // Both ends count as inside: startFrame 100, inPoint 10 and outPoint 50 take frames 110 to
    // 150. Where one clip ends on the frame the next starts, both contain it and list order
    // decides.
    return playedStart <= frame && frame <= playedEnd;
}

} // namespace

_RKAudioClip* RKFindLastAudioClip(_RKAudioClip* first, bool usePlayedEnd, int32_t* end)
{
    return findLastEnding(first, usePlayedEnd, end, [](const _RKListBaseItem*) { return true; });
}

int32_t RKGetAudioListEndFrame(_RKAudioClip* first, bool usePlayedEnd)
{
    int32_t end = 0;
    RKFindLastAudioClip(first, usePlayedEnd, &end);
    return end;
}

_RKAudioClip* RKFindLastSelectedAudioClip(bool usePlayedEnd)
{
    return findLastEnding(projectAudioList(), usePlayedEnd, nullptr,
                          [](const _RKListBaseItem* item) { return item->selected != 0; });
}

_RKAudioClip* RKFindLastUnselectedAudioClip()
{
    // Measured by the trimmed end, so audio cropped off behind outPoint still counts.
    return findLastEnding(projectAudioList(), false, nullptr,
                          [](const _RKListBaseItem* item) { return item->selected == 0; });
}

_RKAudioClip* RKFindLatestStartingSelectedAudioClip()
{
    _RKAudioClip* latest = nullptr;
    int32_t latestStart = 0;
    for (_RKListBaseItem* item = projectAudioList(); item != nullptr; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        // Compares startFrame alone, without the trimmed start. As the limit begins at 0, clips at
        // frame 0 or earlier are not found, and the result can be null although a clip is
        // selected.
        if (item->selected && RKIsAudioClipItem(item) && clip->startFrame > latestStart) {
            latestStart = clip->startFrame;
            latest = clip;
        }
    }
    return latest;
}

_RKAudioClip* RKFindFirstSelectedAudioClip()
{
    return findFirstSelectedStart(false);
}

_RKAudioClip* RKFindEarliestSelectedAudioClip()
{
    return findFirstSelectedStart(true);
}

_RKAudioClip* RKFindAudioClipAtFrame(int32_t frame, int32_t* offset)
{
    // Selected clips win over unselected ones that come earlier in the list. A failed first pass
    // leaves -1 in offset, which the second pass sets anew.
    if (_RKAudioClip* selected = RKFindAudioClipInListAtFrame(projectAudioList(), frame, true, offset))
        return selected;
    return RKFindAudioClipInListAtFrame(projectAudioList(), frame, false, offset);
}

_RKAudioClip* RKFindAudioClipInListAtFrame(_RKAudioClip* first, int32_t frame, bool selectedOnly, int32_t* offset)
{
    if (offset != nullptr)
        *offset = -1;
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        if (!RKIsAudioClipItem(item) || (selectedOnly && !item->selected))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        if (!playedPartContains(clip, frame))
            continue;
        // Counted from the first played frame, not from startFrame: with startFrame 100 and
        // inPoint 10, frame 115 gives 5.
        if (offset != nullptr)
            *offset = frame - (clip->startFrame + static_cast<int32_t>(clip->inPoint));
        return clip;
    }
    return nullptr;
}

_RKAudioClip* RKFindAudioClipByName(_RKAudioClip* first, LMString* name)
{
    if (first != nullptr && !RKIsValidListItem(first))
        RKThrowArgumentFailure();
    for (_RKListBaseItem* item = first; item != nullptr; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        if (RKIsAudioClipItem(item) && RKNamesEqual(clip->name, name))
            return clip;
    }
    return nullptr;
}

bool RKSelectedAudioOnOneTrack()
{
    bool music = false;
    bool voice = false;
    for (_RKListBaseItem* item = projectAudioList(); item != nullptr; item = item->next) {
        if (!item->selected || !RKIsAudioClipItem(item))
            continue;
        if (static_cast<_RKAudioClip*>(item)->track == kRKMusicTrack)
            music = true;
        else
            voice = true;
    }
    // Also true when no audio clip is selected, since neither flag is set.
    return !music || !voice;
}

int32_t RKGetMaxAudioOverlap(int32_t firstFrame, int32_t lastFrame)
{
    _RKAudioClip* list = projectAudioList();
    if (list == nullptr || lastFrame < firstFrame)
        return 0;
    // Clips that sound at the first frame, then the clips that start and end
    // at each later one.
    int32_t count = 0;
    for (_RKListBaseItem* item = list; item != nullptr; item = item->next)
        if (RKIsAudioClipItem(item)) {
            auto* clip = static_cast<_RKAudioClip*>(item);
            if (static_cast<int64_t>(clip->startFrame) + clip->inPoint <= firstFrame &&
                firstFrame <= static_cast<int64_t>(clip->startFrame) + clip->outPoint)
                ++count;
        }
    int32_t most = count;
    // The counter has 64 bits, since a 32-bit one would overflow after a lastFrame of INT32_MAX.
    // Each frame walks the whole list, so the cost is frames times clips.
    for (int64_t frame = static_cast<int64_t>(firstFrame) + 1; frame <= lastFrame; ++frame) {
        for (_RKListBaseItem* item = list; item != nullptr; item = item->next) {
            if (!RKIsAudioClipItem(item))
                continue;
            auto* clip = static_cast<_RKAudioClip*>(item);
            if (static_cast<int64_t>(clip->startFrame) + clip->inPoint == frame)
                ++count;
            // The frame at outPoint still sounds, so a clip leaves one frame later. Clips at 0 to
            // 10 and 10 to 20 give 2 at frame 10 and 1 at frame 11.
            if (static_cast<int64_t>(clip->startFrame) + clip->outPoint == frame - 1)
                --count;
        }
        // Compared after the whole list is walked, so one clip leaving and another entering at the
        // same frame do not make a false peak.
        if (count > most)
            most = count;
    }
    return most;
}
