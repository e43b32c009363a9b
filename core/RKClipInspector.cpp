// The clip info window's record, names typed into it, the frames a clip
// could regain at its ends, and which recording keeps the disks busy.
#include "core/RKClipInspector.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKAudioServices.h"
#include "core/RKCaptureServices.h"
#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "platform/loom/foundation/LMString.h"

#include <cstring>
#include <string>

namespace {

// Carries clip data between the core and an info window's record: names, in and out points and
// played length go out, and an edited name comes back in. Picture and sound clips are told apart
// by the item's type before it is cast. Separately, it works out how many frames a clip could
// regain at each end, where a neighbouring transition or title may already use them. It also
// reports the current recording activity as a small number.
bool takesFrames(const _RKListBaseItem* item, bool after)
{
    if (item == nullptr || !RKIsClipItem(item))
        return false;
    const auto* clip = static_cast<const _RKClip*>(item);
    if (clip->kind != kRKTransitionClip && clip->kind != kRKTitleClip)
        return false;
    return (after ? clip->framesTakenAfter : clip->framesTakenBefore) != 0;
}

} // namespace

void RKGetClipInspectorInfo(_RKListBaseItem* clip, RKClipInspectorInfo* info)
{
    RKAssertNotNull(info, "core/RKClipInspector.cpp", __LINE__);
    info->flags[0] = 0;
    info->flags[1] = 0;
    // Stored before the null test, so passing no clip empties the record's clip pointer while the
    // name and numbers keep their old values.
    info->clip = clip;
    if (clip == nullptr)
        return;
    if (RKIsClipItem(clip)) {
        auto* video = static_cast<_RKClip*>(clip);
        // A clip without a name shows none, never the name shown before.
        info->name[0] = '\0';
        KXCopyUTF8CString(info->name, video->name);
        info->inPoint = static_cast<int32_t>(video->inPoint);
        info->outPoint = static_cast<int32_t>(video->outPoint);
        info->length = static_cast<int32_t>(RKGetClipPlaybackDuration(video));
    } else if (RKIsAudioClipItem(clip)) {
        auto* audio = static_cast<_RKAudioClip*>(clip);
        info->name[0] = '\0';
        KXCopyUTF8CString(info->name, audio->name);
        info->inPoint = static_cast<int32_t>(audio->inPoint);
        info->outPoint = static_cast<int32_t>(audio->outPoint);
        info->length = static_cast<int32_t>(RKGetAudioClipLength(audio));
    }
}

void RKSetClipNameFromUTF8(RKClipInspectorInfo* info, _RKListBaseItem* clip)
{
    RKAssertNotNull(clip, "core/RKClipInspector.cpp", __LINE__);
    RKAssertNotNull(info, "core/RKClipInspector.cpp", __LINE__);
    // The length is bounded by the array, so a name that fills all 256 bytes without a NUL is
    // still read within it; the std::string copy then supplies the terminator. An empty name
    // leaves the clip's own name alone.
    const size_t length = strnlen(info->name, sizeof info->name);
    if (length == 0)
        return;
    LMRef<LMString> name = LMString::stringWithUTF8String(std::string(info->name, length).c_str());
    if (!name)
        return;
    if (RKIsClipItem(clip))
        RKSetClipName(name.get(), static_cast<_RKClip*>(clip));
    else if (RKIsAudioClipItem(clip))
        RKSetAudioClipName(name.get(), static_cast<_RKAudioClip*>(clip));
}

bool RKGetRestorableFrames(_RKClip* clip, int32_t* head, int32_t* tail)
{
    RKAssertNotNull(clip, "core/RKClipInspector.cpp", __LINE__);
    if (clip->filteredClips != nullptr)
        return true;
    if (head != nullptr)
        *head = 0;
    if (tail != nullptr)
        *tail = 0;
    // A rendering clip has nothing to regain unless it is a pan-zoom clip, which goes on to the
    // arithmetic below.
    if (RKIsBlackClip(clip) || clip->kind == kRKStillClip ||
        ((clip->runtimeState.flags & kRKClipRendering) && clip->kind != kRKPanZoomClip))
        return false;
    // With an in point of 30, an out point of 130 and 200 media frames, the head can regain 30 and
    // the tail 70.
    int32_t before = static_cast<int32_t>(clip->inPoint);
    int32_t after = 0;
    if (clip->clipFileRef != nullptr)
        after = static_cast<int32_t>(RKUpdateClipMediaTime(clip) - static_cast<int32_t>(clip->outPoint));
    bool ok = true;
    // A transition or title before this clip that takes frames after itself is using this clip's
    // head. The result then turns false even if the tail still has frames, so false does not mean
    // both counts are zero.
    if (before != 0 && takesFrames(clip->prev, true)) {
        before = 0;
        ok = false;
    }
    if (after != 0 && takesFrames(clip->next, false)) {
        after = 0;
        ok = false;
    }
    if (before == 0 && after == 0)
        ok = false;
    if (head != nullptr)
        *head = before;
    if (tail != nullptr)
        *tail = after;
    return ok;
}

int16_t RKGetRecordingActivity()
{
    // The microphone is asked first, so 1 wins when a capture or camera recording runs too.
    if (RKAudio().RKIsMicrophoneRecording())
        return 1;
    if (RKIsExportingToCamera() || RKGetCaptureState() != 0 || RKCapture().isCaptureInProgress())
        return 2;
    return 0;
}
