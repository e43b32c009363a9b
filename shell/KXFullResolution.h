#pragma once
// The window frame in which the monitor shows the project's video at its
// full size: the video area the format wants, shrunk at its aspect ratio to
// what the screen's visible frame leaves (never below the window's minimum
// size), the window's top-left corner kept and the frame moved back into
// the visible frame, left and top last.
#include "platform/loom/foundation/LMGeometry.h"

// extra: what the window adds around the video; visible: the screen's
// visible frame (made integral here); minimum: the window's minimum size;
// wanted: the format's full-resolution size; frame: the window's frame.
LMRect KXRectRequiredForFullResolution(LMSize extra, LMRect visible, LMSize minimum, LMSize wanted, LMRect frame);
