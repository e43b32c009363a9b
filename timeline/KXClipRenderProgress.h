#pragma once
// How far an effect, title or transition clip has rendered: the effects
// engine keeps the count of frames rendered so far and installs the source
// that answers it when it joins the program; until then no clip has
// rendered any frame.
#include "core/RKForeignTypes.h"

#include <cstdint>
#include <functional>

using KXRenderedFramesSource = std::function<int32_t(const _RKClip*)>;

// An empty source stands for "nothing rendered yet".
void KXSetRenderedFramesSource(KXRenderedFramesSource source);
int32_t KXClipFramesRendered(const _RKClip* clip);
