// A clip's media file: binding clips to file references, opening and
// closing the media, reading one raw frame, and the facts read from the
// media (the recording date, the sample rate of the sound).
#include "core/RKClipMedia.h"

#include "core/RKMediaLayerServices.h"

int64_t RKGetMovieFileFrameCount(const FLRef* file)
{
    return static_cast<int64_t>(RKMediaLayer().KXGetMovieFileDurationFrames(file));
}
