// The audio clip record's accessors.
#include "core/RKAudioClip.h"

#include "core/RKException.h"

LMString* RKGetAudioClipName(_RKAudioClip* clip)
{
    RKAssertNotNull(clip, "core/RKAudioClip.cpp", __LINE__);
    return clip->name;
}
