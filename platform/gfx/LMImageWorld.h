#pragma once
// Images whose pixels are an offscreen world, so that the drawing calls
// (and movies set to draw there) paint into the image.
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMImage.h"

// A transparent image of the size cut to whole points, one pixel per point,
// over a new 32-bit world; nil for an empty size or one beyond what a world
// holds.
LMRef<LMImage> LMImageWithWorld(LMSize size);
// The world behind an image made by LMImageWithWorld (owned by the image);
// null for any other image.
GWorldPtr LMImageWorld(const LMImage* image);
