/*
 * Keeps one process-wide callback for rendered frame counts and answers 0 for a null clip or an
 * empty callback.
 */
#include "timeline/KXClipRenderProgress.h"

namespace {

KXRenderedFramesSource& source()
{
    static KXRenderedFramesSource installed;
    return installed;
}

} // namespace

void KXSetRenderedFramesSource(KXRenderedFramesSource renderedFrames)
{
    source() = std::move(renderedFrames);
}

int32_t KXClipFramesRendered(const _RKClip* clip)
{
    return clip && source() ? source()(clip) : 0;
}
