// Played lengths and positions of clips in their lists. The rest of clip
// timing (frame mapping, still lengths, splitting, nudging) is still open.
#include "core/RKClipTiming.h"

#include "core/RKClip.h"
#include "core/RKException.h"

#include <cmath>

namespace {

const _RKClip* nextClip(const _RKClip* clip)
{
    return static_cast<const _RKClip*>(clip->next);
}

} // namespace

float RKGetClipSpeedFactor(const _RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipTiming.cpp", __LINE__);
    const float speed = clip->clipSpeed;
    if (speed > 0.0f)
        return 1.0f + speed;
    if (speed < 0.0f)
        return 1.0f / (1.0f - speed);
    return 1.0f;
}

int32_t RKMediaToPlaybackFrames(int32_t mediaFrames, const _RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipTiming.cpp", __LINE__);
    const float speed = clip->clipSpeed;
    // Rounded half to even in single precision, as every stored length was.
    if (speed > 0.0f)
        return static_cast<int32_t>(std::rintf(static_cast<float>(mediaFrames) / (1.0f + speed)));
    if (speed < 0.0f)
        return static_cast<int32_t>(std::rintf(static_cast<float>(mediaFrames) * (1.0f - speed)));
    return mediaFrames;
}

int64_t RKGetClipPlaybackDuration(const _RKClip* clip)
{
    if (clip == nullptr)
        return 0;
    return RKMediaToPlaybackFrames(static_cast<int32_t>(clip->outPoint - clip->inPoint), clip);
}

int32_t RKGetClipListDuration(const _RKClip* first)
{
    int32_t total = 0;
    for (const _RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        total += static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
    return total;
}

int64_t RKGetClipListDuration64(const _RKClip* first)
{
    int64_t total = 0;
    for (const _RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        total += RKGetClipPlaybackDuration(clip);
    return total;
}

_RKClip* RKFindClipAtFrame(_RKClip* first, int32_t frame, int32_t* offset)
{
    if (offset != nullptr)
        *offset = -1;
    int32_t start = 0;
    for (_RKClip* clip = first; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
        const int32_t end = start + static_cast<int32_t>(RKGetClipPlaybackDuration(clip));
        if (end > frame) {
            if (offset != nullptr)
                *offset = frame - start;
            return clip;
        }
        start = end;
    }
    return nullptr;
}

int64_t RKGetFramePositionInList(_RKClip* first, _RKClip* clip, int64_t offset, bool usePlayedLengths)
{
    int64_t position = 0;
    for (const _RKClip* each = first; each != nullptr; each = nextClip(each)) {
        const int64_t length =
            usePlayedLengths ? RKGetClipPlaybackDuration(each) : each->outPoint - each->inPoint;
        if (each == clip)
            return offset > length ? -1 : position + offset;
        position += length;
    }
    return -1;
}

int64_t RKGetClipStartFrame(_RKClip* first, _RKClip* clip, int64_t offset)
{
    return RKGetFramePositionInList(first, clip, offset, true);
}
